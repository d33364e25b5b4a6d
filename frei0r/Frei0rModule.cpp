// The keyer as a frei0r filter. frei0r has no error channel: a call with arguments it cannot
// serve does nothing, no exception leaves a function of the interface, and a frame whose
// masked stages cannot have their scratch memory is keyed without them.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>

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

// The threads that render every frame's bands, started at the first frame. f0r_deinit ends
// them, and so does the unloading of the module (or the end of the process) for a host that
// never calls it, since the pool's destructor waits for its threads.
std::mutex poolMutex;
std::unique_ptr<BandPool> pool;
bool poolStarted = false;

// Null when frames render on the calling thread: one thread asked for, or none could start.
BandPool* ModulePool() {
  std::lock_guard<std::mutex> lock(poolMutex);
  if (!poolStarted) {
    poolStarted = true;
    try {
      std::string ignoredSetting;
      const int32_t threads = RenderThreadsForProcess(&ignoredSetting);
      // Said once a load, as a host's own warnings are: frei0r has no other way to tell.
      if (!ignoredSetting.empty()) std::fprintf(stderr, "vesperine: %s\n", ignoredSetting.c_str());
      if (threads > 1) pool = std::make_unique<BandPool>(threads);
    } catch (const std::bad_alloc&) {
      // Frames render on the host's thread.
    }
  }
  return pool.get();
}

void StopPool() {
  std::lock_guard<std::mutex> lock(poolMutex);
  pool.reset();
  poolStarted = false;
}

}  // namespace
}  // namespace vesperine::frei0r

using vesperine::frei0r::Instance;

VESPERINE_FREI0R_EXPORT int f0r_init() { return 1; }

// No instance renders any more when a host deinitialises the module.
VESPERINE_FREI0R_EXPORT void f0r_deinit() { vesperine::frei0r::StopPool(); }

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
  return new (std::nothrow)
      Instance{int32_t(width), int32_t(height), vesperine::frei0r::DefaultParamValues()};
}

VESPERINE_FREI0R_EXPORT void f0r_destruct(f0r_instance_t instance) {
  delete static_cast<Instance*>(instance);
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
  RenderFrameInBands(frei0r::ModulePool(), SelectedStages(), frame,
                     frei0r::MakeRenderSettings(self.values));
}
