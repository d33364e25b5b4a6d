// Parameter declaration as the host receives it: each definition copied at addParam time,
// since the effect reuses one record for all five.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devhost/DevHost.h"
#include "effect/EffectIdentity.h"
#include "tests/TestCases.h"
#include "tests/conformance/LoadedModule.h"

namespace vesperine {
namespace {

using devhost::DeclaredParam;
using devhost::DevHost;
using ::testing::IsEmpty;
using testing::operator<<;

// A host that has already been through global setup, with the setup calls cleared from its log, so
// a test sees just the calls its own commands cause. Teardown runs in the destructor, also when an
// ASSERT leaves the test early.
class DeclaredHost {
 public:
  explicit DeclaredHost(const devhost::FaultPlan& faults = {})
      : host(testing::LoadedModule().entry(), kHostAppKwel) {
    // The faults go in before Setup, so they are in force during setup as well, and setup still
    // has to succeed with them.
    host.faults() = faults;
    // gtest's ASSERT macros return from the function and cannot be used in a constructor, so a
    // failed setup is recorded here and the test goes on.
    EXPECT_EQ(host.Setup(), kErrNone);
    host.ClearCalls();
  }
  ~DeclaredHost() { host.Teardown(); }
  DevHost host;
};

TEST(DeclareParams, FiveDefinitionsInOrder) {
  DeclaredHost h;
  // A value the effect would not produce, so that the 6 read afterwards must have been written by
  // this call. It is one more than the number of definitions declared.
  h.host.reply().paramCount = -7;
  ASSERT_EQ(h.host.DeclareParams(), kErrNone);
  EXPECT_EQ(h.host.reply().paramCount, 6);
  const std::vector<DeclaredParam> params = h.host.declaredParams();
  ASSERT_EQ(params.size(), 5u);

  struct Expected {
    int32_t id, typeCode;
    const char* label;
  };
  const Expected expected[] = {{1, kParamColor, "Color"},
                               {2, kParamFixedPointSlider, "Similarity"},
                               {3, kParamPopup, "Smoothing"},
                               {4, kParamCheckbox, "Mask Only"},
                               {5, kParamCheckbox, "Drop Shadow"}};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(expected[i].label);
    const ParamDefinition& d = params[i].definition;
    EXPECT_EQ(params[i].index, -1);  // appended
    EXPECT_EQ(d.paramId, expected[i].id);
    EXPECT_EQ(d.typeCode, expected[i].typeCode);
    EXPECT_EQ(params[i].label, expected[i].label);
    EXPECT_EQ(d.controlFlags, 0);
    EXPECT_EQ(d.controlWidth, 0);
    EXPECT_EQ(d.controlHeight, 0);
    EXPECT_EQ(d.behaviourFlags, 0);
    EXPECT_THAT(d.reserved, ::testing::Each(0));
  }
  // Labels come from the string table through the global handle, in declaration order.
  std::vector<int64_t> fetched;
  // The whole sequence of ids is compared, so a string fetched twice, left out or fetched in
  // another order fails.
  for (const auto& call : h.host.calls())
    if (call.op == "getString") fetched.push_back(call.number);
  EXPECT_EQ(fetched, (std::vector<int64_t>{6, 1, 2, 3, 4, 5}));
  EXPECT_THAT(h.host.violations(), IsEmpty());
}

TEST(DeclareParams, TypeSpecificFields) {
  DeclaredHost h;
  ASSERT_EQ(h.host.DeclareParams(), kErrNone);
  const std::vector<DeclaredParam> p = h.host.declaredParams();
  ASSERT_EQ(p.size(), 5u);

  const ColorParamValue& color = p[0].definition.value.color;
  for (const ColorValue& c : {color.currentColor, color.defaultColor}) {
    EXPECT_EQ(c.alpha, 255);
    EXPECT_EQ(c.red, 255);
    EXPECT_EQ(c.green, 255);
    EXPECT_EQ(c.blue, 255);
  }

  const SliderParamValue& slider = p[1].definition.value.slider;
  EXPECT_EQ(slider.sliderValue, 0);
  EXPECT_EQ(slider.allowedMin, 0);
  // The bounds are 16.16 fixed point: 0x64 is 100, so 0x00640000 stands for 100.0.
  EXPECT_EQ(slider.allowedMax, 0x00640000);
  EXPECT_EQ(slider.trackMin, 0);
  EXPECT_EQ(slider.trackMax, 0x00640000);
  EXPECT_EQ(slider.sliderDefault, 0);
  EXPECT_EQ(slider.decimals, 1);
  EXPECT_EQ(slider.presentation, 1);
  EXPECT_STREQ(slider.valueText, "");
  EXPECT_STREQ(slider.valueNote, "");

  const ParamDefinition& smoothing = p[2].definition;
  // Popup values count from 1, so 1 selects "None", 2 "Low" and 3 "High".
  EXPECT_EQ(smoothing.value.popup.popupValue, 1);
  EXPECT_EQ(smoothing.value.popup.choiceCount, 3);
  EXPECT_EQ(smoothing.value.popup.popupDefault, 1);
  EXPECT_EQ(p[2].choices, "None|Low|High");  // as readable during addParam
  // Written over the Similarity record: the bytes past the popup part keep the slider's bounds.
  EXPECT_EQ(smoothing.value.slider.allowedMax, 0x00640000);
  EXPECT_EQ(smoothing.value.slider.trackMax, 0x00640000);
  EXPECT_EQ(smoothing.value.slider.decimals, 1);
  EXPECT_EQ(smoothing.value.slider.presentation, 1);

  // Positions in the vector count from 0 while parameter ids start at 1: 3 and 4 are ids 4 and 5,
  // Mask Only and Drop Shadow.
  for (size_t i : {size_t(3), size_t(4)}) {
    const CheckboxParamValue& box = p[i].definition.value.checkbox;
    EXPECT_EQ(box.checkValue, 0);
    EXPECT_EQ(box.checkDefault, 0);
    EXPECT_EQ(box.reserved0, 0);
    EXPECT_EQ(box.reserved1, 0);
    // A null label and an empty one both read as no text, so the null case is checked separately.
    EXPECT_FALSE(p[i].checkLabelIsNull);
    EXPECT_EQ(p[i].checkLabel, "");
  }
}

// failingCall counts from 1; code is what the host's addParam returns on that call and what the
// effect must pass on unchanged.
struct AddParamFailureCase {
  const char* name;
  int failingCall;
  int32_t code;
};

class AddParamFailure : public ::testing::TestWithParam<AddParamFailureCase> {};

// With failingCall 3 and code 7, addParam is called three times, the host keeps the first two
// definitions, and DeclareParams returns 7. The count stays at the preset 77 because it may be
// written only after all the definitions are accepted.
TEST_P(AddParamFailure, StopsAtOnceAndLeavesCountUnwritten) {
  const AddParamFailureCase& c = GetParam();
  devhost::FaultPlan faults;
  faults.addParamFailsOnCall = c.failingCall;
  faults.addParamFailCode = c.code;
  DeclaredHost h(faults);
  h.host.reply().paramCount = 77;
  const uint32_t flagsBefore = h.host.reply().replyFlags;

  EXPECT_EQ(h.host.DeclareParams(), c.code);

  EXPECT_EQ(h.host.CountCalls("addParam"), size_t(c.failingCall));
  EXPECT_EQ(h.host.declaredParams().size(), size_t(c.failingCall - 1));
  EXPECT_EQ(h.host.reply().paramCount, 77);
  EXPECT_EQ(h.host.reply().replyFlags, flagsBefore);
  // The effect builds no message text for this failure; the returned code is the whole report.
  EXPECT_EQ(h.host.CountCalls("formatText"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, AddParamFailure,
                         ::testing::Values(AddParamFailureCase{"First", 1, 4},
                                           AddParamFailureCase{"Third", 3, 7},
                                           AddParamFailureCase{"Fifth", 5, -2}),
                         testing::CaseName());

struct LabelCase {
  const char* name;
  std::string text;
  std::string label;
};

class TranslatedLabel : public ::testing::TestWithParam<LabelCase> {};

// The label field has 32 bytes including the terminator, so at most 31 characters survive: 31
// letters pass whole, while 32 and 40 are both cut to 31. The effect has to shorten the text
// itself before copyText, or the host would record a violation.
TEST_P(TranslatedLabel, FitsTheLabelField) {
  const LabelCase& c = GetParam();
  devhost::FaultPlan faults;
  faults.stringOverrides[kStrMaskOnlyLabelText] = c.text;
  DeclaredHost h(faults);
  ASSERT_EQ(h.host.DeclareParams(), kErrNone);
  const std::vector<DeclaredParam> p = h.host.declaredParams();
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[3].label, c.label);
  // The host's copyText was handed no more than the field holds.
  EXPECT_THAT(h.host.violations(), IsEmpty());
  // Nothing past the 32-byte field: the checkbox part right after it is intact.
  EXPECT_EQ(p[3].definition.behaviourFlags, 0);
  EXPECT_EQ(p[3].definition.value.checkbox.checkValue, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TranslatedLabel,
    ::testing::Values(LabelCase{"Empty", "", ""},
                      LabelCase{"ThirtyOne", std::string(31, 'a'), std::string(31, 'a')},
                      LabelCase{"ThirtyTwo", std::string(32, 'b'), std::string(31, 'b')},
                      LabelCase{"Forty", std::string(40, 'c'), std::string(31, 'c')}),
    testing::CaseName());

// An effect that hands copyText a text: into a parameter's label, or the reply's message.
std::string gCopiedText;
// An entry point has a fixed signature with no room for test data, so the case reaches
// CopyingEntry through these globals. Each test run sets them before it makes the call.
bool gIntoMessage = false;
// The 8 bytes past the label size are a guard area in which an overrun becomes visible.
char gLabelField[kParamLabelSize + 8];

// Ignores the command and returns copyText's own result, so the code that Call gives back is the
// one copyText produced.
int32_t CopyingEntry(int32_t, HostContext* host, EffectReply* reply, ParamList, ImageBuffer*) {
  char* destination = gIntoMessage ? reply->messageText : gLabelField;
  return host->utilityTable->copyText(destination, gCopiedText.c_str());
}

// length is the size of the text handed over, copied the number of characters that must arrive,
// and violation whether the host must record the call as too long.
struct CopyTextCase {
  const char* name;
  bool intoMessage;
  size_t length;
  size_t copied;
  bool violation;
};

class HostCopyText : public ::testing::TestWithParam<CopyTextCase> {};

// Tests the development host itself, with no module involved. A text that is too long is cut to
// fit and recorded as one violation, yet copyText still returns kErrNone.
TEST_P(HostCopyText, CopiesWhatTheFieldHoldsAndRecordsALongerText) {
  const CopyTextCase& c = GetParam();
  gCopiedText = std::string(c.length, 'x');
  gIntoMessage = c.intoMessage;
  // Filling with '#' also checks the terminator: if copyText left it out, the string read back
  // would run on into the '#' characters and fail to match.
  std::memset(gLabelField, '#', sizeof gLabelField);
  DevHost host(CopyingEntry);
  std::memset(host.reply().messageText, '#', sizeof host.reply().messageText);
  EXPECT_EQ(host.Call(kCmdGlobalSetup), kErrNone);
  const char* field = c.intoMessage ? host.reply().messageText : gLabelField;
  EXPECT_EQ(std::string(field), std::string(c.copied, 'x'));
  if (!c.intoMessage) {
    EXPECT_EQ(gLabelField[kParamLabelSize], '#');  // nothing past the field
  }
  EXPECT_EQ(host.violations().size(), c.violation ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HostCopyText,
    ::testing::Values(CopyTextCase{"LabelThirtyOne", false, 31, 31, false},
                      CopyTextCase{"LabelThirtyTwo", false, 32, 31, true},
                      CopyTextCase{"LabelForty", false, 40, 31, true},
                      CopyTextCase{"MessageForty", true, 40, 40, false},
                      CopyTextCase{"MessageTooLong", true, 300, kReplyMessageCapacity - 1, true}),
    testing::CaseName());

// The number of choices is fixed by the effect and not counted from the text: an empty translation
// still declares three.
TEST(DeclareParams, EmptyChoiceTextKeepsThreeChoices) {
  devhost::FaultPlan faults;
  faults.stringOverrides[kStrSmoothingPopupText] = "";
  DeclaredHost h(faults);
  ASSERT_EQ(h.host.DeclareParams(), kErrNone);
  const std::vector<DeclaredParam> p = h.host.declaredParams();
  EXPECT_EQ(p[2].choices, "");
  EXPECT_EQ(p[2].definition.value.popup.choiceCount, 3);
}

// Declaring needs the state that setup creates and teardown removes. Without it the effect must
// fail before it makes any host call and must leave the preset count of 5 alone.
TEST(DeclareParams, WithoutSetupDeclaresNothing) {
  struct Case {
    const char* name;
    bool setup;
    bool tornDown;
  };
  for (const Case& c : {Case{"NoSetup", false, false}, Case{"AfterTeardown", true, true}}) {
    SCOPED_TRACE(c.name);
    DevHost host(testing::LoadedModule().entry(), kHostAppKwel);
    if (c.setup) host.Setup();
    if (c.tornDown) host.Teardown();
    // Clears what Setup and Teardown logged, so that the empty call list below speaks for
    // DeclareParams alone.
    host.ClearCalls();
    host.reply().paramCount = 5;
    EXPECT_NE(host.DeclareParams(), kErrNone);
    EXPECT_THAT(host.calls(), IsEmpty());
    EXPECT_EQ(host.reply().paramCount, 5);
  }
}

TEST(DeclareParams, GlobalBlockWithoutOpenTableDeclaresNothing) {
  DevHost host(testing::LoadedModule().entry(), kHostAppKwel);
  void* block[1] = {nullptr};  // a block whose string table is gone
  void* handleCell = block;
  // A Handle is a pointer to a pointer to the block, hence the extra cell: the handle holds the
  // address of handleCell, which holds the address of block.
  host.context().globalHandle = reinterpret_cast<Handle>(&handleCell);
  EXPECT_NE(host.DeclareParams(), kErrNone);
  EXPECT_THAT(host.calls(), IsEmpty());
  // The handle points at locals that are destroyed before host is, so it must not stay in the
  // context when the test ends.
  host.context().globalHandle = nullptr;
}

}  // namespace
}  // namespace vesperine
