#include "params/Presets.h"

namespace vesperine::params {
namespace {

// The classic screen matte against a screen of this colour: the haze of its uneven light
// clipped out, the subject made solid well before it differs from the screen as much as
// the screen does, its light taken out of what is kept, and the edge smoothed once. These
// key the sample green screen cleanly.
ControlValues ScreenPreset(int32_t screenColor) {
  ControlValues v = DefaultValues();
  v.at[kColorControl] = screenColor;
  v.at[kKeyModeControl] = int32_t(KeyMode::kScreenDifference);
  v.at[kClipBlackControl] = 10;
  v.at[kClipWhiteControl] = 40;
  v.at[kSpillControl] = 60;
  v.at[kSmoothingControl] = 1;
  return v;
}

}  // namespace

const std::array<Preset, 2>& Presets() {
  static const std::array<Preset, 2> presets = {{
      {"Green screen", ScreenPreset(0x17b147)},
      {"Blue screen", ScreenPreset(0x0047bb)},
  }};
  return presets;
}

ControlValues StartOfTheFive(const Preset& preset) {
  ControlValues v = DefaultValues();
  for (int32_t i = 0; i < kFirstMatteControl; ++i) v.at[i] = preset.values.at[i];
  v.at[kSimilarityControl] = 30 * kSimilarityOne;
  return v;
}

}  // namespace vesperine::params
