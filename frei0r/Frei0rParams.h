// The keyer's five parameters as frei0r declares and carries them, and how their values become
// the pipeline's settings. frei0r values are doubles from 0 to 1 and colours of three floats.
#pragma once

#include "frei0r/Frei0rApi.h"
#include "render/RenderFrame.h"

namespace vesperine::frei0r {

enum ParamIndex : int {
  kColorParam,
  kSimilarityParam,
  kSmoothingParam,
  kMaskOnlyParam,
  kDropShadowParam,
  kParamCount,
};

// The values as the host last set them; f0r_get_param_value hands them back unchanged.
struct ParamValues {
  f0r_param_color_t color;
  double similarity;  // 0 to 1 for the effect's 0 to 100
  double smoothing;   // below 1/3 None, below 2/3 Low, else High
  double maskOnly;    // frei0r booleans: 0.5 and above is on
  double dropShadow;
};

// The effect's declared defaults: white, Similarity 0, Smoothing None, both switches off.
ParamValues DefaultParamValues();

// Name, type and explanation of a parameter; false for an index outside 0..kParamCount-1.
bool DescribeParam(int index, f0r_param_info_t* info);

// Stores the value param points to; false, with nothing stored, for an unknown index.
bool SetParamValue(ParamValues* values, const void* param, int index);
// Writes the stored value to where param points; false for an unknown index.
bool GetParamValue(const ParamValues& values, void* param, int index);

// The settings for frames whose bytes are red, green, blue, alpha: the stages treat the three
// colours alike, except that the key colour must name them in the frame's byte order.
RenderSettings MakeRenderSettings(const ParamValues& values);

}  // namespace vesperine::frei0r
