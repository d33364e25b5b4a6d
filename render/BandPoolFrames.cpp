// The frame render on the pool, apart from the pool itself: a program that only hands its
// own bands to the pool (the command, rendering through the effect) links no renderer.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "render/BandPool.h"
#include "render/ScratchMemory.h"

namespace vesperine {
namespace {

// The bytes from the lowest to the highest address of an image's rows.
struct ByteSpan {
  uintptr_t first, end;
};
ByteSpan SpanOf(const void* pixels, ptrdiff_t stride, int32_t width, int32_t height) {
  const auto start = reinterpret_cast<uintptr_t>(pixels);
  const uintptr_t lastRow = start + uintptr_t(ptrdiff_t(height - 1) * stride);
  return {std::min(start, lastRow), std::max(start, lastRow) + uintptr_t(width) * sizeof(Pixel8)};
}

bool OutputOverlapsInput(const FrameImages& frame) {
  const ByteSpan in = SpanOf(frame.input, frame.inputStride, frame.width, frame.height);
  const ByteSpan out = SpanOf(frame.output, frame.outputStride, frame.width, frame.height);
  return in.first < out.end && out.first < in.end;
}

RenderResult RenderSeparateFrameInBands(BandPool* pool, const PixelStages& stages,
                                        const FrameImages& frame, const RenderSettings& settings,
                                        const BandSplit& split);

}  // namespace

RenderResult RenderFrameInBands(BandPool* pool, const PixelStages& stages,
                                const FrameImages& frame, const RenderSettings& settings) {
  if (pool == nullptr) return RenderFrame(stages, frame, settings);
  return RenderFrameInBands(pool, stages, frame, settings,
                            SplitIntoBands(frame.width, frame.height, pool->threads(),
                                           MatteReach(settings.matte)));
}

RenderResult RenderFrameInBands(BandPool* pool, const PixelStages& stages,
                                const FrameImages& frame, const RenderSettings& settings,
                                const BandSplit& split) {
  if (pool == nullptr || split.bandCount <= 1 || frame.width <= 0 || frame.height <= 0)
    return RenderFrame(stages, frame, settings);
  if (!OutputOverlapsInput(frame))
    return RenderSeparateFrameInBands(pool, stages, frame, settings, split);

  // A frame keyed in place: each band reads input rows around its own that the bands beside it
  // write, so the bands read a copy of the input. Without the memory for it the frame renders
  // as one band, which reads every row before it writes it.
  const ptrdiff_t rowBytes = ptrdiff_t(frame.width) * ptrdiff_t(sizeof(Pixel8));
  auto* copy = static_cast<Pixel8*>(AllocateScratch(size_t(rowBytes) * size_t(frame.height)));
  if (copy == nullptr) return RenderFrame(stages, frame, settings);
  const auto* source = reinterpret_cast<const uint8_t*>(frame.input);
  for (int32_t y = 0; y < frame.height; ++y)
    std::memcpy(reinterpret_cast<uint8_t*>(copy) + y * rowBytes, source + y * frame.inputStride,
                size_t(rowBytes));
  FrameImages separate = frame;
  separate.input = copy;
  separate.inputStride = rowBytes;
  const RenderResult result = RenderSeparateFrameInBands(pool, stages, separate, settings, split);
  ReleaseScratch(copy);
  return result;
}

namespace {

RenderResult RenderSeparateFrameInBands(BandPool* pool, const PixelStages& stages,
                                        const FrameImages& frame, const RenderSettings& settings,
                                        const BandSplit& split) {
  RenderSettings asked = settings;
  std::atomic<bool> refused{false};
  auto renderBand = [&](int32_t band) {
    if (RenderBand(stages, frame, asked, band * split.rowsPerBand, split.rowsPerBand) ==
        RenderResult::kScratchRefused)
      refused = true;
  };
  pool->ForEachBand(split.bandCount, renderBand);
  if (!refused) return RenderResult::kComplete;

  // One band without its rings would leave a stripe without shadow, smoothing, Shrink/Grow or
  // Feather; the frame goes without them everywhere instead, which needs no scratch memory.
  asked.dropShadow = false;
  asked.smoothingPasses = 0;
  asked.matte.grow = 0;
  asked.matte.feather = 0;
  pool->ForEachBand(split.bandCount, renderBand);
  return RenderResult::kScratchRefused;
}

}  // namespace
}  // namespace vesperine
