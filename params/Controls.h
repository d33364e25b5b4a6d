// The keyer's controls as every host but the effect shows them: the frei0r module, the OpenFX
// plug-in, the command's options and the editors' panels all come from this one table, and
// turn their values into the render settings through MakeRenderSettings. The five first are the
// effect's own parameters in its order; the matte controls come after them, so that what a
// project, a frei0r parameter string or a script stored by position keeps its meaning.
#pragma once

#include <cstdint>

#include "render/RenderFrame.h"

namespace vesperine::params {

enum ControlIndex : int32_t {
  kColorControl,
  kSimilarityControl,
  kSmoothingControl,
  kMaskOnlyControl,
  kDropShadowControl,
  kKeyModeControl,
  kBalanceControl,
  kClipBlackControl,
  kClipWhiteControl,
  kSoftnessControl,
  kSpillControl,
  kGrowControl,
  kFeatherControl,
  kMixStrengthControl,
  kLocalScreenControl,
  kControlCount,
};
// The effect's five: the controls before the first matte control.
constexpr int32_t kFirstMatteControl = kKeyModeControl;

enum class ControlKind : uint8_t { kColor, kNumber, kChoice, kToggle };

// The key modes a control acts in, one bit for each KeyMode.
constexpr uint8_t kInColourMatch = 1 << int(KeyMode::kColourMatch);
constexpr uint8_t kInScreenDifference = 1 << int(KeyMode::kScreenDifference);
constexpr uint8_t kInEveryMode = kInColourMatch | kInScreenDifference;

struct Choice {
  const char* label;  // as the panels show it
  const char* word;   // as the command takes it
};

struct Control {
  const char* name;        // frei0r's parameter name, under which MLT projects store the value
  const char* scriptName;  // the OpenFX identifier and script name
  const char* option;      // the command's long option, without its dashes
  const char* label;
  const char* hint;  // what it does, in the units shown
  ControlKind kind;
  // In the units shown: a number's whole values, a choice's indices, a toggle's 0 and 1. The
  // colour's default is 0xRRGGBB.
  int32_t minimum;
  int32_t maximum;
  int32_t defaultValue;
  const char* unit;  // what the panels write after a number: "%", "px" or nothing
  const Choice* choices;
  int32_t choiceCount;
  bool matte;  // shown in the Matte group
  uint8_t modes;
};

extern const Control kControls[kControlCount];

// The description every host shows of the keyer.
extern const char* const kDescription;

// Every control's value as a whole number: the colour as 0xRRGGBB, Similarity in 16.16 fixed
// point (the render keys with its whole part, so 15.9 keys what 15 keys), a choice its index, a
// toggle 0 or 1, a number itself.
struct ControlValues {
  int32_t at[kControlCount];
};
constexpr int32_t kSimilarityOne = 65536;

// Every control at its default.
ControlValues DefaultValues();

// The byte order of the frames a host renders: the key colour must name the colours in it.
enum class PixelOrder { kRgba, kBgra };

// The settings the render takes for these values; a value outside its range counts as the
// nearest end.
RenderSettings MakeRenderSettings(const ControlValues& values, PixelOrder order);

// The 0 to 1 that frei0r and the editors built on it carry for a control's value, and back: a
// number maps its range onto 0 to 1 and rounds to the nearest whole value; n choices are
// i / (n - 1), and anything from i / n up to (i + 1) / n selects choice i; a toggle is on from
// 0.5. Outside 0 to 1, and NaN, counts as the nearest end (NaN as 0). Not for the colour.
double ToUnit(ControlIndex index, int32_t value);
int32_t FromUnit(ControlIndex index, double unit);

// 0 to 1 clamped, NaN as 0.
double ClampUnit(double value);

}  // namespace vesperine::params
