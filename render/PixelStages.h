// The pixel stages of the keying pipeline. Each takes explicit pointers, signed byte strides
// and sizes, trusts its arguments, reports nothing and never calls the host.
//
// Images are rows of Pixel8; row y starts y * stride bytes after the first pixel. Masks are
// `width` bytes a row with no gap: the keyer writes 31 for a kept pixel and 0 for a keyed one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/Pixel8.h"

namespace vesperine {

// The key colour as every stage takes it: red in bits 0-7, green in 8-15, blue in 16-23.
using KeyColor = uint32_t;

constexpr KeyColor MakeKeyColor(uint8_t red, uint8_t green, uint8_t blue) {
  return KeyColor(red) | KeyColor(green) << 8 | KeyColor(blue) << 16;
}
constexpr uint8_t KeyRed(KeyColor key) { return uint8_t(key); }
constexpr uint8_t KeyGreen(KeyColor key) { return uint8_t(key >> 8); }
constexpr uint8_t KeyBlue(KeyColor key) { return uint8_t(key >> 16); }

// Mask entry of a kept pixel, and of a pixel a smoothing pass softened.
constexpr uint8_t kMaskKept = 31;
constexpr uint8_t kMaskKeyed = 0;

// Shadow offset and colour.
constexpr int32_t kShadowOffset = 4;
constexpr Pixel8 kShadowPixel = {0, 0, 0, 128};

// A pixel is smoothed when its plus-shaped mask sum lies in 1..kSmoothSumLimit-1.
constexpr unsigned kSmoothSumLimit = 128;

using KeyPixelsFn = void (*)(const Pixel8* input, Pixel8* output, ptrdiff_t inputStride,
                             ptrdiff_t outputStride, int32_t width, int32_t height,
                             KeyColor keyColor, int16_t similarity);
using KeyPixelsWithMaskFn = void (*)(const Pixel8* input, Pixel8* output, ptrdiff_t inputStride,
                                     ptrdiff_t outputStride, int32_t width, int32_t height,
                                     KeyColor keyColor, int16_t similarity, uint8_t* mask);
using CastDropShadowFn = void (*)(Pixel8* image, ptrdiff_t stride, int32_t width,
                                  int32_t height, const uint8_t* mask);
using ShowMaskOnlyFn = void (*)(Pixel8* image, ptrdiff_t stride, int32_t width, int32_t height);
using SmoothEdgesFn = void (*)(Pixel8* image, ptrdiff_t stride, int32_t width, int32_t height,
                               uint8_t* mask);
using RenormalizeMaskFn = void (*)(uint8_t* mask, int32_t width, int32_t height,
                                   uint8_t value);

// Frames whose output is larger than this are written past the caches: they would not stay
// there anyway, and streaming spares the processor reading each output line before writing it.
constexpr size_t kStreamingBytes = size_t(16) << 20;

inline bool OutputStreams(int32_t width, int32_t height) {
  return size_t(width) * size_t(height) * sizeof(Pixel8) > kStreamingBytes;
}

// The copies one row is smoothed from, and where its results go. row[-1] and row[width] (in
// both the mask and the pixels) repeat the row's end entries. maskOut and imageOut must already
// hold maskRow's and row's values: a smoothed pixel's results replace them, and a kernel may
// rewrite the entries it does not smooth with those same values. No output may overlap the
// copies.
struct SmoothingRow {
  const uint8_t* maskUp;
  const uint8_t* maskRow;
  const uint8_t* maskDown;
  const Pixel8* up;
  const Pixel8* row;
  const Pixel8* down;
  uint8_t* maskOut;
  Pixel8* imageOut;
  int32_t width;
};

// Row kernels of the render that passes over the frame once. Each does for one row what its
// stage does for a frame; `streaming` writes the output past the caches (then EndStreamingFn
// must run before the frame is handed back). A null mask is not written.
//
// The keyer fetches the row `ahead` (the next input row, or null) into the caches as it goes,
// so that memory keeps delivering while the later stages work on rows already fetched.
using KeyRowFn = void (*)(const Pixel8* input, Pixel8* output, int32_t width, KeyColor keyColor,
                          int16_t similarity, uint8_t* mask, const Pixel8* ahead,
                          bool streaming);
// Casts onto `row` the shadow of the mask row kShadowOffset rows up; targetMask is the row's
// own mask.
using ShadowRowFn = void (*)(Pixel8* row, const uint8_t* sourceMask, const uint8_t* targetMask,
                             int32_t width);
using SmoothRowFn = void (*)(const SmoothingRow& row);
using CopyRowFn = void (*)(const Pixel8* from, Pixel8* to, int32_t width, bool streaming);
using EndStreamingFn = void (*)();

// One implementation of every stage.
struct PixelStages {
  const char* name;
  KeyPixelsFn keyPixels;
  KeyPixelsWithMaskFn keyPixelsWithMask;
  CastDropShadowFn castDropShadow;
  ShowMaskOnlyFn showMaskOnly;
  SmoothEdgesFn smoothEdges;
  RenormalizeMaskFn renormalizeMask;
  KeyRowFn keyRow;
  ShadowRowFn shadowRow;
  SmoothRowFn smoothRow;
  CopyRowFn copyRow;
  EndStreamingFn endStreaming;
};

// The readable definitions every faster variant must equal byte for byte.
const PixelStages& ReferenceStages();

// The variant the render uses on this processor.
const PixelStages& SelectedStages();

namespace reference {

// Keys the input into the output: a pixel whose colour matches keyColor keeps its colour at
// alpha 0, every other pixel is copied whole. Similarity 0 matches exactly; otherwise each
// halved channel must differ from the key's by less than similarity.
void KeyPixels(const Pixel8* input, Pixel8* output, ptrdiff_t inputStride,
               ptrdiff_t outputStride, int32_t width, int32_t height, KeyColor keyColor,
               int16_t similarity);
// The same, recording each decision in the mask.
void KeyPixelsWithMask(const Pixel8* input, Pixel8* output, ptrdiff_t inputStride,
                       ptrdiff_t outputStride, int32_t width, int32_t height, KeyColor keyColor,
                       int16_t similarity, uint8_t* mask);
// Turns the pixel 4 columns and 4 rows on from every kept pixel into kShadowPixel where the mask
// says it was keyed. Reads the mask only.
void CastDropShadow(Pixel8* image, ptrdiff_t stride, int32_t width, int32_t height,
                    const uint8_t* mask);
// Sets blue, green and red of every pixel to its alpha.
void ShowMaskOnly(Pixel8* image, ptrdiff_t stride, int32_t width, int32_t height);
// One smoothing pass: every pixel whose plus-shaped mask sum (edges clamped) lies in 1..127 is
// replaced by a weighted average of itself and its four neighbours, all read as they were
// before the pass, and marked kMaskKept. Leaves everything unchanged when its scratch rows
// cannot be allocated.
void SmoothEdges(Pixel8* image, ptrdiff_t stride, int32_t width, int32_t height, uint8_t* mask);
// Every entry becomes kMaskKept if it equals value, otherwise kMaskKeyed.
void RenormalizeMask(uint8_t* mask, int32_t width, int32_t height, uint8_t value);

// The row kernels; the reference never streams.
void KeyRow(const Pixel8* input, Pixel8* output, int32_t width, KeyColor keyColor,
            int16_t similarity, uint8_t* mask, const Pixel8* ahead, bool streaming);
void ShadowRow(Pixel8* row, const uint8_t* sourceMask, const uint8_t* targetMask, int32_t width);
void SmoothRow(const SmoothingRow& row);
void CopyRow(const Pixel8* from, Pixel8* to, int32_t width, bool streaming);
void EndStreaming();

}  // namespace reference
}  // namespace vesperine
