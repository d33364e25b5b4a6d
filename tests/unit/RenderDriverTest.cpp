// The render driver that ships (RenderFrame and RenderBand) in-process: which row kernels run
// on each row, in which order, on which neighbours, with which values, and what it allocates.
// The kernels are replaced by recorders that follow every row through the driver's buffers,
// scratch memory by a counting allocator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "devhost/DevHost.h"
#include "devhost/HostImage.h"
#include "effect/EffectMain.h"
#include "effect/RenderCommand.h"
#include "render/ImageRows.h"
#include "render/StageVariants.h"
#include "testkit/ImageFixtures.h"
#include "tests/TestCases.h"
#include "testkit/Oracle.h"
#include "tests/unit/CountingScratch.h"
#include "tests/unit/FrameGeometryTable.h"

namespace vesperine {
namespace {

using devhost::HostImage;
using devhost::ParamSet;
using testing::operator<<;
using testing::Scratch;

constexpr uint32_t kHostAppOther = HostAppCode("Edit");

// Which frame row a buffer holds, and after how many smoothing passes.
struct RowState {
  int32_t row = -1;
  int32_t passes = 0;
  bool operator==(const RowState& other) const {
    return row == other.row && passes == other.passes;
  }
};

// A kernel's name carries what tells its calls apart: a smoothing pass's number, whether a
// row streams, whether the key and the shadow are in the matte view.
struct KernelCall {
  std::string kernel;
  int32_t row;
  int16_t similarity = 0;
  KeyColor keyColor = 0;
};

// Follows the rows of one render: the frame's input and output rows are known by their
// addresses, every other buffer by what the kernels last wrote into it. Each kernel checks that
// it was handed the rows it must read, does the reference's work, and logs the call.
class Recorder {
 public:
  Recorder(const FrameImages& frame) : frame_(frame) {
    for (int32_t y = 0; y < frame.height; ++y) {
      inputRows_[RowAt(frame.input, frame.inputStride, y)] = y;
      outputRows_[RowAt(frame.output, frame.outputStride, y)] = y;
    }
  }

  std::vector<KernelCall> calls;
  std::vector<std::string> faults;
  // The state each output row was last written in.
  std::map<int32_t, RowState> outputWrites;

  int32_t InputRow(const void* p) {
    const auto found = inputRows_.find(p);
    if (found != inputRows_.end()) return found->second;
    faults.push_back("the keyer read outside the input's rows");
    return -1;
  }
  RowState StateOf(const void* p) {
    const auto found = held_.find(p);
    if (found != held_.end()) return found->second;
    faults.push_back("a kernel read a buffer that no kernel wrote");
    return {};
  }
  void Expect(const void* p, RowState wanted, const char* what) {
    if (!(StateOf(p) == wanted))
      faults.push_back(std::string(what) + " is not row " + std::to_string(wanted.row) +
                       " after " + std::to_string(wanted.passes) + " passes");
  }
  // A buffer now holds the row in this state; an output row must hold its own row.
  void Wrote(const void* p, RowState state) {
    held_[p] = state;
    const auto output = outputRows_.find(p);
    if (output == outputRows_.end()) return;
    if (output->second != state.row) faults.push_back("a row was written to another output row");
    outputWrites[output->second] = state;
  }
  int32_t Height() const { return frame_.height; }

 private:
  FrameImages frame_;
  std::map<const void*, int32_t> inputRows_, outputRows_;
  std::map<const void*, RowState> held_;
};

Recorder* gRecorder = nullptr;

const PixelStages& RecordingStages() {
  // The recorded renders leave the matte controls off, which no matte kernel serves: those stay
  // the reference's.
  static const PixelStages stages = [] {
    PixelStages recording = ReferenceStages();
    recording.name = "recording";
    recording.keyRow = [](const Pixel8* in, Pixel8* out, int32_t width, KeyColor key,
                          int16_t similarity, bool showMaskOnly, uint8_t* mask,
                          const Pixel8* ahead, bool streaming) {
      Recorder& r = *gRecorder;
      const int32_t y = r.InputRow(in);
      if (ahead != nullptr && r.InputRow(ahead) != y + 1)
        r.faults.push_back("the keyer fetched a row other than the next");
      // A masked row is read back by the later stages, so it must stay in the caches.
      if (mask != nullptr && streaming)
        r.faults.push_back("the keyer streamed a row that the later stages read back");
      reference::KeyRow(in, out, width, key, similarity, showMaskOnly, mask, ahead, streaming);
      r.Wrote(out, {y, 0});
      if (mask != nullptr) r.Wrote(mask, {y, 0});
      const std::string name = mask != nullptr ? "keyRowWithMask"
                               : streaming     ? "keyRowStreaming"
                                               : "keyRow";
      r.calls.push_back({name + (showMaskOnly ? " matte" : ""), y, similarity, key});
    };
    recording.shadowRow = [](Pixel8* row, const uint8_t* sourceMask, const uint8_t* targetMask,
                             int32_t width, int32_t offset, Pixel8 shadow) {
      Recorder& r = *gRecorder;
      const RowState target = r.StateOf(row);
      r.Expect(targetMask, target, "the shadow's target mask");
      if (offset != kShadowOffset) r.faults.push_back("the shadow was cast from another offset");
      r.Expect(sourceMask, {target.row - offset, 0}, "the shadow's source mask");
      const bool inMatte = std::memcmp(&shadow, &kShadowPixelInMatte, sizeof shadow) == 0;
      if (!inMatte && std::memcmp(&shadow, &kShadowPixel, sizeof shadow) != 0)
        r.faults.push_back("the shadow was cast in another colour");
      reference::ShadowRow(row, sourceMask, targetMask, width, offset, shadow);
      r.Wrote(row, target);
      r.calls.push_back({inMatte ? "shadowRow matte" : "shadowRow", target.row});
    };
    recording.smoothRow = [](const SmoothingRow& s) {
      Recorder& r = *gRecorder;
      const RowState at = r.StateOf(s.row);
      const int32_t up = std::max(at.row - 1, 0), down = std::min(at.row + 1, r.Height() - 1);
      r.Expect(s.maskRow, at, "the smoothed row's mask");
      r.Expect(s.up, {up, at.passes}, "the row above");
      r.Expect(s.maskUp, {up, at.passes}, "the mask row above");
      r.Expect(s.down, {down, at.passes}, "the row below");
      r.Expect(s.maskDown, {down, at.passes}, "the mask row below");
      reference::SmoothRow(s);
      r.Wrote(s.imageOut, {at.row, at.passes + 1});
      if (s.maskOut != nullptr) r.Wrote(s.maskOut, {at.row, at.passes + 1});
      r.calls.push_back(
          {(s.streaming ? "smoothRowStreaming " : "smoothRow ") + std::to_string(at.passes + 1),
           at.row});
    };
    recording.copyRow = [](const Pixel8* from, Pixel8* to, int32_t width, bool streaming) {
      Recorder& r = *gRecorder;
      const RowState state = r.StateOf(from);
      reference::CopyRow(from, to, width, streaming);
      r.Wrote(to, state);
      r.calls.push_back({streaming ? "copyRowStreaming" : "copyRow", state.row});
    };
    recording.endStreaming = [] { gRecorder->calls.push_back({"endStreaming", -1}); };
    return recording;
  }();
  return stages;
}

// Renders with the recording kernels; the log is in the recorder.
RenderResult RenderRecorded(Recorder& recorder, const FrameImages& frame,
                            const RenderSettings& settings, int32_t firstRow, int32_t rowCount) {
  gRecorder = &recorder;
  const RenderResult result =
      RenderBand(RecordingStages(), frame, settings, firstRow, rowCount);
  gRecorder = nullptr;
  return result;
}

// The kernels that ran on each row, in their order.
std::map<int32_t, std::vector<std::string>> KernelsByRow(const Recorder& r) {
  std::map<int32_t, std::vector<std::string>> rows;
  for (const KernelCall& c : r.calls) rows[c.row].push_back(c.kernel);
  return rows;
}

std::vector<std::string> KernelNames(const Recorder& r) {
  std::vector<std::string> names;
  for (const KernelCall& c : r.calls) names.push_back(c.kernel);
  return names;
}

class RenderDriver : public ::testing::Test {
 protected:
  void SetUp() override { Scratch() = {}; }
  void TearDown() override { EXPECT_EQ(Scratch().allocations, Scratch().releases); }
};

struct PipelineCase {
  const char* name;
  int32_t popupValue, maskOnly, dropShadow;
  // The kernels every row gets, in order; the shadow only falls on rows kShadowOffset and on.
  std::vector<std::string> row;
  size_t blocks;  // scratch blocks the render takes
};

ParamSet ParamsOf(const PipelineCase& c) {
  ParamSet params;
  params.SetSmoothing(c.popupValue);
  params.SetMaskOnly(c.maskOnly);
  params.SetDropShadow(c.dropShadow);
  return params;
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// The kernels the case expects on row y. When the frame streams, a row that needs no mask
// streams from the keyer, the last smoothing pass streams its row itself, and any other masked
// row streams out whole when its last stage is done.
std::vector<std::string> ExpectedOnRow(const PipelineCase& c, int32_t y, bool streaming) {
  std::vector<std::string> kernels;
  for (const std::string& k : c.row)
    if (!StartsWith(k, "shadowRow") || y >= kShadowOffset) kernels.push_back(k);
  if (!streaming) return kernels;
  const std::string smoothing = "smoothRow ", maskedKey = "keyRowWithMask", key = "keyRow";
  if (StartsWith(kernels.back(), smoothing)) {
    kernels.back().replace(0, smoothing.size(), "smoothRowStreaming ");
  } else if (StartsWith(kernels.front(), maskedKey)) {
    kernels.push_back("copyRowStreaming");
  } else {
    kernels.front().replace(0, key.size(), "keyRowStreaming");
  }
  return kernels;
}

class Pipeline : public RenderDriver, public ::testing::WithParamInterface<PipelineCase> {};

// Every row of a whole frame goes through the kernels the settings ask for, in order, each on
// the right neighbours, and lands in its own output row after the last of them.
TEST_P(Pipeline, RunsTheKernelsAskedForOnEveryRowInOrder) {
  const PipelineCase& c = GetParam();
  const RenderSettings settings = ReadRenderSettings(ParamsOf(c).list());
  // A frame that stays in the caches, and one just large enough to stream its output.
  struct Geometry {
    int32_t width, height;
  };
  const int32_t streamingRows = testing::FewestStreamingRows(4096);
  for (const Geometry g : {Geometry{6, 11}, Geometry{4096, streamingRows}}) {
    const bool streaming = OutputStreams(g.width, g.height);
    SCOPED_TRACE(streaming ? "streaming" : "cached");
    HostImage input(g.width, g.height), output(g.width, g.height);
    testing::PaintKeyableScene(input, settings.keyColor, 5);
    const FrameImages frame = {input.buffer().pixels, input.stride(), output.buffer().pixels,
                               output.stride(), g.width, g.height};
    Recorder recorder(frame);
    Scratch() = {};
    EXPECT_EQ(RenderRecorded(recorder, frame, settings, 0, g.height), RenderResult::kComplete);

    EXPECT_THAT(recorder.faults, ::testing::IsEmpty());
    auto byRow = KernelsByRow(recorder);
    for (int32_t y = 0; y < g.height; ++y) {
      ASSERT_EQ(byRow[y], ExpectedOnRow(c, y, streaming)) << "row " << y;
      ASSERT_EQ(recorder.outputWrites[y].passes, SmoothingPassesToRun(settings)) << "row " << y;
    }
    const std::vector<std::string> names = KernelNames(recorder);
    EXPECT_EQ(std::count(names.begin(), names.end(), "endStreaming"), streaming ? 1 : 0);
    if (streaming) {
      EXPECT_EQ(names.back(), "endStreaming");
    }
    EXPECT_EQ(Scratch().allocations, c.blocks);
  }
}

const std::vector<std::string> kHigh = {"keyRowWithMask", "smoothRow 1", "smoothRow 2"};

INSTANTIATE_TEST_SUITE_P(
    Settings, Pipeline,
    ::testing::Values(
        PipelineCase{"None", 1, 0, 0, {"keyRow"}, 0},
        PipelineCase{"NoneMaskOnly", 1, 1, 0, {"keyRow matte"}, 0},
        PipelineCase{"MaskOnlyAnyNonzero", 1, -3, 0, {"keyRow matte"}, 0},
        PipelineCase{"Low", 2, 0, 0, {"keyRowWithMask", "smoothRow 1"}, 1},
        PipelineCase{"High", 3, 0, 0, kHigh, 1},
        PipelineCase{"ShadowOnly", 1, 0, 1, {"keyRowWithMask", "shadowRow"}, 1},
        PipelineCase{"ShadowAnyNonzero", 1, 0, 2, {"keyRowWithMask", "shadowRow"}, 1},
        PipelineCase{"ShadowMatte", 1, 1, 1, {"keyRowWithMask matte", "shadowRow matte"}, 1},
        PipelineCase{"Everything",
                     3,
                     1,
                     1,
                     {"keyRowWithMask matte", "shadowRow matte", "smoothRow 1", "smoothRow 2"},
                     1},
        PipelineCase{"PopupZero", 0, 0, 0, {"keyRow"}, 0},
        PipelineCase{"PopupNegative", -5, 0, 0, {"keyRow"}, 0},
        PipelineCase{"PopupMinimum", INT32_MIN, 0, 0, {"keyRow"}, 0},
        PipelineCase{"PopupBeyondChoices", 4, 0, 0, kHigh, 1},
        PipelineCase{"PopupHuge", INT32_MAX, 0, 0, kHigh, 1}),
    testing::CaseName());

// A band keys the rows its stages reach around it (clipped to the frame), finishes exactly its
// own rows, and gives each the kernels it gets in the whole frame.
TEST_P(Pipeline, ABandWorksTheRowsItsStagesReachAndFinishesOnlyItsOwn) {
  const PipelineCase& c = GetParam();
  const RenderSettings settings = ReadRenderSettings(ParamsOf(c).list());
  const int32_t passes = SmoothingPassesToRun(settings);
  const int32_t above = passes + (settings.dropShadow ? kShadowOffset : 0);
  constexpr int32_t kWidth = 5, kHeight = 20;
  HostImage input(kWidth, kHeight), output(kWidth, kHeight);
  testing::PaintKeyableScene(input, settings.keyColor, 6);
  const FrameImages frame = {input.buffer().pixels, input.stride(), output.buffer().pixels,
                             output.stride(), kWidth, kHeight};
  struct Band {
    int32_t first, count;
  };
  for (const Band b : {Band{0, 1}, Band{0, 3}, Band{1, 1}, Band{9, 1}, Band{7, 4}, Band{3, 14},
                       Band{17, 3}, Band{19, 1}, Band{19, 5}, Band{-2, 4}}) {
    SCOPED_TRACE("band from " + std::to_string(b.first) + ", " + std::to_string(b.count));
    Recorder recorder(frame);
    EXPECT_EQ(RenderRecorded(recorder, frame, settings, b.first, b.count),
              RenderResult::kComplete);
    EXPECT_THAT(recorder.faults, ::testing::IsEmpty());
    const int32_t begin = std::max(b.first, 0), end = std::min(b.first + b.count, kHeight);
    const int32_t keyedBegin = std::max(begin - above, 0);
    const int32_t keyedEnd = std::min(end + passes, kHeight);
    std::vector<int32_t> keyed, finished;
    for (const KernelCall& call : recorder.calls)
      if (call.kernel.rfind("keyRow", 0) == 0) keyed.push_back(call.row);
    for (const auto& [row, state] : recorder.outputWrites) finished.push_back(row);
    std::vector<int32_t> wantedKeyed, wantedFinished;
    for (int32_t y = keyedBegin; y < keyedEnd; ++y) wantedKeyed.push_back(y);
    for (int32_t y = begin; y < end; ++y) wantedFinished.push_back(y);
    EXPECT_EQ(keyed, wantedKeyed);
    EXPECT_EQ(finished, wantedFinished);
    auto byRow = KernelsByRow(recorder);
    for (int32_t y = begin; y < end; ++y) {
      ASSERT_EQ(byRow[y], ExpectedOnRow(c, y, false)) << "row " << y;
      ASSERT_EQ(recorder.outputWrites[y].passes, passes) << "row " << y;
    }
  }
}

struct ValueCase {
  const char* name;
  int32_t similarityFixed;
  ColorValue color;
  int16_t similarity;
  KeyColor keyColor;
};

class ParameterValues : public RenderDriver, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ParameterValues, ReachTheKeyerAsIntegerPartAndPackedColour) {
  const ValueCase& c = GetParam();
  ParamSet params;
  params.SetSimilarity(c.similarityFixed);
  params.entry(1).value.color.currentColor = c.color;
  Pixel8 pixel[1] = {};
  const FrameImages frame = {pixel, 4, pixel, 4, 1, 1};
  Recorder recorder(frame);
  RenderRecorded(recorder, frame, ReadRenderSettings(params.list()), 0, 1);
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].similarity, c.similarity);
  EXPECT_EQ(recorder.calls[0].keyColor, c.keyColor);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ParameterValues,
    ::testing::Values(
        ValueCase{"HalfIsExactMatch", 0x00008000, {255, 200, 100, 50}, 0, MakeKeyColor(200, 100, 50)},
        ValueCase{"One", 0x00010000, {255, 200, 100, 50}, 1, MakeKeyColor(200, 100, 50)},
        ValueCase{"HundredAndAHalf", 0x00648000, {0, 1, 2, 3}, 100, 0x030201},
        ValueCase{"MinusOne", int32_t(0xFFFF0000), {255, 0, 0, 0}, -1, 0},
        // ColorValue word 0xFF0000FF: alpha 255, red 0, green 0, blue 255.
        ValueCase{"BlueKey", 0, {255, 0, 0, 255}, 0, MakeKeyColor(0, 0, 255)}),
    testing::CaseName());

// What a render without its scratch makes of the input: every pixel keyed straight into the
// output, shown as a matte if asked, with neither shadow nor smoothing.
std::vector<Pixel8> KeyedWithoutScratch(HostImage& input, KeyColor keyColor, int16_t similarity,
                                        bool maskOnly) {
  const int32_t width = input.width(), height = input.height();
  HostImage keyed(width, height);
  oracle::KeyPixels(input.buffer().pixels, keyed.buffer().pixels, input.stride(), keyed.stride(),
                    width, height, keyColor, similarity);
  if (maskOnly) oracle::ShowMaskOnly(keyed.buffer().pixels, keyed.stride(), width, height);
  return keyed.Pixels();
}

// Empty frames, and bands that hold no row of the frame.
TEST_F(RenderDriver, NothingToRenderRunsNoKernelAndAllocatesNothing) {
  ParamSet params;
  params.SetSmoothing(3);
  params.SetDropShadow(1);
  const RenderSettings settings = ReadRenderSettings(params.list());
  Pixel8 pixels[5 * 5] = {};
  struct Case {
    int32_t width, height, firstRow, rowCount;
  };
  for (const Case c : {Case{0, 5, 0, 5}, Case{5, 0, 0, 5}, Case{-1, -1, 0, 5}, Case{5, 5, 0, 0},
                       Case{5, 5, 2, -3}, Case{5, 5, 5, 2}, Case{5, 5, -4, 4},
                       Case{5, 5, INT32_MAX, INT32_MAX}, Case{5, 5, INT32_MIN, 3}}) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<int32_t>{c.width, c.height, c.firstRow,
                                                               c.rowCount}));
    const FrameImages frame = {pixels, 20, pixels, 20, c.width, c.height};
    Recorder recorder(frame);
    EXPECT_EQ(RenderRecorded(recorder, frame, settings, c.firstRow, c.rowCount),
              RenderResult::kComplete);
    EXPECT_THAT(KernelNames(recorder), ::testing::IsEmpty());
  }
  EXPECT_EQ(Scratch().allocations, 0u);
}

// Without its scratch the render keys every row straight into the output and shows it as a
// matte if asked, on every variant; it reports the refusal.
TEST_F(RenderDriver, WithoutScratchKeysShowsMatteAndReportsTheRefusal) {
  for (int32_t maskOnly : {0, 1}) {
    SCOPED_TRACE(maskOnly ? "matte" : "keyed");
    ParamSet params;
    params.SetColor(0, 255, 0);
    params.SetSimilarity(5 << 16);
    params.SetSmoothing(3);
    params.SetDropShadow(1);
    params.SetMaskOnly(maskOnly);
    const RenderSettings settings = ReadRenderSettings(params.list());
    HostImage input(37, 9);
    testing::PaintKeyableScene(input, MakeKeyColor(0, 255, 0), 8);
    const std::vector<Pixel8> expected =
        KeyedWithoutScratch(input, settings.keyColor, settings.similarity, maskOnly);
    Scratch().refuse = true;

    HostImage recorded(37, 9);
    const FrameImages frame = {input.buffer().pixels, input.stride(), recorded.buffer().pixels,
                               recorded.stride(), 37, 9};
    Recorder recorder(frame);
    EXPECT_EQ(RenderRecorded(recorder, frame, settings, 0, 9), RenderResult::kScratchRefused);
    EXPECT_THAT(recorder.faults, ::testing::IsEmpty());
    const std::vector<std::string> wanted =
        std::vector<std::string>{maskOnly ? "keyRow matte" : "keyRow"};
    auto byRow = KernelsByRow(recorder);
    for (int32_t y = 0; y < 9; ++y) EXPECT_EQ(byRow[y], wanted) << "row " << y;

    for (const PixelStages* stages : AvailableStages()) {
      SCOPED_TRACE(stages->name);
      HostImage output(37, 9);
      const FrameImages images = {input.buffer().pixels, input.stride(), output.buffer().pixels,
                                  output.stride(), 37, 9};
      EXPECT_EQ(RenderFrame(*stages, images, settings), RenderResult::kScratchRefused);
      EXPECT_EQ(output.Pixels(), expected);
    }
    Scratch().refuse = false;
  }
}

// HandleRender through the entry point linked into this program, so that its scratch can be
// refused.
TEST_F(RenderDriver, HandleRenderWithoutScratchReturnsOutOfMemoryWithOutputKeyed) {
  struct Case {
    const char* name;
    int32_t maskOnly;
  };
  for (const Case& c : {Case{"Keyed", 0}, Case{"MatteView", 1}}) {
    SCOPED_TRACE(c.name);
    devhost::DevHost host(&EffectMain, kHostAppOther);
    HostImage input(9, 7), output(9, 7);
    testing::PaintKeyableScene(input, MakeKeyColor(200, 100, 50), 11);
    ParamSet params;
    params.SetInput(input.buffer());
    params.SetColor(200, 100, 50);
    params.SetSimilarity(3 << 16);
    params.SetSmoothing(2);
    params.SetMaskOnly(c.maskOnly);
    Scratch().refuse = true;

    EXPECT_EQ(host.Call(kCmdRender, params.list(), &output.buffer()), kErrOutOfMemory);

    EXPECT_EQ(output.Pixels(), KeyedWithoutScratch(input, MakeKeyColor(200, 100, 50), 3,
                                                   c.maskOnly));
    Scratch().refuse = false;
  }
}

// Instead of a mask of the whole frame the render takes one block of a few rows: at most
// 1 MiB for a 4K frame (its size depends on the width alone), given back when it is done.
TEST_P(Pipeline, TakesOneSmallBlockOfRowsWhereAStageNeedsAMask) {
  const PipelineCase& c = GetParam();
  const ParamSet params = ParamsOf(c);
  HostImage input(3840, 6), output(3840, 6);
  testing::PaintKeyableScene(input, MakeKeyColor(0, 255, 0), 4);
  const FrameImages frame = {input.buffer().pixels, input.stride(), output.buffer().pixels,
                             output.stride(), 3840, 6};
  for (const PixelStages* stages : AvailableStages()) {
    SCOPED_TRACE(stages->name);
    Scratch() = {};
    EXPECT_EQ(RenderFrame(*stages, frame, ReadRenderSettings(params.list())),
              RenderResult::kComplete);
    EXPECT_EQ(Scratch().allocations, c.blocks);
    EXPECT_EQ(Scratch().releases, c.blocks);
    if (c.blocks != 0) {
      EXPECT_LE(Scratch().lastSize, size_t(1) << 20);
    }
  }
}

}  // namespace
}  // namespace vesperine
