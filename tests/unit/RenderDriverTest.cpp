// The render driver in-process: which stages run, in which order, with which values, and what
// it allocates. Stages are replaced by recorders, scratch memory by a counting allocator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "devhost/DevHost.h"
#include "devhost/HostImage.h"
#include "effect/EffectMain.h"
#include "effect/RenderCommand.h"
#include "render/StageVariants.h"
#include "tests/ImageFixtures.h"
#include "tests/TestCases.h"
#include "tests/unit/CountingScratch.h"

namespace vesperine {
namespace {

using devhost::HostImage;
using devhost::ParamSet;
using testing::operator<<;
using testing::Scratch;

constexpr uint32_t kHostAppOther = HostAppCode("Edit");

struct StageCall {
  std::string stage;
  int64_t value = 0;  // similarity, or the renormalisation value
  KeyColor keyColor = 0;
};
std::vector<StageCall> gStageCalls;

const PixelStages& RecordingStages() {
  static const PixelStages stages = {
      "recording",
      [](const Pixel8*, Pixel8*, ptrdiff_t, ptrdiff_t, int32_t, int32_t, uint32_t key,
         int16_t similarity) { gStageCalls.push_back({"keyPixels", similarity, key}); },
      [](const Pixel8*, Pixel8*, ptrdiff_t, ptrdiff_t, int32_t, int32_t, uint32_t key,
         int16_t similarity, uint8_t*) {
        gStageCalls.push_back({"keyPixelsWithMask", similarity, key});
      },
      [](Pixel8*, ptrdiff_t, int32_t, int32_t, const uint8_t*) {
        gStageCalls.push_back({"castDropShadow"});
      },
      [](Pixel8*, ptrdiff_t, int32_t, int32_t) { gStageCalls.push_back({"showMaskOnly"}); },
      [](Pixel8*, ptrdiff_t, int32_t, int32_t, uint8_t*) {
        gStageCalls.push_back({"smoothEdges"});
      },
      [](uint8_t*, int32_t, int32_t, uint8_t value) {
        gStageCalls.push_back({"renormalizeMask", value});
      },
      // The row kernels serve only the one-pass render, which the staged one stands for here.
      nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return stages;
}

std::vector<std::string> StageNames() {
  std::vector<std::string> names;
  for (const StageCall& c : gStageCalls) names.push_back(c.stage);
  return names;
}

class RenderDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    gStageCalls.clear();
    Scratch() = {};
  }
  void TearDown() override { EXPECT_EQ(Scratch().allocations, Scratch().releases); }
};

struct PipelineCase {
  const char* name;
  int32_t popupValue, maskOnly, dropShadow;
  std::vector<std::string> stages;
  size_t masks;
};

class Pipeline : public RenderDriver, public ::testing::WithParamInterface<PipelineCase> {
 protected:
  static ParamSet ParamsOf(const PipelineCase& c) {
    ParamSet params;
    params.SetSmoothing(c.popupValue);
    params.SetMaskOnly(c.maskOnly);
    params.SetDropShadow(c.dropShadow);
    return params;
  }
};

TEST_P(Pipeline, RunsTheStagesAskedForInOrder) {
  const PipelineCase& c = GetParam();
  const ParamSet params = ParamsOf(c);
  Pixel8 pixels[6 * 5] = {};
  const FrameImages frame = {pixels, 24, pixels, 24, 6, 5};

  EXPECT_EQ(RenderFrameStaged(RecordingStages(), frame, ReadRenderSettings(params.list())),
            RenderResult::kComplete);

  EXPECT_EQ(StageNames(), c.stages);
  EXPECT_EQ(Scratch().allocations, c.masks);
  if (c.masks != 0) {
    EXPECT_EQ(Scratch().lastSize, 30u);  // width x height
  }
  for (const StageCall& call : gStageCalls) {
    if (call.stage == "renormalizeMask") {
      EXPECT_EQ(call.value, 31);
    }
  }
}

const std::vector<std::string> kHigh = {"keyPixelsWithMask", "smoothEdges", "renormalizeMask",
                                        "smoothEdges"};

INSTANTIATE_TEST_SUITE_P(
    Settings, Pipeline,
    ::testing::Values(
        PipelineCase{"None", 1, 0, 0, {"keyPixels"}, 0},
        PipelineCase{"NoneMaskOnly", 1, 1, 0, {"keyPixels", "showMaskOnly"}, 0},
        PipelineCase{"MaskOnlyAnyNonzero", 1, -3, 0, {"keyPixels", "showMaskOnly"}, 0},
        PipelineCase{"Low", 2, 0, 0, {"keyPixelsWithMask", "smoothEdges"}, 1},
        PipelineCase{"High", 3, 0, 0, kHigh, 1},
        PipelineCase{"ShadowOnly", 1, 0, 1, {"keyPixelsWithMask", "castDropShadow"}, 1},
        PipelineCase{"ShadowAnyNonzero", 1, 0, 2, {"keyPixelsWithMask", "castDropShadow"}, 1},
        PipelineCase{"Everything",
                     3,
                     1,
                     1,
                     {"keyPixelsWithMask", "castDropShadow", "showMaskOnly", "smoothEdges",
                      "renormalizeMask", "smoothEdges"},
                     1},
        PipelineCase{"PopupZero", 0, 0, 0, {"keyPixels"}, 0},
        PipelineCase{"PopupNegative", -5, 0, 0, {"keyPixels"}, 0},
        PipelineCase{"PopupMinimum", INT32_MIN, 0, 0, {"keyPixels"}, 0},
        PipelineCase{"PopupBeyondChoices", 4, 0, 0, kHigh, 1},
        PipelineCase{"PopupHuge", INT32_MAX, 0, 0, kHigh, 1}),
    testing::CaseName());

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
  RenderFrameStaged(RecordingStages(), {pixel, 4, pixel, 4, 1, 1}, ReadRenderSettings(params.list()));
  ASSERT_EQ(gStageCalls.size(), 1u);
  EXPECT_EQ(gStageCalls[0].value, c.similarity);
  EXPECT_EQ(gStageCalls[0].keyColor, c.keyColor);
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

TEST_F(RenderDriver, EmptyFrameRunsNoStageAndAllocatesNothing) {
  ParamSet params;
  params.SetSmoothing(3);
  params.SetDropShadow(1);
  Pixel8 pixel[1] = {};
  for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-1, -1}})
    EXPECT_EQ(RenderFrameStaged(RecordingStages(), {pixel, 4, pixel, 4, w, h},
                          ReadRenderSettings(params.list())),
              RenderResult::kComplete);
  EXPECT_TRUE(gStageCalls.empty());
  EXPECT_EQ(Scratch().allocations, 0u);
}

TEST_F(RenderDriver, MaskRefusedKeysShowsMatteAndReportsOutOfMemory) {
  ParamSet params;
  params.SetSmoothing(3);
  params.SetDropShadow(1);
  params.SetMaskOnly(1);
  Scratch().refuse = true;
  Pixel8 pixels[4] = {};
  EXPECT_EQ(RenderFrameStaged(RecordingStages(), {pixels, 8, pixels, 8, 2, 2},
                        ReadRenderSettings(params.list())),
            RenderResult::kScratchRefused);
  EXPECT_THAT(StageNames(), ::testing::ElementsAre("keyPixels", "showMaskOnly"));
}

TEST_F(RenderDriver, SmoothingWithoutScratchMemoryChangesNothing) {
  // Neither ring, or the first but not the second: what was granted is given back.
  for (size_t granted : {size_t(0), size_t(1)}) {
    for (const PixelStages* stages : AvailableStages()) {
      SCOPED_TRACE(std::string(stages->name) + " with " + std::to_string(granted) + " granted");
      HostImage image(9, 5);
      testing::PaintRandom(image, 2);
      const std::vector<Pixel8> before = image.Pixels();
      std::vector<uint8_t> mask = testing::RandomMask(9, 5, 3);
      const std::vector<uint8_t> maskBefore = mask;
      Scratch().granted = Scratch().allocations + granted;
      stages->smoothEdges(image.buffer().pixels, image.stride(), 9, 5, mask.data());
      Scratch().granted = SIZE_MAX;
      EXPECT_EQ(image.Pixels(), before);
      EXPECT_EQ(mask, maskBefore);
    }
  }
}

// HandleRender through the entry point linked into this program, so that its mask can be
// refused.
TEST_F(RenderDriver, HandleRenderWithoutMaskMemoryReturnsOutOfMemoryWithOutputKeyed) {
  struct Case {
    const char* name;
    int32_t maskOnly;
  };
  for (const Case& c : {Case{"Keyed", 0}, Case{"MatteView", 1}}) {
    SCOPED_TRACE(c.name);
    devhost::DevHost host(&EffectMain, kHostAppOther);
    HostImage input(9, 7), output(9, 7), expected(9, 7);
    testing::PaintKeyableScene(input, MakeKeyColor(200, 100, 50), 11);
    ParamSet params;
    params.SetInput(input.buffer());
    params.SetColor(200, 100, 50);
    params.SetSimilarity(3 << 16);
    params.SetSmoothing(2);
    params.SetMaskOnly(c.maskOnly);
    Scratch().refuse = true;

    EXPECT_EQ(host.Call(kCmdRender, params.list(), &output.buffer()), kErrOutOfMemory);

    reference::KeyPixels(input.buffer().pixels, expected.buffer().pixels, input.stride(),
                         expected.stride(), 9, 7, MakeKeyColor(200, 100, 50), 3);
    if (c.maskOnly) reference::ShowMaskOnly(expected.buffer().pixels, expected.stride(), 9, 7);
    EXPECT_EQ(output.Pixels(), expected.Pixels());
    Scratch().refuse = false;
  }
}

// Where the staged render takes a mask of the whole frame, the one-pass render takes one block
// of a few rows: at most 1 MiB for a 4K frame (its size depends on the width alone).
TEST_P(Pipeline, OnePassTakesOneSmallBlockWhereTheStagedTakesAMask) {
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
    EXPECT_EQ(Scratch().allocations, c.masks);
    EXPECT_EQ(Scratch().releases, c.masks);
    if (c.masks != 0) {
      EXPECT_LE(Scratch().lastSize, size_t(1) << 20);
    }
  }
}

// Without its scratch the one-pass render gives what the staged one gives without its mask.
TEST_F(RenderDriver, OnePassWithoutScratchKeysShowsMatteAndReportsOutOfMemory) {
  for (int32_t maskOnly : {0, 1})
    for (const PixelStages* stages : AvailableStages()) {
      SCOPED_TRACE(std::string(stages->name) + (maskOnly ? " matte" : ""));
      HostImage input(37, 9), output(37, 9), expected(37, 9);
      testing::PaintKeyableScene(input, MakeKeyColor(0, 255, 0), 8);
      ParamSet params;
      params.SetColor(0, 255, 0);
      params.SetSimilarity(5 << 16);
      params.SetSmoothing(3);
      params.SetDropShadow(1);
      params.SetMaskOnly(maskOnly);
      const RenderSettings settings = ReadRenderSettings(params.list());
      auto frame = [&](HostImage& out) {
        return FrameImages{input.buffer().pixels, input.stride(), out.buffer().pixels,
                           out.stride(), 37, 9};
      };
      Scratch().refuse = true;
      EXPECT_EQ(RenderFrameStaged(ReferenceStages(), frame(expected), settings),
                RenderResult::kScratchRefused);
      EXPECT_EQ(RenderFrame(*stages, frame(output), settings), RenderResult::kScratchRefused);
      Scratch().refuse = false;
      EXPECT_EQ(output.Pixels(), expected.Pixels());
    }
}

}  // namespace
}  // namespace vesperine
