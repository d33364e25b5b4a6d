#include "params/Presets.h"

namespace vesperine::params {
namespace {

// A screen of this colour keyed with a margin for its uneven light, the colours just beyond
// it made partly transparent, and the screen's light taken out of what is kept.
ControlValues ScreenPreset(int32_t screenColor) {
  ControlValues v = DefaultValues();
  v.at[kColorControl] = screenColor;
  v.at[kSimilarityControl] = 30 * kSimilarityOne;
  v.at[kSmoothingControl] = 1;
  v.at[kSoftnessControl] = 10;
  v.at[kSpillControl] = 50;
  return v;
}

}  // namespace

const std::array<Preset, 2>& Presets() {
  static const std::array<Preset, 2> presets = {{
      {"Green screen", ScreenPreset(0x00b140)},
      {"Blue screen", ScreenPreset(0x0047bb)},
  }};
  return presets;
}

}  // namespace vesperine::params
