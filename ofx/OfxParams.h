// The keyer's five parameters as the OpenFX plug-in declares them, and how their values become
// the pipeline's settings. One table serves the describe and the render.
#pragma once

#include <cstdint>

#include "render/RenderFrame.h"

namespace vesperine::ofx {

enum ParamIndex : int32_t {
  kColorParam,
  kSimilarityParam,
  kSmoothingParam,
  kMaskOnlyParam,
  kDropShadowParam,
  kParamCount,
};

enum class ParamKind { kRgb, kDouble, kChoice, kBoolean };

struct ParamEntry {
  const char* name;  // the parameter's identifier, which projects store
  const char* label;
  const char* hint;
  ParamKind kind;
};

extern const ParamEntry kParamEntries[kParamCount];

constexpr double kSimilarityMaximum = 100;
constexpr int32_t kSmoothingChoiceCount = 3;
extern const char* const kSmoothingChoices[kSmoothingChoiceCount];

// The values as OpenFX carries them: colour components 0 to 1, Similarity 0 to 100, the index
// of the Smoothing choice, booleans as 0 or 1.
struct ParamValues {
  double red, green, blue;
  double similarity;
  int32_t smoothing;
  int32_t maskOnly;
  int32_t dropShadow;
};

// The effect's declared defaults in OpenFX's units.
ParamValues DefaultParamValues();

// Where parameter `index` keeps its value in a ParamValues: the colour's red, green and blue
// (Similarity in the first alone), or the int of a choice's index or a boolean.
struct ParamSlot {
  double* components[3];
  int32_t* integer;
};
ParamSlot SlotOf(ParamValues& values, ParamIndex index);

// The settings for images whose samples are red, green, blue, alpha in memory: the key colour
// names them in that order. Values outside their ranges count as the nearest end.
RenderSettings MakeRenderSettings(const ParamValues& values);

}  // namespace vesperine::ofx
