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
void BM_BlocksRenderNone(benchmark::State& state) {
  RenderBenchmark(state, 1, false, false, Picture::kBlocks);
}
void BM_BlocksRenderHighShadowMatte(benchmark::State& state) {
  RenderBenchmark(state, 3, true, true, Picture::kBlocks);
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
void BM_BlocksCachedHighShadowMatte(benchmark::State& state) {
  CachedBenchmark(state, Picture::kBlocks);
}

// The matte controls through the render layer, one thread, from the input frame to the
// output as a host's frame would go: each against the plain key rendered the same way
// (MatteKey), which the report subtracts. Screen difference cleans the screen's grain with
// the clips, as a user would; Softness and Spill take values a green screen asks for.
RenderSettings MatteSettingsFor(void (*adjust)(MatteSettings&)) {
  RenderSettings settings{kKey, kSimilarity, 0, false, false, {}};
  adjust(settings.matte);
  return settings;
}

void MatteRenderBenchmark(benchmark::State& state, const RenderSettings& settings,
                          const PixelStages& stages = SelectedStages()) {
  Scene& s = SceneOf(state);
  const FrameImages frame{&s.input.at(0, 0), s.input.stride(), &s.output.at(0, 0),
                          s.output.stride(), s.input.width(), s.input.height()};
  for (auto _ : state) {
    if (RenderFrame(stages, frame, settings) != RenderResult::kComplete)
      state.SkipWithError("render refused its scratch memory");
    benchmark::ClobberMemory();
  }
  Bytes(state, s);
}

void ScreenDifference(MatteSettings& m) {
  m.mode = KeyMode::kScreenDifference;
  m.clipBlack = 10;
  m.clipWhite = 90;
}
void Softness(MatteSettings& m) { m.softness = 10; }
void Spill(MatteSettings& m) { m.spill = 60; }

#define VESPERINE_MATTE_BENCHMARK(name, ...)                                            \
  void BM_Matte##name(benchmark::State& state) {                                        \
    MatteRenderBenchmark(state, MatteSettingsFor([](MatteSettings& m) { __VA_ARGS__; })); \
  }
VESPERINE_MATTE_BENCHMARK(Key, (void)m)
VESPERINE_MATTE_BENCHMARK(ScreenDifference, ScreenDifference(m))
VESPERINE_MATTE_BENCHMARK(Softness, Softness(m))
VESPERINE_MATTE_BENCHMARK(SoftnessSpill, Softness(m); Spill(m))
VESPERINE_MATTE_BENCHMARK(ScreenDifferenceSpill, ScreenDifference(m); Spill(m))
VESPERINE_MATTE_BENCHMARK(Shrink1, m.grow = -1)
VESPERINE_MATTE_BENCHMARK(Grow1, m.grow = 1)
VESPERINE_MATTE_BENCHMARK(Shrink20, m.grow = -20)
VESPERINE_MATTE_BENCHMARK(Grow20, m.grow = 20)
VESPERINE_MATTE_BENCHMARK(Feather1, m.feather = 1)
VESPERINE_MATTE_BENCHMARK(Feather20, m.feather = 20)
VESPERINE_MATTE_BENCHMARK(LocalScreen24, ScreenDifference(m); m.localScreen = 24)
VESPERINE_MATTE_BENCHMARK(LocalScreen24Spill, ScreenDifference(m); m.localScreen = 24; Spill(m))
#undef VESPERINE_MATTE_BENCHMARK

// The reference kernels on the same frames, to show what the vectors gain.
void BM_MatteScreenDifferenceReference(benchmark::State& state) {
  MatteRenderBenchmark(state, MatteSettingsFor(ScreenDifference), ReferenceStages());
}
void BM_MatteGrow20Reference(benchmark::State& state) {
  MatteRenderBenchmark(state, MatteSettingsFor([](MatteSettings& m) { m.grow = 20; }),
                       ReferenceStages());
}
void BM_MatteFeather20Reference(benchmark::State& state) {
  MatteRenderBenchmark(state, MatteSettingsFor([](MatteSettings& m) { m.feather = 20; }),
                       ReferenceStages());
}

// Each matte kernel alone over a few rows that stay in the caches, again and again until as
// many rows as the frame's are done: its own cost, which the render pays on top of memory.
// The first row of the scene stands for the input, its matte for the matte rows.
struct CachedMatteRows {
  explicit CachedMatteRows(Scene& s)
      : width(s.input.width()),
        input(&s.input.at(0, 0)),
        out(size_t(width)),
        matte(size_t(width)),
        rowIn(size_t(width)),
        rowOut(size_t(width)),
        scratch(size_t(width)),
        sums(size_t(width)) {
    ReferenceStages().matteRow(input, matte.data(), width, MakeMatteFactors(settings));
    std::copy(matte.begin(), matte.end(), rowIn.begin());
  }
  RenderSettings settings{kKey, kSimilarity, 0, false, false, {}};
  int32_t width;
  const Pixel8* input;
  std::vector<Pixel8> out;
  std::vector<uint8_t> matte, rowIn, rowOut, scratch;
  std::vector<uint16_t> sums;
};

enum class MatteKernel { kMatte, kApply, kApplySpill, kGrow, kExtreme, kFeather, kBox };

void CachedMatteBenchmark(benchmark::State& state, MatteKernel kernel, bool reference) {
  Scene& s = SceneOf(state);
  CachedMatteRows r(s);
  MatteSettings& m = r.settings.matte;
  m.softness = 10;
  m.grow = int16_t(state.range(2));
  m.feather = int16_t(state.range(2));
  if (kernel == MatteKernel::kApplySpill) m.spill = 60;
  const MatteFactors f = MakeMatteFactors(r.settings);
  const PixelStages& stages = reference ? ReferenceStages() : SelectedStages();
  const int32_t h = s.input.height(), w = r.width;
  for (auto _ : state) {
    for (int32_t y = 0; y < h; ++y) {
      switch (kernel) {
        case MatteKernel::kMatte:
          stages.matteRow(r.input, r.rowOut.data(), w, f);
          break;
        case MatteKernel::kApply:
        case MatteKernel::kApplySpill:
          stages.applyMatteRow(r.input, r.matte.data(), r.out.data(), w, f, false, nullptr,
                               false);
          break;
        case MatteKernel::kGrow:
          stages.growRow(r.rowIn.data(), r.rowOut.data(), r.scratch.data(), w, f);
          break;
        case MatteKernel::kExtreme:
          stages.extremeRow(r.rowIn.data(), r.matte.data(), r.rowOut.data(), w, f.dilate);
          break;
        case MatteKernel::kFeather:
          stages.featherRow(r.rowIn.data(), r.rowOut.data(), r.scratch.data(), w, f);
          break;
        case MatteKernel::kBox:
          stages.boxRow(r.sums.data(), r.rowIn.data(), r.rowIn.data(), r.matte.data(),
                        r.rowOut.data(), w, f);
          break;
      }
    }
    benchmark::ClobberMemory();
  }
  Bytes(state, s);
}

#define VESPERINE_CACHED_MATTE_BENCHMARK(name, kernel)                 \
  void BM_Cached##name(benchmark::State& state) {                      \
    CachedMatteBenchmark(state, MatteKernel::kernel, false);           \
  }                                                                    \
  void BM_Cached##name##Reference(benchmark::State& state) {           \
    CachedMatteBenchmark(state, MatteKernel::kernel, true);            \
  }
VESPERINE_CACHED_MATTE_BENCHMARK(MatteRow, kMatte)
VESPERINE_CACHED_MATTE_BENCHMARK(ApplyMatteRow, kApply)
VESPERINE_CACHED_MATTE_BENCHMARK(ApplySpillRow, kApplySpill)
VESPERINE_CACHED_MATTE_BENCHMARK(GrowRow, kGrow)
VESPERINE_CACHED_MATTE_BENCHMARK(ExtremeRow, kExtreme)
VESPERINE_CACHED_MATTE_BENCHMARK(FeatherRow, kFeather)
VESPERINE_CACHED_MATTE_BENCHMARK(BoxRow, kBox)
#undef VESPERINE_CACHED_MATTE_BENCHMARK

// The frame and the radius of Shrink/Grow and Feather, 1 and 20.
void KernelSizes(benchmark::internal::Benchmark* b) {
  b->Args({3840, 2160, 1})->Args({3840, 2160, 20});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// What each matte control adds to the stage it builds on, in the frame's rows: the name of
// the benchmark and of the one it is set against.
const std::pair<const char*, const char*> kMatteCosts[] = {
    {"MatteScreenDifference", "MatteKey"},      {"MatteSoftness", "MatteKey"},
    {"MatteSoftnessSpill", "MatteSoftness"},    {"MatteScreenDifferenceSpill", "MatteScreenDifference"},
    {"MatteShrink1", "MatteKey"},               {"MatteGrow1", "MatteKey"},
    {"MatteShrink20", "MatteKey"},              {"MatteGrow20", "MatteKey"},
    {"MatteFeather1", "MatteKey"},              {"MatteFeather20", "MatteKey"},
};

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
BENCHMARK(BM_BlocksRenderNone)->Apply(Sizes);
BENCHMARK(BM_BlocksRenderHighShadowMatte)->Apply(Sizes);
BENCHMARK(BM_CachedHighShadowMatte)->Apply(Sizes);
BENCHMARK(BM_GrainyCachedHighShadowMatte)->Apply(Sizes);
BENCHMARK(BM_BlocksCachedHighShadowMatte)->Apply(Sizes);
BENCHMARK(BM_MatteKey)->Apply(Sizes);
BENCHMARK(BM_MatteScreenDifference)->Apply(Sizes);
BENCHMARK(BM_MatteScreenDifferenceReference)->Apply(Sizes);
BENCHMARK(BM_MatteSoftness)->Apply(Sizes);
BENCHMARK(BM_MatteSoftnessSpill)->Apply(Sizes);
BENCHMARK(BM_MatteScreenDifferenceSpill)->Apply(Sizes);
BENCHMARK(BM_MatteShrink1)->Apply(Sizes);
BENCHMARK(BM_MatteGrow1)->Apply(Sizes);
BENCHMARK(BM_MatteShrink20)->Apply(Sizes);
BENCHMARK(BM_MatteGrow20)->Apply(Sizes);
BENCHMARK(BM_MatteGrow20Reference)->Apply(Sizes);
BENCHMARK(BM_MatteFeather1)->Apply(Sizes);
BENCHMARK(BM_MatteFeather20)->Apply(Sizes);
BENCHMARK(BM_MatteLocalScreen24)->Apply(Sizes);
BENCHMARK(BM_MatteLocalScreen24Spill)->Apply(Sizes);
BENCHMARK(BM_MatteFeather20Reference)->Apply(Sizes);
BENCHMARK(BM_CachedMatteRow)->Apply(KernelSizes);
BENCHMARK(BM_CachedMatteRowReference)->Apply(KernelSizes);
BENCHMARK(BM_CachedApplyMatteRow)->Apply(KernelSizes);
BENCHMARK(BM_CachedApplyMatteRowReference)->Apply(KernelSizes);
BENCHMARK(BM_CachedApplySpillRow)->Apply(KernelSizes);
BENCHMARK(BM_CachedApplySpillRowReference)->Apply(KernelSizes);
BENCHMARK(BM_CachedGrowRow)->Apply(KernelSizes);
BENCHMARK(BM_CachedGrowRowReference)->Apply(KernelSizes);
BENCHMARK(BM_CachedExtremeRow)->Apply(KernelSizes);
BENCHMARK(BM_CachedExtremeRowReference)->Apply(KernelSizes);
BENCHMARK(BM_CachedFeatherRow)->Apply(KernelSizes);
BENCHMARK(BM_CachedFeatherRowReference)->Apply(KernelSizes);
BENCHMARK(BM_CachedBoxRow)->Apply(KernelSizes);
BENCHMARK(BM_CachedBoxRowReference)->Apply(KernelSizes);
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
      // A third argument, the kernels' radius, goes with the name; the frame is the first two.
      const size_t third = t.args.find('/', t.args.find('/') + 1);
      const std::string frame = t.args.substr(0, third);
      const std::string name =
          third == std::string::npos ? t.name : t.name + " radius " + t.args.substr(third + 1);
      std::printf("| %s | %s | %.3f | %s |", name.c_str(), frame.c_str(), t.ms,
                  RatioCell(limits, frame, t.ms).c_str());
      if (t.name.find("Render") != std::string::npos && fill.count(t.args) != 0)
        std::printf(" %s |", RatioCell(limits, frame, t.ms - fill.at(t.args)).c_str());
      std::printf("\n");
    }
    // Each matte control's cost over the stage it adds to, as rows of the same table.
    for (const auto& [name, base] : kMatteCosts) {
      const std::map<std::string, double> with = TimesOf(name), without = TimesOf(base);
      for (const auto& [args, ms] : with)
        if (without.count(args) != 0)
          std::printf("| %s over %s | %s | %.3f | %s |\n", name, base, args.c_str(),
                      ms - without.at(args),
                      RatioCell(limits, args, ms - without.at(args)).c_str());
    }
    for (const Time& t : times_)
      if (t.name == "OpenCvInRange" && key.count(t.args) != 0)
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
