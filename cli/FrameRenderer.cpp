#include "cli/FrameRenderer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "cli/EffectValues.h"
#include "render/ImageRows.h"
#include "render/RenderFrame.h"

namespace vesperine::cli {

ThreadShare ShareThreads(int32_t threads, int32_t jobs) {
  const int32_t perFrame = std::max(threads / std::max(jobs, int32_t(1)), int32_t(1));
  if (perFrame == 1) return {1, 1};
  // Each job's own thread renders bands of its frame too.
  return {perFrame, threads - jobs + 1};
}

FrameRenderer::FrameRenderer(KeyerSession& session, int32_t jobs) : session_(session) {
  const int32_t threads = RenderThreadsForProcess(&threadWarning_);
  share_ = ShareThreads(threads, jobs);
  if (share_.poolThreads > 1) pool_ = std::make_unique<BandPool>(share_.poolThreads);
}

FrameRenderer::BandOutput FrameRenderer::TakeBandOutput(size_t pixels) {
  {
    std::lock_guard<std::mutex> lock(spareMutex_);
    if (!spare_.empty()) {
      BandOutput band = std::move(spare_.back());
      spare_.pop_back();
      if (band.capacity >= pixels) return band;
    }
  }
  // Left unfilled: the effect writes every pixel of it.
  return {std::unique_ptr<Pixel8[]>(new Pixel8[pixels]), pixels};
}

void FrameRenderer::GiveBack(BandOutput band) {
  std::lock_guard<std::mutex> lock(spareMutex_);
  spare_.push_back(std::move(band));
}

void FrameRenderer::RenderThroughLibrary(const RenderSettings& settings, const Pixel8* input,
                                         int32_t inputStride, Pixel8* output,
                                         int32_t outputStride, int32_t width, int32_t height) {
  const BandSplit split = SplitIntoBands(width, height, share_.threadsPerFrame);
  const FrameImages frame = {input, inputStride, output, outputStride, width, height};
  // The render keys a frame without its shadow and smoothing when their scratch memory is
  // refused, as the frei0r module shows it; the command fails instead, as it does for any
  // memory it cannot have.
  if (RenderFrameInBands(pool_.get(), SelectedStages(), frame, settings, split) !=
      RenderResult::kComplete)
    throw std::bad_alloc();
}

bool FrameRenderer::Render(const devhost::ParamSet& params, const Pixel8* input,
                           int32_t inputStride, Pixel8* output, int32_t outputStride,
                           int32_t width, int32_t height, std::string* error) {
  if (matte_) {
    RenderThroughLibrary(SettingsOfEffectValues(params, *matte_), input, inputStride, output,
                         outputStride, width, height);
    return true;
  }
  const BandSplit split = SplitIntoBands(width, height, share_.threadsPerFrame);
  if (pool_ == nullptr || split.bandCount <= 1)
    return session_.Render(params, input, inputStride, output, outputStride, width, height,
                           error);

  // The effect renders each band with the input rows its stages read around it, as a frame of
  // its own, into a band output; the band's own rows are then the whole frame's, and go to
  // their place in the output.
  std::mutex failureMutex;
  std::string failure;
  std::atomic<bool> outOfMemory{false};
  auto renderBand = [&](int32_t band) {
    try {
      const int32_t first = band * split.rowsPerBand;
      const int32_t end = std::min(first + split.rowsPerBand, height);
      const int32_t top = std::max(first - kBandReachAbove, int32_t(0));
      const int32_t bottom = std::min(end + kBandReachBelow, height);
      BandOutput rendered = TakeBandOutput(size_t(bottom - top) * size_t(width));
      std::string why;
      const int32_t bandStride = width * int32_t(sizeof(Pixel8));
      if (session_.Render(params, RowAt(input, inputStride, top), inputStride,
                          rendered.pixels.get(), bandStride, width, bottom - top, &why)) {
        for (int32_t y = first; y < end; ++y)
          std::memcpy(RowAt(output, outputStride, y),
                      RowAt(rendered.pixels.get(), bandStride, y - top), size_t(bandStride));
      } else {
        std::lock_guard<std::mutex> lock(failureMutex);
        if (failure.empty()) failure = why;
      }
      GiveBack(std::move(rendered));
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
  };
  pool_->ForEachBand(split.bandCount, renderBand);
  if (outOfMemory) throw std::bad_alloc();
  if (failure.empty()) return true;
  *error = failure;
  return false;
}

}  // namespace vesperine::cli
