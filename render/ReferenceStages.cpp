// The readable definition of each row kernel. The fast variants leave to it what does not fill
// one of their vectors.
#include <cstdlib>
#include <cstring>

#include "render/PixelStages.h"

namespace vesperine {
namespace reference {
namespace {

struct KeyMatcher {
  uint8_t red, green, blue;
  int16_t similarity;

  KeyMatcher(KeyColor keyColor, int16_t similarity)
      : red(KeyRed(keyColor)), green(KeyGreen(keyColor)), blue(KeyBlue(keyColor)),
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

uint32_t HalveBytes(uint32_t word) { return (word >> 1) & 0x7F7F7F7Fu; }

// Every addend byte is at most 127, so the 32-bit sums never carry from one byte into the next.
uint32_t SmoothedWord(uint32_t up, uint32_t down, uint32_t left, uint32_t right,
                      uint32_t middle) {
  const uint32_t vertical = HalveBytes(HalveBytes(down) + HalveBytes(up));
  const uint32_t horizontal = HalveBytes(HalveBytes(right) + HalveBytes(left));
  return HalveBytes(vertical + horizontal) + HalveBytes(middle);
}

}  // namespace

void KeyRow(const Pixel8* input, Pixel8* output, int32_t width, KeyColor keyColor,
            int16_t similarity, bool showMaskOnly, uint8_t* mask, const Pixel8*, bool) {
  const KeyMatcher matcher(keyColor, similarity);
  for (int32_t x = 0; x < width; ++x) {
    const bool keyed = matcher.Matches(input[x]);
    Pixel8 p = input[x];
    if (keyed) p.alpha = 0;
    if (showMaskOnly) p.blue = p.green = p.red = p.alpha;
    output[x] = p;
    if (mask != nullptr) mask[x] = keyed ? kMaskKeyed : kMaskKept;
  }
}

void ShadowRow(Pixel8* row, const uint8_t* sourceMask, const uint8_t* targetMask, int32_t width,
               int32_t offset, Pixel8 shadow) {
  for (int32_t x = offset; x < width; ++x)
    if (sourceMask[x - offset] != 0 && targetMask[x] == 0) row[x] = shadow;
}

void SmoothRow(const SmoothingRow& r) {
  for (int32_t x = 0; x < r.width; ++x) {
    const unsigned sum =
        unsigned(r.maskUp[x]) + r.maskDown[x] + r.maskRow[x + 1] + r.maskRow[x - 1] + r.maskRow[x];
    const bool smoothed = sum != 0 && sum < kSmoothSumLimit;
    if (r.maskOut != nullptr) r.maskOut[x] = smoothed ? kMaskKept : r.maskRow[x];
    if (!smoothed) {
      r.imageOut[x] = r.row[x];
      continue;
    }
    const uint32_t word = SmoothedWord(PixelWord(r.up[x]), PixelWord(r.down[x]),
                                       PixelWord(r.row[x - 1]), PixelWord(r.row[x + 1]),
                                       PixelWord(r.row[x]));
    std::memcpy(&r.imageOut[x], &word, sizeof word);
  }
}

void CopyRow(const Pixel8* from, Pixel8* to, int32_t width, bool) {
  std::memcpy(to, from, size_t(width) * sizeof(Pixel8));
}

}  // namespace reference
}  // namespace vesperine
