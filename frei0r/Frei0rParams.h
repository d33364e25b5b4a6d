// The keyer's controls as frei0r declares and carries them, and how their values become the
// pipeline's settings. frei0r values are doubles from 0 to 1 and colours of three floats; each
// control maps its range onto 0 to 1 as the table of controls says.
#pragma once

#include <string>

#include "frei0r/Frei0rApi.h"
#include "params/Controls.h"
#include "render/RenderFrame.h"

namespace vesperine::frei0r {

// The positions of the controls, which ffmpeg's parameter strings and scripts use.
enum ParamIndex : int {
  kColorParam = params::kColorControl,
  kSimilarityParam = params::kSimilarityControl,
  kSmoothingParam = params::kSmoothingControl,
  kMaskOnlyParam = params::kMaskOnlyControl,
  kDropShadowParam = params::kDropShadowControl,
  kParamCount = params::kControlCount,
};

// The values as the host last set them; f0r_get_param_value hands them back unchanged.
struct ParamValues {
  f0r_param_color_t color;
  double values[kParamCount];  // every control but the colour, 0 to 1
};

// The controls' defaults: white, Similarity 0, Smoothing None, both switches off, the matte
// controls at theirs.
ParamValues DefaultParamValues();

// Name, type and explanation of a parameter; false for an index outside 0..kParamCount-1.
bool DescribeParam(int index, f0r_param_info_t* info);

// What the explanation of a control adds to its hint: how 0 to 1 maps onto what it shows.
std::string UnitMapping(params::ControlIndex index);

// Stores the value param points to; false, with nothing stored, for an unknown index.
bool SetParamValue(ParamValues* values, const void* param, int index);
// Writes the stored value to where param points; false for an unknown index.
bool GetParamValue(const ParamValues& values, void* param, int index);

// The settings for frames whose bytes are red, green, blue, alpha.
RenderSettings MakeRenderSettings(const ParamValues& values);

}  // namespace vesperine::frei0r
