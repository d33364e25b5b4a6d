// Speed of the pixel stages and of the whole render, one thread, each as a ratio to the copy
// limit of the same frame measured in the same run (CopyLimit.h). Frames are realistic: about
// half the pixels near the key colour, with a boundary on every row.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bench/CopyLimit.h"
#include "bench/GreenScreen.h"
#include "bench/MedianReporter.h"
#include "devhost/DevHost.h"
#include "devhost/HostImage.h"
#include "effect/EffectMain.h"
#include "render/ImageRows.h"
#include "render/PixelStages.h"
#include "effect/RenderCommand.h"
#include "ofx/ImageDepths.h"
#include "render/RenderFrame.h"

#if defined(VESPERINE_HAVE_OPENCV)
#include <opencv2/core.hpp>
#endif

namespace vesperine {
namespace {

using devhost::HostImage;

using bench::kKey;
using bench::kSimilarity;
using bench::Picture;


// Keys every row of the input into the output with one variant's row kernel, streaming the
// output past the caches when the frame would not stay in them; a null mask is not written.
void KeyRows(const PixelStages& stages, const HostImage& input, HostImage& output,
             int16_t similarity, uint8_t* mask, bool showMaskOnly = false) {
  const int32_t w = input.width(), h = input.height();
  const bool streaming = OutputStreams(w, h);
  for (int32_t y = 0; y < h; ++y)
    stages.keyRow(&input.at(0, y), &output.at(0, y), w, kKey, similarity, showMaskOnly,
                  mask != nullptr ? mask + ptrdiff_t(y) * w : nullptr,
                  y + 1 < h ? &input.at(0, y + 1) : nullptr, streaming);
  if (streaming) stages.endStreaming();
}

// A copy of each row of a frame with a pad element before and after it that repeats the row's
// end entries, as the render hands rows to the smoothing kernel.
template <class Element>
std::vector<Element> PaddedRows(const Element* first, int32_t w, int32_t h) {
  std::vector<Element> rows(size_t(w + 2) * h);
  for (int32_t y = 0; y < h; ++y) {
    Element* row = rows.data() + size_t(w + 2) * y + 1;
    std::memcpy(row, first + ptrdiff_t(y) * w, size_t(w) * sizeof(Element));
    row[-1] = row[0];
    row[w] = row[w - 1];
  }
  return rows;
}

// One frame and its keyed mask, made once per size and picture.
struct Scene {
  Scene(int32_t w, int32_t h, Picture picture)
      : input(w, h, {0, false, 0}), output(w, h, {0, false, 0}) {
    bench::Paint(input, picture);
    mask.resize(size_t(w) * h);
    KeyRows(ReferenceStages(), input, output, kSimilarity, mask.data());
    keyedOutput = output.Pixels();
    paddedPixels = PaddedRows(keyedOutput.data(), w, h);
    paddedMask = PaddedRows(mask.data(), w, h);
  }
  size_t bytes() const { return size_t(input.width()) * input.height() * 4; }
  HostImage input, output;
  std::vector<uint8_t> mask;
  std::vector<Pixel8> keyedOutput;
  // The keyed rows and mask rows, padded for the smoothing kernel.
  std::vector<Pixel8> paddedPixels;
  std::vector<uint8_t> paddedMask;
};

Scene& SceneOf(benchmark::State& state, Picture picture = Picture::kGreenScreen) {
  static std::map<std::tuple<int64_t, int64_t, Picture>, std::unique_ptr<Scene>> scenes;
  auto& scene = scenes[{state.range(0), state.range(1), picture}];
  if (!scene)
    scene = std::make_unique<Scene>(int32_t(state.range(0)), int32_t(state.range(1)), picture);
  return *scene;
}

void Bytes(benchmark::State& state, const Scene& s) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes()));
}

// The two copies of the limit, between plain buffers of the frame's size.
template <class Copy>
void CopyBenchmark(benchmark::State& state, Copy copy) {
  const size_t bytes = size_t(state.range(0)) * size_t(state.range(1)) * sizeof(Pixel8);
  bench::PlainBuffer from(bytes), to(bytes);
  for (auto _ : state) {
    copy(from.data.get(), to.data.get(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_Memcpy(benchmark::State& state) { CopyBenchmark(state, bench::PlainCopy); }
void BM_StreamingCopy(benchmark::State& state) { CopyBenchmark(state, bench::StreamingCopy); }

void KeyBenchmark(benchmark::State& state, int16_t similarity, bool withMask,
                  bool showMaskOnly = false) {
  Scene& s = SceneOf(state);
  const PixelStages& stages = SelectedStages();
  for (auto _ : state) {
    KeyRows(stages, s.input, s.output, similarity, withMask ? s.mask.data() : nullptr,
            showMaskOnly);
    benchmark::ClobberMemory();
  }
  Bytes(state, s);
}

void BM_KeyPixelsExact(benchmark::State& state) { KeyBenchmark(state, 0, false); }
void BM_KeyPixelsSimilar(benchmark::State& state) { KeyBenchmark(state, kSimilarity, false); }
void BM_KeyPixelsWithMask(benchmark::State& state) { KeyBenchmark(state, kSimilarity, true); }
// The key in the matte view, which the keyer makes in the same pass.
void BM_KeyPixelsMatte(benchmark::State& state) { KeyBenchmark(state, kSimilarity, true, true); }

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
    const int32_t w = s.output.width();
    for (int32_t y = kShadowOffset; y < s.output.height(); ++y)
      SelectedStages().shadowRow(&s.output.at(0, y), &s.mask[size_t(y - kShadowOffset) * w],
                                 &s.mask[size_t(y) * w], w, kShadowOffset, kShadowPixel);
  });
}

// One smoothing pass over the keyed frame, row by row from its padded rows.
void SmoothRows(const PixelStages& stages, Scene& s) {
  const int32_t w = s.output.width(), h = s.output.height();
  auto pixels = [&](int32_t y) { return &s.paddedPixels[size_t(w + 2) * y + 1]; };
  auto masks = [&](int32_t y) { return &s.paddedMask[size_t(w + 2) * y + 1]; };
  for (int32_t y = 0; y < h; ++y) {
    const int32_t up = y > 0 ? y - 1 : y, down = y + 1 < h ? y + 1 : y;
    stages.smoothRow(SmoothingRow{masks(up), masks(y), masks(down), pixels(up), pixels(y),
                                  pixels(down), &s.mask[size_t(y) * w], &s.output.at(0, y), w,
                                  false});
  }
}

void BM_SmoothEdges(benchmark::State& state) {
  InPlaceBenchmark(state, true, [](Scene& s) { SmoothRows(SelectedStages(), s); });
}

void BM_SmoothEdgesReference(benchmark::State& state) {
  InPlaceBenchmark(state, true, [](Scene& s) { SmoothRows(ReferenceStages(), s); });
}

// One smoothing pass over a few keyed rows of the scene again and again, until as many rows as
// the frame's are done: the row kernel's own cost, with its rows in the caches and each starting
// on a cache line, as in the render's rings.
void CachedSmoothBenchmark(benchmark::State& state, Picture picture) {
  constexpr int32_t kRows = 8;
  constexpr size_t kLine = 64;
  Scene& s = SceneOf(state, picture);
  const int32_t w = s.input.width(), h = s.input.height();
  // Entry 0 of a row is on a line, with room for one entry before it and one after the last.
  auto pitch = [&](size_t entryBytes) {
    return (entryBytes * size_t(w + 1) + kLine - 1) / kLine * kLine + kLine;
  };
  const size_t pixelPitch = pitch(sizeof(Pixel8)), maskPitch = pitch(1);
  bench::PlainBuffer pixels(pixelPitch * kRows), masks(maskPitch * kRows), out(pixelPitch),
      maskOut(maskPitch);
  auto pixelRow = [&](int32_t y) {
    return reinterpret_cast<Pixel8*>(pixels.data.get() + pixelPitch * size_t(y) + kLine);
  };
  auto maskRow = [&](int32_t y) { return masks.data.get() + maskPitch * size_t(y) + kLine; };
  for (int32_t y = 0; y < kRows; ++y) {
    std::memcpy(pixelRow(y), &s.keyedOutput[size_t(w) * y], size_t(w) * sizeof(Pixel8));
    std::memcpy(maskRow(y), &s.mask[size_t(w) * y], size_t(w));
    PadRowEnds(pixelRow(y), w);
    PadRowEnds(maskRow(y), w);
  }
  const PixelStages& stages = SelectedStages();
  for (auto _ : state) {
    for (int32_t done = 0; done < h; ++done) {
      const int32_t y = 1 + done % (kRows - 2);
      stages.smoothRow(SmoothingRow{maskRow(y - 1), maskRow(y), maskRow(y + 1), pixelRow(y - 1),
                                    pixelRow(y), pixelRow(y + 1), maskOut.data.get(),
                                    reinterpret_cast<Pixel8*>(out.data.get()), w, false});
    }
    benchmark::ClobberMemory();
  }
  Bytes(state, s);
}

void BM_CachedSmoothRow(benchmark::State& state) {
  CachedSmoothBenchmark(state, Picture::kGreenScreen);
}
void BM_GrainyCachedSmoothRow(benchmark::State& state) {
  CachedSmoothBenchmark(state, Picture::kGrainy);
}

void BM_KeyPixelsReference(benchmark::State& state) {
  Scene& s = SceneOf(state);
  for (auto _ : state) {
    KeyRows(ReferenceStages(), s.input, s.output, kSimilarity, nullptr);
    benchmark::ClobberMemory();
  }
  Bytes(state, s);
}

// The OpenFX plug-in's last step on an 8-bit image: the keyed frame written back over the
// host's output, row by row, from the render's input (the source's own bytes) and output.
void BM_OfxByteWriteBack(benchmark::State& state) {
  Scene& s = SceneOf(state);
  const int32_t w = s.input.width();
  for (auto _ : state) {
    for (int32_t y = 0; y < s.input.height(); ++y)
      ofx::WritePixels(&s.input.at(0, y), &s.input.at(0, y), &s.keyedOutput[size_t(y) * w],
                       ofx::SampleDepth::kByte, w, &s.output.at(0, y));
    benchmark::ClobberMemory();
  }
  Bytes(state, s);
}

devhost::ParamSet RenderParams(const Scene& s, int32_t popup, bool shadow, bool matte) {
  devhost::ParamSet params;
  params.SetInput(const_cast<Scene&>(s).input.buffer());
  params.SetColor(KeyRed(kKey), KeyGreen(kKey), KeyBlue(kKey));
  params.SetSimilarity(kSimilarity << 16);
  params.SetSmoothing(popup);
  params.SetDropShadow(shadow);
  params.SetMaskOnly(matte);
  return params;
}

// The whole render through the entry point and the development host, fill included.
void RenderBenchmark(benchmark::State& state, int32_t popup, bool shadow, bool matte,
                     Picture picture = Picture::kGreenScreen) {
  Scene& s = SceneOf(state, picture);
  devhost::DevHost host(&EffectMain, kHostAppKwel);
  host.SetRecording(false);
  const devhost::ParamSet params = RenderParams(s, popup, shadow, matte);
  for (auto _ : state) {
    if (host.Call(kCmdRender, params.list(), &s.output.buffer()) != kErrNone)
      state.SkipWithError("render failed");
    benchmark::ClobberMemory();
  }
  Bytes(state, s);
}

// What the host's own part of a render costs: an entry point that does nothing but ask for the
// white fill, as the effect does; the report subtracts it from every render.
extern "C" int32_t FillOnly(int32_t, HostContext* host, EffectReply*, ParamList,
                            ImageBuffer* output) {
  const ColorValue opaqueWhite = {255, 255, 255, 255};
  return host->utilityTable->fillImage(host->effectToken, &opaqueWhite, nullptr, output);
}

void BM_HostFill(benchmark::State& state) {
  Scene& s = SceneOf(state);
  devhost::DevHost host(&FillOnly, kHostAppKwel);
  host.SetRecording(false);
  for (auto _ : state) {
    host.Call(kCmdRender, nullptr, &s.output.buffer());
    benchmark::ClobberMemory();
  }
  Bytes(state, s);
}

void BM_RenderNone(benchmark::State& state) { RenderBenchmark(state, 1, false, false); }
void BM_RenderLow(benchmark::State& state) { RenderBenchmark(state, 2, false, false); }
void BM_RenderLowShadow(benchmark::State& state) { RenderBenchmark(state, 2, true, false); }
void BM_RenderHighShadowMatte(benchmark::State& state) { RenderBenchmark(state, 3, true, true); }
void BM_GrainyRenderNone(benchmark::State& state) {
  RenderBenchmark(state, 1, false, false, Picture::kGrainy);
}
void BM_GrainyRenderLowShadow(benchmark::State& state) {
  RenderBenchmark(state, 2, true, false, Picture::kGrainy);
}
void BM_GrainyRenderHighShadowMatte(benchmark::State& state) {
  RenderBenchmark(state, 3, true, true, Picture::kGrainy);
}

// High with the shadow and the matte view through the render layer alone, with no wait for
// memory: the frame's pixels rendered as frames of kCachedRows rows, the scene's first rows
// again and again, so that input and output stay in the core's second-level cache. Against the
// copy limit this is what the render's own work costs, which no prefetch or overlap with memory
// can take below.
constexpr int32_t kCachedRows = 24;

void CachedBenchmark(benchmark::State& state, Picture picture) {
  Scene& s = SceneOf(state, picture);
  const int32_t w = s.input.width(), h = s.input.height();
  const FrameImages rows{&s.input.at(0, 0), s.input.stride(), &s.output.at(0, 0),
                         s.output.stride(), w, std::min(h, kCachedRows)};
  const RenderSettings settings{kKey, kSimilarity, kMaxSmoothingPasses, true, true, {}};
  for (auto _ : state) {
    for (int32_t y = 0; y < h; y += kCachedRows) RenderFrame(SelectedStages(), rows, settings);
    benchmark::ClobberMemory();
  }
  Bytes(state, s);
}

void BM_CachedHighShadowMatte(benchmark::State& state) {
  CachedBenchmark(state, Picture::kGreenScreen);
}
void BM_GrainyCachedHighShadowMatte(benchmark::State& state) {
  CachedBenchmark(state, Picture::kGrainy);
}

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
  HostImage expected(w, h, {0, false, 0});
  KeyRows(ReferenceStages(), s.input, expected, kSimilarity, nullptr);
  if (expected.Pixels() != s.output.Pixels())
    state.SkipWithError("OpenCV keyed other pixels than the effect");
  Bytes(state, s);
}
#endif

// Standard definition too: 720 pixels are no whole number of vector groups, so its rows end in
// a part group.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({720, 576})->Args({1920, 1080})->Args({3840, 2160});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Memcpy)->Apply(Sizes);
BENCHMARK(BM_StreamingCopy)->Apply(Sizes);
BENCHMARK(BM_KeyPixelsExact)->Apply(Sizes);
BENCHMARK(BM_KeyPixelsSimilar)->Apply(Sizes);
BENCHMARK(BM_KeyPixelsReference)->Apply(Sizes);
BENCHMARK(BM_KeyPixelsWithMask)->Apply(Sizes);
BENCHMARK(BM_KeyPixelsMatte)->Apply(Sizes);
BENCHMARK(BM_CastDropShadow)->Apply(Sizes);
BENCHMARK(BM_SmoothEdges)->Apply(Sizes);
BENCHMARK(BM_SmoothEdgesReference)->Apply(Sizes);
BENCHMARK(BM_CachedSmoothRow)->Apply(Sizes);
BENCHMARK(BM_GrainyCachedSmoothRow)->Apply(Sizes);
BENCHMARK(BM_OfxByteWriteBack)->Apply(Sizes);
BENCHMARK(BM_HostFill)->Apply(Sizes);
BENCHMARK(BM_RenderNone)->Apply(Sizes);
BENCHMARK(BM_RenderLow)->Apply(Sizes);
BENCHMARK(BM_RenderLowShadow)->Apply(Sizes);
BENCHMARK(BM_RenderHighShadowMatte)->Apply(Sizes);
BENCHMARK(BM_GrainyRenderNone)->Apply(Sizes);
BENCHMARK(BM_GrainyRenderLowShadow)->Apply(Sizes);
BENCHMARK(BM_GrainyRenderHighShadowMatte)->Apply(Sizes);
BENCHMARK(BM_CachedHighShadowMatte)->Apply(Sizes);
BENCHMARK(BM_GrainyCachedHighShadowMatte)->Apply(Sizes);
#if defined(VESPERINE_HAVE_OPENCV)
BENCHMARK(BM_OpenCvInRange)->Apply(Sizes);
#endif

// Prints the usual table, then every result as a ratio to the copy limit of the same frame size
// (the faster of Memcpy and StreamingCopy), and each render also with the host's fill taken
// out. With repetitions, only medians are listed.
class RatioReporter : public bench::MedianReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const std::map<std::string, double> limits = CopyLimits(), fill = TimesOf("HostFill"),
                                        key = TimesOf("KeyPixelsSimilar");
    std::printf("\nselected stages: %s\n\n"
                "| benchmark | frame | ms | ratio to the copy limit | minus the host's fill |\n"
                "|---|---|---|---|---|\n",
                SelectedStages().name);
    for (const Time& t : times_) {
      const double limitMs = limits.at(t.args);
      std::printf("| %s | %s | %.3f | %.2f |", t.name.c_str(), t.args.c_str(), t.ms,
                  t.ms / limitMs);
      if (t.name.find("Render") != std::string::npos && fill.count(t.args) != 0)
        std::printf(" %.2f |", (t.ms - fill.at(t.args)) / limitMs);
      std::printf("\n");
    }
    for (const Time& t : times_)
      if (t.name == "OpenCvInRange")
        std::printf("\nOpenCV peer / KeyPixels (%s): %.2f\n", t.args.c_str(),
                    t.ms / key.at(t.args));
  }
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
