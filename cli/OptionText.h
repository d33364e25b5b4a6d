// The text of the command's own option values.
#pragma once

#include <cstdint>
#include <string>

namespace vesperine::cli {

// "RRGGBB" or "#RRGGBB" as 0xRRGGBB.
bool ParseHexColor(const std::string& text, uint32_t* rgb);

// "X,Y" with both coordinates whole numbers from 0 to INT32_MAX.
bool ParsePick(const std::string& text, int32_t* x, int32_t* y);

}  // namespace vesperine::cli
