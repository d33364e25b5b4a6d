#include <cstdlib>
#include <cstring>

#include "render/PixelStages.h"
#include "render/SmoothedPixels.h"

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

}  // namespace

void KeyRow(const Pixel8* input, Pixel8* output, int32_t width, KeyColor keyColor,
            int16_t similarity, uint8_t* mask, const Pixel8*, bool) {
  const KeyMatcher matcher(keyColor, similarity);
  for (int32_t x = 0; x < width; ++x) {
    const bool keyed = matcher.Matches(input[x]);
    output[x] = input[x];
    if (keyed) output[x].alpha = 0;
    if (mask != nullptr) mask[x] = keyed ? kMaskKeyed : kMaskKept;
  }
}

void ShadowRow(Pixel8* row, const uint8_t* sourceMask, const uint8_t* targetMask,
               int32_t width) {
  for (int32_t x = kShadowOffset; x < width; ++x)
    if (sourceMask[x - kShadowOffset] != 0 && targetMask[x] == 0) row[x] = kShadowPixel;
}

void ShowMaskOnlyRow(Pixel8* row, int32_t width) {
  for (int32_t x = 0; x < width; ++x) row[x].blue = row[x].green = row[x].red = row[x].alpha;
}

void SmoothRow(const SmoothingRow& row) { SmoothPixels(row, 0, row.width); }

void RenormalizeMaskRow(uint8_t* mask, int32_t width, uint8_t value) {
  for (int32_t x = 0; x < width; ++x) mask[x] = mask[x] == value ? kMaskKept : kMaskKeyed;
}

void CopyRow(const Pixel8* from, Pixel8* to, int32_t width, bool) {
  std::memcpy(to, from, size_t(width) * sizeof(Pixel8));
}

void EndStreaming() {}

}  // namespace reference

const PixelStages& ReferenceStages() {
  static const PixelStages stages = {
      "reference",
      reference::KeyRow,
      reference::ShadowRow,
      reference::ShowMaskOnlyRow,
      reference::SmoothRow,
      reference::RenormalizeMaskRow,
      reference::CopyRow,
      reference::EndStreaming,
  };
  return stages;
}

}  // namespace vesperine
