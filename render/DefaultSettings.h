// The effect's declared defaults as the pipeline takes them, for the host adapters that
// declare parameters of their own: key colour white, Similarity 0, Smoothing None, Mask Only
// and Drop Shadow off, and the matte controls at theirs.
#pragma once

#include "render/RenderFrame.h"

namespace vesperine {

constexpr RenderSettings kDefaultSettings = {MakeKeyColor(255, 255, 255), 0, 0, false, false, {}};

}  // namespace vesperine
