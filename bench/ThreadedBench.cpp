// Speed of a frame rendered in bands on several threads: on the band pool, through the frei0r
// module as ffmpeg calls it, and through the OpenFX plug-in in the test host, each as a ratio to the copy limit on the same number of
// threads measured in the same run: the faster of memcpy and a streaming-store copy between
// plain buffers of the frame's size, split into the same bands on a pool of as many threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/CopyLimit.h"
#include "bench/GreenScreen.h"
#include "bench/MedianReporter.h"
#include "devhost/HostImage.h"
#include "frei0r/Frei0rApi.h"
#include "ofxhost/OfxTestHost.h"
#include "render/BandPool.h"

// The plug-in linked into this program, as the test host takes it.
extern "C" int32_t OfxGetNumberOfPlugins();
extern "C" vesperine::ofx::Plugin* OfxGetPlugin(int32_t nth);

namespace vesperine {
namespace {

using bench::kKey;
using bench::kSimilarity;
using bench::Picture;

// One input frame with packed rows, made once per size and picture, and an output of its size.
struct Scene {
  Scene(int32_t w, int32_t h, Picture picture) : width(w), height(h) {
    devhost::HostImage image(w, h, {0, false, 0});
    bench::Paint(image, picture);
    input = image.Pixels();
    output.assign(input.size(), Pixel8{});
  }
  size_t bytes() const { return input.size() * sizeof(Pixel8); }
  int32_t width, height;
  std::vector<Pixel8> input, output;
};

Scene& SceneOf(benchmark::State& state, Picture picture) {
  static std::map<std::tuple<int64_t, int64_t, Picture>, std::unique_ptr<Scene>> scenes;
  auto& scene = scenes[{state.range(0), state.range(1), picture}];
  if (!scene)
    scene = std::make_unique<Scene>(int32_t(state.range(0)), int32_t(state.range(1)), picture);
  return *scene;
}

int32_t Width(const benchmark::State& state) { return int32_t(state.range(0)); }
int32_t Height(const benchmark::State& state) { return int32_t(state.range(1)); }
int32_t Threads(const benchmark::State& state) { return int32_t(state.range(2)); }

void Bytes(benchmark::State& state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * Width(state) * Height(state) * 4);
}

// The copy of the limit in the bands the render uses for as many threads, of a frame of
// `pixelBytes` a pixel.
template <class CopyBand>
void BandedCopyBenchmark(benchmark::State& state, CopyBand copyBand,
                         size_t pixelBytes = sizeof(Pixel8)) {
  const size_t rowBytes = size_t(Width(state)) * pixelBytes;
  bench::PlainBuffer from(rowBytes * size_t(Height(state))), to(from.bytes);
  BandPool pool(Threads(state));
  const BandSplit split = SplitIntoBands(Width(state), Height(state), Threads(state));
  auto band = [&](int32_t i) {
    const size_t first = size_t(i) * size_t(split.rowsPerBand);
    const size_t rows = std::min(size_t(split.rowsPerBand), size_t(Height(state)) - first);
    copyBand(from.data.get() + first * rowBytes, to.data.get() + first * rowBytes,
             rows * rowBytes);
  };
  for (auto _ : state) {
    pool.ForEachBand(split.bandCount, band);
    benchmark::ClobberMemory();
  }
  Bytes(state);
}

void BM_Memcpy(benchmark::State& state) { BandedCopyBenchmark(state, bench::PlainCopy); }
void BM_StreamingCopy(benchmark::State& state) { BandedCopyBenchmark(state, bench::StreamingCopy); }
// The same for a frame of float samples, four times the bytes each way: the floor of a float
// render, which reads and writes every sample.
constexpr size_t kFloatPixelBytes = 4 * sizeof(float);
void BM_FloatMemcpy(benchmark::State& state) {
  BandedCopyBenchmark(state, bench::PlainCopy, kFloatPixelBytes);
}
void BM_FloatStreamingCopy(benchmark::State& state) {
  BandedCopyBenchmark(state, bench::StreamingCopy, kFloatPixelBytes);
}

const RenderSettings kHighShadowMatte = {kKey, kSimilarity, 2, true, true, {}};

// The render layer's frame in bands on the pool, no host around it.
void PoolBenchmark(benchmark::State& state, Picture picture) {
  Scene& s = SceneOf(state, picture);
  BandPool pool(Threads(state));
  const FrameImages frame = {s.input.data(), s.width * 4, s.output.data(), s.width * 4,
                             s.width, s.height};
  for (auto _ : state) {
    if (RenderFrameInBands(&pool, SelectedStages(), frame, kHighShadowMatte) !=
        RenderResult::kComplete)
      state.SkipWithError("render refused its scratch memory");
    benchmark::ClobberMemory();
  }
  Bytes(state);
}

void BM_PoolHighShadowMatte(benchmark::State& state) {
  PoolBenchmark(state, Picture::kGreenScreen);
}
void BM_GrainyPoolHighShadowMatte(benchmark::State& state) {
  PoolBenchmark(state, Picture::kGrainy);
}

// A matte control the module lists by its name, and the value it is set to, which goes over
// as frei0r's 0..1 of the control's range.
struct NamedValue {
  const char* name;
  double value, minimum, maximum;
};

// The module's index of the parameter of that name, or -1.
int ParamIndex(const char* name) {
  f0r_plugin_info_t plugin;
  f0r_get_plugin_info(&plugin);
  for (int i = 0; i < plugin.num_params; ++i) {
    f0r_param_info_t info;
    f0r_get_param_info(&info, i);
    if (std::strcmp(info.name, name) == 0) return i;
  }
  return -1;
}

// The frei0r module as ffmpeg drives it: one f0r_update a frame from the host's thread, the
// module's pool started with VESPERINE_THREADS at the benchmark's thread count. The five
// parameters come from `settings`, the matte controls from `named`; a control the module
// does not list fails the benchmark with its name.
void Frei0rBenchmark(benchmark::State& state, Picture picture, const RenderSettings& settings,
                     const std::vector<NamedValue>& named = {}) {
  Scene& s = SceneOf(state, picture);
  f0r_deinit();
  setenv("VESPERINE_THREADS", std::to_string(Threads(state)).c_str(), 1);
  f0r_init();
  f0r_instance_t instance = f0r_construct(unsigned(s.width), unsigned(s.height));
  // Frames are RGBA to frei0r: the key's red goes where the stages read blue.
  f0r_param_color_t color = {KeyBlue(settings.keyColor) / 255.0f,
                             KeyGreen(settings.keyColor) / 255.0f,
                             KeyRed(settings.keyColor) / 255.0f};
  double similarity = settings.similarity / 100.0,
         smoothing = settings.smoothingPasses / double(kMaxSmoothingPasses),
         maskOnly = settings.maskOnly ? 1.0 : 0.0, dropShadow = settings.dropShadow ? 1.0 : 0.0;
  f0r_set_param_value(instance, &color, 0);
  f0r_set_param_value(instance, &similarity, 1);
  f0r_set_param_value(instance, &smoothing, 2);
  f0r_set_param_value(instance, &maskOnly, 3);
  f0r_set_param_value(instance, &dropShadow, 4);
  std::string missing;
  for (const NamedValue& v : named) {
    const int index = ParamIndex(v.name);
    double unit = (v.value - v.minimum) / (v.maximum - v.minimum);
    if (index < 0) {
      missing += std::string(missing.empty() ? "" : ", ") + v.name;
    } else {
      f0r_set_param_value(instance, &unit, index);
    }
  }
  const auto* in = reinterpret_cast<const uint32_t*>(s.input.data());
  auto* out = reinterpret_cast<uint32_t*>(s.output.data());
  if (missing.empty()) {
    for (auto _ : state) {
      f0r_update(instance, 0.0, in, out);
      benchmark::ClobberMemory();
    }
  }
  f0r_destruct(instance);
  f0r_deinit();
  unsetenv("VESPERINE_THREADS");
  if (!missing.empty()) {
    state.SkipWithError(("the module has no parameter " + missing).c_str());
    return;
  }
  // The module must render what the render layer renders from the same settings.
  std::vector<Pixel8> expected(s.input.size());
  RenderFrame(SelectedStages(),
              {s.input.data(), s.width * 4, expected.data(), s.width * 4, s.width, s.height},
              settings);
  if (std::memcmp(expected.data(), s.output.data(), s.bytes()) != 0)
    state.SkipWithError("the module rendered other pixels than the render layer");
  Bytes(state);
}

// Every control on at once: a screen-difference matte with its clips, Spill, Shrink/Grow and
// Feather, then the shadow and High smoothing over the picture.
void BM_Frei0rEverythingOn(benchmark::State& state) {
  RenderSettings settings{kKey, kSimilarity, 2, false, true, {}};
  MatteSettings& m = settings.matte;
  m.mode = KeyMode::kScreenDifference;
  m.clipBlack = 10;
  m.clipWhite = 90;
  m.spill = 60;
  m.grow = -2;
  m.feather = 3;
  Frei0rBenchmark(state, Picture::kGreenScreen, settings,
                  {{"Key Mode", 1, 0, 1},
                   {"Balance", double(m.balance), 0, 100},
                   {"Clip Black", double(m.clipBlack), 0, 100},
                   {"Clip White", double(m.clipWhite), 0, 100},
                   {"Spill", double(m.spill), 0, 100},
                   {"Shrink/Grow", double(m.grow), -kMaxGrowRadius, kMaxGrowRadius},
                   {"Feather", double(m.feather), 0, kMaxFeatherRadius}});
}

void BM_Frei0rHighShadowMatte(benchmark::State& state) {
  Frei0rBenchmark(state, Picture::kGreenScreen, kHighShadowMatte);
}
void BM_GrainyFrei0rHighShadowMatte(benchmark::State& state) {
  Frei0rBenchmark(state, Picture::kGrainy, kHighShadowMatte);
}

// The OpenFX plug-in as a host with its frames in memory drives it: the same source and output
// images every render, blocks of the memory suite from calloc as MLT gives them, the bands on
// threads the host keeps. The render must equal the render layer's.
// `bundle` names a plug-in bundle to load in place of the one linked in: another build's.
void OfxBenchmark(benchmark::State& state, Picture picture, ofxhost::Depth depth,
                  const char* bundle = nullptr) {
  using ofxhost::RgbaImage;
  Scene& s = SceneOf(state, picture);
  ofxhost::HostOptions options;
  options.cpus = uint32_t(Threads(state));
  options.clearedMemory = true;
  BandPool pool(Threads(state));
  options.threadRunner = [&](uint32_t count, const std::function<void(uint32_t)>& body) {
    auto band = [&](int32_t index) { body(uint32_t(index)); };
    pool.ForEachBand(int32_t(count), band);
  };
  std::string error;
  auto host = bundle != nullptr
                  ? ofxhost::OfxTestHost::Open(bundle, options, &error)
                  : ofxhost::OfxTestHost::ForFunctions(OfxGetNumberOfPlugins, OfxGetPlugin,
                                                       options, &error);
  const auto started = [&] {
    if (host == nullptr || host->Load() != ofx::kStatOK || host->Describe() != ofx::kStatOK ||
        host->DescribeInContext(ofx::kContextFilter) != ofx::kStatOK)
      return false;
    const ofx::Status made = host->CreateInstance(depth);  // the plug-in may leave it to the host
    return made == ofx::kStatOK || made == ofx::kStatReplyDefault;
  };
  if (!started()) {
    state.SkipWithError(("the test host cannot run the plug-in: " + error).c_str());
    return;
  }
  // Images are RGBA to OpenFX: the key's red goes where the stages read blue.
  host->SetParam("color", {KeyBlue(kKey) / 255.0, KeyGreen(kKey) / 255.0, KeyRed(kKey) / 255.0});
  host->SetParam("similarity", {double(kSimilarity)});
  host->SetParam("smoothing", {2});
  host->SetParam("maskOnly", {1});
  host->SetParam("dropShadow", {1});
  const ofx::RectI bounds = {0, 0, s.width, s.height};
  RgbaImage source(depth, bounds, 0, true), output(depth, bounds, 0, true);
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.input.data());
  for (int32_t y = 0; y < s.height; ++y)
    for (int32_t x = 0; x < s.width; ++x)
      for (int c = 0; c < 4; ++c) {
        const uint8_t v = bytes[(size_t(s.height - 1 - y) * size_t(s.width) + size_t(x)) * 4 + size_t(c)];
        source.SetSample(x, y, c, depth == ofxhost::Depth::kByte ? v : double(v / 255.0f));
      }
  ofxhost::RenderRequest request;
  request.window = request.frame = bounds;
  request.source = &source;
  request.depth = depth;
  request.sourceAsHeld = true;
  request.outputImage = &output;
  for (auto _ : state) {
    if (host->Render(request, &output) != ofx::kStatOK) state.SkipWithError("the render failed");
    benchmark::ClobberMemory();
  }
  std::vector<Pixel8> expected(s.input.size());
  RenderFrame(SelectedStages(),
              {s.input.data(), s.width * 4, expected.data(), s.width * 4, s.width, s.height},
              kHighShadowMatte);
  const auto* want = reinterpret_cast<const uint8_t*>(expected.data());
  for (int32_t y = 0; y < s.height; ++y)
    for (int32_t x = 0; x < s.width; ++x)
      for (int c = 0; c < 4; ++c) {
        const uint8_t v = want[(size_t(s.height - 1 - y) * size_t(s.width) + size_t(x)) * 4 + size_t(c)];
        if (output.Sample(x, y, c) != (depth == ofxhost::Depth::kByte ? v : double(v / 255.0f))) {
          state.SkipWithError("the plug-in rendered other pixels than the render layer");
          return;
        }
      }
  if (!host->faults().empty()) state.SkipWithError(host->faults().front().c_str());
  Bytes(state);
}

void BM_OfxHighShadowMatte(benchmark::State& state) {
  OfxBenchmark(state, Picture::kGreenScreen, ofxhost::Depth::kByte);
}
void BM_OfxFloatHighShadowMatte(benchmark::State& state) {
  OfxBenchmark(state, Picture::kGreenScreen, ofxhost::Depth::kFloat);
}
// Another build's plug-in, when VESPERINE_OFX_BASELINE names its bundle, in the same run.
void OfxBaselineBenchmark(benchmark::State& state, ofxhost::Depth depth) {
  const char* bundle = std::getenv("VESPERINE_OFX_BASELINE");
  if (bundle == nullptr || *bundle == '\0') {
    state.SkipWithError("VESPERINE_OFX_BASELINE names no other build's bundle");
    return;
  }
  OfxBenchmark(state, Picture::kGreenScreen, depth, bundle);
}
void BM_OfxBaselineHighShadowMatte(benchmark::State& state) {
  OfxBaselineBenchmark(state, ofxhost::Depth::kByte);
}
void BM_OfxBaselineFloatHighShadowMatte(benchmark::State& state) {
  OfxBaselineBenchmark(state, ofxhost::Depth::kFloat);
}

// Prints the usual table, then every result as a ratio to the copy limit of the same frame and
// thread count (the arguments "3840/2160/4": the frame, then the threads), and every float
// result as a ratio to the float frame's copy limit too. A result whose limit was not run (a
// filter left it out) gets a dash.
class RatioReporter : public bench::MedianReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nselected stages: %s; all processors: %d\n\n"
                "| benchmark | frame | ms | ratio to the copy limit on as many threads |\n"
                "|---|---|---|---|\n",
                SelectedStages().name, int(ProcessorsForProcess()));
    PrintRatios(CopyLimits(), "", "");
    std::map<std::string, double> floatLimits = TimesOf("FloatMemcpy");
    for (const auto& [args, ms] : TimesOf("FloatStreamingCopy")) {
      auto [limit, first] = floatLimits.emplace(args, ms);
      if (!first) limit->second = std::min(limit->second, ms);
    }
    if (floatLimits.empty()) return;
    std::printf("\n| benchmark | frame | ms | ratio to the float frame's copy limit on as many "
                "threads |\n|---|---|---|---|\n");
    PrintRatios(floatLimits, "Float", ", float copy");
  }

 private:
  // The results whose name holds `part`, over the limit of their arguments; `suffix` keeps the
  // rows apart from the first table's for the scripts that read both.
  void PrintRatios(const std::map<std::string, double>& limits, const char* part,
                   const char* suffix) const {
    for (const Time& t : times_) {
      if (t.name.find(part) == std::string::npos) continue;
      const size_t cut = t.args.rfind('/');
      std::printf("| %s, %s threads%s | %s | %.3f | %s |\n", t.name.c_str(),
                  t.args.substr(cut + 1).c_str(), suffix, t.args.substr(0, cut).c_str(), t.ms,
                  RatioCell(limits, t.args, t.ms).c_str());
    }
  }
};

}  // namespace
}  // namespace vesperine

int main(int argc, char** argv) {
  using namespace vesperine;
  benchmark::Initialize(&argc, argv);
  // 4 threads, and every processor this process may use.
  const int64_t all = ProcessorsForProcess();
  std::vector<int64_t> threads = {1, 4};
  if (all != 1 && all != 4) threads.push_back(all);
  const std::pair<const char*, void (*)(benchmark::State&)> benchmarks[] = {
      {"BM_Memcpy", BM_Memcpy},
      {"BM_StreamingCopy", BM_StreamingCopy},
      {"BM_FloatMemcpy", BM_FloatMemcpy},
      {"BM_FloatStreamingCopy", BM_FloatStreamingCopy},
      {"BM_PoolHighShadowMatte", BM_PoolHighShadowMatte},
      {"BM_GrainyPoolHighShadowMatte", BM_GrainyPoolHighShadowMatte},
      {"BM_Frei0rHighShadowMatte", BM_Frei0rHighShadowMatte},
      {"BM_GrainyFrei0rHighShadowMatte", BM_GrainyFrei0rHighShadowMatte},
      {"BM_OfxHighShadowMatte", BM_OfxHighShadowMatte},
      {"BM_OfxFloatHighShadowMatte", BM_OfxFloatHighShadowMatte},
      {"BM_OfxBaselineHighShadowMatte", BM_OfxBaselineHighShadowMatte},
      {"BM_OfxBaselineFloatHighShadowMatte", BM_OfxBaselineFloatHighShadowMatte},
      {"BM_Frei0rEverythingOn", BM_Frei0rEverythingOn},
  };
  for (const auto& [name, function] : benchmarks) {
    auto* b = benchmark::RegisterBenchmark(name, function);
    for (int64_t count : threads) b->Args({1920, 1080, count})->Args({3840, 2160, count});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
