// Global setup, teardown and command dispatch, driven through EffectMain of the loaded module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devhost/DevHost.h"
#include "effect/EffectIdentity.h"
#include "effect/StringTable.h"
#include "tests/TestCases.h"
#include "tests/conformance/LoadedModule.h"

namespace vesperine {
namespace {

using devhost::DevHost;
using testing::operator<<;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr uint32_t kHostAppOther = HostAppCode("Edit");

DevHost MakeHost(uint32_t hostAppCode = kHostAppKwel) {
  return DevHost(testing::LoadedModule().entry(), hostAppCode);
}

std::vector<uint8_t> BytesOf(const void* record, size_t size) {
  const auto* p = static_cast<const uint8_t*>(record);
  return std::vector<uint8_t>(p, p + size);
}

// --- Dispatch ---

TEST(Dispatch, CommandsWithoutHandlerTouchNothing) {
  for (int32_t command : {0, 2, 5, 12, -1, 1000}) {
    SCOPED_TRACE("command " + std::to_string(command));
    DevHost host = MakeHost();
    std::memset(host.reply().messageText, 'm', 8);
    host.reply().replyFlags = 0x12345678;
    ParamDefinition record{};
    ParamDefinition* list[1] = {&record};
    ImageBuffer output{};
    const auto contextBefore = BytesOf(&host.context(), sizeof(HostContext));
    const auto replyBefore = BytesOf(&host.reply(), sizeof(EffectReply));
    const auto utilitiesBefore = BytesOf(&host.utilities(), sizeof(UtilityCallbacks));

    EXPECT_EQ(host.Call(command, list, &output), kErrNone);

    EXPECT_EQ(BytesOf(&host.context(), sizeof(HostContext)), contextBefore);
    EXPECT_EQ(BytesOf(&host.reply(), sizeof(EffectReply)), replyBefore);
    EXPECT_EQ(BytesOf(&host.utilities(), sizeof(UtilityCallbacks)), utilitiesBefore);
    const ParamDefinition zero{};
    EXPECT_EQ(BytesOf(&record, sizeof record), BytesOf(&zero, sizeof zero));
    EXPECT_THAT(host.calls(), IsEmpty());
  }
}

// Every command with a handler needs the context, the reply and the context's utility table.
struct MissingHostRecordCase {
  const char* name;
  int32_t command;
  bool noHost, noReply, noUtilities;
};

class MissingHostRecords : public ::testing::TestWithParam<MissingHostRecordCase> {};

TEST_P(MissingHostRecords, AreRefusedAndNothingIsCalled) {
  const MissingHostRecordCase& c = GetParam();
  DevHost host = MakeHost();
  ASSERT_EQ(host.Setup(), kErrNone);
  const size_t callsBefore = host.calls().size();
  if (c.noUtilities) host.context().utilityTable = nullptr;
  const auto replyBefore = BytesOf(&host.reply(), sizeof(EffectReply));
  const auto contextBefore = BytesOf(&host.context(), sizeof(HostContext));

  EXPECT_EQ(testing::LoadedModule().entry()(c.command, c.noHost ? nullptr : &host.context(),
                                            c.noReply ? nullptr : &host.reply(), nullptr,
                                            nullptr),
            kErrSuiteUnavailable);

  EXPECT_EQ(host.calls().size(), callsBefore);
  EXPECT_EQ(BytesOf(&host.reply(), sizeof(EffectReply)), replyBefore);
  EXPECT_EQ(BytesOf(&host.context(), sizeof(HostContext)), contextBefore);
  host.context().utilityTable = &host.utilities();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, MissingHostRecords,
    ::testing::Values(MissingHostRecordCase{"SetupWithoutContext", kCmdGlobalSetup, true, false, false},
                      MissingHostRecordCase{"SetupWithoutReply", kCmdGlobalSetup, false, true, false},
                      MissingHostRecordCase{"SetupWithoutUtilities", kCmdGlobalSetup, false, false, true},
                      MissingHostRecordCase{"TeardownWithoutContext", kCmdGlobalTeardown, true, false, false},
                      MissingHostRecordCase{"TeardownWithoutUtilities", kCmdGlobalTeardown, false, false, true},
                      MissingHostRecordCase{"DeclareWithoutReply", kCmdDeclareParams, false, true, false},
                      MissingHostRecordCase{"DeclareWithoutUtilities", kCmdDeclareParams, false, false, true}),
    testing::CaseName());

// --- Setup ---

struct SetupCase {
  const char* name;
  uint32_t hostAppCode;
  std::vector<std::string> calls;
  std::vector<uint32_t> formats;
};

class SetupByHost : public ::testing::TestWithParam<SetupCase> {};

TEST_P(SetupByHost, StoresHandleVersionFlagsAndRegistersFormat) {
  const SetupCase& c = GetParam();
  DevHost host = MakeHost(c.hostAppCode);
  host.reply().effectVersion = 0xFFFFFFFF;

  ASSERT_EQ(host.Setup(), kErrNone);

  EXPECT_EQ(host.callNames(), c.calls);
  EXPECT_EQ(host.supportedFormats(), c.formats);
  EXPECT_NE(host.reply().globalHandle, nullptr);
  EXPECT_EQ(host.context().globalHandle, host.reply().globalHandle);
  EXPECT_EQ(host.reply().effectVersion, kEffectVersion);
  EXPECT_EQ(host.reply().replyFlags, kReplyFlagOutputExtent | kReplyFlagRetired);
  EXPECT_EQ(host.liveHandles(), 1u);
  EXPECT_EQ(host.openStringTables(), 1u);
  EXPECT_THAT(host.violations(), IsEmpty());

  const std::vector<devhost::HostCall> calls = host.calls();
  EXPECT_EQ(calls[0].number, kStringTableId);
  EXPECT_EQ(calls[1].number, int64_t(sizeof(void*)));  // the global block's size
  for (const devhost::HostCall& call : calls) {
    if (call.op == "acquireSuite" || call.op == "releaseSuite") {
      EXPECT_EQ(call.text, "PF Pixel Format Suite");
      EXPECT_EQ(call.number, 1);
    }
    if (call.op == "addSupportedFormat" || call.op == "clearSupportedFormats") {
      EXPECT_EQ(call.pointer, &host);  // the effect token
    }
  }
  host.Teardown();
}

const std::vector<std::string> kNegotiatingSetup = {
    "openStringTable",       "newHandle",          "acquireSuite",
    "clearSupportedFormats", "addSupportedFormat", "releaseSuite"};

INSTANTIATE_TEST_SUITE_P(
    Hosts, SetupByHost,
    ::testing::Values(SetupCase{"Kwel", kHostAppKwel, kNegotiatingSetup, {kFormatBgra8}},
                      SetupCase{"Trun", kHostAppTrun, kNegotiatingSetup, {kFormatBgra8}},
                      SetupCase{"OtherHost", kHostAppOther, {"openStringTable", "newHandle"}, {}},
                      SetupCase{"ZeroCode", 0, {"openStringTable", "newHandle"}, {}},
                      // The byte order matters: 'Kwel' spelled backwards is another host.
                      SetupCase{"KwelReversed", 0x6C65774B, {"openStringTable", "newHandle"}, {}}),
    testing::CaseName());

struct SuiteFaultCase {
  const char* name;
  bool noBroker;
  bool acquireGivesNoSuite;
  std::vector<std::string> calls;
};

class SetupWithoutSuite : public ::testing::TestWithParam<SuiteFaultCase> {};

TEST_P(SetupWithoutSuite, SucceedsAndTellsTheUser) {
  const SuiteFaultCase& c = GetParam();
  DevHost host = MakeHost(kHostAppTrun);
  host.faults().noSuiteBroker = c.noBroker;
  host.faults().acquireGivesNoSuite = c.acquireGivesNoSuite;

  EXPECT_EQ(host.Setup(), kErrNone);

  EXPECT_EQ(host.callNames(), c.calls);
  EXPECT_STREQ(host.reply().messageText, "Not able to acquire QYFX Suite.");
  EXPECT_EQ(host.reply().replyFlags,
            kReplyFlagOutputExtent | kReplyFlagRetired | kReplyFlagShowMessage);
  EXPECT_THAT(host.supportedFormats(), IsEmpty());
  EXPECT_NE(host.context().globalHandle, nullptr);
  EXPECT_THAT(host.violations(), IsEmpty());
  host.Teardown();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SetupWithoutSuite,
    ::testing::Values(
        SuiteFaultCase{"NoBroker", true, false, {"openStringTable", "newHandle", "formatText"}},
        SuiteFaultCase{"AcquireLeavesSuiteNull",
                       false,
                       true,
                       {"openStringTable", "newHandle", "acquireSuite", "formatText"}}),
    testing::CaseName());

struct SetupFailureCase {
  const char* name;
  int32_t openCode;
  bool newHandleFails;
  int32_t expectedCode;
  std::vector<std::string> calls;
};

class SetupFailure : public ::testing::TestWithParam<SetupFailureCase> {};

TEST_P(SetupFailure, ReportsCodeAndMessageWithoutHandle) {
  const SetupFailureCase& c = GetParam();
  DevHost host = MakeHost();
  host.faults().openStringTableCode = c.openCode;
  host.faults().newHandleFails = c.newHandleFails;
  int sentinel = 0;
  const Handle untouched = reinterpret_cast<Handle>(&sentinel);
  host.reply().globalHandle = untouched;
  host.reply().replyFlags = 0x80000001;

  EXPECT_EQ(host.Setup(), c.expectedCode);

  EXPECT_EQ(host.callNames(), c.calls);
  EXPECT_STREQ(host.reply().messageText, "Vesperine could not be initialized.");
  EXPECT_EQ(host.reply().replyFlags, 0x80000001 | kReplyFlagShowMessage);
  EXPECT_EQ(host.reply().globalHandle, untouched);
  EXPECT_EQ(host.context().globalHandle, nullptr);
  EXPECT_EQ(host.liveHandles(), 0u);
  EXPECT_EQ(host.openStringTables(), 0u);
  // A table is closed only when the host opened one.
  EXPECT_THAT(host.violations(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SetupFailure,
    ::testing::Values(
        SetupFailureCase{"OpenFailsWith7", 7, false, 7, {"openStringTable", "copyText"}},
        SetupFailureCase{"OpenFailsNegative", -1, false, -1, {"openStringTable", "copyText"}},
        SetupFailureCase{"NoHandle",
                         0,
                         true,
                         kErrOutOfMemory,
                         {"openStringTable", "newHandle", "closeStringTable", "copyText"}}),
    testing::CaseName());

TEST(Setup, NewHandleFailureClosesTheTableItOpened) {
  DevHost host = MakeHost();
  host.faults().newHandleFails = true;
  host.Setup();
  const auto calls = host.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].op, "closeStringTable");
  EXPECT_NE(calls[2].pointer, nullptr);
  EXPECT_NE(calls[2].pointer, calls[0].pointer);  // the instance, not the descriptor
}

TEST(Setup, HostFlagBitsSurviveSuccessAndSuiteFailure) {
  for (bool noBroker : {false, true}) {
    DevHost host = MakeHost();
    host.faults().noSuiteBroker = noBroker;
    host.reply().replyFlags = 0x80000001 | kReplyFlagShowMessage;
    host.Setup();
    EXPECT_EQ(host.reply().replyFlags & 0x80000001u, 0x80000001u);
    EXPECT_NE(host.reply().replyFlags & kReplyFlagShowMessage, 0u);
    host.Teardown();
  }
}

TEST(Setup, SecondSetupReleasesTheFirstHandle) {
  DevHost host = MakeHost(kHostAppOther);
  ASSERT_EQ(host.Setup(), kErrNone);
  const Handle first = host.context().globalHandle;
  host.ClearCalls();

  ASSERT_EQ(host.Setup(), kErrNone);

  EXPECT_THAT(host.callNames(), ElementsAre("closeStringTable", "disposeHandle",
                                            "openStringTable", "newHandle"));
  EXPECT_EQ(host.calls()[1].pointer, first);
  EXPECT_EQ(host.liveHandles(), 1u);
  EXPECT_EQ(host.openStringTables(), 1u);
  EXPECT_NE(host.context().globalHandle, nullptr);
  EXPECT_THAT(host.violations(), IsEmpty());
  host.Teardown();
  EXPECT_EQ(host.liveHandles(), 0u);
}

// --- Teardown ---

struct TeardownCase {
  const char* name;
  bool hostClearsReplyHandle;  // a host need not hand the reply's copy back
};

class Teardown : public ::testing::TestWithParam<TeardownCase> {};

TEST_P(Teardown, ClosesTableFreesHandleAndNullsBothFields) {
  DevHost host = MakeHost();
  ASSERT_EQ(host.Setup(), kErrNone);
  const Handle handle = host.context().globalHandle;
  const void* table = nullptr;
  for (const auto& call : host.calls())
    if (call.op == "openStringTable") table = call.pointer;
  host.ClearCalls();
  if (GetParam().hostClearsReplyHandle) host.reply().globalHandle = nullptr;

  EXPECT_EQ(host.Teardown(), kErrNone);

  const auto calls = host.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, "closeStringTable");
  EXPECT_EQ(calls[1].op, "disposeHandle");
  EXPECT_EQ(calls[1].pointer, handle);
  EXPECT_NE(calls[0].pointer, table);  // the descriptor went in; the instance comes back
  EXPECT_EQ(host.reply().globalHandle, nullptr);
  EXPECT_EQ(host.context().globalHandle, nullptr);
  EXPECT_EQ(host.liveHandles(), 0u);
  EXPECT_EQ(host.openStringTables(), 0u);
  EXPECT_THAT(host.violations(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Hosts, Teardown,
                         ::testing::Values(TeardownCase{"ReplyKeepsHandle", false},
                                           TeardownCase{"ReplyHandleCleared", true}),
                         testing::CaseName());

TEST(TeardownWithoutHandle, CallsNothing) {
  struct Case {
    const char* name;
    int32_t openCode;  // a failed setup before the teardown, or none
    bool setupFirst;
  };
  for (const Case& c : {Case{"NoSetup", 0, false}, Case{"AfterFailedSetup", 7, true},
                        Case{"Twice", 0, true}}) {
    SCOPED_TRACE(c.name);
    DevHost host = MakeHost();
    host.faults().openStringTableCode = c.openCode;
    if (c.setupFirst) host.Setup();
    if (c.openCode == 0 && c.setupFirst) host.Teardown();
    host.ClearCalls();
    EXPECT_EQ(host.Teardown(), kErrNone);
    EXPECT_THAT(host.calls(), IsEmpty());
    EXPECT_EQ(host.liveHandles(), 0u);
  }
}

// --- The string table as the host reads it ---

TEST(StringTable, DescriptorAsTheHostReadsIt) {
  DevHost host = MakeHost(kHostAppOther);
  ASSERT_EQ(host.Setup(), kErrNone);
  const auto* descriptor = static_cast<const StringTableDescriptor*>(host.calls()[0].pointer);
  ASSERT_NE(descriptor, nullptr);
  EXPECT_STREQ(descriptor->prefix, "FX");
  ASSERT_EQ(descriptor->entryCount, 8);
  EXPECT_EQ(descriptor->reserved, 0);

  const char* const keys[] = {"0000",
                              "kStrSimilarityLabelText",
                              "kStrSmoothingLabelText",
                              "kStrSmoothingPopupText",
                              "kStrMaskOnlyLabelText",
                              "kStrDropShadowLabelText",
                              "kStrColorLabelText"};
  const char* const texts[] = {nullptr,     "Similarity",  "Smoothing", "None|Low|High",
                               "Mask Only", "Drop Shadow", "Color"};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const StringTableEntry& entry = descriptor->entries[i];
    ASSERT_NE(entry.keyText, nullptr);
    EXPECT_THAT(entry.keyText,
                StartsWith(std::string("$$$/Vantrel/QyFilters/QyVesperine/") + keys[i] + "="));
    if (texts[i] != nullptr) {
      EXPECT_EQ(DevHost::ResolveKeyText(entry.keyText), texts[i]);
    }
    EXPECT_EQ(entry.reserved0, 0);
    EXPECT_EQ(entry.reserved1, 0);
    EXPECT_EQ(entry.reserved2, 0);
  }
  const std::string name = DevHost::ResolveKeyText(descriptor->entries[0].keyText);
  EXPECT_THAT(name, StartsWith("Vesperine...\n"));
  EXPECT_GT(name.size(), std::string("Vesperine...\n").size());  // the notice line
  EXPECT_EQ(name.find('\n', 13), std::string::npos);             // and only one

  const StringTableEntry& last = descriptor->entries[7];
  EXPECT_EQ(last.keyText, nullptr);
  EXPECT_EQ(last.reserved0, -1);
  EXPECT_EQ(last.reserved1, -1);
  EXPECT_EQ(last.reserved2, 0);
  host.Teardown();
}

}  // namespace
}  // namespace vesperine
