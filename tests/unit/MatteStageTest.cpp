// The matte stages worked by hand: the ramps' ends and the pixels exactly on a boundary, the
// clips, the clamping of the screen subtraction, windows wider than the frame and 1x1 frames.
// Each table holds both the reference row kernel (with the factors the render makes) and the
// oracle's whole-frame stage to the same numbers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/PixelStages.h"
#include "render/RenderFrame.h"
#include "render/StageVariants.h"
#include "testkit/ImageFixtures.h"
#include "tests/TestCases.h"
#include "testkit/Oracle.h"

namespace vesperine {
namespace {

using testing::operator<<;

// Halves: red 100, green 50, blue 25.
constexpr KeyColor kOrange = MakeKeyColor(200, 100, 50);
// A green screen: green 200 against red 40 and blue 60.
constexpr KeyColor kGreenScreen = MakeKeyColor(40, 200, 60);
constexpr KeyColor kGrey = MakeKeyColor(128, 128, 128);

RenderSettings Settings(KeyColor key, int16_t similarity, const MatteSettings& matte) {
  return {key, similarity, 0, false, false, matte};
}

MatteSettings Screen(int16_t balance, int16_t clipBlack, int16_t clipWhite) {
  MatteSettings m;
  m.mode = KeyMode::kScreenDifference;
  m.balance = balance;
  m.clipBlack = clipBlack;
  m.clipWhite = clipWhite;
  return m;
}

MatteSettings ScreenMix(int16_t balance, int16_t mixStrength) {
  MatteSettings m = Screen(balance, 0, 100);
  m.mixStrength = mixStrength;
  return m;
}

MatteSettings Soft(int16_t softness) {
  MatteSettings m;
  m.softness = softness;
  return m;
}

// --- The matte of a pixel ---

struct MatteCase {
  const char* name;
  RenderSettings settings;
  Pixel8 input;  // blue, green, red, alpha
  uint8_t matte;
};

class MatteOfPixel : public ::testing::TestWithParam<MatteCase> {};

TEST_P(MatteOfPixel, KernelAndOracleAgreeWithTheWorkedValue) {
  const MatteCase& c = GetParam();
  uint8_t fromKernel = 77, fromOracle = 77;
  const MatteFactors factors = MakeMatteFactors(c.settings);
  reference::MatteRow(&c.input, &fromKernel, 1, factors);
  oracle::MatteOfFrame(&c.input, 4, 1, 1, c.settings, &fromOracle);
  EXPECT_EQ(int(fromKernel), int(c.matte));
  EXPECT_EQ(int(fromOracle), int(c.matte));
}

INSTANTIATE_TEST_SUITE_P(
    Worked, MatteOfPixel,
    ::testing::Values(
        // Similarity 10, Softness 4: keyed up to distance 9, then 51 a step to full at 14.
        MatteCase{"RampLastKeyed", Settings(kOrange, 10, Soft(4)), {50, 100, 219, 255}, 0},
        MatteCase{"RampFirstStep", Settings(kOrange, 10, Soft(4)), {50, 100, 220, 255}, 51},
        MatteCase{"RampFourthStep", Settings(kOrange, 10, Soft(4)), {50, 126, 200, 255}, 204},
        MatteCase{"RampFullAtSimilarityPlusSoftness", Settings(kOrange, 10, Soft(4)),
                  {22, 100, 200, 255}, 255},
        MatteCase{"RampBeyondIsFull", Settings(kOrange, 10, Soft(4)), {255, 0, 0, 255}, 255},
        // The largest channel distance decides, as in the keyer.
        MatteCase{"RampLargestDistance", Settings(kOrange, 10, Soft(4)),
                  {50 + 20, 100 + 18, 200, 255}, 51},
        // Softness 0 is the keyer's decision.
        MatteCase{"HardBelowSimilarity", Settings(kOrange, 10, Soft(0)), {50, 100, 219, 9}, 0},
        MatteCase{"HardAtSimilarity", Settings(kOrange, 10, Soft(0)), {50, 100, 220, 9}, 255},
        // A half step rounds up.
        MatteCase{"TwoStepsHalfway", Settings(kOrange, 10, Soft(1)), {50, 100, 220, 255}, 128},
        // Similarity 0 keys the key colour alone; the ramp starts at its halves.
        MatteCase{"ExactKeyKeyed", Settings(kOrange, 0, Soft(2)), {50, 100, 200, 255}, 0},
        MatteCase{"ExactSameHalves", Settings(kOrange, 0, Soft(2)), {51, 100, 200, 255}, 85},
        MatteCase{"NegativeSimilarityKeepsAll", Settings(kOrange, -3, Soft(5)),
                  {50, 100, 200, 255}, 255},
        MatteCase{"LargeSimilarityKeysAll", Settings(kOrange, 200, Soft(100)),
                  {255, 255, 0, 255}, 0},
        // Screen difference on a green screen, Balance 50: the key's difference is
        // 200 - (40 + 60) / 2 = 150. A pixel holding half of it is half screen.
        MatteCase{"ScreenKeyIsKeyed", Settings(kGreenScreen, 0, Screen(50, 0, 100)),
                  {60, 200, 40, 255}, 0},
        MatteCase{"ScreenMoreThanKeyIsKeyed", Settings(kGreenScreen, 0, Screen(50, 0, 100)),
                  {60, 255, 40, 255}, 0},
        MatteCase{"ScreenGreyIsSolid", Settings(kGreenScreen, 0, Screen(50, 0, 100)),
                  {100, 100, 100, 255}, 255},
        MatteCase{"ScreenHalf", Settings(kGreenScreen, 0, Screen(50, 0, 100)),
                  {60, 125, 40, 255}, 127},
        // Clip black 20 and Clip white 80 stretch 20..80 % over the whole range.
        MatteCase{"ClipBlackExactly", Settings(kGreenScreen, 0, Screen(50, 20, 80)),
                  {60, 170, 40, 255}, 0},
        MatteCase{"BelowClipBlack", Settings(kGreenScreen, 0, Screen(50, 20, 80)),
                  {60, 185, 40, 255}, 0},
        MatteCase{"BetweenTheClips", Settings(kGreenScreen, 0, Screen(50, 20, 80)),
                  {60, 125, 40, 255}, 128},
        MatteCase{"ClipWhiteExactly", Settings(kGreenScreen, 0, Screen(50, 20, 80)),
                  {60, 80, 40, 255}, 255},
        MatteCase{"AboveClipWhite", Settings(kGreenScreen, 0, Screen(50, 20, 80)),
                  {60, 65, 40, 255}, 255},
        // Clip white at Clip black makes a step there.
        MatteCase{"StepAtClips", Settings(kGreenScreen, 0, Screen(50, 50, 50)),
                  {60, 125, 40, 255}, 0},
        MatteCase{"StepJustAbove", Settings(kGreenScreen, 0, Screen(50, 50, 30)),
                  {60, 124, 40, 255}, 255},
        // Balance 0 measures green against blue alone: red does not count.
        MatteCase{"BalanceIgnoresRed", Settings(kGreenScreen, 0, Screen(0, 0, 100)),
                  {60, 200, 255, 255}, 0},
        MatteCase{"BalanceAllRed", Settings(kGreenScreen, 0, Screen(100, 0, 100)),
                  {60, 200, 255, 255}, 255},
        // Mix strength 80 weighs red and blue 40 % each: the key's difference is
        // 200 - 0.4 * (40 + 60) = 160, grey 100's is 20, an eighth: 223.1 through the
        // rounded factor (solid at full strength).
        MatteCase{"MixStrengthThinsGrey", Settings(kGreenScreen, 0, ScreenMix(50, 80)),
                  {100, 100, 100, 255}, 223},
        // At 0 green alone counts: 100 of the key's 200 is half screen (at full strength a
        // third: 170).
        MatteCase{"MixStrengthZeroIsTheChannelAlone", Settings(kGreenScreen, 0, ScreenMix(50, 0)),
                  {60, 100, 40, 255}, 127},
        MatteCase{"MixStrengthFull", Settings(kGreenScreen, 0, ScreenMix(50, 100)),
                  {60, 100, 40, 255}, 170},
        // Each weight rounds alone: Balance 25 at 50 % weighs red 13 % and blue 38 %, so
        // red 255 and blue 0 leave 200 - 33.15 of the key's 200 - 0.13 * 40 - 0.38 * 60 =
        // 172: 7.6, 8 through the rounded factor.
        MatteCase{"MixStrengthWeightsRoundAlone", Settings(kGreenScreen, 0, ScreenMix(25, 50)),
                  {0, 200, 255, 255}, 8},
        // A key without one strongest channel is matched by colour.
        MatteCase{"GreyKeyMatchedByColour", Settings(kGrey, 1, Screen(50, 0, 100)),
                  {129, 128, 128, 255}, 0},
        MatteCase{"GreyKeyKeepsOthers", Settings(kGrey, 1, Screen(50, 0, 100)),
                  {140, 128, 128, 255}, 255}),
    testing::CaseName());

// --- The apply step ---

struct ApplyCase {
  const char* name;
  KeyColor key;
  int16_t spill;
  Pixel8 input;
  uint8_t matte;
  Pixel8 output;
  int16_t balance = 50;
  KeyMode mode = KeyMode::kColourMatch;
  int16_t clipBlack = 0;
};

class ApplyMatte : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyMatte, KernelAndOracleAgreeWithTheWorkedPixel) {
  const ApplyCase& c = GetParam();
  MatteSettings m;
  m.spill = c.spill;
  m.balance = c.balance;
  m.mode = c.mode;
  m.clipBlack = c.clipBlack;
  const RenderSettings s = Settings(c.key, 5, m);
  Pixel8 fromKernel = {9, 9, 9, 9}, fromOracle = {9, 9, 9, 9};
  uint8_t kernelMask = 77, oracleMask = 77;
  reference::ApplyMatteRow(&c.input, &c.matte, &fromKernel, 1, MakeMatteFactors(s), false,
                           &kernelMask, false);
  oracle::ApplyMatte(&c.input, &fromOracle, 4, 4, 1, 1, s, &c.matte, &oracleMask);
  EXPECT_EQ(fromKernel, c.output);
  EXPECT_EQ(fromOracle, c.output);
  EXPECT_EQ(int(kernelMask), c.matte > 0 ? kMaskKept : kMaskKeyed);
  EXPECT_EQ(int(oracleMask), c.matte > 0 ? kMaskKept : kMaskKeyed);
}

INSTANTIATE_TEST_SUITE_P(
    Worked, ApplyMatte,
    ::testing::Values(
        // Alpha scaled by the matte, rounded to nearest.
        ApplyCase{"SolidKeepsAlpha", kGreenScreen, 0, {1, 2, 3, 200}, 255, {1, 2, 3, 200}},
        ApplyCase{"HalfMatte", kGreenScreen, 0, {1, 2, 3, 200}, 128, {1, 2, 3, 100}},
        ApplyCase{"SmallestAlphaRoundsUp", kGreenScreen, 0, {1, 2, 3, 1}, 128, {1, 2, 3, 1}},
        ApplyCase{"SmallestMatte", kGreenScreen, 0, {1, 2, 3, 255}, 1, {1, 2, 3, 1}},
        ApplyCase{"KeyedKeepsColour", kGreenScreen, 100, {70, 190, 100, 200}, 0,
                  {70, 190, 100, 0}},
        // Full spill at half matte: the colour unmixed from the key, (c - key) * 255 / 128
        // from it, to (80, 180, 160); its screen difference, 180 - (160 + 80) / 2 = 60, is
        // 60 * 255 / 150 = 102 255ths of the key's own (200 - (40 + 60) / 2), taken out as
        // screen light too: unmixed again at 153.
        ApplyCase{"SubtractThenTakeOutTheScreenLeft", kGreenScreen, 100, {70, 190, 100, 255},
                  128, {93, 167, 240, 128}},
        // Blue 0 below the key's 60 needs the whole matte (60 * 255 / 60): the pixel is only
        // limited, where a quarter matte would have unmixed it past the range.
        ApplyCase{"ColourNeedsTheWholeMatte", kGreenScreen, 100, {0, 255, 255, 255}, 64,
                  {0, 255, 255, 255}},
        // Green 150 below the key's 200 needs ceil(50 * 255 / 200) = 64 of the matte's 10;
        // unmixed at 64, green falls to 1 and stays in range: 200 - 50 * 255 / 64.
        ApplyCase{"MatteLiftedToWhatTheColourNeeds", kGreenScreen, 100, {60, 150, 40, 255}, 10,
                  {60, 1, 40, 64}},
        // Red 100 above the key's 40 needs ceil(60 * 255 / 215) = 72, below the matte, which
        // stays: red unmixed to 40 + 60 * 255 / 73, blue to 60 + 40 * 255 / 73, leaving no
        // screen difference.
        ApplyCase{"MatteAboveWhatTheColourNeeds", kGreenScreen, 100, {100, 200, 100, 255}, 73,
                  {200, 200, 250, 73}},
        // Without Spill the matte is not lifted.
        ApplyCase{"NoSpillNoLift", kGreenScreen, 0, {60, 150, 40, 255}, 10,
                  {60, 150, 40, 10}},
        // A solid pixel is not unmixed at its matte; its screen difference of 95 is
        // 95 * 255 / 150 = 161.5, 162 255ths of screen light, to be unmixed at 93; red 120
        // needs ceil(80 * 255 / 215) = 95 to stay in range, so at 95: green
        // 200 - 20 * 255 / 95, red 40 + 80 * 255 / 95 = 254.7.
        ApplyCase{"SolidLosesItsScreenLight", kGreenScreen, 100, {50, 180, 120, 255}, 255,
                  {33, 146, 255, 255}},
        // Balance weighs the other two in the screen light left, in Colour match too. All on
        // red: 180 - 120 = 60 of the key's 200 - 40, 96 255ths, unmixed at 159.
        ApplyCase{"ScreenLeftAgainstRed", kGreenScreen, 100, {50, 180, 120, 255}, 255,
                  {44, 168, 168, 255}, 100},
        // All on blue: 180 - 50 = 130 of 200 - 60, 237 255ths; red needs 95.
        ApplyCase{"ScreenLeftAgainstBlue", kGreenScreen, 100, {50, 180, 120, 255}, 255,
                  {33, 146, 255, 255}, 0},
        ApplyCase{"HalfSpillMixes", kGreenScreen, 50, {50, 180, 120, 255}, 255,
                  {42, 163, 188, 255}},
        // As much screen difference as the key's own is no colour to unmix: only limited.
        ApplyCase{"KeysOwnScreenDifferenceOnlyLimited", kGreenScreen, 100, {60, 230, 90, 255},
                  255, {60, 90, 90, 255}},
        ApplyCase{"NoSpillLeavesColour", kGreenScreen, 0, {50, 180, 120, 255}, 128,
                  {50, 180, 120, 128}},
        // Screen difference unmixes at the matte before the clips: the key half mixed with
        // grey 100 has a screen difference of 150 - (70 + 80) / 2 = 75, half the key's 150,
        // 127 255ths through the rounded factor, so 128 before the clips (green needs 64).
        // Unmixed at 128 it is the grey again, whatever alpha Clip black 30 made of it; at
        // the clipped 73 green would fall to 25.
        ApplyCase{"ScreenUnmixesAtTheMatteBeforeTheClips", kGreenScreen, 100,
                  {80, 150, 70, 255}, 73, {100, 100, 100, 73}, 50, KeyMode::kScreenDifference,
                  30},
        // Made solid by Clip white, it loses the same screen light.
        ApplyCase{"ScreenSolidLosesTheSameLight", kGreenScreen, 100, {80, 150, 70, 255}, 255,
                  {100, 100, 100, 255}, 50, KeyMode::kScreenDifference, 30},
        // A grey key has no strongest channel: subtraction alone.
        // Red 200 needs ceil(72 * 255 / 127) = 145 of the matte's 128; each channel is then
        // unmixed at 145, red to 254.6 just inside the range.
        ApplyCase{"GreyKeySubtracts", kGrey, 100, {100, 150, 200, 255}, 128,
                  {79, 167, 255, 145}},
        ApplyCase{"GreyKeySolidUnchanged", kGrey, 100, {100, 150, 200, 255}, 255,
                  {100, 150, 200, 255}}),
    testing::CaseName());

TEST(ApplyMatte, MatteViewShowsTheScaledAlpha) {
  const Pixel8 input[2] = {{1, 2, 3, 200}, {4, 5, 6, 255}};
  const uint8_t matte[2] = {128, 0};
  Pixel8 output[2];
  reference::ApplyMatteRow(input, matte, output, 2, MakeMatteFactors(Settings(kOrange, 5, {})),
                           true, nullptr, false);
  EXPECT_THAT(output, ::testing::ElementsAre(Pixel8{100, 100, 100, 100}, Pixel8{0, 0, 0, 0}));
}

// round(a * m / 255) for every alpha and matte.
TEST(ApplyMatte, ScalesEveryAlphaByEveryMatteWithRounding) {
  std::vector<Pixel8> input(256);
  std::vector<uint8_t> matte(256);
  std::vector<Pixel8> output(256);
  const MatteFactors factors = MakeMatteFactors(Settings(kOrange, 5, {}));
  for (int a = 0; a < 256; ++a) {
    for (int m = 0; m < 256; ++m) {
      input[size_t(m)] = {0, 0, 0, uint8_t(a)};
      matte[size_t(m)] = uint8_t(m);
    }
    reference::ApplyMatteRow(input.data(), matte.data(), output.data(), 256, factors, false,
                             nullptr, false);
    for (int m = 0; m < 256; ++m) ASSERT_EQ(output[size_t(m)].alpha, (a * m + 127) / 255);
  }
}

// With Spill on, a partial matte is lifted to what the colour needs and hardly further: laid back
// over the key at the alpha it gets, the subtracted colour gives the input again to within a
// level, for every level of a channel against every key level. Keys with no strongest channel
// have the subtraction alone; the channel under test runs 0..255 with the others on the key.
TEST(ApplyMatte, SubtractionAtTheLiftedMatteStaysInRange) {
  for (int k = 0; k < 256; k += 3) {
    MatteSettings m;
    m.spill = 100;
    const RenderSettings s = Settings(MakeKeyColor(k, k, k), 5, m);
    const MatteFactors factors = MakeMatteFactors(s);
    std::vector<Pixel8> input(256), output(256);
    for (uint8_t matte : {1, 40, 128, 254}) {
      const std::vector<uint8_t> mattes(256, matte);
      for (int c = 0; c < 256; ++c) input[size_t(c)] = {uint8_t(k), uint8_t(c), uint8_t(k), 255};
      reference::ApplyMatteRow(input.data(), mattes.data(), output.data(), 256, factors, false,
                               nullptr, false);
      for (int c = 0; c < 256; ++c) {
        const Pixel8& out = output[size_t(c)];
        ASSERT_GE(int(out.alpha), int(matte)) << "key " << k << " level " << c;
        const int relaid = (out.green * out.alpha + k * (255 - out.alpha) + 127) / 255;
        ASSERT_NEAR(relaid, c, 1) << "key " << k << " level " << c << " matte " << int(matte);
        // No more than the least lift, |c - k| * 255 / room rounded up, and a step for the
        // factor's own rounding.
        const int room = c > k ? 255 - k : k;
        const int least = c == k ? 0 : (std::abs(c - k) * 255 + room - 1) / room;
        ASSERT_LE(int(out.alpha), std::max(int(matte), least + 1)) << "key " << k << " level " << c;
      }
    }
  }
}

// --- Shrink/Grow and Feather along a row ---

struct RowCase {
  const char* name;
  int16_t grow, feather;
  std::vector<uint8_t> in, out;
};

class MatteAlongRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(MatteAlongRow, KernelAndOracleAgreeWithTheWorkedRow) {
  const RowCase& c = GetParam();
  MatteSettings m;
  m.grow = c.grow;
  m.feather = c.feather;
  const MatteFactors f = MakeMatteFactors(Settings(kOrange, 5, m));
  const int32_t width = int32_t(c.in.size());
  std::vector<uint8_t> kernel(c.in.size(), 77), scratch(c.in.size(), 77), oracle = c.in;
  if (c.grow != 0) {
    reference::GrowRow(c.in.data(), kernel.data(), scratch.data(), width, f);
    oracle::GrowMatte(oracle.data(), width, 1, c.grow);
  } else {
    reference::FeatherRow(c.in.data(), kernel.data(), scratch.data(), width, f);
    oracle::FeatherMatte(oracle.data(), width, 1, c.feather);
  }
  EXPECT_EQ(kernel, c.out);
  EXPECT_EQ(oracle, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Worked, MatteAlongRow,
    ::testing::Values(
        RowCase{"GrowTwo", 2, 0, {0, 0, 0, 255, 0, 0, 0, 0, 0},
                {0, 255, 255, 255, 255, 255, 0, 0, 0}},
        RowCase{"ShrinkTwo", -2, 0, {255, 255, 255, 255, 0, 255, 255, 255, 255},
                {255, 255, 0, 0, 0, 0, 0, 255, 255}},
        // The row's ends repeat beyond it, so the frame's edge does not erode.
        RowCase{"ShrinkAtTheEnds", -1, 0, {0, 255, 255, 255, 255}, {0, 0, 255, 255, 255}},
        RowCase{"GrowKeepsLevels", 1, 0, {10, 200, 30, 40, 5}, {200, 200, 200, 40, 40}},
        RowCase{"GrowWiderThanRow", 20, 0, {3, 9, 1}, {9, 9, 9}},
        RowCase{"ShrinkWiderThanRow", -20, 0, {3, 9, 1}, {1, 1, 1}},
        RowCase{"GrowOnePixel", 20, 0, {42}, {42}},
        // Three boxes of three: 0 0 85 85 85 0 0, then 0 28 57 85 57 28 0, then this.
        RowCase{"FeatherOne", 0, 1, {0, 0, 0, 255, 0, 0, 0}, {9, 28, 57, 66, 57, 28, 9}},
        RowCase{"FeatherKeepsLevel", 0, 50, {200, 200, 200, 200, 200}, {200, 200, 200, 200, 200}},
        // Boxes of seven over two entries, the ends repeated: 109 146, 125 130, then this.
        RowCase{"FeatherWiderThanRow", 0, 3, {0, 255}, {127, 128}},
        RowCase{"FeatherOnePixel", 0, 50, {42}, {42}}),
    testing::CaseName());

// Two rows of `width` zeros, the second with 1 at each of `differing`, and the blocks that
// hold those entries.
struct ChangedBlocksCase {
  const char* name;
  int32_t width;
  std::vector<int32_t> differing;
  int32_t begin, end;
};

class ChangedBlocksTable : public ::testing::TestWithParam<ChangedBlocksCase> {};

TEST_P(ChangedBlocksTable, HoldEveryDifferingEntryInWholeBlocks) {
  const ChangedBlocksCase& c = GetParam();
  const std::vector<uint8_t> a(size_t(c.width), 0);
  std::vector<uint8_t> b = a;
  for (int32_t x : c.differing) b[size_t(x)] = 1;
  for (const PixelStages* stages : AvailableStages()) {
    SCOPED_TRACE(stages->name);
    int32_t begin = -1, end = -1;
    stages->changedBlocks(a.data(), b.data(), c.width, &begin, &end);
    EXPECT_EQ(begin, c.begin);
    EXPECT_EQ(end, c.end);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Worked, ChangedBlocksTable,
    ::testing::Values(ChangedBlocksCase{"EmptyRows", 0, {}, 0, 0},
                      ChangedBlocksCase{"EqualRows", 200, {}, 0, 0},
                      ChangedBlocksCase{"FirstEntry", 200, {0}, 0, 64},
                      ChangedBlocksCase{"LastOfTheFirstBlock", 200, {63}, 0, 64},
                      ChangedBlocksCase{"FirstOfTheSecondBlock", 200, {64}, 64, 128},
                      ChangedBlocksCase{"TwoApart", 3840, {130, 1000}, 128, 1024},
                      ChangedBlocksCase{"InTheBlockCutAtTheEnd", 230, {229}, 192, 230},
                      ChangedBlocksCase{"FromTheFirstToTheCutBlock", 230, {5, 200}, 0, 230},
                      ChangedBlocksCase{"NarrowerThanABlock", 10, {9}, 0, 10}),
    testing::CaseName());

TEST(BoxRow, AddsEnteringTakesLeavingAndRoundsTheAverage) {
  MatteSettings m;
  m.feather = 1;
  const MatteFactors f = MakeMatteFactors(Settings(kOrange, 5, m));
  uint16_t sums[3] = {10, 0, 700};
  const uint8_t entering[3] = {5, 4, 65}, leaving[3] = {3, 0, 0};
  uint8_t out[3] = {77, 77, 77};
  reference::BoxRow(sums, entering, leaving, nullptr, out, 3, f);
  EXPECT_THAT(sums, ::testing::ElementsAre(12, 4, 765));
  EXPECT_THAT(out, ::testing::ElementsAre(4, 1, 255));
  reference::BoxRow(sums, entering, nullptr, nullptr, nullptr, 3, f);
  EXPECT_THAT(sums, ::testing::ElementsAre(17, 8, 830));
  EXPECT_THAT(out, ::testing::ElementsAre(4, 1, 255));
}

// The reciprocal rounds every sum a box of any radius can hold as the division does.
TEST(BoxRow, AveragesEverySumOfEveryBoxExactly) {
  for (int32_t radius = 0; radius <= kMaxFeatherRadius; ++radius) {
    SCOPED_TRACE("radius " + std::to_string(radius));
    MatteSettings m;
    m.feather = int16_t(radius);
    const int32_t boxWidth = 2 * radius + 1, sumCount = 255 * boxWidth + 1;
    std::vector<uint16_t> sums(static_cast<size_t>(sumCount));
    for (int32_t sum = 0; sum < sumCount; ++sum) sums[size_t(sum)] = uint16_t(sum);
    const std::vector<uint8_t> nothing(sums.size(), 0);
    std::vector<uint8_t> averages(sums.size());
    reference::BoxRow(sums.data(), nothing.data(), nullptr, nullptr, averages.data(), sumCount,
                      MakeMatteFactors(Settings(kOrange, 5, m)));
    for (int32_t sum = 0; sum < sumCount; ++sum)
      ASSERT_EQ(averages[size_t(sum)], (2 * sum + boxWidth) / (2 * boxWidth)) << sum;
  }
}

// --- The controls ---

TEST(MatteControls, OnlyThoseThatChangePixelsCount) {
  struct Case {
    const char* name;
    MatteSettings matte;
    bool on;
  };
  MatteSettings balance, clips, screen, softness, spill, shrink, feather, negative;
  balance.balance = 0;
  clips.clipBlack = 30;
  clips.clipWhite = 40;
  screen.mode = KeyMode::kScreenDifference;
  softness.softness = 1;
  spill.spill = 1;
  shrink.grow = -1;
  feather.feather = 1;
  negative.softness = -5;
  negative.feather = -5;
  for (const Case& c : {Case{"Defaults", {}, false}, Case{"BalanceInColourMatch", balance, false},
                        Case{"ClipsInColourMatch", clips, false}, Case{"Screen", screen, true},
                        Case{"Softness", softness, true}, Case{"Spill", spill, true},
                        Case{"Shrink", shrink, true}, Case{"Feather", feather, true},
                        Case{"BelowTheirRanges", negative, false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MatteControlsOn(c.matte), c.on);
    EXPECT_EQ(oracle::MatteControlsChangePixels(c.matte), c.on);
  }
}

TEST(MatteControls, ReachIsGrowPlusThreeFeathersClamped) {
  MatteSettings m;
  m.grow = -7;
  m.feather = 5;
  EXPECT_EQ(MatteReach(m), 7 + 15);
  m.grow = 300;
  m.feather = 300;
  EXPECT_EQ(MatteReach(m), kMaxGrowRadius + 3 * kMaxFeatherRadius);
  EXPECT_EQ(MatteReach(MatteSettings{}), 0);
  // Local screen reaches its radius further, in Screen difference alone.
  m.localScreen = 90;
  EXPECT_EQ(MatteReach(m), kMaxGrowRadius + 3 * kMaxFeatherRadius);
  m.mode = KeyMode::kScreenDifference;
  EXPECT_EQ(MatteReach(m), kMaxGrowRadius + 3 * kMaxFeatherRadius + kMaxLocalScreenRadius);
}

// --- Local screen ---

MatteSettings Local(int16_t radius, int16_t clipBlack = 0, int16_t clipWhite = 100,
                    int16_t spill = 0) {
  MatteSettings m = Screen(50, clipBlack, clipWhite);
  m.localScreen = radius;
  m.spill = spill;
  return m;
}

// On the green screen a pixel is pure screen from a difference of 70 % of the key's 150,
// 105. These are: the key, (51, 190, 30) at 149.5, (70, 210, 50) at 150, and (40, 145, 40)
// at exactly 105; grey and (40, 144, 40) are not.
constexpr Pixel8 kScreenKey = {60, 200, 40, 255}, kScreenDim = {51, 190, 30, 255},
                 kScreenBright = {70, 210, 50, 255}, kScreenAtTheBound = {40, 145, 40, 255},
                 kJustBelowTheBound = {40, 144, 40, 255}, kGreyPixel = {100, 100, 100, 255};

struct PlateCase {
  const char* name;
  int16_t radius;
  std::vector<Pixel8> row;
  std::vector<Pixel8> plate;  // alpha 0
};

class PlateOfRow : public ::testing::TestWithParam<PlateCase> {};

// A one-row frame: the row's entries taken into empty columns make its plate.
TEST_P(PlateOfRow, KernelsAndOracleAgreeWithTheWorkedPlate) {
  const PlateCase& c = GetParam();
  const int32_t width = int32_t(c.row.size());
  const RenderSettings s = Settings(kGreenScreen, 0, Local(c.radius));
  const MatteFactors f = MakeMatteFactors(s);
  std::vector<uint32_t> entries(4 * c.row.size(), 77), column(4 * c.row.size(), 0);
  std::vector<Pixel8> fromKernel(c.row.size()), fromOracle(c.row.size());
  reference::PlateEntriesRow(c.row.data(), entries.data(), width, f);
  reference::PlateRow(column.data(), entries.data(), nullptr, fromKernel.data(), width, f);
  oracle::LocalScreenOfFrame(c.row.data(), 4 * width, width, 1, s, fromOracle.data());
  EXPECT_EQ(fromKernel, c.plate);
  EXPECT_EQ(fromOracle, c.plate);
}

INSTANTIATE_TEST_SUITE_P(
    Worked, PlateOfRow,
    ::testing::Values(
        // Radius 1: the windows at the row's ends hold two pixels; grey counts for nothing.
        // Blue (60 + 51) / 2 = 55.5 rounds up; (51 + 70) / 2 = 60.5 likewise.
        PlateCase{"WindowsAtTheEnds", 1, {kScreenKey, kScreenDim, kGreyPixel, kScreenBright},
                  {{56, 195, 35, 0}, {56, 195, 35, 0}, {61, 200, 40, 0}, {70, 210, 50, 0}}},
        // Where no pure pixel lies within reach the plate is the key colour.
        PlateCase{"NoPureScreenIsTheKey", 1, {kGreyPixel, kGreyPixel, kGreyPixel, kScreenBright},
                  {{60, 200, 40, 0}, {60, 200, 40, 0}, {70, 210, 50, 0}, {70, 210, 50, 0}}},
        PlateCase{"PureFromSeventyPercent", 1, {kScreenAtTheBound, kJustBelowTheBound},
                  {{40, 145, 40, 0}, {40, 145, 40, 0}}},
        // A window wider than the row takes in all of it.
        PlateCase{"WiderThanTheRow", 50, {kScreenDim, kGreyPixel, kScreenBright},
                  {{61, 200, 40, 0}, {61, 200, 40, 0}, {61, 200, 40, 0}}},
        PlateCase{"OneByOnePure", 50, {kScreenBright}, {{70, 210, 50, 0}}},
        PlateCase{"OneByOneSubject", 50, {kGreyPixel}, {{60, 200, 40, 0}}}),
    testing::CaseName());

// The mean is round(sum / count) for every count a window can hold, at the sums where the
// rounding turns and at the ends: the reciprocals stand in for the division exactly. A window
// of one column gives each column's own sums.
TEST(PlateOfRow, MeansRoundExactlyForEveryCount) {
  MatteFactors f = MakeMatteFactors(Settings(kGreenScreen, 0, Local(1)));
  f.plateRadius = 0;
  std::vector<uint32_t> column;
  std::vector<uint32_t> expected;
  std::vector<Pixel8> plate;
  for (uint32_t count = 1; count <= uint32_t(kMaxPlateCount); ++count) {
    column.clear();
    expected.clear();
    auto add = [&](uint32_t sum) {
      column.insert(column.end(), {sum, sum, sum, count});
      expected.push_back((2 * sum + count) / (2 * count));
    };
    add(0);
    add(255 * count);
    for (uint32_t level = 0; level < 255; ++level) {
      // The sums whose mean is just below, at and just above level + 1/2.
      const uint32_t half = level * count + count / 2;
      for (uint32_t sum : {half - (half > 0 ? 1 : 0), half, half + 1}) add(sum);
    }
    const int32_t width = int32_t(expected.size());
    plate.resize(expected.size());
    std::vector<uint32_t> zero(column.size(), 0);
    reference::PlateRow(zero.data(), column.data(), nullptr, plate.data(), width, f);
    for (int32_t x = 0; x < width; ++x)
      ASSERT_EQ(plate[size_t(x)].green, expected[size_t(x)]) << "count " << count << " sum "
                                                             << column[size_t(4 * x)];
  }
}

// A step down the rows adds the entering sums and takes out the leaving ones.
TEST(PlateOfRow, StepAddsEnteringTakesLeaving) {
  const MatteFactors f = MakeMatteFactors(Settings(kGreenScreen, 0, Local(1)));
  std::vector<uint32_t> column = {100, 400, 60, 2}, entering = {70, 210, 50, 1},
                        leaving = {50, 190, 30, 1};
  Pixel8 plate{};
  reference::PlateRow(column.data(), entering.data(), leaving.data(), &plate, 1, f);
  EXPECT_EQ(column, (std::vector<uint32_t>{120, 420, 80, 2}));
  EXPECT_EQ(plate, (Pixel8{60, 210, 40, 0}));
}

// A frame of two: the screen lit dimly, (50, 150, 30) with a difference of 110, and beside it a
// pixel half of it and half grey, (75, 125, 65), whose difference of 55 is half the plate's.
// Against the key (150) it would hold only a third of screen.
struct LocalFrameCase {
  const char* name;
  MatteSettings matte;
  Pixel8 mixed;         // the half-screen pixel's output
  uint8_t screenAlpha;  // the dim screen's own alpha
};

class LocalScreenFrame : public ::testing::TestWithParam<LocalFrameCase> {};

TEST_P(LocalScreenFrame, RenderAndOracleAgreeWithTheWorkedPixels) {
  const LocalFrameCase& c = GetParam();
  const Pixel8 input[2] = {{50, 150, 30, 255}, {75, 125, 65, 255}};
  const RenderSettings s = Settings(kGreenScreen, 0, c.matte);
  for (const PixelStages* stages : AvailableStages()) {
    SCOPED_TRACE(stages->name);
    Pixel8 out[2];
    ASSERT_EQ(RenderFrame(*stages, {input, 8, out, 8, 2, 1}, s), RenderResult::kComplete);
    EXPECT_EQ(int(out[0].alpha), int(c.screenAlpha));
    EXPECT_EQ(out[1], c.mixed);
  }
  Pixel8 staged[2];
  oracle::RenderFrameStaged({input, 8, staged, 8, 2, 1}, s);
  EXPECT_EQ(staged[1], c.mixed);
}

INSTANTIATE_TEST_SUITE_P(
    Worked, LocalScreenFrame,
    ::testing::Values(
        // Half screen: 127.5 in 255ths, 127 through the rounded factors.
        // The dim screen is its own plate, and keyed whole.
        LocalFrameCase{"HalfOfTheDimScreen", Local(1), {75, 125, 65, 127}, 0},
        // Against the key the dim screen holds 110 of 150 and stays as haze.
        LocalFrameCase{"AgainstTheKeyAThird", Screen(50, 0, 100), {75, 125, 65, 161}, 68},
        // Clip black 20 and Clip white 80: (50 - 20) / (80 - 20) is half again, 127.5, and
        // 128 through these factors.
        LocalFrameCase{"ClipsStretch", Local(1, 20, 80), {75, 125, 65, 128}, 0},
        // Spill unmixes from the plate: the grey again.
        LocalFrameCase{"SpillUnmixesFromThePlate", Local(1, 0, 100, 100), {100, 100, 100, 127}, 0}),
    testing::CaseName());

// --- Whole frames ---

// A 1x1 frame under the widest windows is its own neighbourhood; a 3x3 frame grown by one
// from its centre is solid, and shrunk by one from a solid ring is keyed.
TEST(MatteFrame, WindowsLargerThanTheFrame) {
  MatteSettings wide = Screen(50, 0, 100);
  wide.grow = int16_t(kMaxGrowRadius);
  wide.feather = int16_t(kMaxFeatherRadius);
  const Pixel8 one[1] = {{60, 125, 40, 200}};
  Pixel8 out[1];
  ASSERT_EQ(RenderFrame(ReferenceStages(), {one, 4, out, 4, 1, 1}, Settings(kGreenScreen, 0, wide)),
            RenderResult::kComplete);
  EXPECT_EQ(out[0], (Pixel8{60, 125, 40, 100}));

  const Pixel8 key = {60, 200, 40, 255}, subject = {9, 8, 7, 255};
  auto render = [&](const std::vector<Pixel8>& in, int16_t grow) {
    MatteSettings m;
    m.grow = grow;
    std::vector<Pixel8> result(9);
    RenderFrame(ReferenceStages(), {in.data(), 12, result.data(), 12, 3, 3},
                Settings(kGreenScreen, 3, m));
    std::vector<int> alphas;
    for (const Pixel8& p : result) alphas.push_back(p.alpha);
    return alphas;
  };
  const std::vector<Pixel8> centre = {key, key, key, key, subject, key, key, key, key};
  const std::vector<Pixel8> ring = {subject, subject, subject, subject, key,
                                    subject, subject, subject, subject};
  EXPECT_THAT(render(centre, 1), ::testing::Each(255));
  EXPECT_THAT(render(ring, -1), ::testing::Each(0));
}

}  // namespace
}  // namespace vesperine
