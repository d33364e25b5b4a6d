// The keyer's controls as the OpenFX plug-in declares them, and how their values become the
// pipeline's settings. The table of controls serves the describe and the render.
#pragma once

#include <cstdint>

#include "params/Controls.h"
#include "render/RenderFrame.h"

namespace vesperine::ofx {

using ParamIndex = params::ControlIndex;
constexpr int32_t kParamCount = params::kControlCount;

// The OpenFX type of each control. Similarity stays a double, as the projects that store it
// have it; the other numbers are whole.
enum class ParamKind { kRgb, kDouble, kChoice, kBoolean, kInteger };
ParamKind KindOf(ParamIndex index);

// The group the matte controls are shown in.
constexpr char kMatteGroupName[] = "matte";
constexpr char kMatteGroupLabel[] = "Matte";

// The values as OpenFX carries them: colour components 0 to 1, Similarity 0 to 100, every
// other control the int of a choice's index, a boolean or a whole number.
struct ParamValues {
  double red, green, blue;
  double similarity;
  int32_t integers[kParamCount];
};

// The controls' defaults in OpenFX's units.
ParamValues DefaultParamValues();

// Where parameter `index` keeps its value in a ParamValues: the colour's red, green and blue
// (Similarity in the first alone), or the int of any other.
struct ParamSlot {
  double* components[3];
  int32_t* integer;
};
ParamSlot SlotOf(ParamValues& values, ParamIndex index);

// Whether a control acts in the Key mode the values choose: the others are shown disabled.
bool ActsInMode(const ParamValues& values, ParamIndex index);

// The settings for images whose samples are red, green, blue, alpha in memory. Values outside
// their ranges count as the nearest end.
RenderSettings MakeRenderSettings(const ParamValues& values);

}  // namespace vesperine::ofx
