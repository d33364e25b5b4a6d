// The suites the OpenFX test host hands a plug-in: properties, image effect, parameters, memory,
// threads and messages, each checking what the plug-in asks of it.
#include "ofxhost/OfxTestHost.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

#include "devhost/SharedLibrary.h"
#include "ofxhost/HostObjects.h"

namespace vesperine::ofxhost {

// The suites are plain functions with no host argument, so they reach the host through this
// pointer. They use it without a null check: it must be set before a plug-in calls them.
OfxTestHost* gHost = nullptr;
// Each thread has its own copy; a negative value means the thread is not one of the spawned ones.
// ThreadIndex and IsSpawnedThread read it.
thread_local int64_t tThreadIndex = -1;

namespace {

const char* TypeName(Type type) {
  switch (type) {
    case Type::kInt: return "int";
    case Type::kDouble: return "double";
    case Type::kString: return "string";
    case Type::kPointer: return "pointer";
  }
  return "?";
}

// The properties a plug-in may set, with their types: any other name is a fault.
const std::map<std::string, Type>& SettableProperties() {
  // Built once, at the first call; the language guards that against threads arriving together.
  static const std::map<std::string, Type> names = [] {
    std::map<std::string, Type> m;
    // The clip properties carry the clip's name in their own, so these entries cover clips called
    // Source and Output alone.
    for (const char* name :
         {ofx::kPropLabel, ofx::kPropPluginDescription, ofx::kPropVersionLabel,
          ofx::kEffectPropSupportedContexts, ofx::kEffectPropSupportedPixelDepths,
          ofx::kEffectPropSupportedComponents, ofx::kEffectPluginPropGrouping,
          ofx::kEffectPluginRenderThreadSafety, ofx::kEffectPropPreMultiplication,
          ofx::kParamPropHint, ofx::kParamPropChoiceOption, ofx::kParamPropScriptName,
          ofx::kParamPropParent,
          "OfxImageClipPropComponents_Source", "OfxImageClipPropComponents_Output",
          "OfxImageClipPropDepth_Source", "OfxImageClipPropDepth_Output"})
      m[name] = Type::kString;
    // The table goes by the property's name and not by the kind of set it is put on.
    for (const char* name :
         {ofx::kPropVersion, ofx::kEffectPropSupportsMultipleClipDepths,
          ofx::kEffectPropSupportsTiles, ofx::kEffectPropSupportsMultiResolution,
          ofx::kEffectPropTemporalClipAccess, ofx::kEffectPluginPropHostFrameThreading,
          ofx::kParamPropDigits, ofx::kParamPropAnimates, ofx::kParamPropEnabled})
      m[name] = Type::kInt;
    for (const char* name : {ofx::kParamPropMin, ofx::kParamPropMax, ofx::kParamPropDisplayMin,
                             ofx::kParamPropDisplayMax, "OfxImageClipPropRoI_Source"})
      m[name] = Type::kDouble;
    return m;
  }();
  return names;
}

}  // namespace

// For each parameter type, the type and the number of its values: an RGB colour is three doubles,
// a choice one int. Groups and pages hold no value, hence the 0.
const std::map<std::string, std::pair<Type, size_t>>& ParamTypes() {
  static const std::map<std::string, std::pair<Type, size_t>> types = {
      {ofx::kParamTypeRGB, {Type::kDouble, 3}},      {ofx::kParamTypeDouble, {Type::kDouble, 1}},
      {ofx::kParamTypeChoice, {Type::kInt, 1}},      {ofx::kParamTypeBoolean, {Type::kInt, 1}},
      {ofx::kParamTypeInteger, {Type::kInt, 1}},     {ofx::kParamTypeGroup, {Type::kInt, 0}},
      {"OfxParamTypePage", {Type::kInt, 0}}};
  return types;
}

namespace {

// A handle is the address of the host's own object, and these overloads turn it back, chosen by
// the handle's type. Nothing is verified, so null stays null and callers check for it where they
// need to.
PropertySet* Object(ofx::PropertySet set) { return reinterpret_cast<PropertySet*>(set); }
EffectObject* Object(ofx::ImageEffect e) { return reinterpret_cast<EffectObject*>(e); }
ClipObject* Object(ofx::ImageClip c) { return reinterpret_cast<ClipObject*>(c); }
ParamObject* Object(ofx::Param p) { return reinterpret_cast<ParamObject*>(p); }
ParamSetObject* Object(ofx::ParamSet p) { return reinterpret_cast<ParamSetObject*>(p); }

// --- The property suite ---

// The property to set: created with the type the host knows for its name; null, with a fault,
// for a name the host does not know or a value of another type.
Property* Settable(PropertySet* set, const char* name, Type type, int32_t index) {
  // Counted before the checks, so refused calls count as well.
  gHost->CountPropertyCall();
  if (set == nullptr || name == nullptr) {
    gHost->Fault("a property set without a set or a name");
    return nullptr;
  }
  // A property already on the set is found first, without a look at the table, so a plug-in can
  // also overwrite values the host put there, if the type agrees.
  auto it = set->properties.find(name);
  if (it == set->properties.end()) {
    auto known = SettableProperties().find(name);
    const bool unknown = known == SettableProperties().end();
    // With foreignPlugin an unknown name is accepted, and the type of its first set becomes the
    // type it keeps.
    if (unknown && !gHost->options().foreignPlugin) {
      gHost->Fault("the plug-in sets " + std::string(name) + " on " + set->what +
                   ", which the host does not know");
      return nullptr;
    }
    // A known name gets the table's type, not the caller's, so the comparison below also covers a
    // first set: kPropLabel set as an int is a fault.
    it = set->properties.emplace(name, Property{unknown ? type : known->second, {}, {}, {}, {}})
             .first;
  }
  Property& p = it->second;
  if (p.type != type) {
    gHost->Fault("the plug-in sets " + std::string(name) + " as " + TypeName(type) + ", it is " +
                 TypeName(p.type));
    return nullptr;
  }
  // The index may equal the size, which appends. With two values, 0 and 1 overwrite, 2 appends and
  // 3 is a fault, so a property never has gaps.
  if (index < 0 || size_t(index) > p.size()) {
    gHost->Fault("the plug-in sets " + std::string(name) + " at index " +
                 std::to_string(index) + " of " + std::to_string(p.size()));
    return nullptr;
  }
  return &p;
}

// Relies on Settable having checked the index: it is either the position of a value or the one
// just past the last.
template <class Value>
void Put(std::vector<Value>& values, int32_t index, Value value) {
  if (size_t(index) == values.size()) values.push_back(value);
  else values[size_t(index)] = value;
}

// The table of settable names has no pointer entries, so this succeeds only on a pointer property
// already on the set or, with foreignPlugin, on an unknown name.
Status SetPointer(ofx::PropertySet set, const char* name, int32_t index, void* value) {
  Property* p = Settable(Object(set), name, Type::kPointer, index);
  if (p == nullptr) return kStatErrUnknown;
  Put(p->pointers, index, value);
  return kStatOK;
}
Status SetString(ofx::PropertySet set, const char* name, int32_t index, const char* value) {
  Property* p = Settable(Object(set), name, Type::kString, index);
  if (p == nullptr || value == nullptr) return kStatErrUnknown;
  // The text is copied, so the plug-in's buffer need not outlive the call.
  Put(p->strings, index, std::string(value));
  return kStatOK;
}
Status SetDouble(ofx::PropertySet set, const char* name, int32_t index, double value) {
  Property* p = Settable(Object(set), name, Type::kDouble, index);
  if (p == nullptr) return kStatErrUnknown;
  Put(p->doubles, index, value);
  return kStatOK;
}
Status SetInt(ofx::PropertySet set, const char* name, int32_t index, int32_t value) {
  Property* p = Settable(Object(set), name, Type::kInt, index);
  if (p == nullptr) return kStatErrUnknown;
  Put(p->ints, index, value);
  return kStatOK;
}

// Sets the values one by one through the single setter, so each passes the checks of Settable and
// counts as a property call. Values beyond count stay: setting two on a property of three leaves
// the third as it was.
template <class Value, class SetOne>
Status SetN(ofx::PropertySet set, const char* name, int32_t count, const Value* values,
            SetOne setOne) {
  // The name may be null here, as no setter has checked it yet, and a std::string must not be
  // built from null.
  if (count <= 0 || values == nullptr) {
    gHost->Fault("the plug-in sets " + std::string(name ? name : "?") + " with no values");
    return kStatErrValue;
  }
  // A status other than zero ends the loop, and the values before it stay set: if index 2 fails, 0
  // and 1 are already written.
  for (int32_t i = 0; i < count; ++i)
    if (Status s = setOne(set, name, i, values[i])) return s;
  return kStatOK;
}
Status SetPointerN(ofx::PropertySet set, const char* name, int32_t count, void* const* v) {
  return SetN(set, name, count, v, SetPointer);
}
Status SetStringN(ofx::PropertySet set, const char* name, int32_t count, const char* const* v) {
  return SetN(set, name, count, v, SetString);
}
Status SetDoubleN(ofx::PropertySet set, const char* name, int32_t count, const double* v) {
  return SetN(set, name, count, v, SetDouble);
}
Status SetIntN(ofx::PropertySet set, const char* name, int32_t count, const int32_t* v) {
  return SetN(set, name, count, v, SetInt);
}

// The property to read: missing is the unknown status, as hosts answer; a read of another type
// or beyond the property's values is a fault.
const Property* Gettable(ofx::PropertySet handle, const char* name, Type type, int32_t index,
                         void* out, Status* status) {
  gHost->CountPropertyCall();
  PropertySet* set = Object(handle);
  // The place for the value is only checked here; the getters write to it once they have the
  // property.
  if (set == nullptr || name == nullptr || out == nullptr) {
    gHost->Fault("a property read without a set, a name or a place for the value");
    *status = kStatErrBadHandle;
    return nullptr;
  }
  auto it = set->properties.find(name);
  // A missing name records no fault, so a plug-in may probe for properties.
  if (it == set->properties.end()) {
    *status = kStatErrUnknown;
    return nullptr;
  }
  if (it->second.type != type) {
    gHost->Fault("the plug-in reads " + std::string(name) + " as " + TypeName(type) + ", it is " +
                 TypeName(it->second.type));
    *status = kStatErrValue;
    return nullptr;
  }
  // Stricter than Settable: an index equal to the size is refused, as there is no value there yet.
  // Only the status tells the caller; no fault is recorded.
  if (index < 0 || size_t(index) >= it->second.size()) {
    *status = kStatErrBadIndex;
    return nullptr;
  }
  *status = kStatOK;
  return &it->second;
}

// Gettable fills the status on every path, so s is never returned unset. When it returns null, the
// plug-in's variable keeps its old content. The other three getters work the same way.
Status GetPointer(ofx::PropertySet set, const char* name, int32_t index, void** value) {
  Status s;
  if (const Property* p = Gettable(set, name, Type::kPointer, index, value, &s))
    *value = p->pointers[size_t(index)];
  return s;
}
Status GetString(ofx::PropertySet set, const char* name, int32_t index, char** value) {
  Status s;
  // The plug-in gets a pointer into the property's own string, not a copy. It holds only until the
  // property's strings change or the set goes away, and must not be written through; the cast is
  // there for the suite's char** signature.
  if (const Property* p = Gettable(set, name, Type::kString, index, value, &s))
    *value = const_cast<char*>(p->strings[size_t(index)].c_str());
  return s;
}
Status GetDouble(ofx::PropertySet set, const char* name, int32_t index, double* value) {
  Status s;
  if (const Property* p = Gettable(set, name, Type::kDouble, index, value, &s))
    *value = p->doubles[size_t(index)];
  return s;
}
Status GetInt(ofx::PropertySet set, const char* name, int32_t index, int32_t* value) {
  Status s;
  if (const Property* p = Gettable(set, name, Type::kInt, index, value, &s))
    *value = p->ints[size_t(index)];
  return s;
}

// Stops at the first failure with the earlier values already written. Asking for three values of a
// property with two fills two and answers with the bad index status.
template <class Value, class GetOne>
Status GetN(ofx::PropertySet set, const char* name, int32_t count, Value* values,
            GetOne getOne) {
  if (count <= 0 || values == nullptr) return kStatErrValue;
  for (int32_t i = 0; i < count; ++i)
    if (Status s = getOne(set, name, i, &values[i])) return s;
  return kStatOK;
}
Status GetPointerN(ofx::PropertySet set, const char* name, int32_t count, void** v) {
  return GetN(set, name, count, v, GetPointer);
}
Status GetStringN(ofx::PropertySet set, const char* name, int32_t count, char** v) {
  return GetN(set, name, count, v, GetString);
}
Status GetDoubleN(ofx::PropertySet set, const char* name, int32_t count, double* v) {
  return GetN(set, name, count, v, GetDouble);
}
Status GetIntN(ofx::PropertySet set, const char* name, int32_t count, int32_t* v) {
  return GetN(set, name, count, v, GetInt);
}

// Leaves the set as it is and records no fault; the plug-in learns from the status that nothing
// was reset.
Status Reset(ofx::PropertySet, const char*) { return kStatErrUnsupported; }

// Counts as a property call like a read. A property without values gives 0, while a missing one
// gives the unknown status and leaves the count unwritten.
Status Dimension(ofx::PropertySet handle, const char* name, int32_t* count) {
  gHost->CountPropertyCall();
  PropertySet* set = Object(handle);
  if (set == nullptr || name == nullptr || count == nullptr) return kStatErrBadHandle;
  auto it = set->properties.find(name);
  if (it == set->properties.end()) return kStatErrUnknown;
  *count = int32_t(it->second.size());
  return kStatOK;
}

// Filled by position: the order must follow the fields of the suite's struct, as the plug-in calls
// through them.
const ofx::PropertySuiteV1 kPropertySuite = {
    SetPointer,  SetString,  SetDouble,  SetInt,  SetPointerN,  SetStringN,
    SetDoubleN,  SetIntN,    GetPointer, GetString, GetDouble,  GetInt,
    GetPointerN, GetStringN, GetDoubleN, GetIntN, Reset,        Dimension};

// --- The image effect suite ---

Status EffectProps(ofx::ImageEffect effect, ofx::PropertySet* props) {
  // The handle points at a member of the effect object, so it lives as long as the effect and is
  // not released on its own. The parameter set, clip and parameter handles below are made the same
  // way.
  if (effect == nullptr || props == nullptr) return kStatErrBadHandle;
  *props = Handle(&Object(effect)->props);
  return kStatOK;
}
Status EffectParams(ofx::ImageEffect effect, ofx::ParamSet* params) {
  if (effect == nullptr || params == nullptr) return kStatErrBadHandle;
  *params = reinterpret_cast<ofx::ParamSet>(&Object(effect)->params);
  return kStatOK;
}
// The effect and the name go to DefineClip as they come. The caller may pass null for props if it
// does not want the clip's properties; the handle is written only on success.
Status ClipDefine(ofx::ImageEffect effect, const char* name, ofx::PropertySet* props) {
  PropertySet* set = nullptr;
  const Status s = gHost->DefineClip(Object(effect), name, &set);
  if (s == kStatOK && props != nullptr) *props = Handle(set);
  return s;
}
Status ClipGetHandle(ofx::ImageEffect effect, const char* name, ofx::ImageClip* clip,
                     ofx::PropertySet* props) {
  if (effect == nullptr || name == nullptr || clip == nullptr) return kStatErrBadHandle;
  // A clip must have been defined under this name before; otherwise the answer is the unknown
  // status, without a fault.
  ClipObject* c = Object(effect)->Find(name);
  if (c == nullptr) return kStatErrUnknown;
  *clip = reinterpret_cast<ofx::ImageClip>(c);
  if (props != nullptr) *props = Handle(&c->props);
  return kStatOK;
}
Status ClipProps(ofx::ImageClip clip, ofx::PropertySet* props) {
  if (clip == nullptr || props == nullptr) return kStatErrBadHandle;
  *props = Handle(&Object(clip)->props);
  return kStatOK;
}
Status ClipGetImage(ofx::ImageClip clip, ofx::Time time, const ofx::RectD* region,
                    ofx::PropertySet* image) {
  if (clip == nullptr || image == nullptr) return kStatErrBadHandle;
  PropertySet* set = nullptr;
  // On failure the plug-in's handle is set to null, so it cannot go on with one left from an
  // earlier fetch.
  const Status s = gHost->FetchImage(Object(clip), time, region, &set);
  *image = s == kStatOK ? Handle(set) : nullptr;
  return s;
}
// An image is handed out as a property set, so the property set overload of Object turns it back.
Status ClipReleaseImage(ofx::PropertySet image) { return gHost->ReleaseImage(Object(image)); }
Status ClipRegionOfDefinition(ofx::ImageClip clip, ofx::Time time, ofx::RectD* bounds) {
  if (clip == nullptr || bounds == nullptr) return kStatErrBadHandle;
  return gHost->ClipRegionOfDefinition(Object(clip), time, bounds);
}
// Zero means no abort, so a render is never asked to stop.
int32_t Abort(ofx::ImageEffect) { return 0; }

// Image memory is the memory suite's, with the block as its own handle.
Status ImageMemoryAlloc(ofx::ImageEffect, size_t bytes, ofx::ImageMemory* memory) {
  if (memory == nullptr) return kStatErrBadHandle;
  // Starts as null, and the handle is written whatever the status, so the plug-in never keeps an
  // uninitialised one.
  void* data = nullptr;
  const Status s = gHost->Allocate(bytes, &data);
  *memory = static_cast<ofx::ImageMemory>(data);
  return s;
}
// Both suites free through the same host function, which works because the handle is the block's
// address.
Status ImageMemoryFree(ofx::ImageMemory memory) { return gHost->Free(memory); }
// The block does not move, so locking only hands back its address. No locks are counted, and
// unlocking has nothing to undo.
Status ImageMemoryLock(ofx::ImageMemory memory, void** data) {
  if (memory == nullptr || data == nullptr) return kStatErrBadHandle;
  *data = memory;
  return kStatOK;
}
Status ImageMemoryUnlock(ofx::ImageMemory memory) {
  return memory == nullptr ? kStatErrBadHandle : kStatOK;
}

const ofx::ImageEffectSuiteV1 kImageEffectSuite = {
    EffectProps,      EffectParams,     ClipDefine,       ClipGetHandle,     ClipProps,
    ClipGetImage,     ClipReleaseImage, ClipRegionOfDefinition, Abort,
    ImageMemoryAlloc, ImageMemoryFree,  ImageMemoryLock,   ImageMemoryUnlock};

// --- The parameter suite ---

Status ParamDefine(ofx::ParamSet set, const char* type, const char* name,
                   ofx::PropertySet* props) {
  // Works like ClipDefine: DefineParam decides, and the handle is written only on success and if
  // asked for.
  PropertySet* defined = nullptr;
  const Status s = gHost->DefineParam(Object(set), type, name, &defined);
  if (s == kStatOK && props != nullptr) *props = Handle(defined);
  return s;
}
Status ParamGetHandle(ofx::ParamSet set, const char* name, ofx::Param* param,
                      ofx::PropertySet* props) {
  if (set == nullptr || name == nullptr || param == nullptr) return kStatErrBadHandle;
  ParamObject* p = Object(set)->Find(name);
  if (p == nullptr) return kStatErrUnknown;
  *param = reinterpret_cast<ofx::Param>(p);
  if (props != nullptr) *props = Handle(&p->props);
  return kStatOK;
}
Status ParamSetProps(ofx::ParamSet set, ofx::PropertySet* props) {
  if (set == nullptr || props == nullptr) return kStatErrBadHandle;
  *props = Handle(&Object(set)->props);
  return kStatOK;
}
Status ParamProps(ofx::Param param, ofx::PropertySet* props) {
  if (param == nullptr || props == nullptr) return kStatErrBadHandle;
  *props = Handle(&Object(param)->props);
  return kStatOK;
}
// Reads the value at time 0. As OpenFX has it, the variable arguments are pointers to write to,
// one for each value, so an RGB parameter takes three double pointers. The host walks the list;
// va_start and va_end must stay in this function.
Status ParamGetValue(ofx::Param param, ...) {
  va_list values;
  va_start(values, param);
  const Status s = gHost->ParamValueAtTime(Object(param), 0, values);
  va_end(values);
  return s;
}
Status ParamGetValueAtTime(ofx::Param param, ofx::Time time, ...) {
  va_list values;
  // The variable arguments begin after time, the last named parameter.
  va_start(values, time);
  const Status s = gHost->ParamValueAtTime(Object(param), time, values);
  va_end(values);
  return s;
}
// What the keyer has no use for: a call is a fault.
template <class... Args>
Status Unused(Args...) {
  // The arguments are ignored, which lets one template fill slots of many signatures.
  gHost->Fault("the plug-in calls a parameter function the host does not offer");
  return kStatErrUnsupported;
}
// A slot with C variable arguments needs a function declared with them, which a parameter pack
// does not give. So these four have their own signatures and pass on to Unused with no arguments.
Status UnusedDerivative(ofx::Param, ofx::Time, ...) { return Unused(); }
Status UnusedIntegral(ofx::Param, ofx::Time, ofx::Time, ...) { return Unused(); }
Status UnusedSetValue(ofx::Param, ...) { return Unused(); }
Status UnusedSetValueAtTime(ofx::Param, ofx::Time, ...) { return Unused(); }

// Filled by position. The template arguments spell out each slot's signature, so they must change
// with the struct's fields.
const ofx::ParameterSuiteV1 kParameterSuite = {
    ParamDefine,
    ParamGetHandle,
    ParamSetProps,
    ParamProps,
    ParamGetValue,
    ParamGetValueAtTime,
    UnusedDerivative,
    UnusedIntegral,
    UnusedSetValue,
    UnusedSetValueAtTime,
    Unused<ofx::Param, uint32_t*>,
    Unused<ofx::Param, uint32_t, ofx::Time*>,
    Unused<ofx::Param, ofx::Time, int32_t, int32_t*>,
    Unused<ofx::Param, ofx::Time>,
    Unused<ofx::Param>,
    Unused<ofx::Param, ofx::Param, ofx::Time, const ofx::RangeD*>,
    Unused<ofx::ParamSet, const char*>,
    Unused<ofx::ParamSet>};

// --- The memory, multithread and message suites ---

Status MemoryAlloc(void*, size_t bytes, void** data) {
  // The first parameter of the suite function, a handle, is not used; blocks are not tied to an
  // effect.
  if (data == nullptr) return kStatErrBadHandle;
  return gHost->Allocate(bytes, data);
}
Status MemoryFree(void* data) { return gHost->Free(data); }
const ofx::MemorySuiteV1 kMemorySuite = {MemoryAlloc, MemoryFree};

Status MultiThread(ofx::ThreadFn function, uint32_t count, void* argument) {
  return gHost->RunThreads(function, count, argument);
}
// The count comes from the host's options and not from the machine.
Status NumCpus(uint32_t* count) {
  if (count == nullptr) return kStatErrBadHandle;
  *count = gHost->options().cpus;
  return kStatOK;
}
// A thread that was not spawned has a negative index and is reported as 0, the same as the first
// spawned one. Only IsSpawnedThread tells the two apart.
Status ThreadIndex(uint32_t* index) {
  if (index == nullptr) return kStatErrBadHandle;
  *index = tThreadIndex < 0 ? 0 : uint32_t(tThreadIndex);
  return kStatOK;
}
int32_t IsSpawnedThread() { return tThreadIndex >= 0; }
Status MutexCreate(ofx::Mutex* mutex, int32_t) {
  if (mutex == nullptr) return kStatErrBadHandle;
  *mutex = reinterpret_cast<ofx::Mutex>(new (std::nothrow) std::recursive_mutex);
  return *mutex == nullptr ? ofx::kStatErrMemory : kStatOK;
}
std::recursive_mutex* MutexOf(ofx::Mutex mutex) {
  return reinterpret_cast<std::recursive_mutex*>(mutex);
}
// No thread may still hold the mutex: destroying a locked one is undefined.
Status MutexDestroy(ofx::Mutex mutex) {
  if (mutex == nullptr) return kStatErrBadHandle;
  delete MutexOf(mutex);
  return kStatOK;
}
Status MutexLock(ofx::Mutex mutex) {
  if (mutex == nullptr) return kStatErrBadHandle;
  MutexOf(mutex)->lock();
  return kStatOK;
}
// The calling thread must hold the mutex, as the standard library requires; this is not checked.
Status MutexUnlock(ofx::Mutex mutex) {
  if (mutex == nullptr) return kStatErrBadHandle;
  MutexOf(mutex)->unlock();
  return kStatOK;
}
Status MutexTryLock(ofx::Mutex mutex) {
  if (mutex == nullptr) return kStatErrBadHandle;
  // A mutex held by another thread gives the failed status at once and no fault. The thread that
  // holds it succeeds again, as the mutex is recursive.
  return MutexOf(mutex)->try_lock() ? kStatOK : kStatFailed;
}
// The last four functions have the same signature, so the compiler would not notice if two of them
// changed places.
const ofx::MultiThreadSuiteV1 kMultiThreadSuite = {
    MultiThread, NumCpus,     ThreadIndex, IsSpawnedThread, MutexCreate,
    MutexDestroy, MutexLock, MutexUnlock, MutexTryLock};

Status Message(void* handle, const char* type, const char* id, const char* format, ...) {
  (void)handle;
  (void)id;
  if (format == nullptr) return kStatErrBadHandle;
  char text[1024];
  va_list args;
  va_start(args, format);
  // Longer texts are cut to 1023 characters and the terminator, so the buffer cannot overflow.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The host gets one line made of the type and the text, such as "type: text". The plug-in always
  // hears OK, also where the message asks a question.
  gHost->Message(std::string(type != nullptr ? type : "?") + ": " + text);
  return kStatOK;
}
const ofx::MessageSuiteV1 kMessageSuite = {Message};

}  // namespace

// The way in for the plug-in: it asks by name and version and gets one of the tables above. They
// are constants that live as long as the library or program holding them, so nothing has to be
// released.
const void* FetchSuite(ofx::PropertySet, const char* name, int32_t version) {
  if (name == nullptr || version != 1) return nullptr;
  // A withheld suite looks just like an unknown one, so a run can show how the plug-in copes
  // without it. The null check above must come first, as the name is used here.
  if (gHost->options().withheldSuites.count(name) != 0) return nullptr;
  const std::pair<const char*, const void*> suites[] = {
      {ofx::kPropertySuite, &kPropertySuite},       {ofx::kImageEffectSuite, &kImageEffectSuite},
      {ofx::kParameterSuite, &kParameterSuite},     {ofx::kMemorySuite, &kMemorySuite},
      {ofx::kMultiThreadSuite, &kMultiThreadSuite}, {ofx::kMessageSuite, &kMessageSuite}};
  // Compares the text and not the pointers, as the plug-in has its own copy of the name.
  for (const auto& [suiteName, suite] : suites)
    if (std::strcmp(name, suiteName) == 0) return suite;
  return nullptr;
}

}  // namespace vesperine::ofxhost
