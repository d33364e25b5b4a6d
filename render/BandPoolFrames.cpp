// The frame render on the pool, apart from the pool itself: a program that only hands its
// own bands to the pool (the command, rendering through the effect) links no renderer.
#include <atomic>

#include "render/BandPool.h"

namespace vesperine {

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
  if (pool == nullptr || split.bandCount <= 1) return RenderFrame(stages, frame, settings);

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

}  // namespace vesperine
