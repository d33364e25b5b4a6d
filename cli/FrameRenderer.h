// The frames of the command, rendered by the effect on the threads the process may use: with
// --jobs N, N frames are in flight at once and each is cut into bands for the threads left to
// it, so that no more threads render than VESPERINE_THREADS or the processors allow.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/KeyerSession.h"
#include "render/BandPool.h"
#include "render/RenderFrame.h"

namespace vesperine::cli {

// How `threads` threads are shared among `jobs` frames in flight: each frame is cut into bands
// for threadsPerFrame of them (1: the frame renders whole, on its job's thread), and the pool
// holds the workers beyond the jobs' own threads.
struct ThreadShare {
  int32_t threadsPerFrame;
  int32_t poolThreads;  // the pool's threads, counting the one that calls it; 1 for no pool
};
ThreadShare ShareThreads(int32_t threads, int32_t jobs);

class FrameRenderer {
 public:
  // Renders through `session`, with as many threads as RenderThreadsForProcess gives.
  FrameRenderer(KeyerSession& session, int32_t jobs);
  FrameRenderer(const FrameRenderer&) = delete;
  FrameRenderer& operator=(const FrameRenderer&) = delete;

  // From now on renders with these matte settings, which the effect's five parameters cannot
  // carry: through the render library itself, with the five values of each ParamSet, in the
  // same bands on the same threads. Its pixels are the frei0r module's for the same settings.
  void RenderWithMatte(const MatteSettings& matte) { matte_ = matte; }

  // Not empty when VESPERINE_THREADS was set to something that is no thread count.
  const std::string& threadWarning() const { return threadWarning_; }

  // Renders one frame, equal byte for byte to one render of the whole frame; safe to call from
  // several threads at once. Returns false with the effect's reason in *error.
  bool Render(const devhost::ParamSet& params, const Pixel8* input, int32_t inputStride,
              Pixel8* output, int32_t outputStride, int32_t width, int32_t height,
              std::string* error);

 private:
  // The output rows of one band and the rows around it that the effect renders with them.
  struct BandOutput {
    std::unique_ptr<Pixel8[]> pixels;
    size_t capacity = 0;
  };
  BandOutput TakeBandOutput(size_t pixels);
  void RenderThroughLibrary(const RenderSettings& settings, const Pixel8* input,
                            int32_t inputStride, Pixel8* output, int32_t outputStride,
                            int32_t width, int32_t height);
  void GiveBack(BandOutput band);

  KeyerSession& session_;
  ThreadShare share_;
  std::string threadWarning_;
  std::unique_ptr<BandPool> pool_;
  std::optional<MatteSettings> matte_;
  // Kept from frame to frame: a stream of frames of one size allocates them once.
  std::mutex spareMutex_;
  std::vector<BandOutput> spare_;
};

}  // namespace vesperine::cli
