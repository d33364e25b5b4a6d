#include <cstdlib>
#include <cstring>

#include "render/ImageRows.h"
#include "render/PixelStages.h"
#include "render/SmoothingPass.h"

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

// mask may be null: then only the output is written.
void KeyFrame(const Pixel8* input, Pixel8* output, ptrdiff_t inputStride, ptrdiff_t outputStride,
              int32_t width, int32_t height, KeyColor keyColor, int16_t similarity,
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

}  // namespace

void KeyPixels(const Pixel8* input, Pixel8* output, ptrdiff_t inputStride,
               ptrdiff_t outputStride, int32_t width, int32_t height, KeyColor keyColor,
               int16_t similarity) {
  KeyFrame(input, output, inputStride, outputStride, width, height, keyColor, similarity,
           nullptr);
}

void KeyPixelsWithMask(const Pixel8* input, Pixel8* output, ptrdiff_t inputStride,
                       ptrdiff_t outputStride, int32_t width, int32_t height, KeyColor keyColor,
                       int16_t similarity, uint8_t* mask) {
  KeyFrame(input, output, inputStride, outputStride, width, height, keyColor, similarity, mask);
}

void CastDropShadow(Pixel8* image, ptrdiff_t stride, int32_t width, int32_t height,
                    const uint8_t* mask) {
  for (int32_t y = height - 1 - kShadowOffset; y >= 0; --y)
    ShadowRow(RowAt(image, stride, y + kShadowOffset), MaskRowAt(mask, width, y),
              MaskRowAt(mask, width, y + kShadowOffset), width);
}

void ShadowRow(Pixel8* row, const uint8_t* sourceMask, const uint8_t* targetMask,
               int32_t width) {
  for (int32_t x = kShadowOffset; x < width; ++x)
    if (sourceMask[x - kShadowOffset] != 0 && targetMask[x] == 0) row[x] = kShadowPixel;
}

void ShowMaskOnly(Pixel8* image, ptrdiff_t stride, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    Pixel8* row = RowAt(image, stride, y);
    for (int32_t x = 0; x < width; ++x) row[x].blue = row[x].green = row[x].red = row[x].alpha;
  }
}

void SmoothEdges(Pixel8* image, ptrdiff_t stride, int32_t width, int32_t height, uint8_t* mask) {
  SmoothingPassWith(image, stride, width, height, mask, SmoothRow);
}

void SmoothRow(const SmoothingRow& row) { SmoothPixels(row, 0, row.width); }

void RenormalizeMask(uint8_t* mask, int32_t width, int32_t height, uint8_t value) {
  if (width <= 0 || height <= 0) return;
  const ptrdiff_t count = ptrdiff_t(width) * height;
  for (ptrdiff_t i = 0; i < count; ++i) mask[i] = mask[i] == value ? kMaskKept : kMaskKeyed;
}

void KeyRow(const Pixel8* input, Pixel8* output, int32_t width, KeyColor keyColor,
            int16_t similarity, uint8_t* mask, const Pixel8*, bool) {
  KeyFrame(input, output, 0, 0, width, 1, keyColor, similarity, mask);
}

void CopyRow(const Pixel8* from, Pixel8* to, int32_t width, bool) {
  std::memcpy(to, from, size_t(width) * sizeof(Pixel8));
}

void EndStreaming() {}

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
      reference::KeyRow,
      reference::ShadowRow,
      reference::SmoothRow,
      reference::CopyRow,
      reference::EndStreaming,
  };
  return stages;
}

}  // namespace vesperine
