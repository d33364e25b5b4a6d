// The arithmetic of one smoothed pixel, shared by the reference and the vector variants, which
// leave it the pixels at a row's end.
//
// Internal linkage throughout: this header is compiled once per instruction set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/Pixel8.h"
#include "render/PixelStages.h"

namespace vesperine {
namespace {

inline uint32_t HalveBytes(uint32_t word) { return (word >> 1) & 0x7F7F7F7Fu; }

// Every addend byte is at most 127, so the 32-bit sums never carry from one byte into the next.
inline uint32_t SmoothedWord(uint32_t up, uint32_t down, uint32_t left, uint32_t right,
                             uint32_t middle) {
  const uint32_t vertical = HalveBytes(HalveBytes(down) + HalveBytes(up));
  const uint32_t horizontal = HalveBytes(HalveBytes(right) + HalveBytes(left));
  return HalveBytes(vertical + horizontal) + HalveBytes(middle);
}

inline uint32_t LoadWord(const Pixel8* p) {
  uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Smooths pixels [from, to) of the row one at a time.
inline void SmoothPixels(const SmoothingRow& r, int32_t from, int32_t to) {
  for (int32_t x = from; x < to; ++x) {
    const unsigned sum =
        unsigned(r.maskUp[x]) + r.maskDown[x] + r.maskRow[x + 1] + r.maskRow[x - 1] + r.maskRow[x];
    if (sum == 0 || sum >= kSmoothSumLimit) continue;
    r.maskOut[x] = kMaskKept;
    const uint32_t word = SmoothedWord(LoadWord(&r.up[x]), LoadWord(&r.down[x]),
                                       LoadWord(&r.row[x - 1]), LoadWord(&r.row[x + 1]),
                                       LoadWord(&r.row[x]));
    std::memcpy(&r.imageOut[x], &word, sizeof word);
  }
}

}  // namespace
}  // namespace vesperine
