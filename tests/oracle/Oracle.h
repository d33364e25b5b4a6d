// The keying pipeline written plainly, stage after stage over the whole frame, with a mask of
// the whole frame: the oracle that every row kernel variant and every render (whole frames and
// bands, on any number of threads) is held to. It shares no code with the render's row kernels
// or its driver, so that a fault in either shows as a difference.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/RenderFrame.h"

namespace vesperine::oracle {

// Keys the input into the output: a pixel whose colour matches keyColor keeps its colour at
// alpha 0, every other pixel is copied whole. Similarity 0 matches exactly; otherwise each
// halved channel must differ from the key's by less than similarity.
void KeyPixels(const Pixel8* input, Pixel8* output, ptrdiff_t inputStride,
               ptrdiff_t outputStride, int32_t width, int32_t height, KeyColor keyColor,
               int16_t similarity);
// The same, recording each decision in the mask: kMaskKeyed or kMaskKept.
void KeyPixelsWithMask(const Pixel8* input, Pixel8* output, ptrdiff_t inputStride,
                       ptrdiff_t outputStride, int32_t width, int32_t height, KeyColor keyColor,
                       int16_t similarity, uint8_t* mask);
// Turns the pixel `offset` columns and rows on from every kept pixel into kShadowPixel where
// the mask says it was keyed. Reads the mask only.
void CastDropShadow(Pixel8* image, ptrdiff_t stride, int32_t width, int32_t height,
                    const uint8_t* mask, int32_t offset = kShadowOffset);
// Sets blue, green and red of every pixel to its alpha.
void ShowMaskOnly(Pixel8* image, ptrdiff_t stride, int32_t width, int32_t height);
// One smoothing pass: every pixel whose plus-shaped mask sum (edges clamped) lies in
// 1..kSmoothSumLimit-1 is replaced by a weighted average of itself and its four neighbours,
// all read as they were before the pass, and marked kMaskKept.
void SmoothEdges(Pixel8* image, ptrdiff_t stride, int32_t width, int32_t height, uint8_t* mask);
// Every entry becomes kMaskKept if it equals value, otherwise kMaskKeyed.
void RenormalizeMask(uint8_t* mask, int32_t width, int32_t height, uint8_t value);

// The whole render of the settings: the keyer (with a mask when a later stage needs one), the
// shadow, the matte view, then the smoothing passes with the mask renormalised to kMaskKept
// between them.
void RenderFrameStaged(const FrameImages& frame, const RenderSettings& settings);

}  // namespace vesperine::oracle
