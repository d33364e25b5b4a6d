// The render settings the render tests sweep, and how a failure names them.
#pragma once

#include <cstdio>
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
  char text[112];
  std::snprintf(text, sizeof text, "passes %d%s%s offset %d similarity %d", s.smoothingPasses,
                s.maskOnly ? " matte" : "", s.dropShadow ? " shadow" : "", s.shadowOffset,
                s.similarity);
  return text;
}

}  // namespace vesperine::testing
