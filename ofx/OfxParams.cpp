#include "ofx/OfxParams.h"

#include <algorithm>
#include <cmath>

#include "effect/ParamTexts.h"
#include "ofx/ImageDepths.h"
#include "render/DefaultSettings.h"

namespace vesperine::ofx {

const ParamEntry kParamEntries[kParamCount] = {
    {"color", VESPERINE_COLOR_LABEL, VESPERINE_COLOR_HINT, ParamKind::kRgb},
    {"similarity", VESPERINE_SIMILARITY_LABEL, VESPERINE_SIMILARITY_HINT, ParamKind::kDouble},
    {"smoothing", VESPERINE_SMOOTHING_LABEL, VESPERINE_SMOOTHING_HINT, ParamKind::kChoice},
    {"maskOnly", VESPERINE_MASK_ONLY_LABEL, VESPERINE_MASK_ONLY_HINT, ParamKind::kBoolean},
    {"dropShadow", VESPERINE_DROP_SHADOW_LABEL, VESPERINE_DROP_SHADOW_HINT, ParamKind::kBoolean},
};

const char* const kSmoothingChoices[kSmoothingChoiceCount] = {
    VESPERINE_SMOOTHING_NONE, VESPERINE_SMOOTHING_LOW, VESPERINE_SMOOTHING_HIGH};

ParamValues DefaultParamValues() {
  const RenderSettings& d = kDefaultSettings;
  return {KeyRed(d.keyColor) / 255.0, KeyGreen(d.keyColor) / 255.0, KeyBlue(d.keyColor) / 255.0,
          double(d.similarity),       d.smoothingPasses,           d.maskOnly,
          d.dropShadow};
}

ParamSlot SlotOf(ParamValues& values, ParamIndex index) {
  switch (index) {
    case kColorParam:
      return {{&values.red, &values.green, &values.blue}, nullptr};
    case kSimilarityParam:
      return {{&values.similarity, nullptr, nullptr}, nullptr};
    case kSmoothingParam:
      return {{}, &values.smoothing};
    case kMaskOnlyParam:
      return {{}, &values.maskOnly};
    case kDropShadowParam:
    case kParamCount:
      break;
  }
  return {{}, &values.dropShadow};
}

RenderSettings MakeRenderSettings(const ParamValues& values) {
  RenderSettings settings;
  // Red lies where the stages expect blue, and blue where they expect red.
  settings.keyColor = MakeKeyColor(UnitToByte(values.blue), UnitToByte(values.green),
                                   UnitToByte(values.red));
  // The value in 16.16, rounded as the command rounds what is typed; the effect keys with its
  // whole part.
  const double similarity =
      values.similarity > 0 ? std::min(values.similarity, kSimilarityMaximum) : 0.0;
  settings.similarity = int16_t(std::lround(similarity * 65536) >> 16);
  settings.smoothingPasses = std::clamp(values.smoothing, int32_t(0), kSmoothingChoiceCount - 1);
  settings.maskOnly = values.maskOnly != 0;
  settings.dropShadow = values.dropShadow != 0;
  return settings;
}

}  // namespace vesperine::ofx
