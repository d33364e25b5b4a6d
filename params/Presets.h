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

// A starting state made of the five alone, for an editor that gives a saved project's missing
// controls their starting values (Kdenlive does): a project saved before the matte controls
// stores the five, so only they may start otherwise than the module's defaults. The preset's
// colour, keyed by Colour match with a Similarity that takes a screen's uneven light, and the
// preset's smoothing.
ControlValues StartOfTheFive(const Preset& preset);

}  // namespace vesperine::params
