// The pixel as the host lays it out. The pixel pipeline needs this record and no other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesperine {

// One pixel, bytes in memory order blue, green, red, alpha.
struct Pixel8 {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t alpha;
};
static_assert(sizeof(Pixel8) == 4);
static_assert(offsetof(Pixel8, blue) == 0 && offsetof(Pixel8, green) == 1);
static_assert(offsetof(Pixel8, red) == 2 && offsetof(Pixel8, alpha) == 3);

}  // namespace vesperine
