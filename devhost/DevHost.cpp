/*
 * Calls an effect's entry point and plays the host on the other side of it. Call and CallWith note
 * the host and the reply in thread-local variables for the length of the call, and the plain
 * functions in Callbacks use those to find the object they work for. The constructor puts these
 * functions into the tables the effect receives. Calls, parameters, handles, string tables and
 * misuse collect behind one mutex, and the accessors return copies or counts of them. Misuse is
 * noted as a violation rather than thrown; an operation called with no host on the thread aborts.
 */
#include "devhost/DevHost.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "effect/StringTable.h"

namespace vesperine::devhost {
namespace {

// The host whose EffectMain call is running on this thread. Operations that receive no effect
// token find their host here, as a real host finds the effect it is calling.
thread_local DevHost* tCallingHost = nullptr;
// The reply of that call: copyText knows its message field from the label fields it may fill.
thread_local EffectReply* tCallingReply = nullptr;

constexpr uint32_t kOtherFormat = PixelFormatCode("rgba");
constexpr int32_t kNoSuchSuite = kErrSuiteUnavailable;

// A field filled to its last byte has no terminator, so the length is bounded by the capacity as
// well as by the first zero.
std::string BoundedText(const char* text, size_t capacity) {
  return std::string(text, strnlen(text, capacity));
}

}  // namespace

// One opened table. Its address is what the effect holds, and getString hands out pointers into
// texts, so texts must not change between opening and closing.
struct DevHost::StringTable {
  std::vector<std::string> texts;
};

// The operations as the effect sees them: plain functions with the host's signatures.
struct Callbacks {
  // The variable is per thread, so an operation called from a thread the effect started itself
  // also ends here. There is no host to note a violation on, hence the abort.
  static DevHost& Host() {
    if (tCallingHost == nullptr) {
      std::fprintf(stderr, "devhost: host operation called outside an EffectMain call\n");
      std::abort();
    }
    return *tCallingHost;
  }

  static int32_t AddParam(void* token, int32_t index, const ParamDefinition* definition) {
    DevHost& h = Host();
    // A wrong token is noted but the call carries on, so the parameter is still declared.
    if (token != &h) h.Violation("addParam with a foreign effect token");
    DeclaredParam p;
    p.index = index;
    p.definition = *definition;
    p.label = BoundedText(definition->label, sizeof definition->label);
    // The type code decides which member of value may be read; the texts behind its pointers are
    // copied into strings of the host's own.
    if (definition->typeCode == kParamPopup && definition->value.popup.choices != nullptr)
      p.choices = definition->value.popup.choices;
    if (definition->typeCode == kParamCheckbox) {
      p.checkLabelIsNull = definition->value.checkbox.checkLabel == nullptr;
      if (!p.checkLabelIsNull) p.checkLabel = definition->value.checkbox.checkLabel;
    }
    // The record is the effect's and is reused; keep none of its pointers.
    if (definition->typeCode == kParamPopup) p.definition.value.popup.choices = nullptr;
    if (definition->typeCode == kParamCheckbox) p.definition.value.checkbox.checkLabel = nullptr;

    h.Record({"addParam", p.label, definition->paramId, definition});
    // Record and Violation take this same mutex, which is not recursive, so they must run before
    // the lock. Code that already holds it pushes onto violations_ directly.
    std::lock_guard<std::mutex> lock(h.mutex_);
    // Failed calls count too, and the counter is not reset. With addParamFailsOnCall at 3, two
    // parameters are kept, the third call is refused and a fourth is accepted again. Counting
    // starts at 1, so a setting of 0 matches no call.
    const int call = ++h.addParamCalls_;
    if (call == h.faults_.addParamFailsOnCall) return h.faults_.addParamFailCode;
    h.declared_.push_back(std::move(p));
    return kErrNone;
  }

  static int32_t OpenStringTable(void** table, int32_t tableId) {
    DevHost& h = Host();
    // The argument works both ways: it comes in pointing at the descriptor and, on success, goes
    // out pointing at the opened table.
    const auto* descriptor = static_cast<const StringTableDescriptor*>(*table);
    if (descriptor == nullptr) {
      h.Violation("openStringTable without a descriptor");
      return kErrSuiteUnavailable;
    }
    h.Record({"openStringTable", descriptor->prefix != nullptr ? descriptor->prefix : "",
              tableId, descriptor});
    if (h.faults_.openStringTableCode != 0) {
      // A failed open leaves the variable as it was: it never names a table of this host.
      return h.faults_.openStringTableCode;
    }
    auto* instance = new DevHost::StringTable;
    // Stops at the entry count or at the first null key, whichever comes first. No entry is
    // skipped, so a text's index equals its position in the descriptor.
    for (int64_t i = 0; i < descriptor->entryCount; ++i) {
      const char* key = descriptor->entries[i].keyText;
      if (key == nullptr) break;
      instance->texts.push_back(DevHost::ResolveKeyText(key));
    }
    std::lock_guard<std::mutex> lock(h.mutex_);
    h.tables_.insert(instance);
    *table = instance;
    return kErrNone;
  }

  static const char* GetString(void* table, int32_t index, void* unused1, void* unused2) {
    DevHost& h = Host();
    h.Record({"getString", "", index, table});
    if (unused1 != nullptr || unused2 != nullptr) h.Violation("getString with nonzero extras");
    // The cast proves nothing about the pointer. It is only compared with the known tables until
    // the lookup below has found it, and not followed before that.
    auto* instance = static_cast<DevHost::StringTable*>(table);
    std::lock_guard<std::mutex> lock(h.mutex_);
    if (h.tables_.count(instance) == 0) {
      h.violations_.push_back("getString on a table this host did not open");
      return "";
    }
    // An override is looked up before the range check, so it can answer for an index the table
    // does not have. The pointer returned belongs to the fault plan or to the table, and lasts
    // only until that entry changes or the table is closed.
    const auto override = h.faults_.stringOverrides.find(index);
    if (override != h.faults_.stringOverrides.end()) return override->second.c_str();
    if (index < 0 || size_t(index) >= instance->texts.size()) return "";
    return instance->texts[size_t(index)].c_str();
  }

  static int32_t CloseStringTable(void** table) {
    DevHost& h = Host();
    auto* instance = static_cast<DevHost::StringTable*>(*table);
    h.Record({"closeStringTable", "", 0, instance});
    std::lock_guard<std::mutex> lock(h.mutex_);
    // Removing the entry before the delete means a second close finds nothing and becomes a
    // violation instead of a double delete.
    if (h.tables_.erase(instance) == 0) {
      h.violations_.push_back("closeStringTable of a table this host did not open");
      return kErrSuiteUnavailable;
    }
    delete instance;
    return kErrNone;
  }

  static int32_t FillImage(void* token, const ColorValue* color, const void* rect,
                           ImageBuffer* image) {
    DevHost& h = Host();
    h.Record({"fillImage", "", 0, image});
    if (token != &h) h.Violation("fillImage with a foreign effect token");
    // A rectangle is noted as misuse, and the whole image is filled regardless.
    if (rect != nullptr) h.Violation("fillImage with a rectangle");
    const Pixel8 pixel = {color->blue, color->green, color->red, color->alpha};
    // rowStride counts bytes, so rows are stepped through a char pointer. Widening y first keeps
    // large images from overflowing 32 bits: 40000 rows of 64000 bytes is 2560000000. Bytes
    // between the width and the stride are left alone.
    for (int32_t y = 0; y < image->height; ++y) {
      Pixel8* row = reinterpret_cast<Pixel8*>(reinterpret_cast<char*>(image->pixels) +
                                              ptrdiff_t(y) * image->rowStride);
      for (int32_t x = 0; x < image->width; ++x) row[x] = pixel;
    }
    return kErrNone;
  }

  static Handle NewHandle(uint64_t size) {
    DevHost& h = Host();
    h.Record({"newHandle", "", int64_t(size), nullptr});
    if (h.faults_.newHandleFails) return nullptr;
    // The block is zeroed. A size of 0 becomes 1 because calloc may return null for an empty
    // request, which the effect would take for a failure.
    void* block = std::calloc(1, size_t(size) == 0 ? 1 : size_t(size));
    if (block == nullptr) return nullptr;
    // A handle is a pointer to the block's pointer, so it takes two allocations. If the second
    // fails, the first is given back.
    auto handle = static_cast<Handle>(std::malloc(sizeof(void*)));
    if (handle == nullptr) {
      std::free(block);
      return nullptr;
    }
    *handle = block;
    std::lock_guard<std::mutex> lock(h.mutex_);
    h.handles_.insert(handle);
    return handle;
  }

  static void DisposeHandle(Handle handle) {
    DevHost& h = Host();
    h.Record({"disposeHandle", "", 0, handle});
    std::lock_guard<std::mutex> lock(h.mutex_);
    // Only handles in the set are freed, so a second dispose or a null handle is noted and nothing
    // is freed twice.
    if (h.handles_.erase(handle) == 0) {
      h.violations_.push_back("disposeHandle of a handle this host did not make");
      return;
    }
    std::free(*handle);
    std::free(handle);
  }

  static int32_t FormatText(char* destination, const char* format, ...) {
    DevHost& h = Host();
    va_list args;
    va_start(args, format);
    // Longer text is cut and still terminated. The limit is the message capacity wherever
    // destination points, so the buffer must be at least that big.
    std::vsnprintf(destination, kReplyMessageCapacity, format, args);
    va_end(args);
    // Recorded after formatting, so the record holds the finished text rather than the format.
    h.Record({"formatText", destination, 0, destination});
    return kErrNone;
  }

  // Copies no more than the field holds: a message into the reply's message text, a label
  // into a parameter's label. A longer text is the effect's fault, and recorded as one.
  static int32_t CopyText(char* destination, const char* text) {
    DevHost& h = Host();
    // The destination's address tells the two kinds of field apart: only the start of the running
    // call's own message text gets the larger treatment as a message; anything else is bounded as
    // a label.
    const bool message = tCallingReply != nullptr && destination == tCallingReply->messageText;
    const size_t capacity = message ? kReplyMessageCapacity : kParamLabelSize;
    // One place is held back for the terminator.
    const std::string copied = BoundedText(text, capacity - 1);
    h.Record({"copyText", copied, 0, destination});
    // This character is either the terminator or the first one that did not fit. With a capacity
    // of 8, "abcdefgh" copies seven characters and finds 'h' here.
    if (text[copied.size()] != '\0')
      h.Violation("copyText of more than " + std::to_string(capacity - 1) + " characters into " +
                  (message ? "the message text" : "a label"));
    std::memcpy(destination, copied.c_str(), copied.size() + 1);
    return kErrNone;
  }

  static int32_t AcquireSuite(const char* name, int32_t version, const void** suite) {
    DevHost& h = Host();
    h.Record({"acquireSuite", name, version, nullptr});
    // Reports success without writing *suite or counting a held suite, so the effect has to look
    // at the pointer as well as the code.
    if (h.faults_.acquireGivesNoSuite) return kErrNone;
    if (std::strcmp(name, kPixelFormatSuiteName) != 0 || version != kPixelFormatSuiteVersion)
      return kNoSuchSuite;
    *suite = &h.pixelFormats_;
    std::lock_guard<std::mutex> lock(h.mutex_);
    ++h.suitesHeld_;
    return kErrNone;
  }

  static int32_t ReleaseSuite(const char* name, int32_t version) {
    DevHost& h = Host();
    h.Record({"releaseSuite", name, version, nullptr});
    std::lock_guard<std::mutex> lock(h.mutex_);
    // The count rises with each granted suite, so two acquires need two releases. Refusing at zero
    // keeps it from going negative.
    if (h.suitesHeld_ == 0) {
      h.violations_.push_back("releaseSuite without a suite held");
      return kNoSuchSuite;
    }
    --h.suitesHeld_;
    return kErrNone;
  }

  static int32_t AddSupportedFormat(void* token, uint32_t format) {
    DevHost& h = Host();
    h.Record({"addSupportedFormat", "", format, token});
    std::lock_guard<std::mutex> lock(h.mutex_);
    // Formats are kept in the order given, duplicates included, until the effect clears them.
    h.formats_.push_back(format);
    return kErrNone;
  }

  static int32_t ClearSupportedFormats(void* token) {
    DevHost& h = Host();
    h.Record({"clearSupportedFormats", "", 0, token});
    std::lock_guard<std::mutex> lock(h.mutex_);
    h.formats_.clear();
    return kErrNone;
  }

  static int32_t GetImageFormat(const ImageBuffer* image, uint32_t* format) {
    DevHost& h = Host();
    h.Record({"getImageFormat", "", 0, image});
    switch (h.faults_.formatAnswer) {
      case FormatAnswer::Bgra8: *format = kFormatBgra8; break;
      case FormatAnswer::OtherFormat: *format = kOtherFormat; break;
      // The effect's variable keeps whatever it held before, although the call reports success.
      case FormatAnswer::Unanswered: break;
    }
    return kErrNone;
  }
};

// --- ParamSet ---

ParamSet::ParamSet() {
  // The records start zeroed, so only fields that need another value are set here. A record's
  // position in the array doubles as its parameter id.
  Link();
  for (int32_t position = 0; position < kParamListSize; ++position) records_[size_t(position)].paramId = position;
  records_[kParamColorId].typeCode = kParamColor;
  records_[kParamSimilarityId].typeCode = kParamFixedPointSlider;
  records_[kParamSmoothingId].typeCode = kParamPopup;
  records_[kParamMaskOnlyId].typeCode = kParamCheckbox;
  records_[kParamDropShadowId].typeCode = kParamCheckbox;
  SetColor(255, 255, 255);
  SetSmoothing(kSmoothingNone);
}

ParamSet::ParamSet(const std::vector<DeclaredParam>& declared) : ParamSet() {
  for (const DeclaredParam& p : declared) {
    const int32_t id = p.definition.paramId;
    // The id, not the order of declaration, picks the slot. The check keeps the input image's
    // entry and memory outside the array from being overwritten. Parameters that were not declared
    // keep the defaults of the delegated constructor, and a repeated id replaces the earlier one.
    if (id < kParamColorId || id > kParamDropShadowId) throw std::invalid_argument("declared parameter id out of range");
    records_[size_t(id)] = p.definition;
  }
}

// The pointers are rebuilt instead of copied, since copies would point into the other object's
// records. Moving a ParamSet also comes through here, as declaring the copy operations suppresses
// the implicit moves.
ParamSet::ParamSet(const ParamSet& other) : records_(other.records_) { Link(); }

ParamSet& ParamSet::operator=(const ParamSet& other) {
  records_ = other.records_;
  Link();
  return *this;
}

// Each constructor and the assignment must end up here. The list handed to the effect points into
// this object, so the object must outlive the call.
void ParamSet::Link() {
  for (size_t i = 0; i < records_.size(); ++i) pointers_[i] = &records_[i];
}

void ParamSet::SetInput(const ImageBuffer& image) { records_[kParamInput].value.inputImage = image; }

void ParamSet::SetColor(uint8_t red, uint8_t green, uint8_t blue) {
  // The order is alpha, red, green, blue, with alpha fully opaque.
  records_[kParamColorId].value.color.currentColor = {255, red, green, blue};
}

void ParamSet::SetSimilarity(int32_t fixed) {
  records_[kParamSimilarityId].value.slider.sliderValue = fixed;
}
void ParamSet::SetSmoothing(int32_t popupValue) {
  records_[kParamSmoothingId].value.popup.popupValue = popupValue;
}
void ParamSet::SetMaskOnly(int32_t v) { records_[kParamMaskOnlyId].value.checkbox.checkValue = v; }
void ParamSet::SetDropShadow(int32_t v) { records_[kParamDropShadowId].value.checkbox.checkValue = v; }

// --- DevHost ---

DevHost::DevHost(EffectMainFn entry, uint32_t hostAppCode) : entry_(entry) {
  // The tables below hold the addresses of this object's members, which is why a host cannot be
  // copied.
  if (entry == nullptr) throw std::invalid_argument("no entry point");
  utilities_.fillImage = Callbacks::FillImage;
  utilities_.newHandle = Callbacks::NewHandle;
  utilities_.disposeHandle = Callbacks::DisposeHandle;
  utilities_.formatText = Callbacks::FormatText;
  utilities_.copyText = Callbacks::CopyText;
  broker_.acquireSuite = Callbacks::AcquireSuite;
  broker_.releaseSuite = Callbacks::ReleaseSuite;
  pixelFormats_.addSupportedFormat = Callbacks::AddSupportedFormat;
  pixelFormats_.clearSupportedFormats = Callbacks::ClearSupportedFormats;
  pixelFormats_.getImageFormat = Callbacks::GetImageFormat;

  context_.addParam = Callbacks::AddParam;
  context_.openStringTable = Callbacks::OpenStringTable;
  context_.getString = Callbacks::GetString;
  context_.closeStringTable = Callbacks::CloseStringTable;
  context_.utilityTable = &utilities_;
  // The host's own address serves as the token, so a callback can compare what the effect passes
  // back with the host that is calling.
  context_.effectToken = this;
  context_.hostAppCode = hostAppCode;
  context_.suiteBroker = &broker_;
}

DevHost::~DevHost() {
  // Frees whatever the effect did not give back, without calling the effect.
  for (Handle handle : handles_) {
    std::free(*handle);
    std::free(handle);
  }
  for (StringTable* table : tables_) delete table;
}

int32_t DevHost::Call(int32_t command, ParamList params, ImageBuffer* output) {
  // Uses the host's single context and reply, so calls on several threads at once need CallWith
  // with records of their own.
  return CallWith(command, context_, reply_, params, output);
}

int32_t DevHost::CallWith(int32_t command, HostContext& context, EffectReply& reply,
                          ParamList params, ImageBuffer* output) {
  // Set afresh for each call, so a change to the fault plan takes effect at the next one. This is
  // the only field filled in here; a caller's context needs its other fields set beforehand.
  context.suiteBroker = faults_.noSuiteBroker ? nullptr : &broker_;
  // The earlier values are put back afterwards, so a call made from inside another on the same
  // thread returns to the outer host and reply.
  DevHost* const previous = tCallingHost;
  EffectReply* const previousReply = tCallingReply;
  tCallingHost = this;
  tCallingReply = &reply;
  const int32_t code = entry_(command, &context, &reply, params, output);
  tCallingHost = previous;
  tCallingReply = previousReply;
  return code;
}

void DevHost::Record(HostCall call) {
  // Turning recording off drops only the call list; violations, handles and tables are still
  // tracked.
  if (!recording_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

void DevHost::Violation(std::string what) {
  std::lock_guard<std::mutex> lock(mutex_);
  violations_.push_back(std::move(what));
}

std::vector<HostCall> DevHost::calls() const {
  // The copy is made under the lock, so the caller can walk it while renders go on.
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> DevHost::callNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const HostCall& c : calls_) names.push_back(c.op);
  return names;
}

size_t DevHost::CountCalls(const std::string& op) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const HostCall& c : calls_) n += c.op == op;
  return n;
}

void DevHost::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the call list is emptied. Declared parameters, violations and the addParam counter stay.
  calls_.clear();
}

std::vector<DeclaredParam> DevHost::declaredParams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return declared_;
}

std::vector<uint32_t> DevHost::supportedFormats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return formats_;
}

size_t DevHost::liveHandles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handles_.size();
}

size_t DevHost::openStringTables() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tables_.size();
}

std::vector<std::string> DevHost::violations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return violations_;
}

std::string DevHost::ResolveKeyText(const char* keyText) {
  // Only the first '=' divides: "a=b=c" gives "b=c", and a key text without one gives an empty
  // text.
  const char* equals = std::strchr(keyText, '=');
  std::string text = equals != nullptr ? equals + 1 : "";
  // The search resumes just after the inserted line break, so "k=One^nTwo^nThree" becomes three
  // lines.
  for (size_t at = text.find("^n"); at != std::string::npos; at = text.find("^n", at + 1))
    text.replace(at, 2, "\n");
  return text;
}

}  // namespace vesperine::devhost
