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

// A whole number from 1 to `largest` in decimal digits alone, as VESPERINE_THREADS is written:
// no sign, space, base prefix or unit.
bool ParseCount(const std::string& text, uint64_t largest, uint64_t* count);

}  // namespace vesperine::cli
