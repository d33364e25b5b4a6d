// What else a module given to --plugin may be.
#pragma once

#include <string>

namespace vesperine::cli {

// Whether `path` is an existing frei0r module rather than an effect module: it lies in a frei0r-1
// folder, where frei0r hosts look for modules, or it exports frei0r's mandatory functions.
bool IsFrei0rModule(const std::string& path);

}  // namespace vesperine::cli
