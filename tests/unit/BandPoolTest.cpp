// A frame's bands on several threads: any thread count and any split gives one thread's pixels,
// every band runs once even when frames share the pool, a band without scratch memory costs the
// whole frame its masked stages, and the thread count follows VESPERINE_THREADS and the
// process's processors. Scratch memory comes from a counting allocator that can refuse.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "devhost/HostImage.h"
#include "render/BandPool.h"
#include "render/StageVariants.h"
#include "testkit/ImageFixtures.h"
#include "tests/ThreadsVariable.h"
#include "tests/unit/CountingScratch.h"
#include "tests/unit/FrameGeometryTable.h"
#include "tests/unit/RenderSettingsTable.h"

// Last: its macros (near, far, min, max) would rename words of the headers above.
#if defined(_WIN32)
#include <windows.h>
#endif

namespace vesperine {
namespace {

using devhost::HostImage;
using devhost::ImageLayout;

constexpr KeyColor kKey = MakeKeyColor(0, 255, 0);

struct Geometry {
  int32_t width, height;
  ImageLayout input, output;
};

// The one-pass tests' large frames, each output of its input's size, and then a single row.
const std::vector<Geometry> kGeometries = [] {
  std::vector<Geometry> all;
  for (const testing::FrameGeometry& f : testing::kLargeFrames)
    all.push_back({f.inputWidth, f.inputHeight, f.input, f.output});
  all.push_back({70, 1, {0, false, 64}, {0, false, 64}});
  return all;
}();

// The one-pass tables' settings over the three smoothing choices.
std::vector<RenderSettings> EverySetting(int16_t similarity) {
  return testing::EverySetting(kKey, similarity, 0, 2);
}
using testing::Describe;
using testing::SetThreadsVariable;

struct Scene {
  HostImage input, output;
  std::vector<Pixel8> painted;
  Scene(const Geometry& g, uint32_t seed)
      : input(g.width, g.height, g.input), output(g.width, g.height, g.output) {
    testing::PaintKeyableScene(input, kKey, seed);
    testing::PaintRandom(output, seed + 1);
    painted = output.Pixels();
  }
  FrameImages Images() {
    return {input.buffer().pixels, input.stride(), output.buffer().pixels, output.stride(),
            input.width(), input.height()};
  }
};

// Rows a band: one, fewer than the shadow reaches, a few more, and the default split's; with
// matte controls on, also fewer and more than the stages reach in all.
std::vector<int32_t> RowsPerBand(const Geometry& g, int32_t threads, const RenderSettings& s) {
  std::vector<int32_t> rows = {1, kBandReachAbove - 1, kBandReachAbove + 3, 17,
                               SplitIntoBands(g.width, g.height, threads).rowsPerBand};
  const int32_t reach = kBandReachAbove + MatteReach(s.matte);
  if (MatteControlsOn(s.matte)) rows.insert(rows.end(), {reach - 1, reach + 3});
  return rows;
}

// Thread counts: one, two, odd ones, and more threads than most frames here have bands.
const int32_t kThreadCounts[] = {1, 2, 3, 5, 7, 16};

void ExpectEveryThreadCountGivesOneThreadsPixels(const Geometry& g,
                                                 const std::vector<RenderSettings>& settings,
                                                 uint32_t seed) {
  const PixelStages& stages = SelectedStages();
  Scene scene(g, seed);
  for (const RenderSettings& s : settings) {
    SCOPED_TRACE(std::to_string(g.width) + "x" + std::to_string(g.height) + " " + Describe(s));
    scene.output.SetPixels(scene.painted);
    ASSERT_EQ(RenderFrame(stages, scene.Images(), s), RenderResult::kComplete);
    const std::vector<Pixel8> oneThread = scene.output.Pixels();
    for (int32_t threads : kThreadCounts) {
      BandPool pool(threads);
      for (int32_t rows : RowsPerBand(g, threads, s)) {
        SCOPED_TRACE(std::to_string(threads) + " threads, bands of " + std::to_string(rows));
        const BandSplit split{rows, (g.height + rows - 1) / rows};
        scene.output.SetPixels(scene.painted);
        ASSERT_EQ(RenderFrameInBands(&pool, stages, scene.Images(), s, split),
                  RenderResult::kComplete);
        ASSERT_TRUE(scene.output.Pixels() == oneThread);
        ASSERT_TRUE(scene.output.OutsideBytesIntact());
      }
    }
  }
  ASSERT_TRUE(scene.input.OutsideBytesIntact());
}

TEST(BandPool, AnyThreadCountAndSplitGivesOneThreadsPixels) {
  uint32_t seed = 40;
  for (const Geometry& g : kGeometries) {
    ExpectEveryThreadCountGivesOneThreadsPixels(g, EverySetting(int16_t(seed % 5)), seed);
    ++seed;
    if (HasFatalFailure()) return;
  }
}

TEST(BandPool, MatteControlsOnAnyThreadCountAndSplitGiveOneThreadsPixels) {
  uint32_t seed = 60;
  for (const Geometry& g : kGeometries) {
    ExpectEveryThreadCountGivesOneThreadsPixels(g, testing::RandomMatteSettings(kKey, seed, 3),
                                                seed);
    ++seed;
    if (HasFatalFailure()) return;
  }
}

// Local Screen's window reaches further than the bands are high; with Spill every band reads
// its plate rows again in the apply step.
TEST(BandPool, LocalScreenOnAnyThreadCountAndSplitGivesOneThreadsPixels) {
  RenderSettings s{kKey, 0, 1, false, true, {}};
  s.matte.mode = KeyMode::kScreenDifference;
  s.matte.clipWhite = 70;
  s.matte.localScreen = 9;
  s.matte.feather = 1;
  RenderSettings spill = s;
  spill.matte.spill = 100;
  spill.matte.grow = -1;
  uint32_t seed = 90;
  for (const Geometry& g : kGeometries) {
    ExpectEveryThreadCountGivesOneThreadsPixels(g, {s, spill}, seed++);
    if (HasFatalFailure()) return;
  }
}

// Bands that stream their output past the caches, each fencing its own stores.
TEST(BandPool, AnyThreadCountGivesOneThreadsPixelsOnAFrameThatStreams) {
  const Geometry g{2053, testing::StreamingRows(2053), {0, true, 64}, {4, true, 64, 4}};
  ASSERT_TRUE(OutputStreams(g.width, g.height));
  ExpectEveryThreadCountGivesOneThreadsPixels(
      g, {{kKey, 4, 0, false, false, {}}, {kKey, 4, 2, true, true, {}}}, 90);
}

// A frame the size of a film's, in the split the frei0r module makes.
TEST(BandPool, AFullFrameInTheDefaultSplitGivesOneThreadsPixels) {
  const Geometry g{1920, 1080, {}, {}};
  Scene scene(g, 7);
  const RenderSettings s{kKey, 4, 2, true, true, {}};
  ASSERT_EQ(RenderFrame(SelectedStages(), scene.Images(), s), RenderResult::kComplete);
  const std::vector<Pixel8> oneThread = scene.output.Pixels();
  for (int32_t threads : {2, 3, 4, 7}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    BandPool pool(threads);
    EXPECT_GT(SplitIntoBands(g.width, g.height, threads).bandCount, threads);
    scene.output.SetPixels(scene.painted);
    ASSERT_EQ(RenderFrameInBands(&pool, SelectedStages(), scene.Images(), s),
              RenderResult::kComplete);
    ASSERT_TRUE(scene.output.Pixels() == oneThread);
  }
}

// Each band runs exactly once, on as many threads as the pool has, while other threads run
// frames of their own on the same pool.
TEST(BandPool, RunsEveryBandOnceWhileOtherFramesShareThePool) {
  struct Case {
    int32_t threads, callers, bands;
  };
  const Case cases[] = {{1, 1, 5}, {2, 1, 1}, {3, 1, 2}, {4, 1, 100}, {3, 4, 7}, {8, 3, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.callers) +
                 " callers, " + std::to_string(c.bands) + " bands");
    BandPool pool(c.threads);
    ASSERT_EQ(pool.threads(), c.threads);
    std::vector<std::vector<std::atomic<int>>> runs(c.callers);
    for (auto& counts : runs) counts = std::vector<std::atomic<int>>(size_t(c.bands));
    std::vector<std::thread> callers;
    for (int32_t caller = 0; caller < c.callers; ++caller) {
      callers.emplace_back([&, caller] {
        for (int frame = 0; frame < 10; ++frame) {
          auto band = [&](int32_t i) { ++runs[caller][size_t(i)]; };
          pool.ForEachBand(c.bands, band);
        }
      });
    }
    for (std::thread& t : callers) t.join();
    for (const auto& counts : runs)
      for (const std::atomic<int>& count : counts) ASSERT_EQ(count.load(), 10);
  }
}

TEST(BandPool, SmallFramesAreOneBandAndLargeOnesGiveEveryThreadWork) {
  struct Case {
    int32_t width, height, threads;
    bool oneBand;
    int32_t matteReach = 0;
  };
  const Case cases[] = {
      {64, 40, 8, true},       {1920, 30, 8, true}, {1, 300, 8, true},  {3840, 2160, 1, true},
      {1920, 1080, 4, false},  {3840, 2160, 16, false}, {3840, 2160, 256, false},
      {64, 40, 8, true, 60},   {3840, 2160, 16, false, 1}, {3840, 2160, 256, false, 170},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " on " +
                 std::to_string(c.threads) + ", matte reach " + std::to_string(c.matteReach));
    const BandSplit split = SplitIntoBands(c.width, c.height, c.threads, c.matteReach);
    EXPECT_GE(int64_t(split.rowsPerBand) * split.bandCount, c.height);
    EXPECT_LT(int64_t(split.rowsPerBand) * (split.bandCount - 1), c.height);
    if (c.oneBand) {
      EXPECT_EQ(split.bandCount, 1);
    } else {
      EXPECT_GE(split.bandCount, std::min(c.threads, c.height / split.rowsPerBand));
      EXPECT_GT(split.rowsPerBand, kBandReachAbove + kBandReachBelow);
    }
    // A band's matte reach is made again by every band: no thread gets a second one.
    if (c.matteReach > 0) {
      EXPECT_LE(split.bandCount, c.threads);
    }
  }
}

// Renders the frame in nine bands on three threads with the rings of only the first few of
// them granted (`grants`, each a count): every render is refused, and makes `refused`.
void ExpectBandsWithScratchForSomeRender(Scene& scene, const RenderSettings& s,
                                         std::initializer_list<size_t> grants,
                                         const std::vector<Pixel8>& refused) {
  for (size_t granted : grants) {
    SCOPED_TRACE(std::to_string(granted) + " bands granted");
    testing::Scratch() = {};
    testing::Scratch().granted = granted;
    BandPool pool(3);
    scene.output.SetPixels(scene.painted);
    EXPECT_EQ(RenderFrameInBands(&pool, SelectedStages(), scene.Images(), s, {10, 9}),
              RenderResult::kScratchRefused);
    EXPECT_TRUE(scene.output.Pixels() == refused);
    EXPECT_EQ(testing::Scratch().allocations, testing::Scratch().releases);
  }
  testing::Scratch() = {};
}

// One band refused its rings: the frame is keyed and shown as a matte everywhere, as a render
// on one thread without scratch memory keys it, rather than left with a stripe unsmoothed.
TEST(BandPool, ABandWithoutScratchCostsTheWholeFrameItsMaskedStages) {
  const Geometry g{300, 90, {}, {}};
  Scene scene(g, 11);
  const RenderSettings s{kKey, 4, 2, true, true, {}};
  testing::Scratch() = {};
  testing::Scratch().refuse = true;
  ASSERT_EQ(RenderFrame(SelectedStages(), scene.Images(), s), RenderResult::kScratchRefused);
  const std::vector<Pixel8> refused = scene.output.Pixels();
  ExpectBandsWithScratchForSomeRender(scene, s, {0, 1, 5}, refused);
}

// Without rings the matte still has its mode, Softness and Spill, but neither Shrink/Grow nor
// Feather, on one thread and in bands alike.
TEST(BandPool, AFrameWithoutScratchHasItsMatteUnrefined) {
  const Geometry g{300, 90, {}, {}};
  Scene scene(g, 12);
  RenderSettings s{kKey, 4, 0, false, false, {}};
  s.matte.mode = KeyMode::kScreenDifference;
  s.matte.spill = 70;
  s.matte.grow = 3;
  s.matte.feather = 2;
  RenderSettings unrefined = s;
  unrefined.matte.grow = 0;
  unrefined.matte.feather = 0;
  testing::Scratch() = {};
  ASSERT_EQ(RenderFrame(SelectedStages(), scene.Images(), unrefined), RenderResult::kComplete);
  EXPECT_EQ(testing::Scratch().allocations, size_t(0));
  const std::vector<Pixel8> expected = scene.output.Pixels();
  testing::Scratch().refuse = true;
  scene.output.SetPixels(scene.painted);
  ASSERT_EQ(RenderFrame(SelectedStages(), scene.Images(), s), RenderResult::kScratchRefused);
  EXPECT_TRUE(scene.output.Pixels() == expected);
  ExpectBandsWithScratchForSomeRender(scene, s, {0, 4}, expected);
}

TEST(ThreadCount, ParsesWholeNumbersUpToTheLimit) {
  struct Case {
    const char* text;
    std::optional<int32_t> count;
  };
  const Case cases[] = {
      {"1", 1},          {"4", 4},           {"0", 0},
      {"256", 256},      {"0008", 8},        {"257", std::nullopt},
      {"", std::nullopt}, {"-1", std::nullopt}, {"+2", std::nullopt},
      {" 4", std::nullopt}, {"4 ", std::nullopt}, {"four", std::nullopt},
      {"1e3", std::nullopt}, {"2.5", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseThreadCount(c.text), c.count) << '"' << c.text << '"';
  EXPECT_EQ(ParseThreadCount(nullptr), std::nullopt);
}

TEST(ThreadCount, FollowsTheVariableAndElseTheProcessors) {
  const int32_t processors = ProcessorsForProcess();
  ASSERT_GE(processors, 1);
  struct Case {
    const char* value;
    int32_t threads;
    bool ignored;
  };
  const Case cases[] = {
      {nullptr, processors, false}, {"1", 1, false},          {"3", 3, false},
      {"200", 200, false},          {"0", processors, false}, {"lots", processors, true},
      {"-2", processors, true},     {"300", processors, true},    {"", processors, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    SetThreadsVariable(c.value);
    std::string ignored = c.ignored ? "" : "left from before";
    EXPECT_EQ(RenderThreadsForProcess(&ignored), c.threads);
    EXPECT_EQ(!ignored.empty(), c.ignored) << ignored;
  }
  SetThreadsVariable(nullptr);
}

#if defined(__linux__)
// A process held to one processor (taskset, a container's cpuset) renders on one thread.
TEST(ThreadCount, FollowsTheProcessorsTheProcessMayUse) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int32_t pinned = ProcessorsForProcess();
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(pinned, 1);
  EXPECT_EQ(ProcessorsForProcess(), CPU_COUNT(&before));
}
#elif defined(_WIN32)
// The same through the process's affinity mask.
TEST(ThreadCount, FollowsTheProcessorsTheProcessMayUse) {
  DWORD_PTR before = 0, everyProcessor = 0;
  ASSERT_NE(GetProcessAffinityMask(GetCurrentProcess(), &before, &everyProcessor), 0);
  const DWORD_PTR first = before & (~before + 1);
  ASSERT_NE(SetProcessAffinityMask(GetCurrentProcess(), first), 0);
  const int32_t pinned = ProcessorsForProcess();
  ASSERT_NE(SetProcessAffinityMask(GetCurrentProcess(), before), 0);
  EXPECT_EQ(pinned, 1);
  EXPECT_EQ(ProcessorsForProcess(), __builtin_popcountll(uint64_t(before)));
}
#endif

}  // namespace
}  // namespace vesperine
