#include "render/BandPool.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace vesperine {
namespace {

// Two bands a thread even out threads that run slower than others (a shared machine, a
// hyperthread's twin); a band of fewer rows would spend too much of its time on the rows it
// reads above and below itself, and one of fewer pixels more on waking a thread than on
// rendering.
constexpr int32_t kBandsPerThread = 2;
constexpr int32_t kFewestBandRows = 32;
constexpr int64_t kFewestBandPixels = int64_t(1) << 17;

int32_t DivideRoundingUp(int64_t value, int64_t divisor) {
  return int32_t((value + divisor - 1) / divisor);
}

}  // namespace

std::optional<int32_t> ParseThreadCount(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  int32_t count = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    count = count * 10 + (*c - '0');
    if (count > kMaxRenderThreads) return std::nullopt;
  }
  return count;
}

int32_t ProcessorsForProcess() {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return int32_t(count);
  }
#elif defined(_WIN32)
  // The processors of the process's group, which is all of them below 65.
  DWORD_PTR allowed = 0, everyProcessor = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &allowed, &everyProcessor) != 0) {
    const int count = __builtin_popcountll(uint64_t(allowed));
    if (count > 0) return int32_t(count);
  }
#endif
  // Elsewhere, or on a machine of more processors than the affinity call reports.
  return int32_t(std::max(std::thread::hardware_concurrency(), 1u));
}

int32_t RenderThreadsForProcess(std::string* ignoredSetting) {
  const char* setting = std::getenv("VESPERINE_THREADS");
  const std::optional<int32_t> count = ParseThreadCount(setting);
  const int32_t threads = count.has_value() && *count > 0
                              ? *count
                              : std::min(ProcessorsForProcess(), kMaxRenderThreads);
  // An empty value is no setting, as for the shell's own variables.
  const bool ignored = setting != nullptr && *setting != '\0' && !count.has_value();
  if (ignoredSetting != nullptr)
    *ignoredSetting = ignored ? "VESPERINE_THREADS=" + std::string(setting) +
                                    " is not a number of threads from 0 to " +
                                    std::to_string(kMaxRenderThreads) + "; rendering on " +
                                    std::to_string(threads)
                              : std::string();
  return threads;
}

BandSplit SplitIntoBands(int32_t width, int32_t height, int32_t threads, int32_t matteReach) {
  if (width <= 0 || height <= 0 || threads <= 1) return {std::max(height, int32_t(1)), 1};
  const int32_t bandsPerThread = matteReach > 0 ? 1 : kBandsPerThread;
  int32_t rows = DivideRoundingUp(height, int64_t(threads) * bandsPerThread);
  rows = std::max({rows, kFewestBandRows, DivideRoundingUp(kFewestBandPixels, width)});
  rows = std::min(rows, height);
  return {rows, DivideRoundingUp(height, rows)};
}

BandPool::BandPool(int32_t threads) {
  const int32_t workers = std::clamp(threads, int32_t(1), kMaxRenderThreads) - 1;
  workers_.reserve(size_t(workers));
  try {
    for (int32_t i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // The system would start no more threads: the pool renders on those it has.
  }
}

BandPool::~BandPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workWaiting_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

int32_t BandPool::Claim(Job* job) {
  const int32_t band = job->claimed++;
  if (job->claimed == job->count) queue_.erase(std::find(queue_.begin(), queue_.end(), job));
  return band;
}

void BandPool::Finish(Job* job) {
  if (++job->finished == job->count) bandsFinished_.notify_all();
}

void BandPool::Run(int32_t bandCount, BandTask band, void* context) {
  if (bandCount <= 0) return;
  if (workers_.empty() || bandCount == 1) {
    for (int32_t i = 0; i < bandCount; ++i) band(context, i);
    return;
  }
  Job job{band, context, bandCount};
  std::unique_lock<std::mutex> lock(mutex_);
  queue_.push_back(&job);
  // The caller takes a band itself, so one worker fewer needs waking.
  if (bandCount - 1 >= int32_t(workers_.size())) {
    workWaiting_.notify_all();
  } else {
    for (int32_t i = 1; i < bandCount; ++i) workWaiting_.notify_one();
  }
  while (job.claimed < job.count) {
    const int32_t i = Claim(&job);
    lock.unlock();
    band(context, i);
    lock.lock();
    Finish(&job);
  }
  bandsFinished_.wait(lock, [&job] { return job.finished == job.count; });
}

void BandPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    workWaiting_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, with nothing left to render
    Job* job = queue_.front();
    const int32_t i = Claim(job);
    lock.unlock();
    job->band(job->context, i);
    lock.lock();
    Finish(job);
  }
}

}  // namespace vesperine
