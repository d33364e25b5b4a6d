// The matte controls as the kernels take them: clamped into range, and turned into the
// constants of the frame once, so that the kernels need no division.
#include <algorithm>
#include <cstdlib>

#include "render/RenderFrame.h"

namespace vesperine {
namespace {

// The key's channels in pixel memory order: blue, green, red.
struct KeyChannels {
  int32_t level[3];
  explicit KeyChannels(KeyColor key) : level{KeyBlue(key), KeyGreen(key), KeyRed(key)} {}
  // The channel above both others, or -1 when two share the largest level (a grey, a yellow).
  int32_t Strongest() const {
    for (int32_t c = 0; c < 3; ++c)
      if (level[c] > level[(c + 1) % 3] && level[c] > level[(c + 2) % 3]) return c;
    return -1;
  }
};

int16_t Clamp16(int16_t value, int32_t lo, int32_t hi) {
  return int16_t(std::clamp(int32_t(value), lo, hi));
}

}  // namespace

MatteSettings MatteInRange(const MatteSettings& m) {
  MatteSettings r = m;
  if (r.mode != KeyMode::kScreenDifference) r.mode = KeyMode::kColourMatch;
  r.balance = Clamp16(m.balance, 0, 100);
  r.clipBlack = Clamp16(m.clipBlack, 0, 100);
  r.clipWhite = Clamp16(m.clipWhite, 0, 100);
  r.softness = Clamp16(m.softness, 0, 100);
  r.spill = Clamp16(m.spill, 0, 100);
  r.grow = Clamp16(m.grow, -kMaxGrowRadius, kMaxGrowRadius);
  r.feather = Clamp16(m.feather, 0, kMaxFeatherRadius);
  r.mixStrength = Clamp16(m.mixStrength, 0, 100);
  r.localScreen = Clamp16(m.localScreen, 0, kMaxLocalScreenRadius);
  return r;
}

bool MatteControlsOn(const MatteSettings& matte) {
  const MatteSettings m = MatteInRange(matte);
  return m.mode == KeyMode::kScreenDifference || m.softness != 0 || m.spill != 0 ||
         m.grow != 0 || m.feather != 0;
}

int32_t MatteReach(const MatteSettings& matte) {
  const MatteSettings m = MatteInRange(matte);
  const int32_t plate = m.mode == KeyMode::kScreenDifference ? m.localScreen : 0;
  return std::abs(int32_t(m.grow)) + 3 * int32_t(m.feather) + plate;
}

MatteFactors MakeMatteFactors(const RenderSettings& s) {
  const MatteSettings m = MatteInRange(s.matte);
  const KeyChannels key(s.keyColor);
  MatteFactors f{};
  f.keyColor = s.keyColor & 0xFFFFFFu;

  // Colour match. At Softness 0 the ramp has one step, from keyed below Similarity to kept
  // from it on: the keyer's own decision. A negative Similarity keys nothing, as the keyer's.
  f.exactMatch = s.similarity == 0;
  f.rampSteps = m.softness + 1;
  f.rampOrigin = s.similarity >= 0 ? s.similarity - 1 : -f.rampSteps;
  f.rampFactor = uint32_t(((uint64_t(255) << 16) + uint64_t(f.rampSteps) / 2) /
                          uint64_t(f.rampSteps));

  // The key's strongest channel and the other two; Balance weighs the one nearer red (red for
  // a green or blue screen, green for a red one), and Mix strength scales the two weights,
  // each rounded to a whole percent alike, so that the two other channels trade places as
  // Balance does (an RGBA frame's weights are its BGRA twin's swapped).
  f.strongest = key.Strongest();
  if (f.strongest >= 0) {
    f.firstOther = f.strongest == 2 ? 1 : 2;
    f.secondOther = f.strongest == 0 ? 1 : 0;
  }
  f.firstWeight = (m.balance * m.mixStrength + 50) / 100;
  f.secondWeight = ((100 - m.balance) * m.mixStrength + 50) / 100;

  // Screen difference needs a key with one strongest channel; any other key is matched by
  // colour instead. Spill measures the screen light left in a colour the same way.
  f.screenDifference = m.mode == KeyMode::kScreenDifference && f.strongest >= 0;
  const int32_t keyDifference =
      f.strongest >= 0 ? 100 * key.level[f.strongest] - f.firstWeight * key.level[f.firstOther] -
                             f.secondWeight * key.level[f.secondOther]
                       : 0;
  if (keyDifference > 0)
    f.spillShareFactor = uint32_t(((uint64_t(255) << 24) + uint64_t(keyDifference) / 2) /
                                  uint64_t(keyDifference));
  if (f.screenDifference) {
    f.screenOrigin = keyDifference * (100 - m.clipBlack);
    const int64_t span = int64_t(keyDifference) * (m.clipWhite - m.clipBlack);
    // With Clip white at or below Clip black the ramp is a step: kept wherever the pixel
    // holds less screen than Clip black lets through.
    f.screenFactor = span > 0 ? ((uint64_t(255) << 24) + uint64_t(span) / 2) / uint64_t(span)
                              : uint64_t(255) << 24;
    // Local screen: the pure screen is what Clip black 30 keys whole against the key.
    f.plateRadius = m.localScreen;
    f.pureOrigin = keyDifference * 70;
    const int32_t clipSpan = m.clipWhite - m.clipBlack;
    f.plateOrigin = uint64_t(100 - m.clipBlack) * 255 << 24;
    f.plateClipFactor = clipSpan > 0 ? ((uint32_t(1) << 24) + uint32_t(clipSpan) / 2) /
                                           uint32_t(clipSpan)
                                     : 0;
  }

  f.spillWeight = (uint32_t(m.spill) * 256 + 50) / 100;
  for (int32_t i = 0; i < 3; ++i) {
    const uint32_t above = 255 - uint32_t(key.level[i]), below = uint32_t(key.level[i]);
    f.aboveKey[i] = above > 0 ? ((255u << 16) + above - 1) / above : 0;
    f.belowKey[i] = below > 0 ? ((255u << 16) + below - 1) / below : 0;
  }
  f.growRadius = std::abs(int32_t(m.grow));
  f.dilate = m.grow > 0;
  f.featherRadius = m.feather;
  const uint32_t boxWidth = 2 * uint32_t(m.feather) + 1;
  f.boxReciprocal = ((uint32_t(1) << 22) + boxWidth / 2) / boxWidth;
  return f;
}

}  // namespace vesperine
