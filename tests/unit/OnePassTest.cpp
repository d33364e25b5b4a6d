// The one-pass render, whole and split into bands, equals the whole-frame oracle byte for byte,
// with every variant's row kernels: every setting, widths 1 to 70 with heights 1 to 9 (so that
// every lag between the stages meets the frame's top and bottom), large frames, frames that
// stream their output, negative and padded strides, and inputs and outputs of their own sizes
// and strides; and random matte controls on frames shorter and taller than their reach.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "devhost/HostImage.h"
#include "render/RenderFrame.h"
#include "render/StageVariants.h"
#include "testkit/ImageFixtures.h"
#include "testkit/Oracle.h"
#include "tests/unit/FrameGeometryTable.h"
#include "tests/unit/RenderSettingsTable.h"

namespace vesperine {
namespace {

using devhost::HostImage;
using devhost::ImageLayout;

constexpr KeyColor kKey = MakeKeyColor(0, 255, 0);

std::vector<RenderSettings> EverySetting(int16_t similarity) {
  return testing::EverySetting(kKey, similarity);
}
using testing::Describe;
using testing::FrameGeometry;
using testing::kLargeFrames;
using testing::StreamingRows;

// The first rows of the bands a frame of `height` rows is cut into: one row each, then bands of
// random sizes up to a little more than the stages' reach, so that bands smaller and larger than
// the reach meet the frame's top and bottom and each other.
std::vector<std::vector<int32_t>> BandSplits(int32_t height, uint32_t seed,
                                             int32_t matteReach = 0) {
  std::vector<int32_t> single, random;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> size(1, kBandReachAbove + matteReach + 3);
  for (int32_t y = 0; y < height; ++y) single.push_back(y);
  for (int32_t y = 0; y < height; y += size(rng)) random.push_back(y);
  return {single, random};
}

// Renders the frame band by band. On a small frame each band renders alone onto the painted
// output, and must change exactly its own rows into the oracle's; on a large one the bands
// render one after the other and together must make the oracle's frame.
void ExpectBandsEqualOracle(const PixelStages& stages, HostImage& output,
                            const FrameImages& frame, const RenderSettings& s,
                            const std::vector<int32_t>& firstRows,
                            const std::vector<Pixel8>& painted,
                            const std::vector<Pixel8>& reference) {
  const bool eachAlone = painted.size() <= 4096;
  const ptrdiff_t rowPixels = output.width();
  output.SetPixels(painted);
  for (size_t i = 0; i < firstRows.size(); ++i) {
    const int32_t first = firstRows[i];
    const int32_t end = i + 1 < firstRows.size() ? firstRows[i + 1] : frame.height;
    SCOPED_TRACE("band from row " + std::to_string(first) + " to " + std::to_string(end));
    if (eachAlone) output.SetPixels(painted);
    ASSERT_EQ(RenderBand(stages, frame, s, first, end - first), RenderResult::kComplete);
    if (eachAlone) {
      std::vector<Pixel8> want = painted;
      std::copy(reference.begin() + first * rowPixels, reference.begin() + end * rowPixels,
                want.begin() + first * rowPixels);
      ASSERT_TRUE(output.Pixels() == want);
    }
    ASSERT_TRUE(output.OutsideBytesIntact());
  }
  if (!eachAlone) {
    ASSERT_TRUE(output.Pixels() == reference);
  }
}

// Renders the bands all at once, a few threads taking them in turn so that neighbouring bands
// render at the same time; together they must make the oracle's frame.
void ExpectBandsAtOnceEqualOracle(const PixelStages& stages, HostImage& output,
                                  const FrameImages& frame, const RenderSettings& s,
                                  const std::vector<int32_t>& firstRows,
                                  const std::vector<Pixel8>& painted,
                                  const std::vector<Pixel8>& reference) {
  constexpr size_t kThreads = 4;
  output.SetPixels(painted);
  std::vector<RenderResult> results(firstRows.size(), RenderResult::kScratchRefused);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (size_t i = t; i < firstRows.size(); i += kThreads) {
        const int32_t end = i + 1 < firstRows.size() ? firstRows[i + 1] : frame.height;
        results[i] = RenderBand(stages, frame, s, firstRows[i], end - firstRows[i]);
      }
    });
  for (std::thread& thread : threads) thread.join();
  ASSERT_THAT(results, ::testing::Each(RenderResult::kComplete));
  ASSERT_TRUE(output.Pixels() == reference);
  ASSERT_TRUE(output.OutsideBytesIntact());
}

enum class Bands { kOneAfterAnother, kAtOnce };

using Painter = void (*)(HostImage& input, uint32_t seed);

void PaintScene(HostImage& input, uint32_t seed) {
  testing::PaintKeyableScene(input, kKey, seed);
}

// Rectangles of the key colour and of random colours, of random sizes from 1 to 150 pixels
// across and 1 to 12 rows: long runs of pixels that smoothing leaves alone beside its edges, at
// every place in a vector group.
void PaintBlocks(HostImage& input, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255), across(1, 150), down(1, 12);
  const int32_t blockWidth = across(rng), blockHeight = down(rng);
  for (int32_t y = 0; y < input.height(); ++y)
    for (int32_t x = 0; x < input.width(); ++x)
      input.at(x, y) = (x / blockWidth + y / blockHeight) % 2 == 0
                           ? Pixel8{KeyBlue(kKey), KeyGreen(kKey), KeyRed(kKey), 255}
                           : Pixel8{uint8_t(byte(rng)), uint8_t(byte(rng)), 0, 255};
}

// Renders the frame with the oracle and with the one-pass render on every variant,
// whole and in bands; the output beyond the common area keeps its paint, and no byte outside
// the rows changes.
void ExpectOnePassEqualsOracle(const FrameGeometry& f,
                               const std::vector<RenderSettings>& settings, uint32_t seed,
                               Bands bands = Bands::kOneAfterAnother,
                               Painter paint = PaintScene) {
  HostImage input(f.inputWidth, f.inputHeight, f.input);
  paint(input, seed);
  HostImage expected(f.outputWidth, f.outputHeight, f.output),
      actual(f.outputWidth, f.outputHeight, f.output);
  testing::PaintRandom(expected, seed + 1);
  const std::vector<Pixel8> before = expected.Pixels();
  auto images = [&](HostImage& out) {
    return FrameImages{input.buffer().pixels,   input.stride(),
                       out.buffer().pixels,     out.stride(),
                       std::min(f.inputWidth, f.outputWidth),
                       std::min(f.inputHeight, f.outputHeight)};
  };
  for (const RenderSettings& s : settings) {
    SCOPED_TRACE(f.Describe() + " " + Describe(s));
    expected.SetPixels(before);
    oracle::RenderFrameStaged(images(expected), s);
    for (const PixelStages* stages : AvailableStages()) {
      SCOPED_TRACE(stages->name);
      actual.SetPixels(before);
      ASSERT_EQ(RenderFrame(*stages, images(actual), s), RenderResult::kComplete);
      ASSERT_TRUE(actual.Pixels() == expected.Pixels());
      ASSERT_TRUE(actual.OutsideBytesIntact());
      for (const std::vector<int32_t>& split :
           BandSplits(images(actual).height, seed, MatteReach(s.matte))) {
        SCOPED_TRACE(::testing::PrintToString(split));
        if (bands == Bands::kAtOnce) {
          ExpectBandsAtOnceEqualOracle(*stages, actual, images(actual), s, split, before,
                                       expected.Pixels());
        } else {
          ExpectBandsEqualOracle(*stages, actual, images(actual), s, split, before,
                                 expected.Pixels());
        }
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  ASSERT_TRUE(input.OutsideBytesIntact());
}

TEST(OnePassRender, EqualsTheOracleOnEverySmallFrame) {
  std::mt19937 rng(12);
  std::uniform_int_distribution<int> padding(0, 20), coin(0, 1), extra(0, 2);
  auto layout = [&] { return ImageLayout{coin(rng) ? padding(rng) : 0, coin(rng) == 1, 64}; };
  const int16_t similarities[] = {0, 3, 64};
  uint32_t seed = 1;
  for (int32_t width = 1; width <= 70; ++width)
    for (int32_t height = 1; height <= 9; ++height) {
      // Either image may be the larger one, in either direction.
      const bool outputLarger = coin(rng) == 1;
      const int32_t moreWidth = extra(rng), moreHeight = extra(rng);
      const FrameGeometry f =
          outputLarger ? FrameGeometry{width, height, width + moreWidth, height + moreHeight,
                                       layout(), layout()}
                       : FrameGeometry{width + moreWidth, height + moreHeight, width, height,
                                       layout(), layout()};
      ExpectOnePassEqualsOracle(f, EverySetting(similarities[seed % 3]), seed);
      ++seed;
      if (HasFatalFailure()) return;
    }
}

TEST(OnePassRender, EqualsTheOracleOnLargeFrames) {
  uint32_t seed = 500;
  for (const FrameGeometry& f : kLargeFrames) {
    ExpectOnePassEqualsOracle(f, EverySetting(int16_t(seed % 7)), seed);
    ++seed;
    if (HasFatalFailure()) return;
  }
}

// A render at a reduced scale casts the shadow nearer; offsets beyond 0..kShadowOffset are
// clamped to it.
TEST(OnePassRender, EqualsTheOracleAtEveryShadowOffset) {
  std::vector<RenderSettings> settings;
  for (int32_t offset : {-1, 0, 1, 2, 3, 9})
    for (int32_t passes : {0, 2})
      for (bool maskOnly : {false, true}) {
        RenderSettings s = {kKey, 3, passes, maskOnly, true, {}};
        s.shadowOffset = offset;
        settings.push_back(s);
      }
  uint32_t seed = 700;
  for (int32_t width : {1, 2, 5, 33, 70})
    for (int32_t height : {1, 3, 6, 9}) {
      ExpectOnePassEqualsOracle({width, height, width, height, {}, {}}, settings, seed++);
      if (HasFatalFailure()) return;
    }
}

const std::vector<RenderSettings> kStreamingSettings = {
    {kKey, 4, 0, false, false, {}}, {kKey, 4, 1, false, true, {}}, {kKey, 4, 2, true, true, {}}};

// Frames above the size from which the output streams past the caches, with output rows
// aligned to vectors, to pixels only, and not at all.
TEST(OnePassRender, EqualsTheOracleOnFramesThatStream) {
  const FrameGeometry frames[] = {
      {2048, StreamingRows(2048), 2048, StreamingRows(2048), {0, false, 64}, {0, false, 64}},
      {2053, StreamingRows(2053), 2053, StreamingRows(2053), {0, true, 64}, {4, true, 64, 4}},
      {2051, StreamingRows(2051), 2051, StreamingRows(2051), {0, false, 64}, {3, false, 64, 3}},
  };
  for (const FrameGeometry& f : frames) ASSERT_TRUE(OutputStreams(f.outputWidth, f.outputHeight));
  uint32_t seed = 900;
  for (const FrameGeometry& f : frames) {
    ExpectOnePassEqualsOracle(f, kStreamingSettings, seed++);
    if (HasFatalFailure()) return;
  }
}

// Two passes of smoothing leave most of such a frame's groups to the second pass alone, which
// takes their pixels from the keyed rows, and build the first pass's only around the edges.
TEST(OnePassRender, EqualsTheOracleOnBlocksOfScreenAndSubject) {
  const FrameGeometry frames[] = {
      {200, 40, 200, 40, {0, false, 64}, {0, false, 64}},
      {129, 30, 130, 31, {4, true, 64}, {0, false, 64, 4}},
      {720, 24, 720, 24, {0, false, 64}, {12, true, 64}},
      {64, 20, 64, 20, {0, false, 64}, {0, false, 64}},
      {17, 25, 17, 25, {0, false, 64}, {0, false, 64}},
  };
  uint32_t seed = 1100;
  for (int round = 0; round < 4; ++round)
    for (const FrameGeometry& f : frames) {
      ExpectOnePassEqualsOracle(f, EverySetting(int16_t(seed % 3)), seed, Bands::kOneAfterAnother,
                                PaintBlocks);
      ++seed;
      if (HasFatalFailure()) return;
    }
  const FrameGeometry streams = {2053, StreamingRows(2053), 2053, StreamingRows(2053),
                                 {0, true, 64},   {4, true, 64, 4}};
  ExpectOnePassEqualsOracle(streams, kStreamingSettings, seed, Bands::kOneAfterAnother,
                            PaintBlocks);
}

std::vector<RenderSettings> RandomMatteSettings(uint32_t seed, int32_t count) {
  return testing::RandomMatteSettings(kKey, seed, count);
}

TEST(OnePassRender, MatteStagesEqualTheOracleOnSmallFrames) {
  std::mt19937 rng(31);
  std::uniform_int_distribution<int> padding(0, 9), coin(0, 1), width(1, 40), height(1, 60);
  uint32_t seed = 3000;
  for (int frame = 0; frame < 150; ++frame) {
    const int32_t w = width(rng), h = height(rng);
    const FrameGeometry f = {w, h, w, h, ImageLayout{padding(rng), coin(rng) == 1, 64},
                             ImageLayout{padding(rng), coin(rng) == 1, 64}};
    ExpectOnePassEqualsOracle(f, RandomMatteSettings(seed, 8), seed);
    ++seed;
    if (HasFatalFailure()) return;
  }
}

TEST(OnePassRender, MatteStagesEqualTheOracleOnLargeFrames) {
  uint32_t seed = 4000;
  for (const FrameGeometry& f : kLargeFrames) {
    ExpectOnePassEqualsOracle(f, RandomMatteSettings(seed, 12), seed);
    ++seed;
    if (HasFatalFailure()) return;
  }
}

// Frames that stream, with the controls that keep rings: with no pass after it, the apply
// step streams its rows straight into the output where no shadow is still to fall on them,
// and through a row of scratch where one is; and without rings, in stretches along the row.
TEST(OnePassRender, MatteStagesEqualTheOracleOnFramesThatStream) {
  auto matte = [](int32_t passes, bool maskOnly, bool shadow, int16_t grow, int16_t feather,
                  int16_t spill) {
    RenderSettings s{kKey, 9, passes, maskOnly, shadow, {}};
    s.matte.softness = 12;
    s.matte.grow = grow;
    s.matte.feather = feather;
    s.matte.spill = spill;
    return s;
  };
  // Radii of 1: a band of one row renders the rows its stages reach too, on every variant.
  const std::vector<RenderSettings> settings = {matte(0, false, false, 1, 0, 0),
                                                matte(0, true, false, -1, 1, 40),
                                                matte(0, false, true, 0, 1, 0),
                                                matte(0, false, false, 0, 0, 30)};
  // Output rows a part vector off the alignment that streaming stores need.
  const FrameGeometry f = {2051, StreamingRows(2051), 2051, StreamingRows(2051),
                           {0, false, 64},  {3, false, 64, 3}};
  ASSERT_TRUE(OutputStreams(f.outputWidth, f.outputHeight));
  ExpectOnePassEqualsOracle(f, settings, 5000);
}

// A band reads no input row beyond its reach, kBandReach and MatteReach above and below its
// own rows, which is what the hosts that render a window of the frame hand it: with every
// other row of the input changed, the band's rows are the same.
TEST(OnePassRender, ABandReadsNoInputRowBeyondItsReach) {
  const int32_t width = 23, height = 140;
  HostImage input(width, height), changed(width, height);
  testing::PaintKeyableScene(input, kKey, 77);
  HostImage whole(width, height), band(width, height);
  std::mt19937 rng(78);
  for (const RenderSettings& s : RandomMatteSettings(79, 30)) {
    SCOPED_TRACE(Describe(s));
    const int32_t first = int32_t(rng() % height), rows = 1 + int32_t(rng() % 12);
    const int32_t end = std::min(first + rows, height);
    const int32_t top = first - kBandReachAbove - MatteReach(s.matte);
    const int32_t bottom = end - 1 + kBandReachBelow + MatteReach(s.matte);
    testing::PaintKeyableScene(changed, kKey, rng());
    for (int32_t y = std::max(top, 0); y <= std::min(bottom, height - 1); ++y)
      for (int32_t x = 0; x < width; ++x) changed.at(x, y) = input.at(x, y);
    auto images = [&](HostImage& in, HostImage& out) {
      return FrameImages{in.buffer().pixels, in.stride(), out.buffer().pixels, out.stride(),
                         width, height};
    };
    ASSERT_EQ(RenderFrame(ReferenceStages(), images(input, whole), s), RenderResult::kComplete);
    ASSERT_EQ(RenderBand(ReferenceStages(), images(changed, band), s, first, rows),
              RenderResult::kComplete);
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < width; ++x) ASSERT_EQ(band.at(x, y), whole.at(x, y)) << x << "," << y;
  }
}

// Bands of one frame rendering at the same time on different threads, as the render's callers
// may run them, make the oracle's frame; under ThreadSanitizer this also shows that no band
// touches what another one renders.
TEST(OnePassRender, BandsRenderingAtOnceEqualTheOracle) {
  uint32_t seed = 700;
  for (const FrameGeometry& f : kLargeFrames) {
    ExpectOnePassEqualsOracle(f, EverySetting(int16_t(seed % 7)), seed, Bands::kAtOnce);
    ++seed;
    if (HasFatalFailure()) return;
  }
  const FrameGeometry streaming = {2053, StreamingRows(2053), 2053, StreamingRows(2053),
                                   {0, true, 64}, {4, true, 64, 4}};
  ExpectOnePassEqualsOracle(streaming, kStreamingSettings, seed, Bands::kAtOnce);
  if (HasFatalFailure()) return;
  for (const FrameGeometry& f : kLargeFrames) {
    ExpectOnePassEqualsOracle(f, RandomMatteSettings(seed, 2), seed, Bands::kAtOnce);
    ++seed;
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace vesperine
