// The keyer on images of 8-bit, 16-bit and float samples, red, green, blue and alpha in that
// order. The key decides on 8-bit values; the output keeps each input sample at its own
// precision where the 8-bit render left that sample as it was, and takes the 8-bit result at
// the image's depth where the render changed it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/Pixel8.h"

namespace vesperine::ofx {

enum class SampleDepth : int32_t { kByte, kShort, kFloat };

constexpr size_t SampleBytes(SampleDepth depth) {
  return depth == SampleDepth::kByte ? 1 : depth == SampleDepth::kShort ? 2 : 4;
}
constexpr size_t PixelBytes(SampleDepth depth) { return 4 * SampleBytes(depth); }

// A sample's 8-bit value: 16-bit v as round(v x 255 / 65535), float v clamped to 0..1 (NaN
// as 0) as round(v x 255), as UnitToByte takes any value of that scale (a colour component).
uint8_t ShortToByte(uint16_t value);
uint8_t FloatToByte(float value);
uint8_t UnitToByte(double value);

// The 8-bit values of `count` pixels; a null row reads as transparent black. The four samples
// land in the Pixel8's four bytes in memory order, so red sits in the field named blue: the
// stages treat the three colours alike, and the key colour names them in this order.
void ReadPixels(const void* row, SampleDepth depth, int32_t count, Pixel8* pixels);

// How WritePixels stores 16-bit and float rows: through the caches, or past them where the
// processor has such stores, for an output far larger than the caches, which the processor then
// need not read before writing it. The pixels are the same.
enum class OutputStores { kCached, kStreamed };

// Writes `count` output pixels from the 8-bit render's input and output, where the input is
// what ReadPixels made of sourceRow. A sample the render left as it was is the source's own
// (zero where the source row is null); a changed sample is the render's value at the output's
// depth.
void WritePixels(const void* sourceRow, const Pixel8* keyedInput, const Pixel8* keyedOutput,
                 SampleDepth depth, int32_t count, void* outputRow,
                 OutputStores stores = OutputStores::kCached);

}  // namespace vesperine::ofx
