#include <cstdlib>
#include <cstring>

#include "render/ImageRows.h"
#include "render/PixelStages.h"
#include "render/ScratchMemory.h"

namespace vesperine {
namespace reference {
namespace {

struct KeyMatcher {
  uint8_t red, green, blue;
  int16_t similarity;

  KeyMatcher(uint32_t keyColor, int16_t similarity)
      : red(uint8_t(keyColor)), green(uint8_t(keyColor >> 8)), blue(uint8_t(keyColor >> 16)),
        similarity(similarity) {}

  // Compares the halves of the channel and the key: similarity 1 accepts the key's own value
  // and its neighbour that differs only in the lowest bit.
  bool Near(uint8_t channel, uint8_t key) const {
    const int16_t difference = int16_t((channel >> 1) - (key >> 1));
    return std::abs(difference) < similarity;
  }

  bool Matches(const Pixel8& p) const {
    if (similarity == 0) return p.red == red && p.green == green && p.blue == blue;
    return Near(p.red, red) && Near(p.green, green) && Near(p.blue, blue);
  }
};

// mask may be null: then only the output is written.
void KeyFrame(const Pixel8* input, Pixel8* output, ptrdiff_t inputStride, ptrdiff_t outputStride,
              int32_t width, int32_t height, uint32_t keyColor, int16_t similarity,
              uint8_t* mask) {
  const KeyMatcher matcher(keyColor, similarity);
  for (int32_t y = 0; y < height; ++y) {
    const Pixel8* in = RowAt(input, inputStride, y);
    Pixel8* out = RowAt(output, outputStride, y);
    for (int32_t x = 0; x < width; ++x) {
      const bool keyed = matcher.Matches(in[x]);
      out[x] = in[x];
      if (keyed) out[x].alpha = 0;
      if (mask != nullptr) MaskRowAt(mask, width, y)[x] = keyed ? kMaskKeyed : kMaskKept;
    }
  }
}

uint32_t HalveBytes(uint32_t word) { return (word >> 1) & 0x7F7F7F7Fu; }

// Every addend byte is at most 127, so the 32-bit sums never carry from one byte into the next.
uint32_t SmoothedWord(uint32_t up, uint32_t down, uint32_t left, uint32_t right,
                      uint32_t middle) {
  const uint32_t vertical = HalveBytes(HalveBytes(down) + HalveBytes(up));
  const uint32_t horizontal = HalveBytes(HalveBytes(right) + HalveBytes(left));
  return HalveBytes(vertical + horizontal) + HalveBytes(middle);
}

uint32_t LoadWord(const Pixel8& p) {
  uint32_t word;
  std::memcpy(&word, &p, sizeof word);
  return word;
}

// Three row copies with one pad element on each side, so that the previous, current and next
// rows are read as they were before the pass while the pass writes the caller's buffers.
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
  // The neighbours beyond the row's ends are its end elements.
  void PadCurrent() const {
    current()[-1] = current()[0];
    current()[width_] = current()[width_ - 1];
  }
  // The current row becomes the previous, the next the current; the old previous slot is
  // returned for the row after next, or, at the last row, the current slot serves as its own
  // row below.
  void MoveDown(bool lastRowNext) {
    Element* oldPrevious = slots_[0];
    slots_[0] = slots_[1];
    slots_[1] = slots_[2];
    slots_[2] = lastRowNext ? slots_[1] : oldPrevious;
  }

 private:
  int32_t width_;
  Element* slots_[3];
};

}  // namespace

void KeyPixels(const Pixel8* input, Pixel8* output, ptrdiff_t inputStride,
               ptrdiff_t outputStride, int32_t width, int32_t height, uint32_t keyColor,
               int16_t similarity) {
  KeyFrame(input, output, inputStride, outputStride, width, height, keyColor, similarity,
           nullptr);
}

void KeyPixelsWithMask(const Pixel8* input, Pixel8* output, ptrdiff_t inputStride,
                       ptrdiff_t outputStride, int32_t width, int32_t height, uint32_t keyColor,
                       int16_t similarity, uint8_t* mask) {
  KeyFrame(input, output, inputStride, outputStride, width, height, keyColor, similarity, mask);
}

void CastDropShadow(Pixel8* image, ptrdiff_t stride, int32_t width, int32_t height,
                    const uint8_t* mask) {
  for (int32_t y = height - 1 - kShadowOffset; y >= 0; --y) {
    const uint8_t* sourceRow = MaskRowAt(mask, width, y);
    const uint8_t* targetRow = MaskRowAt(mask, width, y + kShadowOffset);
    Pixel8* target = RowAt(image, stride, y + kShadowOffset);
    for (int32_t x = 0; x + kShadowOffset < width; ++x) {
      if (sourceRow[x] != 0 && targetRow[x + kShadowOffset] == 0)
        target[x + kShadowOffset] = kShadowPixel;
    }
  }
}

void ShowMaskOnly(Pixel8* image, int32_t width, int32_t height, ptrdiff_t stride) {
  for (int32_t y = 0; y < height; ++y) {
    Pixel8* row = RowAt(image, stride, y);
    for (int32_t x = 0; x < width; ++x) row[x].blue = row[x].green = row[x].red = row[x].alpha;
  }
}

void SmoothEdges(Pixel8* image, ptrdiff_t stride, int32_t width, int32_t height, uint8_t* mask) {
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
      const uint8_t* up = masks.previous();
      const uint8_t* row = masks.current();
      const uint8_t* down = masks.next();
      uint8_t* maskOut = MaskRowAt(mask, width, y);
      Pixel8* imageOut = RowAt(image, stride, y);
      for (int32_t x = 0; x < width; ++x) {
        const unsigned sum = unsigned(up[x]) + down[x] + row[x + 1] + row[x - 1] + row[x];
        if (sum == 0 || sum >= kSmoothSumLimit) continue;
        maskOut[x] = kMaskKept;
        const uint32_t word = SmoothedWord(
            LoadWord(pixels.previous()[x]), LoadWord(pixels.next()[x]),
            LoadWord(pixels.current()[x - 1]), LoadWord(pixels.current()[x + 1]),
            LoadWord(pixels.current()[x]));
        std::memcpy(&imageOut[x], &word, sizeof word);
      }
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

void RenormalizeMask(uint8_t* mask, int32_t width, int32_t height, uint8_t value) {
  if (width <= 0 || height <= 0) return;
  const ptrdiff_t count = ptrdiff_t(width) * height;
  for (ptrdiff_t i = 0; i < count; ++i) mask[i] = mask[i] == value ? kMaskKept : kMaskKeyed;
}

}  // namespace reference

const PixelStages& ReferenceStages() {
  static const PixelStages stages = {
      "reference",
      reference::KeyPixels,
      reference::KeyPixelsWithMask,
      reference::CastDropShadow,
      reference::ShowMaskOnly,
      reference::SmoothEdges,
      reference::RenormalizeMask,
  };
  return stages;
}

}  // namespace vesperine
