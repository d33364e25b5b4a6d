// The matte controls as the command takes them: one option for each, named, ranged and
// explained by the table of controls. The effect module has only its five parameters, so a
// key that sets any of them renders through the render library itself (see FrameRenderer).
#pragma once

#include <optional>
#include <string>

#include "params/Controls.h"
#include "render/RenderFrame.h"

namespace CLI {
class App;
}

namespace vesperine::cli {

// What was typed for each matte control; empty where the option was not given.
struct MatteOptions {
  std::string typed[params::kControlCount];
};

// Adds --mode, --balance, --clip-black, --clip-white, --softness, --spill, --grow, --feather,
// --mix-strength and --local-screen to `command`.
void AddMatteOptions(CLI::App* command, MatteOptions& options);

// The values a key starts from: the effect's defaults when a colour is named; when none is,
// the editors' starting state, the preset Green screen, against the colour --pick auto takes.
const params::ControlValues& StartingValues(bool colourNamed);

// What the starting state of a key that names no colour sets, as options: "--mode screen
// --clip-black 10 ...".
std::string StartingSettingsText();

// The Smoothing choice of the starting state of a key that names no colour, as --smoothing
// takes it.
std::string StartingSmoothing();

// The matte settings the options ask for, the others as `start` has them; nullopt when that
// leaves every matte control at its default. False, with one line naming the option and its
// range, for a value that is out of range or not a whole number (or, for --mode, not a mode's
// word).
bool ResolveMatteOptions(const MatteOptions& options, const params::ControlValues& start,
                         std::optional<MatteSettings>* matte, std::string* error);

// The range an option takes, as --help and the errors say it: "a whole number from 0 to 100"
// or "match or screen".
std::string OptionRange(params::ControlIndex index);

// The help text of an option: its label, what it does, its range and its default.
std::string OptionHelp(params::ControlIndex index);

}  // namespace vesperine::cli
