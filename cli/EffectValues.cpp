/*
 * Carries the host's parameter values over into the table of controls and has that table turned
 * into render settings for BGRA frames. The caller's matte settings do not pass through the table,
 * so they are set on the result afterwards.
 */
#include "cli/EffectValues.h"

#include "effect/EffectIdentity.h"
#include "params/Controls.h"

namespace vesperine::cli {

RenderSettings SettingsOfEffectValues(const devhost::ParamSet& values, const MatteSettings& matte) {
  devhost::ParamSet v = values;
  params::ControlValues controls = params::DefaultValues();
  const ColorValue color = v.entry(kParamColorId).value.color.currentColor;
  // Packs the colour as 0xRRGGBB: red 18, green 52 and blue 86 give 0x123456.
  controls.at[params::kColorControl] = color.red << 16 | color.green << 8 | color.blue;
  controls.at[params::kSimilarityControl] = v.entry(kParamSimilarityId).value.slider.sliderValue;
  // The popup counts its choices from 1.
  controls.at[params::kSmoothingControl] = v.entry(kParamSmoothingId).value.popup.popupValue - 1;
  controls.at[params::kMaskOnlyControl] = v.entry(kParamMaskOnlyId).value.checkbox.checkValue;
  controls.at[params::kDropShadowControl] = v.entry(kParamDropShadowId).value.checkbox.checkValue;
  RenderSettings settings = params::MakeRenderSettings(controls, params::PixelOrder::kBgra);
  settings.matte = matte;
  return settings;
}

}  // namespace vesperine::cli
