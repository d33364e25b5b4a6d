// Speed of the pixel stages and of the whole render, one thread, each as a ratio to a memcpy of
// the same frame measured in the same run. Frames are realistic: about half the pixels near the
// key colour, with a boundary on every row.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devhost/DevHost.h"
#include "devhost/HostImage.h"
#include "effect/EffectMain.h"
#include "render/PixelStages.h"

#if defined(VESPERINE_HAVE_OPENCV)
#include <opencv2/core.hpp>
#endif

namespace vesperine {
namespace {

using devhost::HostImage;

constexpr KeyColor kKey = MakeKeyColor(32, 176, 64);  // a green screen
constexpr int16_t kSimilarity = 6;

// A green-screen frame: the left half within a few levels of the key colour, the right half a
// subject with texture; the boundary between them wanders from row to row.
void PaintGreenScreen(HostImage& image) {
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> jitter(-2, 2), grain(0, 63);
  const int keyRed = KeyRed(kKey), keyGreen = KeyGreen(kKey), keyBlue = KeyBlue(kKey);
  auto near = [&](int k) { return uint8_t(std::min(255, std::max(0, k + jitter(rng)))); };
  for (int32_t y = 0; y < image.height(); ++y) {
    const int32_t edge = int32_t(image.width() * (0.5 + 0.1 * std::sin(y / 40.0)));
    for (int32_t x = 0; x < image.width(); ++x) {
      Pixel8& p = image.at(x, y);
      if (x < edge) {
        p = {near(keyBlue), near(keyGreen), near(keyRed), 255};
      } else {
        p = {uint8_t(120 + grain(rng)), uint8_t(60 + (x + y) % 64), uint8_t(150 + grain(rng)), 255};
      }
    }
  }
}

// One frame and its keyed mask, made once per size.
struct Scene {
  Scene(int32_t w, int32_t h) : input(w, h, {0, false, 0}), output(w, h, {0, false, 0}) {
    PaintGreenScreen(input);
    mask.resize(size_t(w) * h);
    ReferenceStages().keyPixelsWithMask(input.buffer().pixels, output.buffer().pixels,
                                        input.stride(), output.stride(), w, h, kKey, kSimilarity,
                                        mask.data());
    keyedOutput = output.Pixels();
  }
  size_t bytes() const { return size_t(input.width()) * input.height() * 4; }
  HostImage input, output;
  std::vector<uint8_t> mask;
  std::vector<Pixel8> keyedOutput;
};

Scene& SceneOf(benchmark::State& state) {
  static std::map<int64_t, std::unique_ptr<Scene>> scenes;
  auto& scene = scenes[state.range(0)];
  if (!scene) scene = std::make_unique<Scene>(int32_t(state.range(0)), int32_t(state.range(1)));
  return *scene;
}

void Bytes(benchmark::State& state, const Scene& s) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes()));
}

void BM_Memcpy(benchmark::State& state) {
  Scene& s = SceneOf(state);
  for (auto _ : state) {
    std::memcpy(s.output.buffer().pixels, s.input.buffer().pixels, s.bytes());
    benchmark::ClobberMemory();
  }
  Bytes(state, s);
}

void KeyBenchmark(benchmark::State& state, int16_t similarity, bool withMask) {
  Scene& s = SceneOf(state);
  const PixelStages& stages = SelectedStages();
  for (auto _ : state) {
    if (withMask) {
      stages.keyPixelsWithMask(s.input.buffer().pixels, s.output.buffer().pixels, s.input.stride(),
                               s.output.stride(), s.input.width(), s.input.height(), kKey,
                               similarity, s.mask.data());
    } else {
      stages.keyPixels(s.input.buffer().pixels, s.output.buffer().pixels, s.input.stride(),
                       s.output.stride(), s.input.width(), s.input.height(), kKey, similarity);
    }
    benchmark::ClobberMemory();
  }
  Bytes(state, s);
}

void BM_KeyPixelsExact(benchmark::State& state) { KeyBenchmark(state, 0, false); }
void BM_KeyPixelsSimilar(benchmark::State& state) { KeyBenchmark(state, kSimilarity, false); }
void BM_KeyPixelsWithMask(benchmark::State& state) { KeyBenchmark(state, kSimilarity, true); }

// A stage that changes its image or mask starts every iteration from the keyed frame.
template <class Run>
void InPlaceBenchmark(benchmark::State& state, bool restore, Run run) {
  Scene& s = SceneOf(state);
  const std::vector<uint8_t> keyedMask = s.mask;
  for (auto _ : state) {
    if (restore) {
      state.PauseTiming();
      s.output.SetPixels(s.keyedOutput);
      s.mask = keyedMask;
      state.ResumeTiming();
    }
    run(s);
    benchmark::ClobberMemory();
  }
  s.mask = keyedMask;
  Bytes(state, s);
}

void BM_CastDropShadow(benchmark::State& state) {
  InPlaceBenchmark(state, true, [](Scene& s) {
    SelectedStages().castDropShadow(s.output.buffer().pixels, s.output.stride(), s.output.width(),
                                    s.output.height(), s.mask.data());
  });
}

void BM_ShowMaskOnly(benchmark::State& state) {
  InPlaceBenchmark(state, false, [](Scene& s) {
    SelectedStages().showMaskOnly(s.output.buffer().pixels, s.output.stride(), s.output.width(),
                                  s.output.height());
  });
}

void BM_SmoothEdges(benchmark::State& state) {
  InPlaceBenchmark(state, true, [](Scene& s) {
    SelectedStages().smoothEdges(s.output.buffer().pixels, s.output.stride(), s.output.width(),
                                 s.output.height(), s.mask.data());
  });
}

void BM_SmoothEdgesReference(benchmark::State& state) {
  InPlaceBenchmark(state, true, [](Scene& s) {
    ReferenceStages().smoothEdges(s.output.buffer().pixels, s.output.stride(), s.output.width(),
                                  s.output.height(), s.mask.data());
  });
}

void BM_RenormalizeMask(benchmark::State& state) {
  InPlaceBenchmark(state, false, [](Scene& s) {
    SelectedStages().renormalizeMask(s.mask.data(), s.output.width(), s.output.height(),
                                     kMaskKept);
  });
}

void BM_KeyPixelsReference(benchmark::State& state) {
  Scene& s = SceneOf(state);
  for (auto _ : state) {
    ReferenceStages().keyPixels(s.input.buffer().pixels, s.output.buffer().pixels,
                                s.input.stride(), s.output.stride(), s.input.width(),
                                s.input.height(), kKey, kSimilarity);
    benchmark::ClobberMemory();
  }
  Bytes(state, s);
}

// The whole render through the entry point and the development host, fill included.
void RenderBenchmark(benchmark::State& state, int32_t popup, bool shadow, bool matte) {
  Scene& s = SceneOf(state);
  devhost::DevHost host(&EffectMain, kHostAppKwel);
  host.SetRecording(false);
  devhost::ParamSet params;
  params.SetInput(s.input.buffer());
  params.SetColor(KeyRed(kKey), KeyGreen(kKey), KeyBlue(kKey));
  params.SetSimilarity(kSimilarity << 16);
  params.SetSmoothing(popup);
  params.SetDropShadow(shadow);
  params.SetMaskOnly(matte);
  for (auto _ : state) {
    if (host.Call(kCmdRender, params.list(), &s.output.buffer()) != kErrNone)
      state.SkipWithError("render failed");
    benchmark::ClobberMemory();
  }
  Bytes(state, s);
}

void BM_RenderNone(benchmark::State& state) { RenderBenchmark(state, 1, false, false); }
void BM_RenderLow(benchmark::State& state) { RenderBenchmark(state, 2, false, false); }
void BM_RenderHighShadowMatte(benchmark::State& state) { RenderBenchmark(state, 3, true, true); }

#if defined(VESPERINE_HAVE_OPENCV)
// The peer: the same key made with OpenCV's inRange on the channel bounds that select the same
// pixels as similarity mode, then the alpha of the selected pixels set to 0.
void BM_OpenCvInRange(benchmark::State& state) {
  Scene& s = SceneOf(state);
  const int w = s.input.width(), h = s.input.height();
  cv::Mat in(h, w, CV_8UC4, s.input.buffer().pixels, size_t(s.input.stride()));
  cv::Mat out(h, w, CV_8UC4, s.output.buffer().pixels, size_t(s.output.stride()));
  auto bounds = [](int key, bool upper) {
    const int half = key >> 1, reach = kSimilarity - 1;
    return upper ? std::min(255, 2 * (half + reach) + 1) : std::max(0, 2 * (half - reach));
  };
  const int blue = KeyBlue(kKey), green = KeyGreen(kKey), red = KeyRed(kKey);
  const cv::Scalar lower(bounds(blue, false), bounds(green, false), bounds(red, false), 0);
  const cv::Scalar upper(bounds(blue, true), bounds(green, true), bounds(red, true), 255);
  cv::Mat keyed, alpha;
  for (auto _ : state) {
    cv::inRange(in, lower, upper, keyed);
    in.copyTo(out);
    cv::extractChannel(in, alpha, 3);
    alpha.setTo(0, keyed);
    cv::insertChannel(alpha, out, 3);
    benchmark::ClobberMemory();
  }
  // The peer must key exactly what the effect keys.
  std::vector<Pixel8> expected(size_t(w) * h);
  ReferenceStages().keyPixels(s.input.buffer().pixels, expected.data(), s.input.stride(), w * 4,
                              w, h, kKey, kSimilarity);
  if (std::memcmp(expected.data(), s.output.Pixels().data(), expected.size() * 4) != 0)
    state.SkipWithError("OpenCV keyed other pixels than the effect");
  Bytes(state, s);
}
#endif

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Memcpy)->Apply(Sizes);
BENCHMARK(BM_KeyPixelsExact)->Apply(Sizes);
BENCHMARK(BM_KeyPixelsSimilar)->Apply(Sizes);
BENCHMARK(BM_KeyPixelsReference)->Apply(Sizes);
BENCHMARK(BM_KeyPixelsWithMask)->Apply(Sizes);
BENCHMARK(BM_CastDropShadow)->Apply(Sizes);
BENCHMARK(BM_ShowMaskOnly)->Apply(Sizes);
BENCHMARK(BM_SmoothEdges)->Apply(Sizes);
BENCHMARK(BM_SmoothEdgesReference)->Apply(Sizes);
BENCHMARK(BM_RenormalizeMask)->Apply(Sizes);
BENCHMARK(BM_RenderNone)->Apply(Sizes);
BENCHMARK(BM_RenderLow)->Apply(Sizes);
BENCHMARK(BM_RenderHighShadowMatte)->Apply(Sizes);
#if defined(VESPERINE_HAVE_OPENCV)
BENCHMARK(BM_OpenCvInRange)->Apply(Sizes);
#endif

// Prints the usual table, then every result as a ratio to memcpy of the same frame size.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      const size_t slash = name.find('/');
      times_.push_back({name.substr(0, slash), name.substr(slash + 1), run.GetAdjustedRealTime()});
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<std::string, double> memcpyTime;
    for (const Time& t : times_)
      if (t.name == "BM_Memcpy") memcpyTime[t.size] = t.ms;
    std::printf("\nselected stages: %s\n\n| benchmark | frame | ms | ratio to memcpy |\n|---|---|---|---|\n",
                SelectedStages().name);
    std::map<std::string, double> keyTime;
    for (const Time& t : times_) {
      std::printf("| %s | %s | %.3f | %.2f |\n", t.name.c_str() + 3, t.size.c_str(), t.ms,
                  t.ms / memcpyTime[t.size]);
      if (t.name == "BM_KeyPixelsSimilar") keyTime[t.size] = t.ms;
    }
    for (const Time& t : times_)
      if (t.name == "BM_OpenCvInRange")
        std::printf("\nOpenCV peer / KeyPixels (%s): %.2f\n", t.size.c_str(), t.ms / keyTime[t.size]);
  }

 private:
  struct Time {
    std::string name, size;
    double ms;
  };
  std::vector<Time> times_;
};

}  // namespace
}  // namespace vesperine

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vesperine::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
