/*
 * Renders a whole frame in separate full-frame passes that hand their results on through the
 * output image and a byte mask. RenderFrameStaged sets the order: keying writes the image and, if
 * a later stage needs it, the mask; the shadow reads that mask, the matte view rewrites colours
 * from alpha, and smoothing changes image and mask together. Image rows are found by a stride in
 * bytes, while the mask is packed at exactly width entries a row.
 */
#include "tests/oracle/Oracle.h"

#include <algorithm>
#include <cstdlib>
#include <type_traits>
#include <vector>

namespace vesperine::oracle {
namespace {

// The stride counts bytes, so the row is found through a char pointer before x counts whole
// elements. Widening y first keeps the product out of 32-bit arithmetic on 64-bit targets.
template <class Element>
Element& PixelAt(Element* first, ptrdiff_t stride, int32_t x, int32_t y) {
  using Byte = std::conditional_t<std::is_const_v<Element>, const char, char>;
  return reinterpret_cast<Element*>(reinterpret_cast<Byte*>(first) + ptrdiff_t(y) * stride)[x];
}

template <class Byte>
Byte& EntryAt(Byte* mask, int32_t width, int32_t x, int32_t y) {
  return mask[ptrdiff_t(y) * width + x];
}

// The comparison is strict on halved values: at similarity 1, 200 and 201 match (both halve to
// 100), but 199 halves to 99 and fails.
bool ChannelNear(uint8_t channel, uint8_t key, int16_t similarity) {
  return std::abs((channel >> 1) - (key >> 1)) < similarity;
}

// Alpha takes no part in the match. Zero needs its own branch because no difference is less than
// 0.
bool Matches(const Pixel8& p, KeyColor keyColor, int16_t similarity) {
  if (similarity == 0)
    return p.red == KeyRed(keyColor) && p.green == KeyGreen(keyColor) &&
           p.blue == KeyBlue(keyColor);
  return ChannelNear(p.red, KeyRed(keyColor), similarity) &&
         ChannelNear(p.green, KeyGreen(keyColor), similarity) &&
         ChannelNear(p.blue, KeyBlue(keyColor), similarity);
}

// Each byte halved, the remainder dropped.
uint8_t Half(uint8_t byte) { return uint8_t(byte >> 1); }

// The smoothed value of one byte from the same byte of the five pixels.
uint8_t SmoothedByte(uint8_t up, uint8_t down, uint8_t left, uint8_t right, uint8_t middle) {
  // Halving before each addition keeps every sum within 254, so the narrowing casts lose nothing.
  // The middle weighs about a half and each neighbour an eighth, but the dropped remainders count:
  // up 100, down 50, left 20, right 10 and middle 80 give 37 and 7, then 22 + 40 = 62. A flat area
  // of 255 becomes 254.
  const int vertical = Half(uint8_t(Half(up) + Half(down)));
  const int horizontal = Half(uint8_t(Half(left) + Half(right)));
  return uint8_t(Half(uint8_t(vertical + horizontal)) + Half(middle));
}

Pixel8 SmoothedPixel(const Pixel8& up, const Pixel8& down, const Pixel8& left,
                     const Pixel8& right, const Pixel8& middle) {
  return {SmoothedByte(up.blue, down.blue, left.blue, right.blue, middle.blue),
          SmoothedByte(up.green, down.green, left.green, right.green, middle.green),
          SmoothedByte(up.red, down.red, left.red, right.red, middle.red),
          SmoothedByte(up.alpha, down.alpha, left.alpha, right.alpha, middle.alpha)};
}

}  // namespace

void KeyPixels(const Pixel8* input, Pixel8* output, ptrdiff_t inputStride,
               ptrdiff_t outputStride, int32_t width, int32_t height, KeyColor keyColor,
               int16_t similarity) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const Pixel8& in = PixelAt(input, inputStride, x, y);
      Pixel8& out = PixelAt(output, outputStride, x, y);
      out = in;
      // The pixel is already copied, so only alpha changes and the key colour stays beneath it for
      // later stages to average.
      if (Matches(in, keyColor, similarity)) out.alpha = 0;
    }
}

void KeyPixelsWithMask(const Pixel8* input, Pixel8* output, ptrdiff_t inputStride,
                       ptrdiff_t outputStride, int32_t width, int32_t height, KeyColor keyColor,
                       int16_t similarity, uint8_t* mask) {
  KeyPixels(input, output, inputStride, outputStride, width, height, keyColor, similarity);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      EntryAt(mask, width, x, y) =
          Matches(PixelAt(input, inputStride, x, y), keyColor, similarity) ? kMaskKeyed
                                                                           : kMaskKept;
}

void CastDropShadow(Pixel8* image, ptrdiff_t stride, int32_t width, int32_t height,
                    const uint8_t* mask, int32_t offset) {
  // The bounds keep the target inside the frame: with width 10 and offset 4, x stops at 5 and the
  // last target is column 9.
  for (int32_t y = 0; y + offset < height; ++y)
    for (int32_t x = 0; x + offset < width; ++x) {
      const int32_t targetX = x + offset, targetY = y + offset;
      // The mask isn't updated here, so a shadow pixel casts no shadow of its own and still counts
      // as keyed when smoothing adds up its neighbourhood.
      if (EntryAt(mask, width, x, y) != 0 && EntryAt(mask, width, targetX, targetY) == 0)
        PixelAt(image, stride, targetX, targetY) = kShadowPixel;
    }
}

void ShowMaskOnly(Pixel8* image, ptrdiff_t stride, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      Pixel8& p = PixelAt(image, stride, x, y);
      p.blue = p.green = p.red = p.alpha;
    }
}

void SmoothEdges(Pixel8* image, ptrdiff_t stride, int32_t width, int32_t height, uint8_t* mask) {
  // Besides having nothing to do, an empty frame would give std::clamp an upper bound below its
  // lower one, which is undefined.
  if (width <= 0 || height <= 0) return;
  // Every neighbour is read as it was before the pass, and a neighbour beyond the frame's edge
  // is the nearest pixel of the frame.
  std::vector<Pixel8> pixels;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) pixels.push_back(PixelAt(image, stride, x, y));
  // Sums must come from this copy, since marks written during the pass would otherwise raise the
  // sums of pixels visited later and spread the smoothing across the frame.
  const std::vector<uint8_t> entries(mask, mask + ptrdiff_t(width) * height);
  auto pixel = [&](int32_t x, int32_t y) {
    return pixels[size_t(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)];
  };
  auto entry = [&](int32_t x, int32_t y) {
    return unsigned(entries[size_t(std::clamp(y, 0, height - 1)) * width +
                            std::clamp(x, 0, width - 1)]);
  };
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const unsigned sum =
          entry(x, y - 1) + entry(x, y + 1) + entry(x - 1, y) + entry(x + 1, y) + entry(x, y);
      // A sum of 0 means the whole plus is keyed, and a sum at the limit or above counts as kept
      // interior; both leave pixel and mask entry untouched.
      if (sum == 0 || sum >= kSmoothSumLimit) continue;
      PixelAt(image, stride, x, y) = SmoothedPixel(pixel(x, y - 1), pixel(x, y + 1),
                                                   pixel(x - 1, y), pixel(x + 1, y), pixel(x, y));
      EntryAt(mask, width, x, y) = kMaskKept;
    }
}

void RenormalizeMask(uint8_t* mask, int32_t width, int32_t height, uint8_t value) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t& e = EntryAt(mask, width, x, y);
      // Each entry is compared before it is overwritten, so value may itself be either mark;
      // passing kMaskKeyed swaps the two.
      e = e == value ? kMaskKept : kMaskKeyed;
    }
}

void RenderFrameStaged(const FrameImages& f, const RenderSettings& s) {
  if (f.width <= 0 || f.height <= 0) return;
  const int32_t passes = SmoothingPassesToRun(s);
  // Only the shadow and the smoothing read the mask, so without them none is allocated; the matte
  // view needs just the alpha.
  if (!s.dropShadow && passes == 0) {
    KeyPixels(f.input, f.output, f.inputStride, f.outputStride, f.width, f.height, s.keyColor,
              s.similarity);
    if (s.maskOnly) ShowMaskOnly(f.output, f.outputStride, f.width, f.height);
    return;
  }
  std::vector<uint8_t> mask(size_t(f.width) * size_t(f.height));
  KeyPixelsWithMask(f.input, f.output, f.inputStride, f.outputStride, f.width, f.height,
                    s.keyColor, s.similarity, mask.data());
  if (s.dropShadow)
    CastDropShadow(f.output, f.outputStride, f.width, f.height, mask.data(), ShadowOffsetToCast(s));
  // The matte view follows the shadow, so shadow pixels show their own alpha, and precedes the
  // smoothing, which then averages grey values.
  if (s.maskOnly) ShowMaskOnly(f.output, f.outputStride, f.width, f.height);
  for (int32_t pass = 0; pass < passes; ++pass) {
    // The mask a pass leaves (31 at kept and smoothed pixels) is what the next pass widens.
    if (pass > 0) RenormalizeMask(mask.data(), f.width, f.height, kMaskKept);
    SmoothEdges(f.output, f.outputStride, f.width, f.height, mask.data());
  }
}

}  // namespace vesperine::oracle
