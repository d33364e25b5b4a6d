// The text of the command's own option values.
#pragma once

#include <cstdint>
#include <string>

#include "render/PixelStages.h"

namespace vesperine::cli {

// "RRGGBB" or "#RRGGBB", red first as people write colours.
bool ParseHexColor(const std::string& text, KeyColor* key);

// "X,Y" with both coordinates whole numbers from 0 to INT32_MAX.
bool ParsePick(const std::string& text, int32_t* x, int32_t* y);

}  // namespace vesperine::cli
