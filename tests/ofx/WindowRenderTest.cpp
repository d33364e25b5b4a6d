// A window rendered through the scratch bands that 16-bit and float images take, against the
// same window rendered on its 8-bit images in place: both must read every input row their
// stages reach, the matte controls' Shrink/Grow and Feather included, so that the bands'
// seams never show.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ofx/WindowRender.h"
#include "render/PixelStages.h"

namespace vesperine::ofx {
namespace {

struct MatteCase {
  const char* name;
  int16_t grow;
  int16_t feather;
};

class ScratchBands : public ::testing::TestWithParam<MatteCase> {};

// Renders every band of the window one after another, through `scratch` when it needs one.
std::vector<unsigned char> RenderWindow(const WindowJob& job) {
  std::vector<unsigned char> scratch(BandScratchBytes(job));
  ClearOutsideFrame(job);
  const uint32_t bands = 3;
  for (uint32_t band = 0; band < bands; ++band)
    EXPECT_EQ(RenderWindowBand(job, band, bands, scratch.data()), RenderResult::kComplete);
  return scratch;
}

TEST_P(ScratchBands, EqualTheWindowRenderedInPlace) {
  const MatteCase& c = GetParam();
  // Taller than two scratch bands, so that each band of the window holds a seam.
  constexpr int32_t kWidth = 37, kHeight = 3 * kScratchBandRows + 11;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  const Pixel8 key = {40, 200, 30, 255};
  std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
  // Blocks of noisy screen beside blocks of picture, so that the matte has edges on every row.
  for (size_t i = 0; i < bytes.size(); i += 4) {
    const auto x = int32_t(i / 4 % kWidth), y = int32_t(i / 4 / kWidth);
    const bool screen = (x / 13 + y / 9) % 2 == 0;
    bytes[i] = uint8_t(screen ? key.blue + byte(rng) % 9 : byte(rng));
    bytes[i + 1] = uint8_t(screen ? key.green - byte(rng) % 9 : byte(rng));
    bytes[i + 2] = uint8_t(screen ? key.red + byte(rng) % 9 : byte(rng));
    bytes[i + 3] = uint8_t(byte(rng));
  }
  std::vector<float> floats(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) floats[i] = bytes[i] / 255.0f;

  RenderSettings settings{MakeKeyColor(key.blue, key.green, key.red), 6, 2, false, true, {}};
  settings.matte.softness = 20;
  settings.matte.spill = 50;
  settings.matte.grow = c.grow;
  settings.matte.feather = c.feather;
  const PixelRect frame = {0, 0, kWidth, kHeight};
  const ptrdiff_t byteRow = kWidth * 4, floatRow = kWidth * 4 * ptrdiff_t(sizeof(float));

  std::vector<uint8_t> byteOutput(bytes.size());
  const WindowJob inPlace =
      PlanWindow(SelectedStages(), settings, {bytes.data(), frame, byteRow, SampleDepth::kByte},
                 {byteOutput.data(), frame, byteRow, SampleDepth::kByte}, frame, frame);
  ASSERT_TRUE(RendersInPlace(inPlace));
  RenderWindow(inPlace);

  std::vector<float> floatOutput(floats.size());
  const WindowJob banded =
      PlanWindow(SelectedStages(), settings, {floats.data(), frame, floatRow, SampleDepth::kFloat},
                 {floatOutput.data(), frame, floatRow, SampleDepth::kFloat}, frame, frame);
  ASSERT_FALSE(RendersInPlace(banded));
  RenderWindow(banded);

  size_t differences = 0;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (FloatToByte(floatOutput[i]) != byteOutput[i] && differences++ < 5)
      ADD_FAILURE() << "sample " << i % 4 << " of pixel " << i / 4 % kWidth << " in row "
                    << i / 4 / kWidth << ": " << int(FloatToByte(floatOutput[i])) << " against "
                    << int(byteOutput[i]);
  EXPECT_EQ(differences, 0u);
}

INSTANTIATE_TEST_SUITE_P(Matte, ScratchBands,
                         ::testing::Values(MatteCase{"SoftnessAndSpill", 0, 0},
                                           MatteCase{"Shrink", -5, 0},
                                           MatteCase{"Grow", 7, 0},
                                           MatteCase{"Feather", 0, 9},
                                           MatteCase{"GrowAndFeather", 3, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesperine::ofx
