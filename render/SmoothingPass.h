// The frame of one smoothing pass, shared by the reference and the vector variants: the row
// rings that keep the rows above, at and below the current one as they were before the pass,
// and the arithmetic of one smoothed pixel. A variant supplies only how a row is smoothed.
//
// Internal linkage throughout: this header is compiled once per instruction set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/Pixel8.h"
#include "render/ImageRows.h"
#include "render/PixelStages.h"
#include "render/ScratchMemory.h"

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

// Three row copies with one pad element on each side.
template <class Element>
class RowRing {
 public:
  RowRing(Element* storage, int32_t width) : width_(width) {
    for (int i = 0; i < 3; ++i) slots_[i] = storage + ptrdiff_t(i) * (ptrdiff_t(width) + 2) + 1;
  }
  static size_t Bytes(int32_t width) { return 3 * (size_t(width) + 2) * sizeof(Element); }

  Element* previous() const { return slots_[0]; }
  Element* current() const { return slots_[1]; }
  Element* next() const { return slots_[2]; }

  void Load(Element* slot, const Element* row) const {
    std::memcpy(slot, row, size_t(width_) * sizeof(Element));
  }
  void PadCurrent() const { PadRowEnds(current(), width_); }
  // The current row becomes the previous, the next the current; the old previous slot is
  // reused for the row after next, or, at the last row, the current slot serves as its own
  // row below.
  void MoveDown(bool nextIsLast) {
    Element* oldPrevious = slots_[0];
    slots_[0] = slots_[1];
    slots_[1] = slots_[2];
    slots_[2] = nextIsLast ? slots_[1] : oldPrevious;
  }

 private:
  int32_t width_;
  Element* slots_[3];
};

// One pass over the frame, top to bottom; smoothRow(const SmoothingRow&) smooths each row.
// Every row is copied into its ring before any of it is written, so the pass reads only values
// from before the pass. Changes nothing when the rings cannot be allocated.
template <class RowSmoother>
void SmoothingPassWith(Pixel8* image, ptrdiff_t stride, int32_t width, int32_t height,
                       uint8_t* mask, RowSmoother smoothRow) {
  if (width <= 0 || height <= 0) return;
  void* maskStorage = AllocateScratch(RowRing<uint8_t>::Bytes(width));
  void* pixelStorage = AllocateScratch(RowRing<Pixel8>::Bytes(width));
  if (maskStorage != nullptr && pixelStorage != nullptr) {
    RowRing<uint8_t> masks(static_cast<uint8_t*>(maskStorage), width);
    RowRing<Pixel8> pixels(static_cast<Pixel8*>(pixelStorage), width);
    const int32_t secondRow = height > 1 ? 1 : 0;
    masks.Load(masks.previous(), MaskRowAt(mask, width, 0));
    masks.Load(masks.current(), MaskRowAt(mask, width, 0));
    masks.Load(masks.next(), MaskRowAt(mask, width, secondRow));
    pixels.Load(pixels.previous(), RowAt(image, stride, 0));
    pixels.Load(pixels.current(), RowAt(image, stride, 0));
    pixels.Load(pixels.next(), RowAt(image, stride, secondRow));

    for (int32_t y = 0; y < height; ++y) {
      masks.PadCurrent();
      pixels.PadCurrent();
      smoothRow(SmoothingRow{masks.previous(), masks.current(), masks.next(), pixels.previous(),
                             pixels.current(), pixels.next(), MaskRowAt(mask, width, y),
                             RowAt(image, stride, y), width});
      const bool nextIsLast = y + 2 >= height;
      masks.MoveDown(nextIsLast);
      pixels.MoveDown(nextIsLast);
      if (!nextIsLast) {
        pixels.Load(pixels.next(), RowAt(image, stride, y + 2));
        masks.Load(masks.next(), MaskRowAt(mask, width, y + 2));
      }
    }
  }
  ReleaseScratch(pixelStorage);
  ReleaseScratch(maskStorage);
}

}  // namespace
}  // namespace vesperine
