// The table of controls that every host but the effect shows: its first five must be the
// effect's declared parameters, and its values must reach the render settings as each host's
// units say.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>
#include <string>

#include "devhost/DevHost.h"
#include "effect/EffectIdentity.h"
#include "effect/EffectMain.h"
#include "params/Controls.h"
#include "tests/TestCases.h"

namespace vesperine::params {
namespace {

using devhost::DeclaredParam;

const DeclaredParam& Declared(const std::vector<DeclaredParam>& declared, int32_t paramId) {
  for (const DeclaredParam& p : declared)
    if (p.definition.paramId == paramId) return p;
  throw std::out_of_range("not declared");
}

// The table's five first are the effect's: the same order, labels, ranges, choices and
// defaults, so that no host shows the keyer otherwise than the effect declares it.
TEST(Controls, TheFiveFirstAreTheEffectsDeclaredParameters) {
  devhost::DevHost host(EffectMain);
  host.SetRecording(false);
  ASSERT_EQ(host.Setup(), kErrNone);
  ASSERT_EQ(host.DeclareParams(), kErrNone);
  const std::vector<DeclaredParam> declared = host.declaredParams();
  host.Teardown();

  const DeclaredParam& color = Declared(declared, kParamColorId);
  const ColorValue c = color.definition.value.color.defaultColor;
  EXPECT_EQ(kControls[kColorControl].defaultValue, c.red << 16 | c.green << 8 | c.blue);

  const DeclaredParam& similarity = Declared(declared, kParamSimilarityId);
  const SliderParamValue& slider = similarity.definition.value.slider;
  EXPECT_EQ(kControls[kSimilarityControl].label, similarity.label);
  EXPECT_EQ(kControls[kSimilarityControl].minimum * kSimilarityOne, slider.allowedMin);
  EXPECT_EQ(kControls[kSimilarityControl].maximum * kSimilarityOne, slider.allowedMax);
  EXPECT_EQ(DefaultValues().at[kSimilarityControl], slider.sliderDefault);

  const DeclaredParam& smoothing = Declared(declared, kParamSmoothingId);
  const Control& s = kControls[kSmoothingControl];
  EXPECT_EQ(s.label, smoothing.label);
  std::string choices;
  for (int32_t i = 0; i < s.choiceCount; ++i)
    choices += std::string(i == 0 ? "" : "|") + s.choices[i].label;
  EXPECT_EQ(choices, smoothing.choices);
  EXPECT_EQ(s.defaultValue + 1, smoothing.definition.value.popup.popupDefault);

  const int32_t toggles[][2] = {{kMaskOnlyControl, kParamMaskOnlyId},
                                {kDropShadowControl, kParamDropShadowId}};
  for (const auto& [control, id] : toggles) {
    const DeclaredParam& p = Declared(declared, id);
    EXPECT_EQ(kControls[control].label, p.label);
    EXPECT_EQ(kControls[control].defaultValue, p.definition.value.checkbox.checkDefault);
  }
}

// The names are what projects and scripts store: each is unique among its kind.
TEST(Controls, NamesAreUnique) {
  for (int32_t i = 0; i < kControlCount; ++i)
    for (int32_t j = i + 1; j < kControlCount; ++j) {
      EXPECT_STRNE(kControls[i].name, kControls[j].name);
      EXPECT_STRNE(kControls[i].scriptName, kControls[j].scriptName);
      EXPECT_STRNE(kControls[i].option, kControls[j].option);
    }
}

// At the defaults the render is the five's alone: no matte control changes anything.
TEST(Controls, DefaultsRenderAsTheFiveAlone) {
  const RenderSettings s = MakeRenderSettings(DefaultValues(), PixelOrder::kBgra);
  const MatteSettings none;
  EXPECT_EQ(s.matte.mode, none.mode);
  EXPECT_EQ(s.matte.balance, none.balance);
  EXPECT_EQ(s.matte.clipBlack, none.clipBlack);
  EXPECT_EQ(s.matte.clipWhite, none.clipWhite);
  EXPECT_EQ(s.matte.softness, none.softness);
  EXPECT_EQ(s.matte.spill, none.spill);
  EXPECT_EQ(s.matte.grow, none.grow);
  EXPECT_EQ(s.matte.feather, none.feather);
  EXPECT_EQ(s.matte.mixStrength, none.mixStrength);
  EXPECT_EQ(s.matte.localScreen, none.localScreen);
  EXPECT_EQ(s.keyColor, MakeKeyColor(255, 255, 255));
  EXPECT_EQ(s.similarity, 0);
}

struct ValueCase {
  const char* name;
  ControlIndex control;
  int32_t value;
  int32_t rendered;  // what the settings hold of it
};

int32_t Rendered(const RenderSettings& s, ControlIndex control) {
  switch (control) {
    case kSimilarityControl: return s.similarity;
    case kSmoothingControl: return s.smoothingPasses;
    case kMaskOnlyControl: return s.maskOnly;
    case kDropShadowControl: return s.dropShadow;
    case kKeyModeControl: return int32_t(s.matte.mode);
    case kBalanceControl: return s.matte.balance;
    case kClipBlackControl: return s.matte.clipBlack;
    case kClipWhiteControl: return s.matte.clipWhite;
    case kSoftnessControl: return s.matte.softness;
    case kSpillControl: return s.matte.spill;
    case kGrowControl: return s.matte.grow;
    case kFeatherControl: return s.matte.feather;
    case kMixStrengthControl: return s.matte.mixStrength;
    case kLocalScreenControl: return s.matte.localScreen;
    case kColorControl:
    case kControlCount: break;
  }
  return -1;
}

// Similarity keys with the whole part of its 16.16 value; every value beyond a range counts
// as the nearest end.
const ValueCase kValueCases[] = {
    {"SimilarityWholePart", kSimilarityControl, 15 * kSimilarityOne + 59000, 15},
    {"SimilarityJustBelowOne", kSimilarityControl, kSimilarityOne - 1, 0},
    {"SimilarityAboveRange", kSimilarityControl, 500 * kSimilarityOne, 100},
    {"SimilarityNegative", kSimilarityControl, -1, 0},
    {"SmoothingHigh", kSmoothingControl, 2, 2},
    {"SmoothingBeyond", kSmoothingControl, 7, 2},
    {"ScreenDifference", kKeyModeControl, 1, 1},
    {"KeyModeBeyond", kKeyModeControl, 9, 1},
    {"BalanceEnd", kBalanceControl, 100, 100},
    {"ClipWhiteBelow", kClipWhiteControl, -5, 0},
    {"SoftnessAbove", kSoftnessControl, 101, 100},
    {"Shrink", kGrowControl, -20, -20},
    {"ShrinkBeyond", kGrowControl, -21, -20},
    {"GrowBeyond", kGrowControl, 99, 20},
    {"FeatherBeyond", kFeatherControl, 51, 50},
    {"Spill", kSpillControl, 37, 37},
    {"MixStrength", kMixStrengthControl, 80, 80},
    {"MixStrengthBelow", kMixStrengthControl, -1, 0},
    {"LocalScreen", kLocalScreenControl, 24, 24},
    {"LocalScreenBeyond", kLocalScreenControl, 51, 50},
};

class ControlValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ControlValue, ReachesTheSettingsClamped) {
  const ValueCase& c = GetParam();
  ControlValues values = DefaultValues();
  values.at[c.control] = c.value;
  EXPECT_EQ(Rendered(MakeRenderSettings(values, PixelOrder::kBgra), c.control), c.rendered);
}

INSTANTIATE_TEST_SUITE_P(Values, ControlValue, ::testing::ValuesIn(kValueCases),
                         testing::CaseName());

// The key colour names the colours in the frame's own byte order.
TEST(Controls, KeyColourFollowsTheFramesByteOrder) {
  ControlValues values = DefaultValues();
  values.at[kColorControl] = 0x1020f0;
  EXPECT_EQ(MakeRenderSettings(values, PixelOrder::kBgra).keyColor, MakeKeyColor(0x10, 0x20, 0xf0));
  EXPECT_EQ(MakeRenderSettings(values, PixelOrder::kRgba).keyColor, MakeKeyColor(0xf0, 0x20, 0x10));
}

// A frame keyed as RGBA and the same frame keyed as BGRA are the same pixels, whatever the
// controls: no control may mean one colour in one byte order and another in the other.
TEST(Controls, BothByteOrdersKeyTheSameColours) {
  std::mt19937 random(28);
  constexpr int32_t kWidth = 24, kHeight = 16;
  for (int round = 0; round < 200; ++round) {
    ControlValues values = DefaultValues();
    for (int32_t i = 0; i < kControlCount; ++i) {
      const Control& c = kControls[i];
      if (i == kColorControl) continue;
      values.at[i] = std::uniform_int_distribution<int32_t>(c.minimum, c.maximum)(random);
    }
    values.at[kSimilarityControl] *= kSimilarityOne;
    std::vector<Pixel8> bgra(kWidth * kHeight), rgba(bgra.size()), outBgra(bgra.size()),
        outRgba(bgra.size());
    const Pixel8 screen = {uint8_t(random()), uint8_t(random()), uint8_t(random()), 255};
    values.at[kColorControl] = screen.red << 16 | screen.green << 8 | screen.blue;
    for (size_t i = 0; i < bgra.size(); ++i) {
      Pixel8 p = {uint8_t(random()), uint8_t(random()), uint8_t(random()), uint8_t(random())};
      // Half the pixels near the screen colour, so that every stage has work.
      if (random() % 2 == 0)
        p = {uint8_t(screen.blue + random() % 9), uint8_t(screen.green + random() % 9),
             uint8_t(screen.red + random() % 9), 255};
      bgra[i] = p;
      rgba[i] = {p.red, p.green, p.blue, p.alpha};
    }
    const ptrdiff_t stride = kWidth * ptrdiff_t(sizeof(Pixel8));
    RenderFrame(SelectedStages(), {bgra.data(), stride, outBgra.data(), stride, kWidth, kHeight},
                MakeRenderSettings(values, PixelOrder::kBgra));
    RenderFrame(SelectedStages(), {rgba.data(), stride, outRgba.data(), stride, kWidth, kHeight},
                MakeRenderSettings(values, PixelOrder::kRgba));
    for (size_t i = 0; i < bgra.size(); ++i) {
      const Pixel8 b = outBgra[i], r = outRgba[i];
      ASSERT_TRUE(b.blue == r.red && b.green == r.green && b.red == r.blue && b.alpha == r.alpha)
          << "round " << round << ", pixel " << i;
    }
  }
}

struct UnitCase {
  const char* name;
  ControlIndex control;
  double unit;
  int32_t value;
};

// frei0r's 0 to 1: numbers round to the nearest whole value of their range, choices split 0
// to 1 into equal parts, toggles switch at 0.5, and what lies outside counts as the nearest end.
const UnitCase kUnitCases[] = {
    {"SimilarityRoundsIn16_16", kSimilarityControl, 0.2, 20 * kSimilarityOne},
    {"SimilarityNaN", kSimilarityControl, std::numeric_limits<double>::quiet_NaN(), 0},
    {"SimilarityAbove", kSimilarityControl, 3, 100 * kSimilarityOne},
    {"SmoothingJustBelowAThird", kSmoothingControl, 0.333, 0},
    {"SmoothingAtAThird", kSmoothingControl, 1.0 / 3, 1},
    {"SmoothingAtTwoThirds", kSmoothingControl, 2.0 / 3, 2},
    {"SmoothingOne", kSmoothingControl, 1, 2},
    {"KeyModeBelowHalf", kKeyModeControl, 0.49, 0},
    {"KeyModeHalf", kKeyModeControl, 0.5, 1},
    {"MaskOnlyHalf", kMaskOnlyControl, 0.5, 1},
    {"MaskOnlyBelowHalf", kMaskOnlyControl, 0.49, 0},
    {"GrowMiddle", kGrowControl, 0.5, 0},
    {"ShrinkThree", kGrowControl, 17.0 / 40, -3},
    {"GrowNegativeUnit", kGrowControl, -1, -20},
    {"FeatherRounds", kFeatherControl, 0.49 / 50, 0},
    {"FeatherRoundsUp", kFeatherControl, 0.51 / 50, 1},
    {"BalanceQuarter", kBalanceControl, 0.25, 25},
};

class UnitValue : public ::testing::TestWithParam<UnitCase> {};

TEST_P(UnitValue, BecomesTheWholeValue) {
  const UnitCase& c = GetParam();
  EXPECT_EQ(FromUnit(c.control, c.unit), c.value);
}

INSTANTIATE_TEST_SUITE_P(Units, UnitValue, ::testing::ValuesIn(kUnitCases), testing::CaseName());

// Every whole value of every control survives the way to 0 to 1 and back, as an editor stores
// it and the module reads it.
TEST(Controls, EveryValueRoundTripsThroughTheUnit) {
  for (int32_t i = kColorControl + 1; i < kControlCount; ++i) {
    const Control& c = kControls[i];
    const int32_t scale = i == kSimilarityControl ? kSimilarityOne : 1;
    for (int32_t v = c.minimum; v <= c.maximum; ++v)
      EXPECT_EQ(FromUnit(ControlIndex(i), ToUnit(ControlIndex(i), v * scale)), v * scale)
          << c.name << " " << v;
  }
}

}  // namespace
}  // namespace vesperine::params
