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

// --- The matte stages, over a whole frame whose matte has one byte a pixel, rows `width` apart ---

// Whether the settings' matte controls (clamped into their ranges) change any pixel.
bool MatteControlsChangePixels(const MatteSettings& matte);
// The matte of every pixel: 0 keyed, 255 solid, from the key colour, Similarity and the matte
// controls, in the key mode the settings ask for (Colour match for a key without one
// strongest channel).
void MatteOfFrame(const Pixel8* input, ptrdiff_t stride, int32_t width, int32_t height,
                  const RenderSettings& settings, uint8_t* matte);
// With Local screen, each pixel's screen colour (alpha 0): the rounded mean of the pure-screen
// pixels (Clip black 30 against the key keys them whole) in the square of its radius inside
// the frame, or the key colour where there are none. MatteOfFrame measures against it and
// ApplyMatte takes the spill out against it.
void LocalScreenOfFrame(const Pixel8* input, ptrdiff_t stride, int32_t width, int32_t height,
                        const RenderSettings& settings, Pixel8* plate);
// Every entry becomes the largest (grow above 0) or smallest of the entries in the square of
// radius |grow| around it, the frame's edges repeated beyond it.
void GrowMatte(uint8_t* matte, int32_t width, int32_t height, int32_t grow);
// Three box passes of the radius along every row, then three down every column, each a
// rounded average of the 2 * radius + 1 entries around (edges repeated).
void FeatherMatte(uint8_t* matte, int32_t width, int32_t height, int32_t radius);
// The output from the input and its matte: alpha scaled by the matte, Spill, and the mask
// (kMaskKept where the matte is above 0).
void ApplyMatte(const Pixel8* input, Pixel8* output, ptrdiff_t inputStride,
                ptrdiff_t outputStride, int32_t width, int32_t height,
                const RenderSettings& settings, const uint8_t* matte, uint8_t* mask);

// The whole render of the settings: the keyer (with a mask when a later stage needs one), the
// shadow, the matte view, then the smoothing passes with the mask renormalised to kMaskKept
// between them. With matte controls on, the matte, Shrink/Grow, Feather and the apply step
// take the keyer's place.
void RenderFrameStaged(const FrameImages& frame, const RenderSettings& settings);

}  // namespace vesperine::oracle
