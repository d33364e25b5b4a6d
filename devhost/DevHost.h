// The development host: it owns the host records of a real host, answers every host operation
// the effect calls, records each call, and can be told to fail where tests need it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "effect/EffectIdentity.h"
#include "host/HostConstants.h"
#include "host/HostContext.h"

namespace vesperine::devhost {

// One operation the effect called, with what it passed.
struct HostCall {
  std::string op;
  std::string text;             // a name, label or message
  int64_t number = 0;           // an index, id, size, version or format
  const void* pointer = nullptr;  // a handle, table or destination
};

enum class FormatAnswer { Bgra8, OtherFormat, Unanswered };

// Faults the host can be told to inject. Defaults: a host that grants everything.
struct FaultPlan {
  int32_t openStringTableCode = 0;  // nonzero: openStringTable fails with this code
  bool newHandleFails = false;
  bool noSuiteBroker = false;
  bool acquireGivesNoSuite = false;  // acquireSuite returns success and leaves the suite null
  int addParamFailsOnCall = 0;       // 1-based call that fails; 0: none
  int32_t addParamFailCode = 0;
  FormatAnswer formatAnswer = FormatAnswer::Bgra8;
  std::map<int32_t, std::string> stringOverrides;  // index -> the text getString answers
};

// A parameter as the host copied it during addParam.
struct DeclaredParam {
  int32_t index = 0;  // the index argument of addParam
  ParamDefinition definition{};
  std::string label;
  std::string choices;      // popup only
  bool checkLabelIsNull = false;
  std::string checkLabel;   // checkbox only
};

// The value records of a render call: entry 0 the input image, 1 to 5 the parameters.
class ParamSet {
 public:
  ParamSet();
  // Starts every parameter from the definition the effect declared for it.
  explicit ParamSet(const std::vector<DeclaredParam>& declared);
  ParamSet(const ParamSet& other);
  ParamSet& operator=(const ParamSet& other);

  ParamList list() const { return pointers_.data(); }
  ParamDefinition& entry(int32_t position) { return records_.at(size_t(position)); }

  void SetInput(const ImageBuffer& image);
  void SetColor(uint8_t red, uint8_t green, uint8_t blue);
  void SetSimilarity(int32_t fixed16_16);
  void SetSmoothing(int32_t popupValue);
  void SetMaskOnly(int32_t checkValue);
  void SetDropShadow(int32_t checkValue);

 private:
  void Link();
  std::array<ParamDefinition, kParamListSize> records_{};
  std::array<ParamDefinition*, kParamListSize> pointers_{};
};

class DevHost {
 public:
  explicit DevHost(EffectMainFn entry, uint32_t hostAppCode = kHostAppKwel);
  ~DevHost();
  DevHost(const DevHost&) = delete;
  DevHost& operator=(const DevHost&) = delete;

  FaultPlan& faults() { return faults_; }
  // The records of the single-threaded calls; tests may read and change them between calls.
  HostContext& context() { return context_; }
  EffectReply& reply() { return reply_; }
  UtilityCallbacks& utilities() { return utilities_; }

  // Calls EffectMain with this host's own context and reply.
  int32_t Call(int32_t command, ParamList params = nullptr, ImageBuffer* output = nullptr);
  // Calls EffectMain with records of the caller's: one set a thread lets several frames render
  // at once through the same host.
  int32_t CallWith(int32_t command, HostContext& context, EffectReply& reply, ParamList params,
                   ImageBuffer* output);

  int32_t Setup() { return Call(kCmdGlobalSetup); }
  int32_t DeclareParams() { return Call(kCmdDeclareParams); }
  int32_t Teardown() { return Call(kCmdGlobalTeardown); }

  // A host that renders many frames need not keep every call; on by default.
  void SetRecording(bool on) { recording_ = on; }
  std::vector<HostCall> calls() const;
  std::vector<std::string> callNames() const;
  size_t CountCalls(const std::string& op) const;
  void ClearCalls();

  std::vector<DeclaredParam> declaredParams() const;
  std::vector<uint32_t> supportedFormats() const;
  size_t liveHandles() const;
  size_t openStringTables() const;
  // Misuse the host noticed: a handle or table it never gave out, a suite released that was not
  // acquired, a partial fill. Empty when the effect kept to the contract.
  std::vector<std::string> violations() const;

  // The text the host answers for a key text: what follows the first '=', with "^n" as a line
  // break.
  static std::string ResolveKeyText(const char* keyText);

 private:
  struct StringTable;
  friend struct Callbacks;

  void Record(HostCall call);
  void Violation(std::string what);

  EffectMainFn entry_;
  FaultPlan faults_;
  bool recording_ = true;
  HostContext context_{};
  EffectReply reply_{};
  UtilityCallbacks utilities_{};
  SuiteBroker broker_{};
  PixelFormatSuite pixelFormats_{};

  mutable std::mutex mutex_;  // guards everything below: renders may run on several threads
  std::vector<HostCall> calls_;
  std::vector<DeclaredParam> declared_;
  std::vector<uint32_t> formats_;
  std::set<Handle> handles_;
  std::set<StringTable*> tables_;
  std::vector<std::string> violations_;
  int addParamCalls_ = 0;
  int suitesHeld_ = 0;
};

}  // namespace vesperine::devhost
