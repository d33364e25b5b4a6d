// Every fast variant of every pixel stage equals the reference byte for byte: on random images
// of many geometries (odd and large widths, one row, negative and padded strides, input and
// output with strides of their own) and on parameters across their whole range.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "devhost/DevHost.h"
#include "devhost/HostImage.h"
#include "render/RenderFrame.h"
#include "render/StageVariants.h"
#include "tests/ImageFixtures.h"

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
    std::snprintf(text, sizeof text, "%dx%d in(pad %d%s) out(pad %d%s)", width, height,
                  input.rowPadding, input.bottomUp ? " up" : "", output.rowPadding,
                  output.bottomUp ? " up" : "");
    return text;
  }
};

// Widths 1 to 70 with random heights from 1 to 9, then some large frames; each with a random
// layout for input and output.
std::vector<Geometry> Geometries() {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> height(1, 9), padding(0, 40), coin(0, 1);
  auto layout = [&] { return ImageLayout{coin(rng) ? padding(rng) : 0, coin(rng) == 1, 64}; };
  std::vector<Geometry> all;
  for (int32_t w = 1; w <= 70; ++w) all.push_back({w, height(rng), layout(), layout()});
  const std::vector<std::pair<int32_t, int32_t>> large = {{255, 3}, {1000, 2}, {1920, 4},
                                                          {97, 64}, {33, 100}, {4, 70}};
  for (auto [w, h] : large)
    all.push_back({w, h, layout(), layout()});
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
  const std::string expected = CpuHasAvx2() ? "avx2" : "sse2";
  EXPECT_EQ(SelectedStages().name, expected);
  std::printf("selected pixel stages: %s\n", SelectedStages().name);
  ASSERT_FALSE(Fast().empty());
}

TEST_F(FastVariants, KeyersEqualTheReference) {
  uint32_t seed = 1;
  for (const PixelStages* fast : Fast())
    for (const Geometry& g : Geometries()) {
      const KeyColor key = kKeys[seed % std::size(kKeys)];
      const int16_t similarity = kSimilarities[seed % std::size(kSimilarities)];
      SCOPED_TRACE(std::string(fast->name) + " " + g.Describe() + " key " + std::to_string(key) +
                   " similarity " + std::to_string(similarity));
      HostImage input(g.width, g.height, g.input);
      testing::PaintKeyableScene(input, key, seed++);
      HostImage expected(g.width, g.height, g.output), actual(g.width, g.height, g.output);
      std::vector<uint8_t> expectedMask(size_t(g.width) * g.height, 99), actualMask = expectedMask;
      const PixelStages& ref = ReferenceStages();

      ref.keyPixels(input.buffer().pixels, expected.buffer().pixels, input.stride(),
                    expected.stride(), g.width, g.height, key, similarity);
      fast->keyPixels(input.buffer().pixels, actual.buffer().pixels, input.stride(),
                      actual.stride(), g.width, g.height, key, similarity);
      ASSERT_EQ(actual.Pixels(), expected.Pixels());
      ASSERT_TRUE(actual.OutsideBytesIntact());

      ref.keyPixelsWithMask(input.buffer().pixels, expected.buffer().pixels, input.stride(),
                            expected.stride(), g.width, g.height, key, similarity,
                            expectedMask.data());
      fast->keyPixelsWithMask(input.buffer().pixels, actual.buffer().pixels, input.stride(),
                              actual.stride(), g.width, g.height, key, similarity,
                              actualMask.data());
      ASSERT_EQ(actual.Pixels(), expected.Pixels());
      ASSERT_EQ(actualMask, expectedMask);
      ASSERT_TRUE(actual.OutsideBytesIntact());
      ASSERT_TRUE(input.OutsideBytesIntact());
    }
}

TEST_F(FastVariants, EveryKeyAndSimilarityOnOneFrame) {
  for (const PixelStages* fast : Fast())
    for (KeyColor key : kKeys)
      for (int16_t similarity : kSimilarities) {
        SCOPED_TRACE(std::string(fast->name) + " key " + std::to_string(key) + " similarity " +
                     std::to_string(similarity));
        HostImage input(67, 3), expected(67, 3), actual(67, 3);
        testing::PaintKeyableScene(input, key, key ^ uint32_t(similarity));
        std::vector<uint8_t> expectedMask(67 * 3), actualMask(67 * 3);
        ReferenceStages().keyPixelsWithMask(input.buffer().pixels, expected.buffer().pixels,
                                            input.stride(), expected.stride(), 67, 3, key,
                                            similarity, expectedMask.data());
        fast->keyPixelsWithMask(input.buffer().pixels, actual.buffer().pixels, input.stride(),
                                actual.stride(), 67, 3, key, similarity, actualMask.data());
        ASSERT_EQ(actual.Pixels(), expected.Pixels());
        ASSERT_EQ(actualMask, expectedMask);
      }
}

// Frames above the size from which the keyers stream their output past the caches, with rows
// aligned to vectors, aligned to pixels only, and not aligned at all.
TEST_F(FastVariants, LargeFramesEqualTheReference) {
  struct Case {
    const char* name;
    int32_t width, height;
    ImageLayout output;
  };
  const Case cases[] = {{"Aligned", 2048, 2080, {0, false, 64, 0}},
                        {"HalfAVectorOff", 2048, 2080, {0, false, 64, 16}},
                        {"PixelAligned", 2053, 2050, {4, true, 64, 4}},
                        {"Unaligned", 2051, 2050, {3, false, 64, 3}}};
  for (const PixelStages* fast : Fast())
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(fast->name) + " " + c.name);
      HostImage input(c.width, c.height);
      testing::PaintKeyableScene(input, MakeKeyColor(0, 255, 0), uint32_t(c.width));
      HostImage expected(c.width, c.height, c.output), actual(c.width, c.height, c.output);
      std::vector<uint8_t> expectedMask(size_t(c.width) * c.height), actualMask(expectedMask.size());
      ReferenceStages().keyPixelsWithMask(input.buffer().pixels, expected.buffer().pixels,
                                          input.stride(), expected.stride(), c.width, c.height,
                                          MakeKeyColor(0, 255, 0), 4, expectedMask.data());
      fast->keyPixelsWithMask(input.buffer().pixels, actual.buffer().pixels, input.stride(),
                              actual.stride(), c.width, c.height, MakeKeyColor(0, 255, 0), 4, actualMask.data());
      ASSERT_TRUE(actual.Pixels() == expected.Pixels());
      ASSERT_TRUE(actualMask == expectedMask);
      ASSERT_TRUE(actual.OutsideBytesIntact());
      fast->keyPixels(input.buffer().pixels, actual.buffer().pixels, input.stride(),
                      actual.stride(), c.width, c.height, MakeKeyColor(0, 255, 0), 0);
      ReferenceStages().keyPixels(input.buffer().pixels, expected.buffer().pixels, input.stride(),
                                  expected.stride(), c.width, c.height, MakeKeyColor(0, 255, 0), 0);
      ASSERT_TRUE(actual.Pixels() == expected.Pixels());
      ASSERT_TRUE(actual.OutsideBytesIntact());
    }
}

// Masks of the keyer's values, and masks of any values for the stages that count by value.
const std::vector<std::vector<uint8_t>> kMaskValues = {
    {0, 31}, {0, 31, 31, 31}, {0, 0, 0, 31}, {0, 1, 7, 25, 26, 31, 100, 127, 128, 255},
    // Five entries of 25 sum to 125 and are smoothed, five of 26 to 130 and are not: the
    // boundary a vector's shortcut past the arithmetic must respect.
    {25, 26}};

TEST_F(FastVariants, InPlaceStagesEqualTheReference) {
  uint32_t seed = 100;
  for (const PixelStages* fast : Fast())
    for (const Geometry& g : Geometries())
      for (const std::vector<uint8_t>& values : kMaskValues) {
        SCOPED_TRACE(std::string(fast->name) + " " + g.Describe() + " mask values " +
                     std::to_string(values.size()));
        const std::vector<uint8_t> mask = testing::RandomMask(g.width, g.height, seed, values);
        HostImage expected(g.width, g.height, g.output), actual(g.width, g.height, g.output);
        testing::PaintRandom(expected, seed);
        actual.SetPixels(expected.Pixels());
        ++seed;
        struct Stage {
          const char* name;
          void (*run)(const PixelStages&, HostImage&, std::vector<uint8_t>&);
        };
        const Stage stages[] = {
            {"castDropShadow",
             [](const PixelStages& s, HostImage& i, std::vector<uint8_t>& m) {
               s.castDropShadow(i.buffer().pixels, i.stride(), i.width(), i.height(), m.data());
             }},
            {"showMaskOnly",
             [](const PixelStages& s, HostImage& i, std::vector<uint8_t>&) {
               s.showMaskOnly(i.buffer().pixels, i.stride(), i.width(), i.height());
             }},
            {"smoothEdges",
             [](const PixelStages& s, HostImage& i, std::vector<uint8_t>& m) {
               s.smoothEdges(i.buffer().pixels, i.stride(), i.width(), i.height(), m.data());
             }},
            {"renormalizeMask31",
             [](const PixelStages& s, HostImage& i, std::vector<uint8_t>& m) {
               s.renormalizeMask(m.data(), i.width(), i.height(), 31);
             }},
            {"renormalizeMask255",
             [](const PixelStages& s, HostImage& i, std::vector<uint8_t>& m) {
               s.renormalizeMask(m.data(), i.width(), i.height(), 255);
             }},
        };
        for (const Stage& stage : stages) {
          SCOPED_TRACE(stage.name);
          std::vector<uint8_t> expectedMask = mask, actualMask = mask;
          stage.run(ReferenceStages(), expected, expectedMask);
          stage.run(*fast, actual, actualMask);
          ASSERT_EQ(actual.Pixels(), expected.Pixels());
          ASSERT_EQ(actualMask, expectedMask);
          ASSERT_TRUE(actual.OutsideBytesIntact());
        }
      }
}

// The staged render on a fast variant, as the benchmark compares it; the one-pass render has
// its own differential test.
TEST_F(FastVariants, StagedRenderEqualsTheReferenceForEverySetting) {
  for (const PixelStages* fast : Fast())
    for (int32_t passes = 0; passes <= 2; ++passes)
      for (int flags = 0; flags < 4; ++flags)
        for (int16_t similarity : {int16_t(0), int16_t(3), int16_t(64)}) {
          SCOPED_TRACE(std::string(fast->name) + " passes " + std::to_string(passes) +
                       " flags " + std::to_string(flags) + " similarity " +
                       std::to_string(similarity));
          HostImage input(45, 17, {8, true}), expected(45, 17, {4, false}),
              actual(45, 17, {4, false});
          const KeyColor green = MakeKeyColor(0, 255, 0);
          testing::PaintKeyableScene(input, green, uint32_t(passes * 7 + flags));
          const RenderSettings settings = {green, similarity, passes, (flags & 1) != 0,
                                           (flags & 2) != 0};
          auto frame = [&](HostImage& out) {
            return FrameImages{input.buffer().pixels, input.stride(), out.buffer().pixels,
                               out.stride(), 45, 17};
          };
          ASSERT_EQ(RenderFrameStaged(ReferenceStages(), frame(expected), settings),
                    RenderResult::kComplete);
          ASSERT_EQ(RenderFrameStaged(*fast, frame(actual), settings), RenderResult::kComplete);
          ASSERT_EQ(actual.Pixels(), expected.Pixels());
          ASSERT_TRUE(actual.OutsideBytesIntact());
        }
}

}  // namespace
}  // namespace vesperine
