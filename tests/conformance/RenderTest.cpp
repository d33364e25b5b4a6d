// Rendering through EffectMain of the loaded module: format negotiation, the fill, frames whose
// input and output differ, and the pixels compared with the pipeline run in-process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devhost/DevHost.h"
#include "devhost/HostImage.h"
#include "effect/HostSuites.h"
#include "effect/RenderCommand.h"
#include "testkit/ImageFixtures.h"
#include "tests/TestCases.h"
#include "tests/conformance/LoadedModule.h"
#include "testkit/Oracle.h"

namespace vesperine {
namespace {

using devhost::DevHost;
using devhost::FormatAnswer;
using devhost::HostImage;
using devhost::ImageLayout;
using devhost::ParamSet;
using testing::operator<<;

// A host code that is neither Kwel nor Trun. For such a host the effect renders without asking for
// a suite or an image format, which keeps negotiation out of the tests that are about pixels.
constexpr uint32_t kHostAppOther = HostAppCode("Edit");
constexpr KeyColor kKey = MakeKeyColor(0, 255, 0);
// Unlike white and unlike the keyed results expected here, so a pixel still holding it was never
// written.
const Pixel8 kUntouched = {1, 2, 3, 4};
const Pixel8 kWhite = {255, 255, 255, 255};

// Takes similarity in whole units and shifts it into 16.16 fixed point: 20 becomes 0x00140000. The
// colour set is the same pure green as kKey.
ParamSet KeyParams(const HostImage& input, int32_t similarity = 20) {
  ParamSet params;
  params.SetInput(const_cast<HostImage&>(input).buffer());
  params.SetColor(0, 255, 0);
  params.SetSimilarity(similarity << 16);
  return params;
}

// The same frame rendered by the whole-frame oracle.
std::vector<Pixel8> RenderInProcess(HostImage& input, const ParamSet& params, int32_t width,
                                    int32_t height) {
  // The oracle works on an output that is already white, as the module's does after its fill.
  // Width and height may be smaller than the input, because rows are stepped by the input's own
  // stride.
  HostImage output(width, height);
  output.Fill(kWhite);
  const FrameImages frame = {input.buffer().pixels, input.stride(), output.buffer().pixels,
                             output.stride(), width, height};
  oracle::RenderFrameStaged(frame, ReadRenderSettings(params.list()));
  return output.Pixels();
}

// Three faults and the format answer go in; the returned code, whether pixels were rendered, the
// number of calls and the message text come out.
struct FormatCase {
  const char* name;
  uint32_t hostAppCode;
  bool noBroker;
  bool acquireGivesNoSuite;
  FormatAnswer answer;
  int32_t code;
  bool rendered;
  size_t acquires, formatQueries, releases;
  const char* message;
};

class FormatNegotiation : public ::testing::TestWithParam<FormatCase> {};

// A nonzero code does not always mean an unrendered frame. 514, for a format that is wrong or
// unanswered, leaves the output as it was, while 516, for a suite that could not be had, still
// renders and adds a message to the reply.
TEST_P(FormatNegotiation, DecidesWhetherTheFrameIsRendered) {
  const FormatCase& c = GetParam();
  DevHost host(testing::LoadedModule().entry(), c.hostAppCode);
  host.faults().noSuiteBroker = c.noBroker;
  host.faults().acquireGivesNoSuite = c.acquireGivesNoSuite;
  host.faults().formatAnswer = c.answer;
  HostImage input(6, 5), output(6, 5);
  input.Fill({0, 255, 0, 255});
  output.Fill(kUntouched);
  ParamSet params = KeyParams(input);

  EXPECT_EQ(host.Call(kCmdRender, params.list(), &output.buffer()), c.code);

  // The input is entirely key colour, so a rendered frame keeps the green and drops alpha to 0. A
  // frame that was filled but not keyed would be white and fail.
  const Pixel8 expected = c.rendered ? Pixel8{0, 255, 0, 0} : kUntouched;
  EXPECT_THAT(output.Pixels(), ::testing::Each(expected));
  EXPECT_EQ(host.CountCalls("fillImage"), c.rendered ? 1u : 0u);
  EXPECT_EQ(host.CountCalls("acquireSuite"), c.acquires);
  EXPECT_EQ(host.CountCalls("getImageFormat"), c.formatQueries);
  // A suite that was obtained must be given back even when its format answer stops the render.
  // Where the acquire call yields no suite there is nothing to release, so that case expects 1
  // acquire and 0 releases.
  EXPECT_EQ(host.CountCalls("releaseSuite"), c.releases);
  EXPECT_STREQ(host.reply().messageText, c.message);
  // The flag that makes the host show the message must be set exactly when there is a text.
  EXPECT_EQ((host.reply().replyFlags & kReplyFlagShowMessage) != 0, *c.message != '\0');
  EXPECT_THAT(host.violations(), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, FormatNegotiation,
    ::testing::Values(
        FormatCase{"OtherHost", kHostAppOther, false, false, FormatAnswer::OtherFormat, 0, true,
                   0, 0, 0, ""},
        FormatCase{"KwelBgra", kHostAppKwel, false, false, FormatAnswer::Bgra8, 0, true, 1, 1, 1,
                   ""},
        FormatCase{"TrunBgra", kHostAppTrun, false, false, FormatAnswer::Bgra8, 0, true, 1, 1, 1,
                   ""},
        FormatCase{"OtherFormat", kHostAppKwel, false, false, FormatAnswer::OtherFormat, 514,
                   false, 1, 1, 1, ""},
        FormatCase{"FormatUnanswered", kHostAppTrun, false, false, FormatAnswer::Unanswered, 514,
                   false, 1, 1, 1, ""},
        FormatCase{"NoBroker", kHostAppKwel, true, false, FormatAnswer::Bgra8, 516, true, 0, 0, 0,
                   "Not able to acquire QYFX Suite."},
        FormatCase{"AcquireLeavesSuiteNull", kHostAppTrun, false, true, FormatAnswer::Bgra8, 516,
                   true, 1, 0, 0, "Not able to acquire QYFX Suite."}),
    testing::CaseName());

struct SizeCase {
  const char* name;
  int32_t inWidth, inHeight, outWidth, outHeight;
  ImageLayout inLayout, outLayout;
};

class FrameSizes : public ::testing::TestWithParam<SizeCase> {};

// Keying covers the overlap of the two images, counted from the top left corner, and everything
// outside it gets the white fill. With a 17x11 input and a 25x4 output the overlap is 17x4, so
// columns 17 to 24 are white.
TEST_P(FrameSizes, CommonAreaKeyedTheRestWhite) {
  const SizeCase& c = GetParam();
  DevHost host(testing::LoadedModule().entry(), kHostAppKwel);
  HostImage input(c.inWidth, c.inHeight, c.inLayout), output(c.outWidth, c.outHeight, c.outLayout);
  testing::PaintKeyableScene(input, kKey, 21);
  output.Fill(kUntouched);
  ParamSet params = KeyParams(input);
  // Smoothing and shadow are both on, so the stages that work on more than a single pixel also
  // have to stop at the edge of the overlap. The expected frame is rendered at the overlap's size
  // for that reason.
  params.SetSmoothing(3);
  params.SetDropShadow(1);
  const auto inputBefore = input.Pixels();

  ASSERT_EQ(host.Call(kCmdRender, params.list(), &output.buffer()), kErrNone);

  const int32_t w = std::min(c.inWidth, c.outWidth), h = std::min(c.inHeight, c.outHeight);
  const std::vector<Pixel8> common = RenderInProcess(input, params, w, h);
  for (int32_t y = 0; y < c.outHeight; ++y)
    for (int32_t x = 0; x < c.outWidth; ++x) {
      // The expected pixels are packed w to a row, not outWidth. For an empty input w and h are 0,
      // the condition fails first and the empty vector is never indexed.
      const Pixel8 expected = x < w && y < h ? common[size_t(y) * w + x] : kWhite;
      ASSERT_EQ(output.at(x, y), expected) << "at " << x << "," << y;
    }
  // Rendering must not write to the input, neither to its pixels nor to the bytes around them.
  EXPECT_EQ(input.Pixels(), inputBefore);
  EXPECT_TRUE(input.OutsideBytesIntact());
  EXPECT_TRUE(output.OutsideBytesIntact());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameSizes,
    ::testing::Values(SizeCase{"Same", 17, 11, 17, 11, {}, {}},
                      SizeCase{"OutputWiderAndTaller", 17, 11, 20, 13, {}, {}},
                      SizeCase{"OutputNarrowerAndShorter", 17, 11, 9, 6, {}, {}},
                      SizeCase{"OutputWiderButShorter", 17, 11, 25, 4, {8, false}, {}},
                      SizeCase{"StridesDiffer", 17, 11, 17, 11, {4, false}, {40, false}},
                      SizeCase{"OutputBottomUp", 17, 11, 19, 12, {}, {0, true}},
                      SizeCase{"InputBottomUpPadded", 17, 11, 17, 11, {12, true}, {4, false}},
                      SizeCase{"EmptyInput", 0, 0, 5, 4, {}, {}}),
    testing::CaseName());

// --- Records a host leaves out ---

// What a case takes away from a well-formed render call.
struct MissingRecordCase {
  const char* name;
  bool noHost, noReply, noUtilities, noList, noOutput;
  int32_t nullEntry;  // a ParamList position left null, or -1
  bool nullInputPixels, nullOutputPixels;
};

class MissingRecords : public ::testing::TestWithParam<MissingRecordCase> {};

// Whichever record is missing, the effect must return the same code, call nothing on the host, and
// leave output and reply as they were. That requires all the checks to come before the first
// write.
TEST_P(MissingRecords, AreRefusedBeforeAnythingIsWritten) {
  const MissingRecordCase& c = GetParam();
  DevHost host(testing::LoadedModule().entry(), kHostAppKwel);
  HostImage input(8, 8), output(8, 8);
  input.Fill({0, 255, 0, 255});
  output.Fill(kUntouched);
  ParamSet params = KeyParams(input);
  params.SetDropShadow(1);
  // A copy of the pointer list, so that one position can be cleared without changing params. The
  // definitions themselves are still shared, and clearing the pixels below changes the one inside
  // params.
  std::vector<ParamDefinition*> entries(params.list(), params.list() + kParamListSize);
  if (c.nullEntry >= 0) entries[size_t(c.nullEntry)] = nullptr;
  // Reads through the input entry, so a case must not combine this with a nullEntry of
  // kParamInput.
  if (c.nullInputPixels) entries[kParamInput]->value.inputImage.pixels = nullptr;
  // The record is copied so that only the effect sees null pixels; output keeps its own pointer
  // and can still be inspected afterwards.
  ImageBuffer outputRecord = output.buffer();
  if (c.nullOutputPixels) outputRecord.pixels = nullptr;
  if (c.noUtilities) host.context().utilityTable = nullptr;
  const EffectReply replyBefore = host.reply();

  // Calls the entry point directly because the host context and the reply must themselves be
  // replaceable by null.
  const int32_t code = testing::LoadedModule().entry()(
      kCmdRender, c.noHost ? nullptr : &host.context(), c.noReply ? nullptr : &host.reply(),
      c.noList ? nullptr : entries.data(), c.noOutput ? nullptr : &outputRecord);

  EXPECT_EQ(code, kErrSuiteUnavailable);
  EXPECT_THAT(output.Pixels(), ::testing::Each(kUntouched));
  EXPECT_TRUE(output.OutsideBytesIntact());
  EXPECT_THAT(host.calls(), ::testing::IsEmpty());
  EXPECT_EQ(std::memcmp(&host.reply(), &replyBefore, sizeof replyBefore), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, MissingRecords,
    ::testing::Values(
        MissingRecordCase{"NoHostContext", true, false, false, false, false, -1, false, false},
        MissingRecordCase{"NoReply", false, true, false, false, false, -1, false, false},
        MissingRecordCase{"NoUtilityTable", false, false, true, false, false, -1, false, false},
        MissingRecordCase{"NoParamList", false, false, false, true, false, -1, false, false},
        MissingRecordCase{"NoOutput", false, false, false, false, true, -1, false, false},
        MissingRecordCase{"NoInputEntry", false, false, false, false, false, kParamInput, false,
                          false},
        MissingRecordCase{"NoDropShadowEntry", false, false, false, false, false,
                          kParamDropShadowId, false, false},
        MissingRecordCase{"NullInputPixels", false, false, false, false, false, -1, true, false},
        MissingRecordCase{"NullOutputPixels", false, false, false, false, false, -1, false, true}),
    testing::CaseName());

// An empty image needs no pixels: the frame has nothing to key.
TEST(Render, EmptyInputWithoutPixelsRendersTheFill) {
  DevHost host(testing::LoadedModule().entry(), kHostAppOther);
  HostImage input(8, 8), output(5, 4);
  output.Fill(kUntouched);
  ParamSet params = KeyParams(input);
  params.entry(kParamInput).value.inputImage.pixels = nullptr;
  // The width stays 8, so one zero dimension is enough to make the image empty. With its full
  // height the same null pointer is refused, as the NullInputPixels case shows.
  params.entry(kParamInput).value.inputImage.height = 0;
  EXPECT_EQ(host.Call(kCmdRender, params.list(), &output.buffer()), kErrNone);
  EXPECT_THAT(output.Pixels(), ::testing::Each(kWhite));
}

// popup is the Smoothing choice counted from 1; maskOnly and dropShadow are 0 or 1.
struct SettingsCase {
  const char* name;
  int32_t similarity, popup, maskOnly, dropShadow;
};

class RenderedPixels : public ::testing::TestWithParam<SettingsCase> {};

// Input and output have the same size, so the pipeline covers the whole output and no fill colour
// remains to compare. Both renders read their settings from the same params.
TEST_P(RenderedPixels, EqualThePipelineInProcess) {
  const SettingsCase& c = GetParam();
  DevHost host(testing::LoadedModule().entry(), kHostAppOther);
  HostImage input(37, 23), output(37, 23);
  testing::PaintKeyableScene(input, kKey, 8);
  ParamSet params = KeyParams(input, c.similarity);
  params.SetSmoothing(c.popup);
  params.SetMaskOnly(c.maskOnly);
  params.SetDropShadow(c.dropShadow);
  ASSERT_EQ(host.Call(kCmdRender, params.list(), &output.buffer()), kErrNone);
  EXPECT_EQ(output.Pixels(), RenderInProcess(input, params, 37, 23));
}

// Most cases change one setting from "Similar", so a failure points at one stage; "Everything"
// then runs the stages together.
INSTANTIATE_TEST_SUITE_P(Settings, RenderedPixels,
                         ::testing::Values(SettingsCase{"ExactMatch", 0, 1, 0, 0},
                                           SettingsCase{"Similar", 4, 1, 0, 0},
                                           SettingsCase{"Low", 4, 2, 0, 0},
                                           SettingsCase{"High", 4, 3, 0, 0},
                                           SettingsCase{"Shadow", 4, 1, 0, 1},
                                           SettingsCase{"MatteView", 4, 1, 1, 0},
                                           SettingsCase{"Everything", 4, 3, 1, 1}),
                         testing::CaseName());

// The second pixel is one step off the key in two channels and is still keyed at similarity 2, its
// alpha going from 200 to 0. The third is far from the key and must come through unchanged.
TEST(Render, KeyedPixelsKeepTheirColourAtAlphaZero) {
  DevHost host(testing::LoadedModule().entry(), kHostAppOther);
  HostImage input(3, 1), output(3, 1);
  input.SetPixels({{0, 255, 0, 255}, {0, 254, 1, 200}, {40, 80, 200, 255}});
  ParamSet params = KeyParams(input, 2);
  ASSERT_EQ(host.Call(kCmdRender, params.list(), &output.buffer()), kErrNone);
  EXPECT_THAT(output.Pixels(), ::testing::ElementsAre(Pixel8{0, 255, 0, 0}, Pixel8{0, 254, 1, 0},
                                                      Pixel8{40, 80, 200, 255}));
}

TEST(Render, SimilarityOneHalfKeysOnlyExactMatches) {
  DevHost host(testing::LoadedModule().entry(), kHostAppOther);
  HostImage input(2, 1), output(2, 1);
  input.SetPixels({{0, 255, 0, 255}, {1, 255, 0, 255}});
  ParamSet params = KeyParams(input);
  // This is 0.5 in 16.16. The second pixel differs from the key by a single step in one channel
  // and must stay opaque, so the fraction must not count as a whole step.
  params.SetSimilarity(0x00008000);
  ASSERT_EQ(host.Call(kCmdRender, params.list(), &output.buffer()), kErrNone);
  EXPECT_EQ(output.at(0, 0).alpha, 0);
  EXPECT_EQ(output.at(1, 0).alpha, 255);
}

// Columns of a render that differ from the unsmoothed render, on a picture whose left part is
// the key colour and whose right part is kept.
std::vector<int32_t> SmoothedColumns(int32_t popup) {
  DevHost host(testing::LoadedModule().entry(), kHostAppOther);
  HostImage input(20, 6), plain(20, 6), smoothed(20, 6);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 20; ++x)
      input.at(x, y) = x < 10 ? Pixel8{0, 255, 0, 255} : Pixel8{200, 40, 90, 255};
  ParamSet params = KeyParams(input, 1);
  // The first render uses the parameters before any smoothing is set. The second changes only that
  // setting, so every difference between the two comes from smoothing.
  EXPECT_EQ(host.Call(kCmdRender, params.list(), &plain.buffer()), kErrNone);
  params.SetSmoothing(popup);
  EXPECT_EQ(host.Call(kCmdRender, params.list(), &smoothed.buffer()), kErrNone);
  std::vector<int32_t> columns;
  for (int32_t x = 0; x < 20; ++x) {
    bool differs = false;
    // A column counts as soon as one of its six rows differs.
    for (int32_t y = 0; y < 6; ++y) differs |= plain.at(x, y) != smoothed.at(x, y);
    if (differs) columns.push_back(x);
  }
  return columns;
}

// The key colour ends at column 9 and the kept colour starts at column 10. Low changes one column
// on each side of that edge; High reaches one column further, into the keyed side only.
TEST(Render, HighSmoothsABandOnePixelWiderThanLow) {
  EXPECT_THAT(SmoothedColumns(2), ::testing::ElementsAre(9, 10));
  EXPECT_THAT(SmoothedColumns(3), ::testing::ElementsAre(8, 9, 10));
}

// The long side of 40000 lies past 32767, the largest value of a signed 16-bit counter.
struct LargeCase {
  const char* name;
  int32_t width, height;
};

class LargeFrame : public ::testing::TestWithParam<LargeCase> {};

// Columns repeat with a period of 14 and rows with a period of 6, so that a counter that wraps
// anywhere in the frame breaks the repetition.
TEST_P(LargeFrame, EveryStageServesTheWholeFrame) {
  const LargeCase& c = GetParam();
  DevHost host(testing::LoadedModule().entry(), kHostAppKwel);
  // Input and output get different layouts, so a stage that used one image's stride for the other
  // would go astray.
  HostImage input(c.width, c.height, {4, false}), output(c.width, c.height, {0, true});
  // The two conditions are combined as an exclusive or, giving a checkered pattern: at (0, 0) both
  // hold and the pixel is kept, at (0, 2) only the first holds and it is key colour. The varying
  // channel peaks at 13 * 9 = 117, so it fits a byte without wrapping.
  for (int32_t y = 0; y < c.height; ++y)
    for (int32_t x = 0; x < c.width; ++x)
      input.at(x, y) = (x % 14 < 6) != (y % 6 < 2) ? Pixel8{0, 255, 0, 255}
                                                   : Pixel8{uint8_t(x % 14 * 9), 30, 200, 255};
  ParamSet params = KeyParams(input, 1);
  // Smoothing, shadow and mask view are all switched on, so each of these stages runs over the
  // full frame.
  params.SetSmoothing(3);
  params.SetDropShadow(1);
  params.SetMaskOnly(1);
  ASSERT_EQ(host.Call(kCmdRender, params.list(), &output.buffer()), kErrNone);
  EXPECT_TRUE(output.OutsideBytesIntact());
  EXPECT_TRUE(input.OutsideBytesIntact());
  // Away from the frame's edges each pixel equals the one a period further on.
  const int32_t margin = 8;
  for (int32_t y = margin; y + 6 < c.height - margin; y += 1)
    for (int32_t x = margin; x + 14 < c.width - margin; x += 1) {
      ASSERT_EQ(output.at(x, y), output.at(x + 14, y)) << "at " << x << "," << y;
      ASSERT_EQ(output.at(x, y), output.at(x, y + 6)) << "at " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, LargeFrame,
                         ::testing::Values(LargeCase{"Wide40000", 40000, 24},
                                           LargeCase{"Tall40000", 30, 40000}),
                         testing::CaseName());

}  // namespace
}  // namespace vesperine
