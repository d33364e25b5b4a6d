/*
 * Translates the controls between the table's integers and the values OpenFX carries. Defaults go
 * out as colour fractions, a double Similarity and plain ints; SlotOf then tells the plug-in where
 * each value read from the host belongs, and MakeRenderSettings packs them back into integers for
 * the pipeline.
 */
#include "ofx/OfxParams.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "ofx/ImageDepths.h"

namespace vesperine::ofx {

using params::ControlKind;
using params::kControls;

ParamKind KindOf(ParamIndex index) {
  switch (kControls[index].kind) {
    case ControlKind::kColor:
      return ParamKind::kRgb;
    case ControlKind::kChoice:
      return ParamKind::kChoice;
    case ControlKind::kToggle:
      return ParamKind::kBoolean;
    case ControlKind::kNumber:
      break;
  }
  return index == params::kSimilarityControl ? ParamKind::kDouble : ParamKind::kInteger;
}

ParamValues DefaultParamValues() {
  const params::ControlValues d = params::DefaultValues();
  ParamValues values{};
  const int32_t rgb = d.at[params::kColorControl];
  // 0x00ff00 gives red 0, green 1 and blue 0.
  values.red = ((rgb >> 16) & 0xff) / 255.0;
  values.green = ((rgb >> 8) & 0xff) / 255.0;
  values.blue = (rgb & 0xff) / 255.0;
  values.similarity = double(d.at[params::kSimilarityControl]) / params::kSimilarityOne;
  std::copy(std::begin(d.at), std::end(d.at), std::begin(values.integers));
  return values;
}

// The slot points into values, which must outlive it.
ParamSlot SlotOf(ParamValues& values, ParamIndex index) {
  if (index == params::kColorControl) return {{&values.red, &values.green, &values.blue}, nullptr};
  if (index == params::kSimilarityControl) return {{&values.similarity, nullptr, nullptr}, nullptr};
  return {{}, &values.integers[index]};
}

bool ActsInMode(const ParamValues& values, ParamIndex index) {
  // Clamped first, since the mode becomes a shift count: mode 2 tests bit 4 of the control's mask.
  const int32_t mode = std::clamp(values.integers[params::kKeyModeControl], int32_t(0),
                                  kControls[params::kKeyModeControl].maximum);
  return (kControls[index].modes & (1 << mode)) != 0;
}

RenderSettings MakeRenderSettings(const ParamValues& values) {
  params::ControlValues v;
  // Copied before the two assignments below, which replace the colour and Similarity entries.
  std::copy(std::begin(values.integers), std::end(values.integers), std::begin(v.at));
  v.at[params::kColorControl] = UnitToByte(values.red) << 16 | UnitToByte(values.green) << 8 |
                                UnitToByte(values.blue);
  // The value in 16.16, rounded as the command rounds what is typed; the render keys with its
  // whole part.
  const double maximum = kControls[params::kSimilarityControl].maximum;
  // NaN fails the comparison and becomes 0, so lround gets a finite number; 12.5 in 16.16 is
  // 819200.
  const double similarity = values.similarity > 0 ? std::min(values.similarity, maximum) : 0.0;
  v.at[params::kSimilarityControl] = int32_t(std::lround(similarity * params::kSimilarityOne));
  return params::MakeRenderSettings(v, params::PixelOrder::kRgba);
}

}  // namespace vesperine::ofx
