// The oracle's whole-frame stages on their own, so that what the render is held to is right:
// worked examples, then the geometry that hides faults in pixel code (odd widths, single rows
// and columns, negative and padded strides, input and output with strides of their own), every
// buffer guarded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devhost/HostImage.h"
#include "testkit/ImageFixtures.h"
#include "tests/TestCases.h"
#include "testkit/Oracle.h"

namespace vesperine {
namespace {

using devhost::HostImage;
using devhost::ImageLayout;
using testing::operator<<;

// Checks the oracle's stages one at a time on small inputs with known results, then runs them as
// one chain over differently stored copies of a picture. The keyer clears a keyed pixel's alpha
// and notes its decision in a mask, 31 for kept and 0 for keyed, packed row by row without
// padding. The shadow reads that mask; smoothing reads it and marks the pixels it blended as 31,
// so a later pass depends on the earlier ones. Pixels list blue, green, red, alpha, so this key is
// the pixel {50, 100, 200}.
constexpr KeyColor kKey = MakeKeyColor(200, 100, 50);

// --- Keyer ---

struct KeyCase {
  const char* name;
  // At 0 the colour must match the key exactly. Above 0 each channel is halved, and its distance
  // from the key's halved channel must be below this number.
  int16_t similarity;
  Pixel8 input;
  bool keyed;
};

class KeyerDecision : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyerDecision, KeepsColourAndSetsAlphaAndMask) {
  const KeyCase& c = GetParam();
  const Pixel8 input[1] = {c.input};
  // No case expects these 9s or the mask's 77, so an entry the keyer failed to write would show.
  Pixel8 output[1] = {{9, 9, 9, 9}}, masked[1] = {{9, 9, 9, 9}};
  uint8_t mask[1] = {77};
  oracle::KeyPixels(input, output, 4, 4, 1, 1, kKey, c.similarity);
  oracle::KeyPixelsWithMask(input, masked, 4, 4, 1, 1, kKey, c.similarity, mask);
  Pixel8 expected = c.input;
  if (c.keyed) expected.alpha = 0;
  EXPECT_EQ(output[0], expected);
  EXPECT_EQ(masked[0], expected);
  EXPECT_EQ(mask[0], c.keyed ? 0 : 31);
}

// With similarity 10, red 219 halves to 109, 9 from the key's 100, and is keyed, while 220 halves
// to 110 and is kept. Below the key the limit falls between 182 (91) and 181 (90). Similarity 1
// keys blue 51, which halves to 25 as 50 does, but not 52. HundredHalfDistance99 lies 25, 50 and
// 99 halves off and is still keyed, so the channels are compared separately, not summed.
INSTANTIATE_TEST_SUITE_P(
    Examples, KeyerDecision,
    ::testing::Values(KeyCase{"ExactMatch", 0, {50, 100, 200, 255}, true},
                      KeyCase{"ExactOneLevelOff", 0, {51, 100, 200, 255}, false},
                      KeyCase{"ExactRedOff", 0, {50, 100, 201, 255}, false},
                      KeyCase{"ExactGreenOff", 0, {50, 99, 200, 255}, false},
                      KeyCase{"SameHalves", 1, {51, 101, 201, 255}, true},
                      KeyCase{"BlueHalfOneOff", 1, {52, 100, 200, 255}, false},
                      KeyCase{"RedHalfNineOff", 10, {50, 100, 219, 200}, true},
                      KeyCase{"RedHalfTenOff", 10, {50, 100, 220, 200}, false},
                      KeyCase{"BelowKeyHalfNineOff", 10, {50, 100, 182, 7}, true},
                      KeyCase{"BelowKeyHalfTenOff", 10, {50, 100, 181, 7}, false},
                      KeyCase{"KeptTransparentPixel", 0, {0, 0, 0, 0}, false},
                      KeyCase{"InputAlphaIgnored", 0, {50, 100, 200, 0}, true},
                      KeyCase{"NegativeSimilarityKeepsAll", -1, {50, 100, 200, 255}, false},
                      KeyCase{"FullSimilarityKeysAll", 32767, {255, 0, 0, 255}, true},
                      KeyCase{"HundredHalfDistance99", 100, {0, 0, 2, 255}, true},
                      KeyCase{"HundredRejectsHalfDistance100", 100, {250, 100, 200, 1}, false}),
    testing::CaseName());

TEST(Keyer, UpperKeyBitsAreIgnored) {
  const Pixel8 input[1] = {{50, 100, 200, 255}};
  Pixel8 output[1];
  oracle::KeyPixels(input, output, 4, 4, 1, 1, 0xFF000000u | kKey, 0);
  EXPECT_EQ(output[0].alpha, 0);
}

TEST(Keyer, EmptyFrameTouchesNothing) {
  struct Case {
    const char* name;
    int32_t width, height;
  };
  for (const Case& c : {Case{"NoWidth", 0, 3}, Case{"NoHeight", 3, 0},
                        Case{"NegativeWidth", -2, 3}, Case{"NegativeHeight", 3, -1}}) {
    SCOPED_TRACE(c.name);
    // Every input pixel is the key colour, so a single pixel visited by mistake would change both
    // the output and the mask. The nine entries make a 3 by 3 frame of 12-byte rows.
    std::vector<Pixel8> input(9, Pixel8{50, 100, 200, 255}), output(9, Pixel8{1, 2, 3, 4});
    std::vector<uint8_t> mask(9, 77);
    oracle::KeyPixelsWithMask(input.data(), output.data(), 12, 12, c.width, c.height, kKey, 0,
                               mask.data());
    EXPECT_THAT(output, ::testing::Each(Pixel8{1, 2, 3, 4}));
    EXPECT_THAT(mask, ::testing::Each(77));
  }
}

// --- Drop shadow ---

struct ShadowCase {
  const char* name;
  int32_t width, height;
  std::vector<std::pair<int, int>> kept;
  // Where the shadow must land: four columns right of and four rows below a kept pixel, if that
  // target lies in the frame and is keyed.
  std::vector<std::pair<int, int>> shadowed;
};

class DropShadow : public ::testing::TestWithParam<ShadowCase> {};

TEST_P(DropShadow, FallsOnKeyedTargetsOnly) {
  const ShadowCase& c = GetParam();
  HostImage image(c.width, c.height);
  testing::PaintRandom(image, 5);
  const std::vector<Pixel8> before = image.Pixels();
  std::vector<uint8_t> mask(size_t(c.width) * c.height, 0);
  for (auto [x, y] : c.kept) mask[size_t(y) * c.width + x] = 31;
  const std::vector<uint8_t> maskBefore = mask;

  oracle::CastDropShadow(image.buffer().pixels, image.stride(), c.width, c.height, mask.data());

  for (int32_t y = 0; y < c.height; ++y)
    for (int32_t x = 0; x < c.width; ++x) {
      const bool shadow =
          std::find(c.shadowed.begin(), c.shadowed.end(), std::pair<int, int>{x, y}) !=
          c.shadowed.end();
      EXPECT_EQ(image.at(x, y), shadow ? kShadowPixel : before[size_t(y) * c.width + x])
          << "at " << x << "," << y;
    }
  // Smoothing reads the mask after this stage, so it must come through unchanged: a shadow pixel
  // still counts there as keyed.
  EXPECT_EQ(mask, maskBefore);
  EXPECT_TRUE(image.OutsideBytesIntact());
}

// A target outside the frame is dropped, not wrapped. In LastRowsCastNone (1,5) aims at row 9, and
// wrapping the row would shadow (5,3). In the frame four wide, (0,0) aims at column 4, which a
// flat index of 4 * 4 + 4 = 20 would turn into (0,5), a keyed pixel that must stay as it was.
INSTANTIATE_TEST_SUITE_P(
    Examples, DropShadow,
    ::testing::Values(ShadowCase{"Worked", 6, 6, {{0, 0}, {1, 1}}, {{4, 4}, {5, 5}}},
                      ShadowCase{"FromRowZero", 5, 5, {{0, 0}}, {{4, 4}}},
                      ShadowCase{"KeptTargetStays", 5, 5, {{0, 0}, {4, 4}}, {}},
                      ShadowCase{"LastRowsCastNone", 6, 6, {{1, 1}, {2, 2}, {5, 1}, {1, 5}}, {{5, 5}}},
                      ShadowCase{"FourWideChangesNothing", 4, 9, {{0, 0}, {0, 4}}, {}},
                      ShadowCase{"FourHighChangesNothing", 9, 4, {{0, 0}, {4, 0}}, {}}),
    testing::CaseName());

// --- Matte view ---

TEST(ShowMaskOnly, GreyFromAlpha) {
  struct Case {
    const char* name;
    Pixel8 in, out;
  };
  const Case cases[] = {{"Kept", {10, 20, 30, 200}, {200, 200, 200, 200}},
                        {"Keyed", {50, 100, 200, 0}, {0, 0, 0, 0}},
                        {"Shadow", {0, 0, 0, 128}, {128, 128, 128, 128}},
                        {"Opaque", {1, 2, 3, 255}, {255, 255, 255, 255}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pixel8 p[1] = {c.in};
    oracle::ShowMaskOnly(p, 4, 1, 1);
    EXPECT_EQ(p[0], c.out);
  }
}

// --- Smoothing ---

TEST(SmoothEdges, WorkedExample) {
  const Pixel8 K = {40, 80, 200, 255}, X = {0, 255, 0, 0};
  HostImage image(4, 3);
  image.SetPixels({K, K, K, K, K, K, X, X, X, X, X, X});
  std::vector<uint8_t> mask = {31, 31, 31, 31, 31, 31, 0, 0, 0, 0, 0, 0};

  oracle::SmoothEdges(image.buffer().pixels, image.stride(), 4, 3, mask.data());

  // Each byte is halved, dropping the fraction; the vertical and the horizontal pair of neighbours
  // are averaged, then those two averages, and half the centre is added. For a, a K with one X
  // neighbour, blue is ((20 + 0) / 2 + (20 + 20) / 2) / 2 + 20 = 35. b is a K with two X
  // neighbours, c an X with two K neighbours, d an X with one.
  const Pixel8 a = {35, 101, 175, 222}, b = {30, 123, 150, 190}, c = {10, 210, 50, 63},
               d = {5, 232, 25, 31};
  // Neighbours count as they were before the pass: b has blue 30 only if the pixel to its left is
  // still read as 40, though that one comes out as 35.
  EXPECT_THAT(image.Pixels(), ::testing::ElementsAre(K, K, a, a, a, b, c, d, d, d, X, X));
  // A blended entry becomes 31, so the kept region grows into the keyed one. The entry below c
  // stays 0 because the sums, too, use the old mask.
  EXPECT_THAT(mask, ::testing::ElementsAre(31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 0, 0));
}

TEST(SmoothEdges, UniformMaskChangesNothing) {
  // A pixel is judged by the sum of its own entry and its four neighbours': 0 here, or 5 * 31 =
  // 155, and neither is smoothed. Border pixels stand in for their missing neighbours; without
  // that, 4 * 31 = 124 would be blended.
  for (uint8_t value : {uint8_t(0), uint8_t(31)}) {
    HostImage image(7, 5);
    testing::PaintRandom(image, value);
    const auto before = image.Pixels();
    std::vector<uint8_t> mask(35, value);
    oracle::SmoothEdges(image.buffer().pixels, image.stride(), 7, 5, mask.data());
    EXPECT_EQ(image.Pixels(), before);
    EXPECT_THAT(mask, ::testing::Each(value));
  }
}

TEST(SmoothEdges, OneRowIsItsOwnRowAboveAndBelow) {
  // s = 3 * centre + left + right: smoothed exactly where left, centre, right differ.
  HostImage image(6, 1);
  const Pixel8 W = {255, 255, 255, 255}, Z = {0, 0, 0, 0};
  image.SetPixels({W, W, W, Z, Z, Z});
  std::vector<uint8_t> mask = {31, 31, 31, 0, 0, 0};
  oracle::SmoothEdges(image.buffer().pixels, image.stride(), 6, 1, mask.data());
  // Pixel 2: up, down and middle are W, left W, right Z.
  const uint8_t at2 = uint8_t(((127 + 127) / 2 + (127 + 0) / 2) / 2 + 127);
  const uint8_t at3 = uint8_t((0 + (127 + 0) / 2) / 2 + 0);
  const Pixel8 p2 = {at2, at2, at2, at2}, p3 = {at3, at3, at3, at3};
  EXPECT_THAT(image.Pixels(), ::testing::ElementsAre(W, W, p2, p3, Z, Z));
  EXPECT_THAT(mask, ::testing::ElementsAre(31, 31, 31, 31, 0, 0));
}

TEST(SmoothEdges, OneColumnIsItsOwnLeftAndRight) {
  HostImage image(1, 4);
  const Pixel8 W = {255, 255, 255, 255}, Z = {0, 0, 0, 0};
  image.SetPixels({W, W, Z, Z});
  std::vector<uint8_t> mask = {31, 31, 0, 0};
  oracle::SmoothEdges(image.buffer().pixels, image.stride(), 1, 4, mask.data());
  // The step edge of the one-row test turned on its side: now the vertical pair differs and the
  // horizontal one repeats the centre, so the results are again 222 and 31.
  const uint8_t at1 = uint8_t(((0 + 127) / 2 + (127 + 127) / 2) / 2 + 127);
  const uint8_t at2 = uint8_t(((0 + 127) / 2 + 0) / 2 + 0);
  const Pixel8 p1 = {at1, at1, at1, at1}, p2 = {at2, at2, at2, at2};
  EXPECT_THAT(image.Pixels(), ::testing::ElementsAre(W, p1, p2, Z));
}

TEST(SmoothEdges, SaturatedBytesComeOutAs254AndZeroStaysZero) {
  HostImage image(3, 3);
  image.Fill({255, 0, 255, 0});
  std::vector<uint8_t> mask = {0, 0, 0, 0, 31, 0, 0, 0, 0};
  oracle::SmoothEdges(image.buffer().pixels, image.stride(), 3, 3, mask.data());
  // The lone 31 gives the middle a sum of 31, so it is blended although all the pixels are equal.
  // Halving 255 loses the fraction twice: 127 + 127 = 254.
  EXPECT_EQ(image.at(1, 1), (Pixel8{254, 0, 254, 0}));
}

TEST(SmoothEdges, OtherMaskValuesCountByTheirValue) {
  // 25 + 4 * 25 = 125 is smoothed; 26 + 4 * 26 = 130 is not; a lone 200 is not either.
  struct Case {
    const char* name;
    uint8_t value;
    bool smoothed;
  };
  for (const Case& c : {Case{"Sum125", 25, true}, Case{"Sum130", 26, false},
                        Case{"Sum200", 200, false}, Case{"Sum5", 1, true}}) {
    SCOPED_TRACE(c.name);
    HostImage image(3, 3);
    testing::PaintRandom(image, 3);
    const Pixel8 before = image.at(1, 1);
    // The middle's sum is five times the value: 5 for 1, 125 for 25 and 130 for 26, so the limit
    // lies between the last two.
    std::vector<uint8_t> mask(9, c.value);
    oracle::SmoothEdges(image.buffer().pixels, image.stride(), 3, 3, mask.data());
    EXPECT_EQ(mask[4], c.smoothed ? 31 : c.value);
    if (!c.smoothed) {
      EXPECT_EQ(image.at(1, 1), before);
    }
  }
}

TEST(RenormalizeMask, EveryEntryOfEveryRowAlike) {
  for (int32_t width : {1, 31, 32, 33, 64, 65}) {
    SCOPED_TRACE("width " + std::to_string(width));
    const int32_t height = 3;
    std::vector<uint8_t> mask = testing::RandomMask(width, height, uint32_t(width), {0, 31, 7, 255});
    const std::vector<uint8_t> before = mask;
    oracle::RenormalizeMask(mask.data(), width, height, 7);
    // The given value maps to 31 and everything else to 0, so even the 31s already in this mask
    // are cleared.
    for (size_t i = 0; i < mask.size(); ++i) EXPECT_EQ(mask[i], before[i] == 7 ? 31 : 0) << i;
  }
}

TEST(RenormalizeMask, EmptySizesTouchNothing) {
  std::vector<uint8_t> mask(8, 5);
  oracle::RenormalizeMask(mask.data(), 0, 8, 5);
  oracle::RenormalizeMask(mask.data(), 8, 0, 5);
  // The product of -8 and -1 is 8, so a count taken from it alone would cover the whole mask and
  // turn its 5s into 31s.
  oracle::RenormalizeMask(mask.data(), -8, -1, 5);
  EXPECT_THAT(mask, ::testing::Each(5));
}

// --- Geometry: every stage, every layout, against the same picture stored packed top-down ---

struct GeometryCase {
  const char* name;
  int32_t width, height;
  // An empty layout is packed and top-down; otherwise the first value is the row padding and the
  // second says whether the rows run bottom-up.
  ImageLayout input, output;
};

class StageGeometry : public ::testing::TestWithParam<GeometryCase> {};

// Runs the whole chain of stages on the given images.
std::vector<uint8_t> RunAllStages(HostImage& input, HostImage& output, int32_t width,
                                  int32_t height, int16_t similarity) {
  std::vector<uint8_t> mask(size_t(width) * height);
  oracle::KeyPixelsWithMask(input.buffer().pixels, output.buffer().pixels, input.stride(),
                      output.stride(), width, height, kKey, similarity, mask.data());
  oracle::CastDropShadow(output.buffer().pixels, output.stride(), width, height, mask.data());
  oracle::SmoothEdges(output.buffer().pixels, output.stride(), width, height, mask.data());
  // The mask holds only 0 and 31 by now, so matching 31 leaves it as it is.
  oracle::RenormalizeMask(mask.data(), width, height, 31);
  // This pass starts from the mask the first one widened, so its blending reaches farther into the
  // keyed region.
  oracle::SmoothEdges(output.buffer().pixels, output.stride(), width, height, mask.data());
  oracle::ShowMaskOnly(output.buffer().pixels, output.stride(), width, height);
  return mask;
}

TEST_P(StageGeometry, LayoutDoesNotChangeTheResult) {
  const GeometryCase& c = GetParam();
  // 0 takes the exact comparison and 3 the halved one, so both ways of keying meet each layout.
  for (int16_t similarity : {int16_t(0), int16_t(3)}) {
    SCOPED_TRACE("similarity " + std::to_string(similarity));
    HostImage packedIn(c.width, c.height), packedOut(c.width, c.height);
    testing::PaintKeyableScene(packedIn, kKey, uint32_t(c.width * 131 + c.height));
    HostImage in(c.width, c.height, c.input), out(c.width, c.height, c.output);
    in.SetPixels(packedIn.Pixels());
    const auto packedMask = RunAllStages(packedIn, packedOut, c.width, c.height, similarity);
    const auto mask = RunAllStages(in, out, c.width, c.height, similarity);
    EXPECT_EQ(out.Pixels(), packedOut.Pixels());
    EXPECT_EQ(mask, packedMask);
    EXPECT_EQ(in.Pixels(), packedIn.Pixels());  // the input is only read
    EXPECT_TRUE(in.OutsideBytesIntact());
    EXPECT_TRUE(out.OutsideBytesIntact());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, StageGeometry,
    ::testing::Values(GeometryCase{"Width1", 1, 9, {}, {}},
                      GeometryCase{"Width7", 7, 9, {}, {}},
                      GeometryCase{"Width33", 33, 9, {}, {}},
                      GeometryCase{"OneRow", 33, 1, {}, {}},
                      GeometryCase{"TwoRows", 33, 2, {}, {}},
                      GeometryCase{"OnePixel", 1, 1, {}, {}},
                      GeometryCase{"BottomUpBoth", 33, 9, {0, true}, {0, true}},
                      GeometryCase{"BottomUpInputOnly", 33, 9, {0, true}, {}},
                      GeometryCase{"BottomUpOutputOnly", 7, 9, {}, {0, true}},
                      GeometryCase{"PaddedBoth", 33, 9, {12, false}, {12, false}},
                      GeometryCase{"PaddedDifferently", 7, 9, {4, false}, {36, false}},
                      GeometryCase{"PaddedOddBytes", 7, 9, {3, false}, {1, false}},
                      GeometryCase{"PaddedBottomUp", 33, 5, {8, true}, {20, true}},
                      GeometryCase{"Tall", 3, 70, {4, true}, {}}),
    testing::CaseName());

}  // namespace
}  // namespace vesperine
