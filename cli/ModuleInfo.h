// What a host learns of an effect module: its descriptor, its setup reply and its parameters.
#pragma once

#include <cstdio>

#include "cli/KeyerSession.h"

namespace vesperine::cli {

void PrintModuleInfo(const KeyerSession& session, std::FILE* out);

}  // namespace vesperine::cli
