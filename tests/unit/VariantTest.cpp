// Every fast variant of every row kernel equals the reference byte for byte: on the rows of
// random images of many geometries (odd and large widths, one row, negative and padded strides,
// outputs aligned to vectors, to pixels only and not at all, input and output with strides of
// their own), streamed and not, and on parameters across their whole range.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "devhost/HostImage.h"
#include "render/RenderFrame.h"
#include "render/StageVariants.h"
#include "testkit/ImageFixtures.h"

namespace vesperine {
namespace {

using devhost::HostImage;
using devhost::ImageLayout;

const int16_t kSimilarities[] = {0, 1, 2, 63, 64, 127, 128, 255, -1, 32767, -32768, 5, 20};
const KeyColor kKeys[] = {
    MakeKeyColor(0, 0, 0),     MakeKeyColor(255, 255, 255), MakeKeyColor(255, 0, 0),
    MakeKeyColor(0, 255, 0),   MakeKeyColor(0, 0, 255),     MakeKeyColor(255, 0, 255),
    MakeKeyColor(255, 255, 0), MakeKeyColor(0, 255, 255),   MakeKeyColor(200, 100, 50),
    MakeKeyColor(127, 1, 128)};

struct Geometry {
  int32_t width, height;
  ImageLayout input, output;
  std::string Describe() const {
    char text[160];
    std::snprintf(text, sizeof text, "%dx%d in(pad %d%s) out(pad %d%s, %d off)", width, height,
                  input.rowPadding, input.bottomUp ? " up" : "", output.rowPadding,
                  output.bottomUp ? " up" : "", output.misalignment);
    return text;
  }
};

// Widths 1 to 140 (every remainder after a whole group of the widest vectors, 64 pixels, and the
// start of a second) with random heights from 1 to 9, then some large frames, with output rows
// that start on a 64-byte line, 32 or 16 bytes off it, on a pixel only, and off every pixel;
// each with a random layout for input and output.
std::vector<Geometry> Geometries() {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> height(1, 9), padding(0, 40), coin(0, 1);
  const int32_t misalignments[] = {0, 32, 16, 4, 3};
  size_t next = 0;
  auto layout = [&] {
    const int32_t misalignment = misalignments[next++ % std::size(misalignments)];
    return ImageLayout{coin(rng) ? padding(rng) : 0, coin(rng) == 1, 64, misalignment};
  };
  std::vector<Geometry> all;
  for (int32_t w = 1; w <= 140; ++w) all.push_back({w, height(rng), layout(), layout()});
  const std::vector<std::pair<int32_t, int32_t>> large = {
      {255, 3}, {1000, 2}, {1920, 4}, {97, 64}, {33, 100}, {4, 70}, {2048, 3}, {2053, 3}};
  for (auto [w, h] : large) all.push_back({w, h, layout(), layout()});
  return all;
}

class FastVariants : public ::testing::Test {
 protected:
  static std::vector<const PixelStages*> Fast() {
    std::vector<const PixelStages*> fast = AvailableStages();
    fast.erase(fast.begin());  // the reference itself
    return fast;
  }
};

TEST_F(FastVariants, EachBuildSelectsTheBestItCanRun) {
  const std::string expected = CpuHasAvx512() ? "avx512" : CpuHasAvx2() ? "avx2" : "sse2";
  EXPECT_EQ(SelectedStages().name, expected);
  std::printf("selected pixel stages: %s\n", SelectedStages().name);
  if (!CpuHasAvx2()) std::printf("skipped: avx2 (this processor lacks it)\n");
  if (!CpuHasAvx512()) std::printf("skipped: avx512 (this processor or system lacks it)\n");
  ASSERT_FALSE(Fast().empty());
}

// Our own reading of the processor's and the system's AVX-512 support agrees with libgcc's.
TEST_F(FastVariants, Avx512IsDetectedAsTheCompilerRuntimeDetectsIt) {
  __builtin_cpu_init();
  const bool runtime = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                       __builtin_cpu_supports("avx512vl");
  EXPECT_EQ(CpuHasAvx512(), runtime);
}

TEST_F(FastVariants, Avx512IsComparedWhereTheProcessorHasIt) {
  if (!CpuHasAvx512())
    GTEST_SKIP() << "this processor or its system lacks AVX-512 F, BW and VL: the avx512 "
                    "variant is neither selected nor tested here";
  std::vector<std::string> names;
  for (const PixelStages* fast : Fast()) names.push_back(fast->name);
  EXPECT_THAT(names, ::testing::Contains("avx512"));
}

// Keys every row of the input into the output with one variant's kernel.
void KeyRows(const PixelStages& stages, HostImage& input, HostImage& output, KeyColor key,
             int16_t similarity, bool showMaskOnly, std::vector<uint8_t>* mask, bool streaming) {
  const int32_t width = input.width(), height = input.height();
  for (int32_t y = 0; y < height; ++y)
    stages.keyRow(&input.at(0, y), &output.at(0, y), width, key, similarity, showMaskOnly,
                  mask != nullptr ? mask->data() + ptrdiff_t(y) * width : nullptr,
                  y + 1 < height ? &input.at(0, y + 1) : nullptr, streaming);
  stages.endStreaming();
}

// Where the keyer writes: a row of its own, or the input row itself. Keyed in place, each pixel
// must be keyed from its own colour once: a fast variant that keyed some pixels a second time
// would key them from its own output, which in the matte view is the alpha spread over the
// colour.
enum class KeyedInto { kAnotherRow, kTheInputRow };

void ExpectKeyRowsEqual(const PixelStages& fast, HostImage& input, const Geometry& g,
                        KeyColor key, int16_t similarity, bool streaming,
                        KeyedInto into = KeyedInto::kAnotherRow) {
  HostImage expected(g.width, g.height, g.output), actual(g.width, g.height, g.output);
  const bool inPlace = into == KeyedInto::kTheInputRow;
  for (bool withMask : {false, true})
    for (bool showMaskOnly : {false, true}) {
      SCOPED_TRACE(std::string(withMask ? "with mask" : "no mask") +
                   (showMaskOnly ? ", matte view" : "") + (inPlace ? ", in place" : ""));
      if (inPlace) {
        expected.SetPixels(input.Pixels());
        actual.SetPixels(input.Pixels());
      }
      std::vector<uint8_t> expectedMask(size_t(g.width) * g.height, 99),
          actualMask = expectedMask;
      KeyRows(ReferenceStages(), inPlace ? expected : input, expected, key, similarity,
              showMaskOnly, withMask ? &expectedMask : nullptr, false);
      KeyRows(fast, inPlace ? actual : input, actual, key, similarity, showMaskOnly,
              withMask ? &actualMask : nullptr, streaming);
      ASSERT_TRUE(actual.Pixels() == expected.Pixels());
      ASSERT_TRUE(actualMask == expectedMask);
      ASSERT_TRUE(actual.OutsideBytesIntact());
      ASSERT_TRUE(input.OutsideBytesIntact());
    }
}

// Every fast variant on every geometry, streamed and not, with the keys and similarities in
// turn.
void ExpectKeyRowsEqualOnEveryGeometry(const std::vector<const PixelStages*>& fastVariants,
                                       uint32_t seed, KeyedInto into) {
  for (const PixelStages* fast : fastVariants)
    for (const Geometry& g : Geometries())
      for (bool streaming : {false, true}) {
        const KeyColor key = kKeys[seed % std::size(kKeys)];
        const int16_t similarity = kSimilarities[seed % std::size(kSimilarities)];
        SCOPED_TRACE(std::string(fast->name) + " " + g.Describe() + " key " +
                     std::to_string(key) + " similarity " + std::to_string(similarity) +
                     (streaming ? " streaming" : ""));
        HostImage input(g.width, g.height, g.input);
        testing::PaintKeyableScene(input, key, seed++);
        ExpectKeyRowsEqual(*fast, input, g, key, similarity, streaming, into);
        if (::testing::Test::HasFatalFailure()) return;
      }
}

TEST_F(FastVariants, KeyRowEqualsTheReference) {
  ExpectKeyRowsEqualOnEveryGeometry(Fast(), 1, KeyedInto::kAnotherRow);
}

TEST_F(FastVariants, KeyRowInPlaceEqualsTheReference) {
  ExpectKeyRowsEqualOnEveryGeometry(Fast(), 500, KeyedInto::kTheInputRow);
}

TEST_F(FastVariants, KeyRowEqualsTheReferenceForEveryKeyAndSimilarity) {
  const Geometry g = {67, 3, {}, {}};
  for (const PixelStages* fast : Fast())
    for (KeyColor key : kKeys)
      for (int16_t similarity : kSimilarities) {
        SCOPED_TRACE(std::string(fast->name) + " key " + std::to_string(key) + " similarity " +
                     std::to_string(similarity));
        HostImage input(g.width, g.height);
        testing::PaintKeyableScene(input, key, key ^ uint32_t(similarity));
        ExpectKeyRowsEqual(*fast, input, g, key, similarity, false);
        if (HasFatalFailure()) return;
      }
}

// Masks of the keyer's values, and masks of any values for the kernels that count by value.
const std::vector<std::vector<uint8_t>> kMaskValues = {
    {0, 31}, {0, 31, 31, 31}, {0, 0, 0, 31}, {0, 1, 7, 25, 26, 31, 100, 127, 128, 255},
    // Five entries of 25 sum to 125 and are smoothed, five of 26 to 130 and are not: the
    // boundary a vector's shortcut past the arithmetic must respect.
    {25, 26},
    // Sums either side of the limit and of a byte's range, which a vector adding bytes with
    // saturation must tell apart as the reference's wide sum does.
    {0, 1, 126, 127, 128, 254, 255}};

// A copy of one row with a pad element before and after it that repeats its end entries, as
// the render hands rows to the smoothing kernel.
template <class Element>
std::vector<Element> PaddedCopy(const Element* row, int32_t width) {
  std::vector<Element> copy(size_t(width) + 2);
  std::copy(row, row + width, copy.begin() + 1);
  copy.front() = row[0];
  copy.back() = row[width - 1];
  return copy;
}

// Smooths every row of the image from padded copies of its rows and of the mask's, the rows
// above the first and below the last being the row itself.
// A null maskOut smooths the pixels alone.
void SmoothRows(const PixelStages& stages, const HostImage& source,
                const std::vector<uint8_t>& mask, HostImage& image, std::vector<uint8_t>* maskOut,
                bool streaming) {
  const int32_t width = source.width(), height = source.height();
  auto maskRow = [&](int32_t y) { return PaddedCopy(&mask[size_t(y) * width], width); };
  auto pixelRow = [&](int32_t y) { return PaddedCopy(&source.at(0, y), width); };
  for (int32_t y = 0; y < height; ++y) {
    const int32_t up = std::max(y - 1, 0), down = std::min(y + 1, height - 1);
    const std::vector<uint8_t> masks[3] = {maskRow(up), maskRow(y), maskRow(down)};
    const std::vector<Pixel8> pixels[3] = {pixelRow(up), pixelRow(y), pixelRow(down)};
    stages.smoothRow(SmoothingRow{masks[0].data() + 1, masks[1].data() + 1, masks[2].data() + 1,
                                  pixels[0].data() + 1, pixels[1].data() + 1, pixels[2].data() + 1,
                                  maskOut != nullptr ? maskOut->data() + size_t(y) * width
                                                     : nullptr,
                                  &image.at(0, y), width, streaming});
  }
  if (streaming) stages.endStreaming();
}

// The kernel writes every entry, so what the outputs held before must not show.
void SmoothOverGarbage(const PixelStages& stages, const HostImage& source, HostImage& image,
                       std::vector<uint8_t>& mask, bool streaming, bool writesMask = true) {
  const std::vector<uint8_t> before = mask;
  std::fill(mask.begin(), mask.end(), uint8_t(0xA5));
  image.Fill({0xA5, 0x5A, 0xA5, 0x5A});
  SmoothRows(stages, source, before, image, writesMask ? &mask : nullptr, streaming);
}

// Each row takes its shadow from the mask row `offset` rows up, wrapping round.
void CastShadows(const PixelStages& stages, HostImage& image, const std::vector<uint8_t>& mask,
                 Pixel8 shadow, int32_t offset = kShadowOffset) {
  const int32_t w = image.width(), h = image.height();
  for (int32_t y = 0; y < h; ++y)
    stages.shadowRow(&image.at(0, y), &mask[size_t((y + h - offset % h) % h) * w],
                     &mask[size_t(y) * w], w, offset, shadow);
}

template <int32_t kOffset, bool kInMatte>
void CastShadowsAt(const PixelStages& stages, const HostImage&, HostImage& image,
                   std::vector<uint8_t>& mask) {
  CastShadows(stages, image, mask, kInMatte ? kShadowPixelInMatte : kShadowPixel, kOffset);
}

struct RowKernel {
  const char* name;
  // Runs one variant's kernel over every row of the image and the mask; `source` holds what
  // the image held before.
  void (*run)(const PixelStages& stages, const HostImage& source, HostImage& image,
              std::vector<uint8_t>& mask);
};

const RowKernel kInPlaceKernels[] = {
    {"shadowRow",
     [](const PixelStages& s, const HostImage&, HostImage& image, std::vector<uint8_t>& mask) {
       CastShadows(s, image, mask, kShadowPixel);
     }},
    {"shadowRowInMatte",
     [](const PixelStages& s, const HostImage&, HostImage& image, std::vector<uint8_t>& mask) {
       CastShadows(s, image, mask, kShadowPixelInMatte);
     }},
    // The nearer offsets of a render at a reduced scale.
    {"shadowRowOffset0", CastShadowsAt<0, false>},
    {"shadowRowOffset1", CastShadowsAt<1, false>},
    {"shadowRowOffset2", CastShadowsAt<2, false>},
    {"shadowRowOffset3InMatte", CastShadowsAt<3, true>},
    {"smoothRow",
     [](const PixelStages& s, const HostImage& source, HostImage& image,
        std::vector<uint8_t>& mask) { SmoothOverGarbage(s, source, image, mask, false); }},
    {"smoothRowStreamed",
     [](const PixelStages& s, const HostImage& source, HostImage& image,
        std::vector<uint8_t>& mask) { SmoothOverGarbage(s, source, image, mask, true); }},
    {"smoothRowWithoutMask",
     [](const PixelStages& s, const HostImage& source, HostImage& image,
        std::vector<uint8_t>& mask) { SmoothOverGarbage(s, source, image, mask, false, false); }},
    {"smoothRowStreamedWithoutMask",
     [](const PixelStages& s, const HostImage& source, HostImage& image,
        std::vector<uint8_t>& mask) { SmoothOverGarbage(s, source, image, mask, true, false); }},
};

TEST_F(FastVariants, InPlaceRowKernelsEqualTheReference) {
  uint32_t seed = 100;
  for (const PixelStages* fast : Fast())
    for (const Geometry& g : Geometries())
      for (const std::vector<uint8_t>& values : kMaskValues) {
        SCOPED_TRACE(std::string(fast->name) + " " + g.Describe() + " mask values " +
                     std::to_string(values.size()));
        const std::vector<uint8_t> mask = testing::RandomMask(g.width, g.height, seed, values);
        HostImage source(g.width, g.height, g.input);
        testing::PaintRandom(source, seed++);
        HostImage expected(g.width, g.height, g.output), actual(g.width, g.height, g.output);
        for (const RowKernel& kernel : kInPlaceKernels) {
          SCOPED_TRACE(kernel.name);
          expected.SetPixels(source.Pixels());
          actual.SetPixels(source.Pixels());
          std::vector<uint8_t> expectedMask = mask, actualMask = mask;
          kernel.run(ReferenceStages(), source, expected, expectedMask);
          kernel.run(*fast, source, actual, actualMask);
          ASSERT_TRUE(actual.Pixels() == expected.Pixels());
          ASSERT_TRUE(actualMask == expectedMask);
          ASSERT_TRUE(actual.OutsideBytesIntact());
        }
      }
}

TEST_F(FastVariants, CopyRowEqualsTheReference) {
  uint32_t seed = 300;
  for (const PixelStages* fast : Fast())
    for (const Geometry& g : Geometries())
      for (bool streaming : {false, true}) {
        SCOPED_TRACE(std::string(fast->name) + " " + g.Describe() +
                     (streaming ? " streaming" : ""));
        HostImage source(g.width, g.height, g.input), actual(g.width, g.height, g.output);
        testing::PaintRandom(source, seed++);
        for (int32_t y = 0; y < g.height; ++y)
          fast->copyRow(&source.at(0, y), &actual.at(0, y), g.width, streaming);
        fast->endStreaming();
        ASSERT_TRUE(actual.Pixels() == source.Pixels());
        ASSERT_TRUE(actual.OutsideBytesIntact());
      }
}

// --- The matte kernels ---

// Random matte settings, a few beyond their ranges (the factors clamp them), with keys that
// have one strongest channel, two equal ones, or none.
RenderSettings RandomMatteSettings(std::mt19937& rng) {
  std::uniform_int_distribution<int> percent(-5, 105), byte(0, 255), coin(0, 3),
      grow(-22, 22), feather(0, 52);
  RenderSettings settings{kKeys[size_t(byte(rng)) % std::size(kKeys)],
                          kSimilarities[size_t(byte(rng)) % std::size(kSimilarities)], 0, false,
                          false, {}};
  if (coin(rng) == 0)
    settings.keyColor = MakeKeyColor(uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng)));
  MatteSettings& m = settings.matte;
  m.mode = coin(rng) < 2 ? KeyMode::kScreenDifference : KeyMode::kColourMatch;
  m.balance = int16_t(percent(rng));
  m.clipBlack = int16_t(coin(rng) == 0 ? 0 : percent(rng));
  m.clipWhite = int16_t(coin(rng) == 0 ? 100 : percent(rng));
  m.softness = int16_t(coin(rng) == 0 ? 0 : percent(rng));
  m.spill = int16_t(coin(rng) == 0 ? 0 : percent(rng));
  m.grow = int16_t(grow(rng));
  m.feather = int16_t(feather(rng));
  m.mixStrength = int16_t(coin(rng) == 0 ? 100 : percent(rng));
  m.localScreen = int16_t(coin(rng) == 0 ? feather(rng) : 0);
  return settings;
}

std::string DescribeMatte(const RenderSettings& s) {
  const MatteSettings& m = s.matte;
  char text[200];
  std::snprintf(text, sizeof text,
                "key %06x similarity %d %s balance %d clips %d..%d softness %d spill %d grow %d "
                "feather %d mix %d local %d",
                unsigned(s.keyColor), s.similarity,
                m.mode == KeyMode::kScreenDifference ? "screen" : "match", m.balance,
                m.clipBlack, m.clipWhite, m.softness, m.spill, m.grow, m.feather,
                m.mixStrength, m.localScreen);
  return text;
}

// Pixels at every distance from the key that a ramp can span: near it by a few levels, by some
// tens, and anything, in runs of random lengths, so that a vector holds mattes of 0, 255 and
// between.
void PaintAroundKey(HostImage& image, KeyColor key, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255), reach(0, 3), run(1, 12);
  const int spreads[] = {0, 3, 24, 255};
  const int levels[] = {KeyBlue(key), KeyGreen(key), KeyRed(key)};
  int spread = 0, left = 0;
  for (int32_t y = 0; y < image.height(); ++y)
    for (int32_t x = 0; x < image.width(); ++x) {
      if (left-- == 0) {
        spread = spreads[reach(rng)];
        left = run(rng);
      }
      uint8_t channel[3];
      for (int c = 0; c < 3; ++c) {
        std::uniform_int_distribution<int> offset(-spread, spread);
        channel[c] = uint8_t(std::clamp(levels[c] + offset(rng), 0, 255));
      }
      image.at(x, y) = {channel[0], channel[1], channel[2], uint8_t(byte(rng))};
    }
}

// A matte row with guard bytes either side and its first entry `offset` bytes past a vector's
// alignment, so that the kernels' vectors fall on every alignment.
class GuardedRow {
 public:
  static constexpr size_t kGuard = 96;
  GuardedRow(int32_t width, size_t offset)
      : width_(width), offset_(offset), bytes_(size_t(width) + 2 * kGuard + offset, kPattern) {}
  uint8_t* data() { return bytes_.data() + kGuard + offset_; }
  std::vector<uint8_t> Entries() const {
    const uint8_t* first = bytes_.data() + kGuard + offset_;
    return std::vector<uint8_t>(first, first + width_);
  }
  void Set(const std::vector<uint8_t>& entries) { std::copy(entries.begin(), entries.end(), data()); }
  bool GuardsIntact() const {
    const auto intact = [](uint8_t b) { return b == kPattern; };
    return std::all_of(bytes_.begin(), bytes_.begin() + ptrdiff_t(kGuard + offset_), intact) &&
           std::all_of(bytes_.end() - ptrdiff_t(kGuard), bytes_.end(), intact);
  }

 private:
  static constexpr uint8_t kPattern = 0xC3;
  int32_t width_;
  size_t offset_;
  std::vector<uint8_t> bytes_;
};

// Matte rows of random entries: mostly 0 and 255 in runs, as a key leaves them, with entries
// between, so that extremes and sums see both. Runs of up to a few hundred entries make
// stretches that a kernel may find flat across a whole vector and its windows.
std::vector<uint8_t> RandomMatteRow(int32_t width, std::mt19937& rng, int longestRun = 40) {
  std::uniform_int_distribution<int> byte(0, 255), kind(0, 3), run(1, longestRun);
  std::vector<uint8_t> row{std::vector<uint8_t>(size_t(width))};
  int value = 0, left = 0;
  for (uint8_t& entry : row) {
    if (left-- == 0) {
      const int k = kind(rng);
      value = k == 0 ? 0 : k == 1 ? 255 : -1;
      left = run(rng);
    }
    entry = uint8_t(value >= 0 ? value : byte(rng));
  }
  return row;
}

TEST_F(FastVariants, MatteRowEqualsTheReference) {
  std::mt19937 rng(4000);
  for (const PixelStages* fast : Fast())
    for (const Geometry& g : Geometries()) {
      const RenderSettings settings = RandomMatteSettings(rng);
      const MatteFactors factors = MakeMatteFactors(settings);
      SCOPED_TRACE(std::string(fast->name) + " " + g.Describe() + " " + DescribeMatte(settings));
      HostImage input(g.width, g.height, g.input);
      PaintAroundKey(input, settings.keyColor, uint32_t(rng()));
      for (int32_t y = 0; y < g.height; ++y) {
        GuardedRow expected(g.width, size_t(y) % 64), actual(g.width, size_t(y) % 64);
        ReferenceStages().matteRow(&input.at(0, y), expected.data(), g.width, factors);
        fast->matteRow(&input.at(0, y), actual.data(), g.width, factors);
        ASSERT_EQ(actual.Entries(), expected.Entries()) << "row " << y;
        ASSERT_TRUE(actual.GuardsIntact());
      }
    }
}

// Every key and similarity with Softness across its range, in both modes.
TEST_F(FastVariants, MatteRowEqualsTheReferenceForEveryKeyAndSimilarity) {
  const Geometry g = {131, 2, {}, {}};
  for (const PixelStages* fast : Fast())
    for (KeyColor key : kKeys)
      for (int16_t similarity : kSimilarities)
        for (int16_t softness : {0, 1, 7, 100})
          for (KeyMode mode : {KeyMode::kColourMatch, KeyMode::kScreenDifference}) {
            RenderSettings settings{key, similarity, 0, false, false, {}};
            settings.matte.mode = mode;
            settings.matte.softness = softness;
            settings.matte.clipBlack = int16_t(softness % 50);
            settings.matte.clipWhite = int16_t(100 - softness % 30);
            const MatteFactors factors = MakeMatteFactors(settings);
            SCOPED_TRACE(std::string(fast->name) + " " + DescribeMatte(settings));
            HostImage input(g.width, g.height);
            PaintAroundKey(input, key, key ^ uint32_t(similarity) ^ uint32_t(softness));
            for (int32_t y = 0; y < g.height; ++y) {
              std::vector<uint8_t> expected(size_t(g.width)), actual(size_t(g.width));
              ReferenceStages().matteRow(&input.at(0, y), expected.data(), g.width, factors);
              fast->matteRow(&input.at(0, y), actual.data(), g.width, factors);
              ASSERT_EQ(actual, expected);
            }
          }
}

// Widths around every multiple of the widest vector, and some that hold a window of the
// largest radius several times.
std::vector<int32_t> MatteWidths() {
  std::vector<int32_t> widths;
  for (int32_t w = 1; w <= 300; ++w) widths.push_back(w);
  for (int32_t w : {383, 511, 1000, 1920, 2053}) widths.push_back(w);
  return widths;
}

TEST_F(FastVariants, GrowRowEqualsTheReference) {
  std::mt19937 rng(4100);
  for (const PixelStages* fast : Fast())
    for (int32_t width : MatteWidths())
      for (int16_t grow : {int16_t(1), int16_t(-1), int16_t(2), int16_t(-3), int16_t(7),
                           int16_t(16), int16_t(-20), int16_t(20), int16_t(-31)})
        for (int longestRun : {40, 400}) {
          RenderSettings settings{kKeys[0], 5, 0, false, false, {}};
          settings.matte.grow = grow;
          const MatteFactors factors = MakeMatteFactors(settings);
          SCOPED_TRACE(std::string(fast->name) + " width " + std::to_string(width) + " grow " +
                       std::to_string(grow) + " runs up to " + std::to_string(longestRun));
          GuardedRow in(width, size_t(width) % 64), expected(width, 3), actual(width, 0),
              scratch(width, 5);
          in.Set(RandomMatteRow(width, rng, longestRun));
          ReferenceStages().growRow(in.data(), expected.data(), scratch.data(), width, factors);
          fast->growRow(in.data(), actual.data(), scratch.data(), width, factors);
          ASSERT_EQ(actual.Entries(), expected.Entries());
          ASSERT_TRUE(actual.GuardsIntact());
          ASSERT_TRUE(scratch.GuardsIntact());
        }
}

TEST_F(FastVariants, FeatherRowEqualsTheReference) {
  std::mt19937 rng(4200);
  for (const PixelStages* fast : Fast())
    for (int32_t width : MatteWidths())
      for (int16_t feather : {int16_t(1), int16_t(2), int16_t(5), int16_t(20), int16_t(33),
                              int16_t(50), int16_t(60)})
        for (int longestRun : {40, 400}) {
          RenderSettings settings{kKeys[0], 5, 0, false, false, {}};
          settings.matte.feather = feather;
          const MatteFactors factors = MakeMatteFactors(settings);
          SCOPED_TRACE(std::string(fast->name) + " width " + std::to_string(width) +
                       " feather " + std::to_string(feather) + " runs up to " +
                       std::to_string(longestRun));
          GuardedRow in(width, size_t(width) % 64), expected(width, 7), actual(width, 0),
              scratch(width, 1);
          in.Set(RandomMatteRow(width, rng, longestRun));
          ReferenceStages().featherRow(in.data(), expected.data(), scratch.data(), width, factors);
          fast->featherRow(in.data(), actual.data(), scratch.data(), width, factors);
          ASSERT_EQ(actual.Entries(), expected.Entries());
          ASSERT_TRUE(actual.GuardsIntact());
          ASSERT_TRUE(scratch.GuardsIntact());
        }
}

// A row of one level but for a step up or down, or one entry of another level, at each place:
// along the row the kernels work only near a change, so a change in the last vector of a row,
// or between two vectors, must be found as surely as one inside.
TEST_F(FastVariants, GrowAndFeatherRowsWithOneChangeAnywhereEqualTheReference) {
  enum Change { kStepUp, kStepDown, kSpike, kDip };
  for (const PixelStages* fast : Fast())
    for (int32_t width : {2, 63, 64, 65, 66, 127, 128, 129, 130, 257})
      for (int16_t radius : {int16_t(1), int16_t(-1), int16_t(20), int16_t(-20)})
        for (Change change : {kStepUp, kStepDown, kSpike, kDip})
          for (int32_t at = 1; at < width; ++at) {
            RenderSettings settings{kKeys[0], 5, 0, false, false, {}};
            settings.matte.grow = radius;
            settings.matte.feather = int16_t(std::abs(radius));
            const MatteFactors factors = MakeMatteFactors(settings);
            SCOPED_TRACE(std::string(fast->name) + " width " + std::to_string(width) +
                         " radius " + std::to_string(radius) + " change " +
                         std::to_string(int(change)) + " at " + std::to_string(at));
            const bool single = change == kSpike || change == kDip;
            const uint8_t level = change == kStepUp || change == kSpike ? 40 : 200;
            const uint8_t other = level == 40 ? 200 : 40;
            std::vector<uint8_t> row(size_t(width), level);
            std::fill(row.begin() + at, single ? row.begin() + at + 1 : row.end(), other);
            GuardedRow in(width, size_t(at) % 64), expected(width, 0), actual(width, 0),
                scratch(width, 0);
            in.Set(row);
            ReferenceStages().growRow(in.data(), expected.data(), scratch.data(), width, factors);
            fast->growRow(in.data(), actual.data(), scratch.data(), width, factors);
            ASSERT_EQ(actual.Entries(), expected.Entries());
            ReferenceStages().featherRow(in.data(), expected.data(), scratch.data(), width,
                                         factors);
            fast->featherRow(in.data(), actual.data(), scratch.data(), width, factors);
            ASSERT_EQ(actual.Entries(), expected.Entries());
            ASSERT_TRUE(actual.GuardsIntact());
            ASSERT_TRUE(scratch.GuardsIntact());
          }
}

// The larger or smaller of two rows, into a third and into either of the two.
TEST_F(FastVariants, ExtremeRowEqualsTheReference) {
  std::mt19937 rng(4300);
  enum Into { kThird, kFirst, kSecond };
  for (const PixelStages* fast : Fast())
    for (int32_t width : MatteWidths())
      for (bool dilate : {false, true})
        for (Into into : {kThird, kFirst, kSecond}) {
          SCOPED_TRACE(std::string(fast->name) + " width " + std::to_string(width) +
                       (dilate ? " dilate" : " erode") + " into " + std::to_string(into));
          const std::vector<uint8_t> a = RandomMatteRow(width, rng), b = RandomMatteRow(width, rng);
          std::vector<uint8_t> results[2];
          for (int variant = 0; variant < 2; ++variant) {
            GuardedRow first(width, 1), second(width, size_t(width) % 64), third(width, 2);
            first.Set(a);
            second.Set(b);
            GuardedRow& out = into == kThird ? third : into == kFirst ? first : second;
            (variant == 0 ? ReferenceStages() : *fast)
                .extremeRow(first.data(), second.data(), out.data(), width, dilate);
            results[variant] = out.Entries();
            ASSERT_TRUE(out.GuardsIntact());
          }
          ASSERT_EQ(results[1], results[0]);
        }
}

// A box pass down a random matte as the render runs it: the sums start at 0, each row enters,
// the row 2r + 1 above leaves once there is one, and averages are written from the first full
// window on, each step handed the one before's (into a row of its own, or over that one's).
// Sums and averages must agree at every step. Down the rows of a real matte most entries
// leave as they enter: after the first window, the rows repeat the one that leaves, but for a
// few entries, or are random.
TEST_F(FastVariants, BoxRowEqualsTheReference) {
  std::mt19937 rng(4400);
  for (const PixelStages* fast : Fast())
    for (int32_t width : MatteWidths())
      for (int16_t feather : {int16_t(0), int16_t(1), int16_t(3), int16_t(20), int16_t(50)})
        for (bool overPrevious : {false, true}) {
          RenderSettings settings{kKeys[0], 5, 0, false, false, {}};
          settings.matte.feather = feather;
          const MatteFactors factors = MakeMatteFactors(settings);
          const int32_t window = 2 * feather + 1, height = window + 6;
          SCOPED_TRACE(std::string(fast->name) + " width " + std::to_string(width) +
                       " feather " + std::to_string(feather) +
                       (overPrevious ? " over the previous" : ""));
          std::vector<std::vector<uint8_t>> rows;
          for (int32_t y = 0; y < height; ++y) {
            if (y < window || rng() % 3 == 0) {
              rows.push_back(RandomMatteRow(width, rng));
              continue;
            }
            rows.push_back(rows[size_t(y - window)]);
            for (int32_t changes = int32_t(rng() % 3); changes > 0 && width > 0; --changes)
              rows.back()[rng() % uint32_t(width)] = uint8_t(rng());
          }
          std::vector<uint16_t> expectedSums(size_t(width), 0), actualSums = expectedSums;
          std::vector<uint8_t> previous;
          for (int32_t y = 0; y < height; ++y) {
            const uint8_t* leaving = y >= window ? rows[size_t(y - window)].data() : nullptr;
            const bool full = y >= window - 1;
            GuardedRow expected(width, 0), actual(width, size_t(y) % 64), before(width, 0);
            before.Set(previous);
            if (overPrevious) actual.Set(previous);
            const uint8_t* previousRow = previous.empty() ? nullptr
                                         : overPrevious     ? actual.data()
                                                            : before.data();
            ReferenceStages().boxRow(expectedSums.data(), rows[size_t(y)].data(), leaving,
                                     nullptr, full ? expected.data() : nullptr, width, factors);
            fast->boxRow(actualSums.data(), rows[size_t(y)].data(), leaving, previousRow,
                         full ? actual.data() : nullptr, width, factors);
            ASSERT_EQ(actualSums, expectedSums) << "row " << y;
            ASSERT_EQ(actual.Entries(), expected.Entries()) << "row " << y;
            ASSERT_TRUE(actual.GuardsIntact());
            if (full) previous = actual.Entries();
          }
        }
}

// The apply step over every geometry, into another image and in place, streamed and not,
// with and without the mask and the matte view.
TEST_F(FastVariants, ApplyMatteRowEqualsTheReference) {
  std::mt19937 rng(4500);
  for (const PixelStages* fast : Fast())
    for (const Geometry& g : Geometries())
      for (bool inPlace : {false, true}) {
        const RenderSettings settings = RandomMatteSettings(rng);
        const MatteFactors factors = MakeMatteFactors(settings);
        const bool streaming = rng() % 2 == 0, showMaskOnly = rng() % 3 == 0,
                   withMask = rng() % 2 == 0;
        SCOPED_TRACE(std::string(fast->name) + " " + g.Describe() + " " +
                     DescribeMatte(settings) + (inPlace ? " in place" : "") +
                     (streaming ? " streaming" : "") + (showMaskOnly ? " matte view" : "") +
                     (withMask ? " with mask" : ""));
        HostImage input(g.width, g.height, g.input);
        PaintAroundKey(input, settings.keyColor, uint32_t(rng()));
        HostImage expected(g.width, g.height, g.output), actual(g.width, g.height, g.output);
        std::vector<uint8_t> expectedMask(size_t(g.width) * size_t(g.height), 99),
            actualMask = expectedMask;
        if (inPlace) {
          expected.SetPixels(input.Pixels());
          actual.SetPixels(input.Pixels());
        }
        for (int32_t y = 0; y < g.height; ++y) {
          // Every other row holds only 0 and 255, as a hard key leaves it, which Spill
          // works on without the screen subtraction.
          std::vector<uint8_t> matte = RandomMatteRow(g.width, rng);
          if (y % 2 == 1)
            for (uint8_t& m : matte) m = m < 128 ? 0 : 255;
          const size_t row = size_t(y) * size_t(g.width);
          ReferenceStages().applyMatteRow(inPlace ? &expected.at(0, y) : &input.at(0, y),
                                          matte.data(), &expected.at(0, y), g.width, factors,
                                          showMaskOnly,
                                          withMask ? expectedMask.data() + row : nullptr, false);
          fast->applyMatteRow(inPlace ? &actual.at(0, y) : &input.at(0, y), matte.data(),
                              &actual.at(0, y), g.width, factors, showMaskOnly,
                              withMask ? actualMask.data() + row : nullptr, streaming);
        }
        fast->endStreaming();
        ASSERT_TRUE(actual.Pixels() == expected.Pixels());
        ASSERT_TRUE(actualMask == expectedMask);
        ASSERT_TRUE(actual.OutsideBytesIntact());
      }
}

}  // namespace
}  // namespace vesperine
