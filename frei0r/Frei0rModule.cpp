// The keyer as a frei0r filter. frei0r has no error channel: a call with arguments it cannot
// serve does nothing, no exception leaves a function of the interface, and a frame whose
// masked stages cannot have their scratch memory is keyed without them.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include <pthread.h>

#include "frei0r/Frei0rApi.h"
#include "frei0r/Frei0rParams.h"
#include "params/Labels.h"
#include "render/BandPool.h"

#define VESPERINE_FREI0R_EXPORT extern "C" __attribute__((visibility("default")))

namespace vesperine::frei0r {
namespace {

// Each instance keeps only its own frame size and values, so instances may render at once.
struct Instance {
  int32_t width;
  int32_t height;
  ParamValues values;
};

// Rows are 4 x width bytes with no gap, and their byte offsets must fit the pipeline's strides.
constexpr unsigned kLargestSide = INT32_MAX / 4;

// The threads that render every frame's bands, started at the first frame and shared by every
// instance. MLT opens the module for each filter it creates and calls f0r_init then, and
// f0r_deinit as it closes that filter, on any thread, while other filters render: so the pool
// is given up only once every f0r_init has had its f0r_deinit and no instance is left, and each
// frame holds a share of it, so that no call takes it from under a render. The unloading of the
// module (or the end of the process) ends it for a host that never calls f0r_deinit, since the
// pool's destructor waits for its threads.
struct ModuleState {
  std::mutex mutex;
  std::shared_ptr<BandPool> pool;
  bool poolStarted = false;
  int64_t initCalls = 0;  // f0r_init calls not yet matched by f0r_deinit
  int64_t instances = 0;
};
ModuleState state;

// Null when frames render on the calling thread: one thread asked for, or none could start.
std::shared_ptr<BandPool> ModulePool() {
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.poolStarted) {
    state.poolStarted = true;
    try {
      std::string ignoredSetting;
      const int32_t threads = RenderThreadsForProcess(&ignoredSetting);
      // Said once a load, as a host's own warnings are: frei0r has no other way to tell.
      if (!ignoredSetting.empty()) std::fprintf(stderr, "vesperine: %s\n", ignoredSetting.c_str());
      if (threads > 1) state.pool = std::make_shared<BandPool>(threads);
    } catch (const std::bad_alloc&) {
      // Frames render on the host's thread.
    }
  }
  return state.pool;
}

// Called with the lock held; what it returns is the last share of the pool unless a frame
// still renders on it, and is let go of once the lock is released, since ending the threads
// takes a while.
std::shared_ptr<BandPool> ReleasePoolIfUnused() {
  if (state.initCalls > 0 || state.instances > 0) return nullptr;
  state.poolStarted = false;
  return std::move(state.pool);
}

void CountInit() {
  std::lock_guard<std::mutex> lock(state.mutex);
  ++state.initCalls;
}

void CountDeinit() {
  std::shared_ptr<BandPool> released;
  std::lock_guard<std::mutex> lock(state.mutex);
  // A host that deinitialises more often than it initialised has no more to give back.
  if (state.initCalls > 0) --state.initCalls;
  released = ReleasePoolIfUnused();
}

void CountInstance(int64_t change) {
  std::shared_ptr<BandPool> released;
  std::lock_guard<std::mutex> lock(state.mutex);
  state.instances += change;
  released = ReleasePoolIfUnused();
}

// A child forked from a host (a helper started without exec) has the parent's memory but not
// its threads: the parent's pool cannot be ended there, since its workers would never be
// joined, nor its mutex trusted, which a worker may have held at the fork. The child keeps that
// pool unreleased and starts threads of its own at its next frame.
union AbandonedPool {
  AbandonedPool() {}
  ~AbandonedPool() {}
  std::shared_ptr<BandPool> pool;
};
AbandonedPool abandoned;

void BeforeFork() { state.mutex.lock(); }
void InParentAfterFork() { state.mutex.unlock(); }
void InChildAfterFork() {
  // Made over whatever an earlier fork left there, so that no share is ever given up.
  new (&abandoned.pool) std::shared_ptr<BandPool>(std::move(state.pool));
  state.poolStarted = false;
  state.mutex.unlock();
}

// Registered as the module loads: pthread_atfork takes the lock that fork holds while the
// handlers run, so it is not called under the module's own. The C library forgets the
// handlers when the module is unloaded.
const int forkHandlers = pthread_atfork(BeforeFork, InParentAfterFork, InChildAfterFork);

}  // namespace
}  // namespace vesperine::frei0r

using vesperine::frei0r::Instance;

VESPERINE_FREI0R_EXPORT int f0r_init() {
  vesperine::frei0r::CountInit();
  return 1;
}

VESPERINE_FREI0R_EXPORT void f0r_deinit() { vesperine::frei0r::CountDeinit(); }

VESPERINE_FREI0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (info == nullptr) return;
  info->name = "vesperine";
  info->author = VESPERINE_AUTHOR;
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  // frei0r.h recommends it for effects that look at colours, and it is the order of MLT's
  // images and of PNG, so no host converts each frame for us.
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = VESPERINE_VERSION_MAJOR;
  info->minor_version = VESPERINE_VERSION_MINOR;
  info->num_params = vesperine::frei0r::kParamCount;
  info->explanation = VESPERINE_ABOUT_TEXT;
}

VESPERINE_FREI0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int param_index) {
  if (info != nullptr) vesperine::frei0r::DescribeParam(param_index, info);
}

VESPERINE_FREI0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  using vesperine::frei0r::kLargestSide;
  if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) return nullptr;
  auto* instance = new (std::nothrow)
      Instance{int32_t(width), int32_t(height), vesperine::frei0r::DefaultParamValues()};
  if (instance != nullptr) vesperine::frei0r::CountInstance(1);
  return instance;
}

VESPERINE_FREI0R_EXPORT void f0r_destruct(f0r_instance_t instance) {
  if (instance == nullptr) return;
  delete static_cast<Instance*>(instance);
  vesperine::frei0r::CountInstance(-1);
}

VESPERINE_FREI0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param,
                                                 int param_index) {
  if (instance == nullptr || param == nullptr) return;
  vesperine::frei0r::SetParamValue(&static_cast<Instance*>(instance)->values, param, param_index);
}

VESPERINE_FREI0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param,
                                                 int param_index) {
  if (instance == nullptr || param == nullptr) return;
  vesperine::frei0r::GetParamValue(static_cast<const Instance*>(instance)->values, param,
                                   param_index);
}

VESPERINE_FREI0R_EXPORT void f0r_update(f0r_instance_t instance, double /*time*/,
                                        const uint32_t* inframe, uint32_t* outframe) {
  if (instance == nullptr || inframe == nullptr || outframe == nullptr) return;
  using namespace vesperine;
  const auto& self = *static_cast<const Instance*>(instance);
  const ptrdiff_t stride = ptrdiff_t(self.width) * ptrdiff_t(sizeof(Pixel8));
  const auto* input = reinterpret_cast<const Pixel8*>(inframe);
  auto* output = reinterpret_cast<Pixel8*>(outframe);
  const FrameImages frame = {input, stride, output, stride, self.width, self.height};
  // Without scratch memory the frame is still keyed; frei0r cannot say more.
  const std::shared_ptr<BandPool> pool = frei0r::ModulePool();
  RenderFrameInBands(pool.get(), SelectedStages(), frame, frei0r::MakeRenderSettings(self.values));
}
