#include "frei0r/Frei0rParams.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "effect/ParamTexts.h"

namespace vesperine::frei0r {
namespace {

const f0r_param_info_t kParamInfo[kParamCount] = {
    {VESPERINE_COLOR_LABEL, F0R_PARAM_COLOR, "the key colour"},
    {VESPERINE_SIMILARITY_LABEL, F0R_PARAM_DOUBLE,
     "0 to 1 for 0 to 100; 0 keys only the exact colour, more keys every pixel whose halved "
     "channels each lie less than the value from the key's"},
    {VESPERINE_SMOOTHING_LABEL, F0R_PARAM_DOUBLE,
     "edge smoothing: 0 None, 0.5 Low, 1 High (below 1/3 is None, below 2/3 Low)"},
    {VESPERINE_MASK_ONLY_LABEL, F0R_PARAM_BOOL, "show the matte as grey instead of the picture"},
    {VESPERINE_DROP_SHADOW_LABEL, F0R_PARAM_BOOL,
     "a black shadow at half alpha, 4 pixels right and down, where the key removed the picture"},
};

// A frei0r value clamped to its range 0..1; NaN counts as 0.
double Unit(double value) {
  if (!(value > 0)) return 0;
  return value < 1 ? value : 1;
}

uint8_t ColorByte(float component) { return uint8_t(std::lround(Unit(component) * 255)); }

// Where a parameter's value lives in the record, and its size: a colour or one double.
struct ParamSlot {
  void* address;
  size_t size;
};

ParamSlot Slot(ParamValues& values, int index) {
  switch (index) {
    case kColorParam:
      return {&values.color, sizeof values.color};
    case kSimilarityParam:
      return {&values.similarity, sizeof values.similarity};
    case kSmoothingParam:
      return {&values.smoothing, sizeof values.smoothing};
    case kMaskOnlyParam:
      return {&values.maskOnly, sizeof values.maskOnly};
    case kDropShadowParam:
      return {&values.dropShadow, sizeof values.dropShadow};
    default:
      return {nullptr, 0};
  }
}

}  // namespace

ParamValues DefaultParamValues() { return {{1, 1, 1}, 0, 0, 0, 0}; }

bool DescribeParam(int index, f0r_param_info_t* info) {
  if (index < 0 || index >= kParamCount) return false;
  *info = kParamInfo[index];
  return true;
}

bool SetParamValue(ParamValues* values, const void* param, int index) {
  const ParamSlot slot = Slot(*values, index);
  if (slot.address == nullptr) return false;
  std::memcpy(slot.address, param, slot.size);
  return true;
}

bool GetParamValue(const ParamValues& values, void* param, int index) {
  ParamValues copy = values;
  const ParamSlot slot = Slot(copy, index);
  if (slot.address == nullptr) return false;
  std::memcpy(param, slot.address, slot.size);
  return true;
}

RenderSettings MakeRenderSettings(const ParamValues& values) {
  RenderSettings settings;
  // Red lies where the stages expect blue, and blue where they expect red.
  settings.keyColor =
      MakeKeyColor(ColorByte(values.color.b), ColorByte(values.color.g), ColorByte(values.color.r));
  // Value x 100 in 16.16, rounded as the command rounds what is typed; the effect takes the
  // integer part.
  const auto fixed = int32_t(std::lround(Unit(values.similarity) * 100 * 65536));
  settings.similarity = int16_t(fixed >> 16);
  const double smoothing = values.smoothing;
  settings.smoothingPasses = !(smoothing >= 1.0 / 3) ? 0 : smoothing < 2.0 / 3 ? 1 : 2;
  settings.maskOnly = values.maskOnly >= 0.5;
  settings.dropShadow = values.dropShadow >= 0.5;
  return settings;
}

}  // namespace vesperine::frei0r
