// The render settings the render tests sweep, and how a failure names them.
#pragma once

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "render/RenderFrame.h"

namespace vesperine::testing {

// Every combination of the smoothing pass counts from `fewestPasses` to `mostPasses` (by
// default with counts beyond the three choices, which every render clamps), the matte view and
// the shadow, keying `key`.
inline std::vector<RenderSettings> EverySetting(KeyColor key, int16_t similarity,
                                                int32_t fewestPasses = -1,
                                                int32_t mostPasses = 3) {
  std::vector<RenderSettings> all;
  for (int32_t passes = fewestPasses; passes <= mostPasses; ++passes)
    for (bool maskOnly : {false, true})
      for (bool dropShadow : {false, true})
        all.push_back({key, similarity, passes, maskOnly, dropShadow, {}});
  return all;
}

inline std::string Describe(const RenderSettings& s) {
  char text[240];
  const MatteSettings& m = s.matte;
  const int used = std::snprintf(text, sizeof text, "passes %d%s%s offset %d similarity %d",
                                 s.smoothingPasses, s.maskOnly ? " matte" : "",
                                 s.dropShadow ? " shadow" : "", s.shadowOffset, s.similarity);
  if (MatteControlsOn(m))
    std::snprintf(text + used, sizeof text - size_t(used),
                  " %s balance %d clips %d-%d softness %d spill %d grow %d feather %d mix %d local %d",
                  m.mode == KeyMode::kScreenDifference ? "screen" : "match", m.balance,
                  m.clipBlack, m.clipWhite, m.softness, m.spill, m.grow, m.feather,
                  m.mixStrength, m.localScreen);
  return text;
}

// Random matte controls, each on or off, over random shadow, matte view and smoothing: radii
// up to a few rows, and now and then the largest, so that bands both thinner and thicker than
// the stages' reach meet the frame's top and bottom and each other.
inline std::vector<RenderSettings> RandomMatteSettings(KeyColor key, uint32_t seed,
                                                       int32_t count) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> percent(0, 100), coin(0, 1), small(0, 4), passes(0, 2);
  std::uniform_int_distribution<int> similarity(0, 70);
  std::vector<RenderSettings> all;
  for (int32_t i = 0; i < count; ++i) {
    RenderSettings s{key, int16_t(similarity(rng)), passes(rng), coin(rng) == 1,
                     coin(rng) == 1, {}};
    MatteSettings& m = s.matte;
    m.mode = coin(rng) ? KeyMode::kScreenDifference : KeyMode::kColourMatch;
    m.balance = int16_t(percent(rng));
    m.clipBlack = int16_t(coin(rng) ? percent(rng) / 2 : 0);
    m.clipWhite = int16_t(coin(rng) ? 50 + percent(rng) / 2 : 100);
    m.softness = int16_t(coin(rng) ? percent(rng) : 0);
    m.spill = int16_t(coin(rng) ? percent(rng) : 0);
    m.grow = int16_t(coin(rng) ? small(rng) - 2 : 0);
    m.feather = int16_t(coin(rng) ? small(rng) : 0);
    if (i % 7 == 6) m.grow = int16_t(coin(rng) ? kMaxGrowRadius : -kMaxGrowRadius);
    if (i % 11 == 10) m.feather = int16_t(kMaxFeatherRadius);
    m.mixStrength = int16_t(coin(rng) ? 50 + percent(rng) / 2 : 100);
    // Local screen mostly a few pixels, now and then wider than the frames.
    m.localScreen = int16_t(coin(rng) ? (i % 5 == 4 ? kMaxLocalScreenRadius : small(rng) + 1) : 0);
    all.push_back(s);
  }
  return all;
}

}  // namespace vesperine::testing
