// The entry point under an allocator that fails: every allocation the effect makes in global
// setup and parameter declaration is refused in turn. The host must get kErrOutOfMemory, never
// an exception, find its records as a failed command leaves them, and get back everything it
// handed out. This program replaces the global allocation functions to count and refuse; the
// host's own operations run with refusal suspended, as a host's allocator is its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "devhost/DevHost.h"
#include "effect/EffectIdentity.h"
#include "effect/EffectMain.h"
#include "host/HostConstants.h"
#include "tests/TestCases.h"

namespace {

struct AllocationPlan {
  bool armed = false;
  size_t granted = 0;  // allocations granted before every later one is refused
  size_t made = 0;
  bool refused = false;
} gPlan;

void* Allocate(size_t size) {
  if (gPlan.armed) {
    if (gPlan.made == gPlan.granted) {
      gPlan.refused = true;
      return nullptr;
    }
    ++gPlan.made;
  }
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return AllocateOrThrow(size); }
void* operator new[](size_t size) { return AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace vesperine {
namespace {

using devhost::DevHost;
using ::testing::IsEmpty;
using testing::operator<<;

// While one lives, the allocator grants everything: the host is at work.
class HostAtWork {
 public:
  HostAtWork() : armed_(gPlan.armed) { gPlan.armed = false; }
  ~HostAtWork() { gPlan.armed = armed_; }

 private:
  bool armed_;
};

// The development host's operations, called through wrappers that suspend the refusal.
struct HostOperations {
  AddParamFn addParam;
  OpenStringTableFn openStringTable;
  GetStringFn getString;
  CloseStringTableFn closeStringTable;
  FillImageFn fillImage;
  NewHandleFn newHandle;
  DisposeHandleFn disposeHandle;
  CopyTextFn copyText;
  AcquireSuiteFn acquireSuite;
  ReleaseSuiteFn releaseSuite;
  const PixelFormatSuite* pixelFormats;
} gHost;

template <typename Member>
struct AtWork;
template <typename R, typename... Args>
struct AtWork<R (*HostOperations::*)(Args...)> {
  template <R (*HostOperations::*operation)(Args...)>
  static R Call(Args... args) {
    const HostAtWork atWork;
    return (gHost.*operation)(args...);
  }
};
template <auto operation>
constexpr auto kAtWork = AtWork<decltype(operation)>::template Call<operation>;

int32_t AddSupportedFormatAtWork(void* token, uint32_t format) {
  const HostAtWork atWork;
  return gHost.pixelFormats->addSupportedFormat(token, format);
}
int32_t ClearSupportedFormatsAtWork(void* token) {
  const HostAtWork atWork;
  return gHost.pixelFormats->clearSupportedFormats(token);
}
PixelFormatSuite gPixelFormatsAtWork;

int32_t AcquireSuiteAtWork(const char* name, int32_t version, const void** suite) {
  const HostAtWork atWork;
  const int32_t code = gHost.acquireSuite(name, version, suite);
  if (*suite != nullptr) {
    gHost.pixelFormats = static_cast<const PixelFormatSuite*>(*suite);
    gPixelFormatsAtWork = *gHost.pixelFormats;
    gPixelFormatsAtWork.addSupportedFormat = AddSupportedFormatAtWork;
    gPixelFormatsAtWork.clearSupportedFormats = ClearSupportedFormatsAtWork;
    *suite = &gPixelFormatsAtWork;
  }
  return code;
}

void SuspendRefusalInHostOperations(DevHost& host) {
  HostContext& c = host.context();
  UtilityCallbacks& u = host.utilities();
  SuiteBroker& b = *c.suiteBroker;
  gHost = {c.addParam, c.openStringTable, c.getString, c.closeStringTable, u.fillImage,
           u.newHandle, u.disposeHandle, u.copyText, b.acquireSuite, b.releaseSuite, nullptr};
  c.addParam = kAtWork<&HostOperations::addParam>;
  c.openStringTable = kAtWork<&HostOperations::openStringTable>;
  c.getString = kAtWork<&HostOperations::getString>;
  c.closeStringTable = kAtWork<&HostOperations::closeStringTable>;
  u.fillImage = kAtWork<&HostOperations::fillImage>;
  u.newHandle = kAtWork<&HostOperations::newHandle>;
  u.disposeHandle = kAtWork<&HostOperations::disposeHandle>;
  u.copyText = kAtWork<&HostOperations::copyText>;
  b.acquireSuite = AcquireSuiteAtWork;
  b.releaseSuite = kAtWork<&HostOperations::releaseSuite>;
}

// Calls the command with the effect's allocations after the first `granted` refused. Returns
// whether a refusal happened.
bool CallRefusingAfter(DevHost& host, int32_t command, size_t granted, int32_t* code) {
  gPlan = {true, granted, 0, false};
  *code = host.Call(command);
  gPlan.armed = false;
  return gPlan.refused;
}

// Translations long enough that the declaration's texts live on the heap.
devhost::FaultPlan LongTexts() {
  devhost::FaultPlan faults;
  for (int32_t index : {kStrColorLabelText, kStrSimilarityLabelText, kStrSmoothingLabelText,
                        kStrSmoothingPopupText, kStrMaskOnlyLabelText, kStrDropShadowLabelText})
    faults.stringOverrides[index] = std::string(40, char('a' + index));
  return faults;
}

constexpr int32_t kUnwritten = -7;

TEST(ExceptionBarrier, DeclarationRefusedAtEachAllocationReturnsOutOfMemory) {
  size_t refusals = 0;
  for (size_t granted = 0;; ++granted) {
    SCOPED_TRACE("allocations granted: " + std::to_string(granted));
    DevHost host(EffectMain, kHostAppKwel);
    host.faults() = LongTexts();
    SuspendRefusalInHostOperations(host);
    ASSERT_EQ(host.Setup(), kErrNone);
    host.reply().paramCount = kUnwritten;

    int32_t code = kErrNone;
    if (!CallRefusingAfter(host, kCmdDeclareParams, granted, &code)) {
      EXPECT_EQ(code, kErrNone);
      EXPECT_EQ(host.reply().paramCount, kParamListSize);
      break;
    }
    ++refusals;
    EXPECT_EQ(code, kErrOutOfMemory);
    EXPECT_EQ(host.reply().paramCount, kUnwritten);
    // What was declared is the start of the declaration, each with its id in order.
    const std::vector<devhost::DeclaredParam> declared = host.declaredParams();
    ASSERT_LT(declared.size(), size_t(5));
    for (size_t i = 0; i < declared.size(); ++i)
      EXPECT_EQ(declared[i].definition.paramId, int32_t(i) + 1);
    // The module is still set up, and declares in full once memory is there.
    EXPECT_EQ(host.liveHandles(), 1u);
    EXPECT_EQ(host.openStringTables(), 1u);
    EXPECT_EQ(host.DeclareParams(), kErrNone);
    EXPECT_EQ(host.reply().paramCount, kParamListSize);

    EXPECT_EQ(host.Teardown(), kErrNone);
    EXPECT_EQ(host.liveHandles(), 0u);
    EXPECT_EQ(host.openStringTables(), 0u);
    EXPECT_THAT(host.violations(), IsEmpty());
  }
  // Each of the six texts is fetched into a growable text of its own.
  EXPECT_GE(refusals, size_t(6));
}

TEST(ExceptionBarrier, SetupNeedsNoAllocationOfTheEffectsOwn) {
  DevHost host(EffectMain, kHostAppKwel);
  SuspendRefusalInHostOperations(host);
  int32_t code = -1;
  EXPECT_FALSE(CallRefusingAfter(host, kCmdGlobalSetup, 0, &code));
  EXPECT_EQ(code, kErrNone);
  EXPECT_EQ(host.reply().globalHandle, host.context().globalHandle);
  EXPECT_EQ(host.supportedFormats(), std::vector<uint32_t>{kFormatBgra8});
  EXPECT_EQ(host.Teardown(), kErrNone);
  EXPECT_EQ(host.liveHandles(), 0u);
  EXPECT_THAT(host.violations(), IsEmpty());
}

// Whatever is thrown inside a command ends at the entry point; a host operation stands in for
// the effect's own code as the thrower.
struct ThrownCase {
  const char* name;
  GetStringFn throwingGetString;
  int32_t code;
};

class Thrown : public ::testing::TestWithParam<ThrownCase> {};

TEST_P(Thrown, EndsAtTheEntryPointWithItsCode) {
  DevHost host(EffectMain, kHostAppKwel);
  ASSERT_EQ(host.Setup(), kErrNone);
  const GetStringFn getString = host.context().getString;
  host.context().getString = GetParam().throwingGetString;
  host.reply().paramCount = kUnwritten;
  EXPECT_EQ(host.DeclareParams(), GetParam().code);
  EXPECT_EQ(host.reply().paramCount, kUnwritten);
  EXPECT_THAT(host.declaredParams(), IsEmpty());
  host.context().getString = getString;
  EXPECT_EQ(host.Teardown(), kErrNone);
  EXPECT_EQ(host.liveHandles(), 0u);
  EXPECT_EQ(host.openStringTables(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, Thrown,
    ::testing::Values(
        ThrownCase{"BadAlloc",
                   [](void*, int32_t, void*, void*) -> const char* { throw std::bad_alloc(); },
                   kErrOutOfMemory},
        ThrownCase{"RuntimeError",
                   [](void*, int32_t, void*, void*) -> const char* {
                     throw std::runtime_error("no text");
                   },
                   kErrSuiteUnavailable},
        ThrownCase{"NotAnException",
                   [](void*, int32_t, void*, void*) -> const char* { throw 42; },
                   kErrSuiteUnavailable}),
    testing::CaseName());

}  // namespace
}  // namespace vesperine
