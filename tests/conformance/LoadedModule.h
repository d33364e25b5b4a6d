// The effect module under test, loaded once per test program from beside the program, through
// the development host's discovery path (descriptor, entry-point name, lookup).
#pragma once

#include "devhost/EffectModule.h"

namespace vesperine::testing {

const devhost::EffectModule& LoadedModule();

}  // namespace vesperine::testing
