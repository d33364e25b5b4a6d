/*
 * Renders a frame one whole-image stage at a time, keying input into output and then reworking the
 * output in place, with a mask of one byte per pixel linking keying, shadow and smoothing.
 */
#include "render/RenderFrame.h"

#include "render/ScratchMemory.h"

namespace vesperine {

RenderResult RenderFrameStaged(const PixelStages& stages, const FrameImages& f,
                               const RenderSettings& s) {
  if (f.width <= 0 || f.height <= 0) return RenderResult::kComplete;
  const int32_t passes = SmoothingPassesToRun(s);
  const bool needsMask = s.dropShadow || passes > 0;
  uint8_t* mask = nullptr;
  // Widened before multiplying, since 50000 by 50000 pixels would overflow int32_t.
  if (needsMask) mask = static_cast<uint8_t*>(AllocateScratch(size_t(f.width) * size_t(f.height)));

  // Null means either that no stage wants a mask or that allocation failed; needsMask tells the
  // two apart in the result.
  if (mask == nullptr) {
    stages.keyPixels(f.input, f.output, f.inputStride, f.outputStride, f.width, f.height,
                     s.keyColor, s.similarity);
    if (s.maskOnly) stages.showMaskOnly(f.output, f.outputStride, f.width, f.height);
    return needsMask ? RenderResult::kScratchRefused : RenderResult::kComplete;
  }

  stages.keyPixelsWithMask(f.input, f.output, f.inputStride, f.outputStride, f.width, f.height,
                           s.keyColor, s.similarity, mask);
  if (s.dropShadow) stages.castDropShadow(f.output, f.outputStride, f.width, f.height, mask);
  // Follows the shadow so that the matte takes in shadow pixels, and precedes smoothing, which
  // then works on the matte.
  if (s.maskOnly) stages.showMaskOnly(f.output, f.outputStride, f.width, f.height);
  for (int32_t pass = 0; pass < passes; ++pass) {
    // The mask a pass leaves (31 at kept and smoothed pixels) is what the next pass widens.
    if (pass > 0) stages.renormalizeMask(mask, f.width, f.height, kMaskKept);
    stages.smoothEdges(f.output, f.outputStride, f.width, f.height, mask);
  }
  ReleaseScratch(mask);
  return RenderResult::kComplete;
}

}  // namespace vesperine
