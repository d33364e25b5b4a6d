// The settings the editors offer as presets, the first of them also as the state a newly added
// keyer starts in. The modules' own defaults stay the table's, so that a frei0r parameter
// string or an OpenFX project means what it meant.
#pragma once

#include <array>

#include "params/Controls.h"

namespace vesperine::params {

struct Preset {
  const char* name;
  ControlValues values;
};

// "Green screen", then "Blue screen".
const std::array<Preset, 2>& Presets();

}  // namespace vesperine::params
