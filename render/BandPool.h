// A few threads that render the bands of a frame at once, as slice-threaded filters do: each
// band is a range of output rows that RenderBand renders on its own, so the pixels are the
// same on any number of threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "render/RenderFrame.h"

namespace vesperine {

// Threads beyond this are refused as a thread count: more than any machine we render on has.
constexpr int32_t kMaxRenderThreads = 256;

// The text of VESPERINE_THREADS as a thread count: a whole number from 1 to kMaxRenderThreads,
// or 0 for "as many as the processors". Anything else (empty, signs, spaces, larger numbers)
// is no count.
std::optional<int32_t> ParseThreadCount(const char* text);

// The processors this process may run on (its affinity), at least 1.
int32_t ProcessorsForProcess();

// VESPERINE_THREADS when it holds a count other than 0, else ProcessorsForProcess(); at most
// kMaxRenderThreads. *ignoredSetting, when given, is what to tell a user who set a value that
// is no count (an empty one is as good as none), and empty otherwise.
int32_t RenderThreadsForProcess(std::string* ignoredSetting = nullptr);

// The bands a frame is cut into for `threads` threads: enough that every thread gets work and a
// thread that finishes early takes another, none so small that the rows it reads around itself
// cost much. A small frame is one band. With a matte reach (MatteReach of the settings) every
// thread gets one band, as each band makes the matte of that many rows beyond it again.
struct BandSplit {
  int32_t rowsPerBand;
  int32_t bandCount;
};
BandSplit SplitIntoBands(int32_t width, int32_t height, int32_t threads, int32_t matteReach = 0);

// threads - 1 workers (or as many as the system would start); the thread that calls Run is the
// last. Run may be called from several threads at once (each call waits for its own bands
// only), but not from a band. The destructor waits for the workers, so no thread outlives the
// pool; no Run may be under way.
class BandPool {
 public:
  explicit BandPool(int32_t threads);
  ~BandPool();
  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;

  int32_t threads() const { return int32_t(workers_.size()) + 1; }

  // Calls band(context, i) once for each i in [0, bandCount), on the workers and the calling
  // thread, and returns when all have returned. `band` must not throw.
  using BandTask = void (*)(void* context, int32_t band);
  void Run(int32_t bandCount, BandTask band, void* context);

  // The same with any callable taking the band's index.
  template <class Function>
  void ForEachBand(int32_t bandCount, Function& function) {
    Run(bandCount, [](void* f, int32_t i) { (*static_cast<Function*>(f))(i); }, &function);
  }

 private:
  struct Job {
    BandTask band;
    void* context;
    int32_t count;
    int32_t claimed = 0;
    int32_t finished = 0;
  };
  void Work();
  // Claims the next band of `job` and takes the job off the queue once all its bands are
  // claimed. Called with the lock held.
  int32_t Claim(Job* job);
  void Finish(Job* job);

  std::mutex mutex_;
  std::condition_variable workWaiting_;
  std::condition_variable bandsFinished_;
  std::deque<Job*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Renders the frame in the bands SplitIntoBands gives for the pool's threads; without a pool,
// or for a frame of one band, on the calling thread. Equal byte for byte to RenderFrame. When
// a band cannot have its scratch memory, the whole frame is keyed (and shown as a matte if
// asked) without the masked stages, as RenderFrame keys it then, and kScratchRefused returned.
RenderResult RenderFrameInBands(BandPool* pool, const PixelStages& stages,
                                const FrameImages& frame, const RenderSettings& settings);
// The same in bands of split.rowsPerBand rows, on the pool's threads whatever the split.
RenderResult RenderFrameInBands(BandPool* pool, const PixelStages& stages,
                                const FrameImages& frame, const RenderSettings& settings,
                                const BandSplit& split);

}  // namespace vesperine
