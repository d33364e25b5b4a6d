/*
 * Holds the one table of control ranges, defaults and texts, and converts control values between
 * three forms. DefaultValues fills the whole-number form from the table, MakeRenderSettings turns
 * that form into what the render takes, and ToUnit and FromUnit map single values to and from the
 * 0 to 1 scale. The conversions read ranges and kinds from the table, so changing a row changes
 * them too. Similarity is the exception throughout: its row is in whole units but its value is
 * 65536 times larger, so each conversion treats it separately.
 */
#include "params/Controls.h"

#include <algorithm>
#include <cmath>

#include "params/Labels.h"
#include "render/DefaultSettings.h"

namespace vesperine::params {
namespace {

// The position is the stored value, and MakeRenderSettings passes it on as the number of smoothing
// passes: "high" is index 2, so two passes. The count 3 and the maximum 2 in the Smoothing row
// must change together with this list.
const Choice kSmoothingChoices[] = {
    {VESPERINE_SMOOTHING_NONE, "none"},
    {VESPERINE_SMOOTHING_LOW, "low"},
    {VESPERINE_SMOOTHING_HIGH, "high"},
};
// In the order of KeyMode's numeric values, because the chosen index is cast straight to KeyMode
// and the default is cast back from it.
const Choice kKeyModeChoices[] = {
    {"Colour match", "match"},
    {"Screen difference", "screen"},
};

constexpr const RenderSettings& d = kDefaultSettings;
// Repacks the default key colour as 0xRRGGBB, whatever byte order KeyColor uses itself. White
// gives 255 << 16 | 255 << 8 | 255, which is 0xffffff.
constexpr int32_t kDefaultColor =
    int32_t(KeyRed(d.keyColor)) << 16 | int32_t(KeyGreen(d.keyColor)) << 8 | KeyBlue(d.keyColor);

// Brings a stored value into its row's range, with the range scaled to 16.16 for Similarity: its 0
// to 100 becomes 0 to 6553600, so 7000000 comes back as 6553600. The colour is clamped as one
// number, not by channel: anything above 0xffffff becomes white and anything negative black.
int32_t Clamped(const ControlValues& values, ControlIndex index) {
  const Control& c = kControls[index];
  const int32_t scale = index == kSimilarityControl ? kSimilarityOne : 1;
  return std::clamp(values.at[index], c.minimum * scale, c.maximum * scale);
}

}  // namespace

// Rows must stand in the order of ControlIndex, since they are looked up by it. The compiler
// rejects a surplus row but not a swapped one, and a missing one would leave a zeroed last entry
// with null texts.
const Control kControls[kControlCount] = {
    {"Color", "color", "color", "Key Color",
     "The colour to key out: pixels close to it become transparent and keep their colour.",
     ControlKind::kColor, 0, 0xffffff, kDefaultColor, "", nullptr, 0, false, kInEveryMode},
    {VESPERINE_SIMILARITY_LABEL, "similarity", "similarity", VESPERINE_SIMILARITY_LABEL,
     "How far a colour may lie from the key colour and still be keyed: 0 keys only the key "
     "colour itself; more keys every pixel whose halved red, green and blue each lie less than "
     "this from the key colour's. Only the whole part counts.",
     ControlKind::kNumber, 0, 100, d.similarity, "", nullptr, 0, false, kInColourMatch},
    {VESPERINE_SMOOTHING_LABEL, "smoothing", "smoothing", VESPERINE_SMOOTHING_LABEL,
     "Softens the edge of the key: each pixel beside the edge becomes the average of itself "
     "and its four neighbours, once for Low, twice for High.",
     ControlKind::kChoice, 0, 2, d.smoothingPasses, "", kSmoothingChoices, 3, false,
     kInEveryMode},
    {VESPERINE_MASK_ONLY_LABEL, "maskOnly", "mask-only", VESPERINE_MASK_ONLY_LABEL,
     "Shows the matte as grey instead of the picture: white is kept, black is keyed.",
     ControlKind::kToggle, 0, 1, d.maskOnly, "", nullptr, 0, false, kInEveryMode},
    {VESPERINE_DROP_SHADOW_LABEL, "dropShadow", "drop-shadow", VESPERINE_DROP_SHADOW_LABEL,
     "A hard black shadow at half transparency, 4 pixels right and down, where the key "
     "removed the picture.",
     ControlKind::kToggle, 0, 1, d.dropShadow, "", nullptr, 0, false, kInEveryMode},
    {"Key Mode", "keyMode", "mode", "Key Mode",
     "Where the matte comes from. Colour match keys the colours close to the key colour "
     "(Similarity, Softness). Screen difference, the classic matte for green and blue screens, "
     "measures how much more of the key colour's strongest channel a pixel holds than of the "
     "other two (Balance, Clip Black, Clip White).",
     ControlKind::kChoice, 0, 1, int32_t(d.matte.mode), "", kKeyModeChoices, 2, true,
     kInEveryMode},
    {"Balance", "balance", "balance", "Balance",
     "The mix of the other two channels that the screen's channel is measured against, by "
     "Screen difference and by Spill in either mode: 100 is the one nearer red alone (red for "
     "a green or blue screen, green for a red one), 0 the other alone, 50 their mean.",
     ControlKind::kNumber, 0, 100, d.matte.balance, "%", nullptr, 0, true, kInEveryMode},
    {"Clip Black", "clipBlack", "clip-black", "Clip Black",
     "Screen difference: alpha at or below this becomes 0, which cleans haze out of an "
     "unevenly lit screen; the range up to Clip White stretches to fill.",
     ControlKind::kNumber, 0, 100, d.matte.clipBlack, "%", nullptr, 0, true,
     kInScreenDifference},
    {"Clip White", "clipWhite", "clip-white", "Clip White",
     "Screen difference: alpha at or above this becomes full, which makes the subject solid.",
     ControlKind::kNumber, 0, 100, d.matte.clipWhite, "%", nullptr, 0, true,
     kInScreenDifference},
    {"Softness", "softness", "softness", "Softness",
     "Colour match: colours up to this much beyond Similarity, in its unit, become partly "
     "transparent instead of kept; 0 keeps the edge of the key hard.",
     ControlKind::kNumber, 0, 100, d.matte.softness, "", nullptr, 0, true, kInColourMatch},
    {"Spill", "spill", "spill", "Spill",
     "Takes the screen's light out of what is kept: the key colour's share leaves the partly "
     "transparent pixels, the screen light left in a kept colour (its excess over the Balance "
     "mix) is taken out too, and the screen's strongest channel is held to the other two.",
     ControlKind::kNumber, 0, 100, d.matte.spill, "%", nullptr, 0, true, kInEveryMode},
    {"Shrink/Grow", "grow", "grow", "Shrink/Grow",
     "Shrinks (negative) or grows (positive) the matte by this many pixels.",
     ControlKind::kNumber, -20, 20, d.matte.grow, "px", nullptr, 0, true, kInEveryMode},
    {"Feather", "feather", "feather", "Feather",
     "Blurs the matte over this many pixels, close to a Gaussian blur.",
     ControlKind::kNumber, 0, 50, d.matte.feather, "px", nullptr, 0, true, kInEveryMode},
    {"Mix Strength", "mixStrength", "mix-strength", "Mix Strength",
     "How much of the Balance mix of the other two channels the screen's channel is measured "
     "against, by Screen difference and by Spill: 100 is the whole mix; less makes a pixel "
     "hold more screen, which keys a screen lit unevenly or tinted more cleanly and thins "
     "the edge, but takes pale colours too.",
     ControlKind::kNumber, 0, 100, d.matte.mixStrength, "%", nullptr, 0, true, kInEveryMode},
    {"Local Screen", "localScreen", "local-screen", "Local Screen",
     "Screen difference: 0 measures every pixel against the key colour; more measures it, and "
     "takes the spill out, against the screen colour estimated around it: the mean of the "
     "pure-screen pixels within this many pixels, which follows a screen lit unevenly.",
     ControlKind::kNumber, 0, kMaxLocalScreenRadius, d.matte.localScreen, "px", nullptr, 0,
     true, kInScreenDifference},
};

const char* const kDescription =
    "Keys out one colour: pixels close to the key colour, or the screen of a green- or "
    "blue-screen shot, become transparent; with softness, spill removal, shrink/grow, feather, "
    "a drop shadow, a matte view and edge smoothing.";

ControlValues DefaultValues() {
  ControlValues values;
  for (int32_t i = 0; i < kControlCount; ++i) values.at[i] = kControls[i].defaultValue;
  // The table's default is in whole units while the value is kept in 16.16: a default of 5 would
  // be stored as 327680.
  values.at[kSimilarityControl] *= kSimilarityOne;
  return values;
}

// Starts from the default settings, so a field that no control sets keeps its default. Each value
// passes through Clamped before it is narrowed, so the casts to int16_t lose nothing as long as
// the table's ranges fit that type.
RenderSettings MakeRenderSettings(const ControlValues& values, PixelOrder order) {
  RenderSettings s = kDefaultSettings;
  const int32_t rgb = Clamped(values, kColorControl);
  // The casts to uint8_t drop the higher channels: for 0x17b147, the shift by 8 leaves 0x17b1, of
  // which 0xb1 is green.
  const auto red = uint8_t(rgb >> 16), green = uint8_t(rgb >> 8), blue = uint8_t(rgb);
  // In RGBA frames red lies where the stages expect blue, and blue where they expect red.
  s.keyColor = order == PixelOrder::kBgra ? MakeKeyColor(red, green, blue)
                                          : MakeKeyColor(blue, green, red);
  // Division drops the fraction: 30.5 is stored as 1998848 and gives 30.
  s.similarity = int16_t(Clamped(values, kSimilarityControl) / kSimilarityOne);
  s.smoothingPasses = Clamped(values, kSmoothingControl);
  s.maskOnly = Clamped(values, kMaskOnlyControl) != 0;
  s.dropShadow = Clamped(values, kDropShadowControl) != 0;
  MatteSettings& m = s.matte;
  // The clamp to 0 and 1 is what guarantees that the cast yields one of the two modes.
  m.mode = KeyMode(Clamped(values, kKeyModeControl));
  // Balance weighs the other channel nearer red, as the stages name the channels; in RGBA
  // frames that is blue, so the weight goes to the other one for the same colour to have it.
  const int32_t balance = Clamped(values, kBalanceControl);
  // Mirrors the weight within the range: 30 becomes 70 in RGBA frames, and 50 stays 50.
  // Subtracting from the maximum alone is enough because Balance starts at 0.
  m.balance = int16_t(order == PixelOrder::kBgra ? balance : kControls[kBalanceControl].maximum - balance);
  m.clipBlack = int16_t(Clamped(values, kClipBlackControl));
  m.clipWhite = int16_t(Clamped(values, kClipWhiteControl));
  m.softness = int16_t(Clamped(values, kSoftnessControl));
  m.spill = int16_t(Clamped(values, kSpillControl));
  m.grow = int16_t(Clamped(values, kGrowControl));
  m.feather = int16_t(Clamped(values, kFeatherControl));
  m.mixStrength = int16_t(Clamped(values, kMixStrengthControl));
  m.localScreen = int16_t(Clamped(values, kLocalScreenControl));
  return s;
}

double ClampUnit(double value) {
  // Written as a negation so that NaN, which fails every comparison, ends here as 0. With value <=
  // 0 it would pass on to the next line and come out as 1.
  if (!(value > 0)) return 0;
  return value < 1 ? value : 1;
}

// Does not clamp, unlike FromUnit: a value outside its range gives a result outside 0 to 1.
double ToUnit(ControlIndex index, int32_t value) {
  const Control& c = kControls[index];
  switch (c.kind) {
    case ControlKind::kChoice:
      // The last choice lands on 1, so index 1 of three gives 0.5. A list needs at least two
      // choices, or this divides by zero.
      return double(value) / (c.choiceCount - 1);
    case ControlKind::kToggle:
      return value != 0 ? 1 : 0;
    case ControlKind::kNumber:
      // Removes the 16.16 scale first and keeps the fraction: 1966080 is 30, which gives 0.3.
      if (index == kSimilarityControl) return double(value) / kSimilarityOne / c.maximum;
      // Measured from the minimum, which matters for Shrink/Grow: 5 in -20 to 20 is 25 / 40, or
      // 0.625.
      return double(value - c.minimum) / (c.maximum - c.minimum);
    case ControlKind::kColor:
      break;
  }
  return 0;
}

int32_t FromUnit(ControlIndex index, double unit) {
  const Control& c = kControls[index];
  const double u = ClampUnit(unit);
  switch (c.kind) {
    case ControlKind::kChoice:
      // Cuts 0 to 1 into equal parts, one for each choice: with three, 0.5 gives 1.5 and so index
      // 1. Exactly 1 would give 3, one past the end, hence the cap. What ToUnit returns for an
      // index falls in that index's own part.
      return std::min(int32_t(u * c.choiceCount), c.choiceCount - 1);
    case ControlKind::kToggle:
      return u >= 0.5 ? 1 : 0;
    case ControlKind::kNumber:
      // Similarity as the command rounds what is typed, in 16.16.
      if (index == kSimilarityControl)
        return int32_t(std::lround(u * c.maximum * kSimilarityOne));
      // Rounds the distance from the minimum, not the value itself, so halves go up on both sides
      // of zero. For Shrink/Grow, 0.625 gives 25 steps above -20, which is 5 again.
      return c.minimum + int32_t(std::lround(u * (c.maximum - c.minimum)));
    case ControlKind::kColor:
      break;
  }
  return 0;
}

}  // namespace vesperine::params
