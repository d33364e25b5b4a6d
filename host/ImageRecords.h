// Pixel and image records as the host lays them out: 64-bit little-endian, 8-byte pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/Pixel8.h"

namespace vesperine {

// A colour as the colour parameter carries it: alpha, red, green, blue.
struct ColorValue {
  uint8_t alpha;
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};
static_assert(sizeof(ColorValue) == 4);
static_assert(offsetof(ColorValue, alpha) == 0 && offsetof(ColorValue, red) == 1);
static_assert(offsetof(ColorValue, green) == 2 && offsetof(ColorValue, blue) == 3);

// An image the host owns. Only the fields listed are the effect's business; the rest of the
// record is the host's.
struct ImageBuffer {
  uint8_t hostReserved0[0x18];
  Pixel8* pixels;     // first pixel of the first row
  int32_t rowStride;  // bytes from one row to the next; negative when rows go upward in memory
  int32_t width;      // pixels a row
  int32_t height;     // rows
  uint8_t hostReserved1[4];
};
static_assert(offsetof(ImageBuffer, pixels) == 0x18);
static_assert(offsetof(ImageBuffer, rowStride) == 0x20);
static_assert(offsetof(ImageBuffer, width) == 0x24);
static_assert(offsetof(ImageBuffer, height) == 0x28);
static_assert(sizeof(ImageBuffer) == 0x30);

}  // namespace vesperine
