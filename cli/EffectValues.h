// The effect's five parameter values, as the command hands them to the module, read back as
// the table of controls takes them: so that a render through the render library sees what
// the effect would have seen.
#pragma once

#include "devhost/DevHost.h"
#include "render/RenderFrame.h"

namespace vesperine::cli {

// The settings the effect renders these values with, and the matte settings beside them, for
// the command's BGRA frames.
RenderSettings SettingsOfEffectValues(const devhost::ParamSet& values, const MatteSettings& matte);

}  // namespace vesperine::cli
