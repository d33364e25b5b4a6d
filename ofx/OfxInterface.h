// The part of the OpenFX C interface that the keyer uses, declared from the interface's
// reference: the records a host and a plug-in exchange, the suites the plug-in calls, and the
// names of the actions, properties and statuses. Suites are tables of function pointers whose
// order is the binary contract, so every record's size and every field's offset is pinned.
//
// OpenFX's `int` and `unsigned int` are 32 bits on every platform it names; the asserts below
// hold the build to that.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesperine::ofx {

// The function types below spell the interface's int as int32_t, which is the same type to the
// host only while int has 32 bits.
static_assert(sizeof(int) == 4, "the interface's int is 32 bits");

using Status = int32_t;
using Time = double;

// Opaque handles; the host alone knows what they point to.
struct PropertySetRecord;
// Each handle points to an incomplete struct of its own, so the compiler rejects a clip passed
// where a parameter belongs; plain void pointers would let the mix-up through.
struct ImageEffectRecord;
struct ImageClipRecord;
struct ImageMemoryRecord;
struct ParamRecord;
struct ParamSetRecord;
struct MutexRecord;
using PropertySet = PropertySetRecord*;
using ImageEffect = ImageEffectRecord*;
using ImageClip = ImageClipRecord*;
using ImageMemory = ImageMemoryRecord*;
using Param = ParamRecord*;
using ParamSet = ParamSetRecord*;
using Mutex = MutexRecord*;

// x2 and y2 lie just outside the rectangle: x1 = 10 and x2 = 14 cover columns 10 to 13, a width of
// 4.
struct RectI {
  int32_t x1, y1, x2, y2;
};
static_assert(sizeof(RectI) == 16 && offsetof(RectI, x2) == 8 && offsetof(RectI, y2) == 12);

// Carries canonical coordinates, not pixels. ReadFrame multiplies them by the pixel scale and
// rounds outwards: at scale 1, x1 = 0.5 and x2 = 10.2 become 0 and 11.
struct RectD {
  double x1, y1, x2, y2;
};
static_assert(sizeof(RectD) == 32 && offsetof(RectD, x2) == 16 && offsetof(RectD, y2) == 24);

struct RangeD {
  double min, max;
};
static_assert(sizeof(RangeD) == 16 && offsetof(RangeD, max) == 8);

extern "C" {

// The host hands this record over through setHost, and the plug-in keeps the pointer without
// copying the record. Load refuses to go on while the pointer or fetchSuite is null.
struct Host {
  // Goes back to the host as fetchSuite's first argument.
  PropertySet host;
  const void* (*fetchSuite)(PropertySet host, const char* suiteName, int32_t suiteVersion);
};
// Two pointers of 8 bytes: a 32-bit build stops here, as the suite tables below are also measured
// in slots of 8.
static_assert(sizeof(Host) == 16 && offsetof(Host, fetchSuite) == 8);

using PluginEntryFn = Status (*)(const char* action, const void* handle, PropertySet inArgs,
                                 PropertySet outArgs);

// The host reads this record through the pointer OfxGetPlugin returns, after that call has ended,
// so it must be a static object. gPlugin fills it by position, so a change of order here would
// also misplace its initialisers.
struct Plugin {
  const char* pluginApi;
  int32_t apiVersion;
  const char* pluginIdentifier;
  uint32_t pluginVersionMajor;
  uint32_t pluginVersionMinor;
  // Must be called before the load action, which fetches the suites through the host set here.
  void (*setHost)(Host* host);
  PluginEntryFn mainEntry;
};
// apiVersion takes bytes 8 to 11; the compiler pads 12 to 15 so that the next pointer starts at
// 16.
static_assert(offsetof(Plugin, apiVersion) == 8 && offsetof(Plugin, pluginIdentifier) == 16);
static_assert(offsetof(Plugin, pluginVersionMajor) == 24 &&
              offsetof(Plugin, pluginVersionMinor) == 28);
static_assert(offsetof(Plugin, setHost) == 32 && offsetof(Plugin, mainEntry) == 40);
static_assert(sizeof(Plugin) == 48);

using GetNumberOfPluginsFn = int32_t (*)();
using GetPluginFn = Plugin* (*)(int32_t nth);

// Every entry returns a Status, 0 for success. Values are addressed by property name and an index
// from 0; the entries ending in N move elements 0 to count - 1 in one call, so the caller's array
// must hold count elements.
struct PropertySuiteV1 {
  Status (*propSetPointer)(PropertySet set, const char* name, int32_t index, void* value);
  Status (*propSetString)(PropertySet set, const char* name, int32_t index, const char* value);
  Status (*propSetDouble)(PropertySet set, const char* name, int32_t index, double value);
  Status (*propSetInt)(PropertySet set, const char* name, int32_t index, int32_t value);
  Status (*propSetPointerN)(PropertySet set, const char* name, int32_t count, void* const* value);
  Status (*propSetStringN)(PropertySet set, const char* name, int32_t count,
                           const char* const* value);
  Status (*propSetDoubleN)(PropertySet set, const char* name, int32_t count, const double* value);
  Status (*propSetIntN)(PropertySet set, const char* name, int32_t count, const int32_t* value);
  Status (*propGetPointer)(PropertySet set, const char* name, int32_t index, void** value);
  // The string stays the host's: the plug-in compares it and never frees it.
  Status (*propGetString)(PropertySet set, const char* name, int32_t index, char** value);
  Status (*propGetDouble)(PropertySet set, const char* name, int32_t index, double* value);
  Status (*propGetInt)(PropertySet set, const char* name, int32_t index, int32_t* value);
  Status (*propGetPointerN)(PropertySet set, const char* name, int32_t count, void** value);
  Status (*propGetStringN)(PropertySet set, const char* name, int32_t count, char** value);
  Status (*propGetDoubleN)(PropertySet set, const char* name, int32_t count, double* value);
  Status (*propGetIntN)(PropertySet set, const char* name, int32_t count, int32_t* value);
  Status (*propReset)(PropertySet set, const char* name);
  Status (*propGetDimension)(PropertySet set, const char* name, int32_t* count);
};
// The getters start at slot 8, after four setters of one value and four of several: 8 x 8 = byte
// 64.
static_assert(offsetof(PropertySuiteV1, propGetPointer) == 8 * 8);
static_assert(offsetof(PropertySuiteV1, propGetIntN) == 15 * 8);
static_assert(offsetof(PropertySuiteV1, propGetDimension) == 17 * 8);
static_assert(sizeof(PropertySuiteV1) == 18 * 8);

struct ImageEffectSuiteV1 {
  Status (*getPropertySet)(ImageEffect effect, PropertySet* properties);
  Status (*getParamSet)(ImageEffect effect, ParamSet* params);
  Status (*clipDefine)(ImageEffect effect, const char* name, PropertySet* properties);
  // properties may be null where only the clip is wanted, as in ClipHandle.
  Status (*clipGetHandle)(ImageEffect effect, const char* name, ImageClip* clip,
                          PropertySet* properties);
  Status (*clipGetPropertySet)(ImageClip clip, PropertySet* properties);
  // region is in canonical coordinates, or null for the region of interest last asked for.
  Status (*clipGetImage)(ImageClip clip, Time time, const RectD* region, PropertySet* image);
  // Owed once for each image clipGetImage gave, on every way out of a render; FetchedImage pays it
  // in its destructor.
  Status (*clipReleaseImage)(PropertySet image);
  Status (*clipGetRegionOfDefinition)(ImageClip clip, Time time, RectD* bounds);
  // Returns a truth value, not a Status: 0 means carry on, and comparing it with the status names
  // would mislead.
  int32_t (*abort)(ImageEffect effect);
  // Gives a handle, not an address: the bytes are reached only between imageMemoryLock and
  // imageMemoryUnlock.
  Status (*imageMemoryAlloc)(ImageEffect effect, size_t bytes, ImageMemory* memory);
  Status (*imageMemoryFree)(ImageMemory memory);
  Status (*imageMemoryLock)(ImageMemory memory, void** data);
  Status (*imageMemoryUnlock)(ImageMemory memory);
};
static_assert(offsetof(ImageEffectSuiteV1, clipGetImage) == 5 * 8);
static_assert(offsetof(ImageEffectSuiteV1, clipGetRegionOfDefinition) == 7 * 8);
static_assert(offsetof(ImageEffectSuiteV1, imageMemoryUnlock) == 12 * 8);
static_assert(sizeof(ImageEffectSuiteV1) == 13 * 8);

// paramGetValue and its kin take one pointer per dimension of the parameter's value (three
// doubles for a colour, one int for a boolean or a choice) through the C variable arguments.
struct ParameterSuiteV1 {
  // properties receives the new parameter's property set, through which DefineParam then sets its
  // label, default and range.
  Status (*paramDefine)(ParamSet set, const char* type, const char* name, PropertySet* properties);
  Status (*paramGetHandle)(ParamSet set, const char* name, Param* param, PropertySet* properties);
  Status (*paramSetGetPropertySet)(ParamSet set, PropertySet* properties);
  Status (*paramGetPropertySet)(Param param, PropertySet* properties);
  Status (*paramGetValue)(Param param, ...);
  // The compiler cannot check what follows time: the pointers must match the parameter's type in
  // number and kind. ReadParamValues chooses them by KindOf: three double pointers for a colour,
  // one for a double, one int32_t pointer for the rest.
  Status (*paramGetValueAtTime)(Param param, Time time, ...);
  Status (*paramGetDerivative)(Param param, Time time, ...);
  Status (*paramGetIntegral)(Param param, Time time1, Time time2, ...);
  // The setters take a number itself where the getters take a pointer to it; a float passed here
  // arrives as a double.
  Status (*paramSetValue)(Param param, ...);
  Status (*paramSetValueAtTime)(Param param, Time time, ...);
  Status (*paramGetNumKeys)(Param param, uint32_t* count);
  Status (*paramGetKeyTime)(Param param, uint32_t nthKey, Time* time);
  Status (*paramGetKeyIndex)(Param param, Time time, int32_t direction, int32_t* index);
  Status (*paramDeleteKey)(Param param, Time time);
  Status (*paramDeleteAllKeys)(Param param);
  // The destination comes first, and both handles have the same type, so swapped arguments
  // compile.
  Status (*paramCopy)(Param to, Param from, Time offset, const RangeD* range);
  Status (*paramEditBegin)(ParamSet set, const char* name);
  Status (*paramEditEnd)(ParamSet set);
};
static_assert(offsetof(ParameterSuiteV1, paramGetValueAtTime) == 5 * 8);
static_assert(offsetof(ParameterSuiteV1, paramSetValueAtTime) == 9 * 8);
static_assert(offsetof(ParameterSuiteV1, paramEditEnd) == 17 * 8);
static_assert(sizeof(ParameterSuiteV1) == 18 * 8);

// ScratchShelf allocates with a null handle, because its blocks outlive the instance whose render
// first asked for them.
struct MemorySuiteV1 {
  // handle is the instance the memory is for, or null.
  Status (*memoryAlloc)(void* handle, size_t bytes, void** data);
  // Takes the address alone, so the shelf can give a block back from any later action while the
  // suite is still loaded.
  Status (*memoryFree)(void* data);
};
static_assert(sizeof(MemorySuiteV1) == 16 && offsetof(MemorySuiteV1, memoryFree) == 8);

using ThreadFn = void (*)(uint32_t threadIndex, uint32_t threadCount, void* argument);

struct MultiThreadSuiteV1 {
  // Runs function on threadCount threads at once and returns when all have returned.
  Status (*multiThread)(ThreadFn function, uint32_t threadCount, void* argument);
  // ThreadsOffered counts a failure or a 0 as one thread, and Render takes no more threads than
  // rows: 8 processors and 5 rows give 5 threads.
  Status (*multiThreadNumCPUs)(uint32_t* count);
  Status (*multiThreadIndex)(uint32_t* index);
  // A truth value like abort's, not a Status.
  int32_t (*multiThreadIsSpawnedThread)();
  Status (*mutexCreate)(Mutex* mutex, int32_t lockCount);
  Status (*mutexDestroy)(Mutex mutex);
  Status (*mutexLock)(Mutex mutex);
  // The table is matched by position, so the spelling matters only to this code's callers; the
  // slot is what must not move.
  Status (*mutexUnLock)(Mutex mutex);
  Status (*mutexTryLock)(Mutex mutex);
};
static_assert(offsetof(MultiThreadSuiteV1, multiThreadNumCPUs) == 8);
static_assert(offsetof(MultiThreadSuiteV1, mutexTryLock) == 8 * 8);
static_assert(sizeof(MultiThreadSuiteV1) == 9 * 8);

// ReportError passes its text as the argument of "%s", so that a percent sign in it is not read as
// a conversion.
struct MessageSuiteV1 {
  // handle is the effect the message is about, or null; format is a printf format.
  Status (*message)(void* handle, const char* type, const char* id, const char* format, ...);
};
static_assert(sizeof(MessageSuiteV1) == 8);

}  // extern "C"

constexpr char kImageEffectPluginApi[] = "OfxImageEffectPluginAPI";
constexpr int32_t kImageEffectPluginApiVersion = 1;

// A suite's name is asked for together with a version, and the V1 tables above describe version 1
// alone: another version needs a table of its own.
constexpr char kPropertySuite[] = "OfxPropertySuite";
constexpr char kImageEffectSuite[] = "OfxImageEffectSuite";
constexpr char kParameterSuite[] = "OfxParameterSuite";
constexpr char kMemorySuite[] = "OfxMemorySuite";
constexpr char kMultiThreadSuite[] = "OfxMultiThreadSuite";
constexpr char kMessageSuite[] = "OfxMessageSuite";

// The host looks the two exported functions up by these names, so the definitions must keep C
// linkage and this spelling.
constexpr char kGetNumberOfPluginsName[] = "OfxGetNumberOfPlugins";
constexpr char kGetPluginName[] = "OfxGetPlugin";

// Zero matters: callers write "if (Status s = ...) return s", which passes on every other status.
constexpr Status kStatOK = 0;
// From clipGetImage on the source, Render takes this as no image and keys transparent black; any
// other failure there ends the render.
constexpr Status kStatFailed = 1;
constexpr Status kStatErrFatal = 2;
constexpr Status kStatErrUnknown = 3;
constexpr Status kStatErrMissingHostFeature = 4;
constexpr Status kStatErrUnsupported = 5;
constexpr Status kStatErrExists = 6;
constexpr Status kStatErrFormat = 7;
constexpr Status kStatErrMemory = 8;
constexpr Status kStatErrBadHandle = 9;
constexpr Status kStatErrBadIndex = 10;
constexpr Status kStatErrValue = 11;
constexpr Status kStatReplyYes = 12;
constexpr Status kStatReplyNo = 13;
// Not zero, yet no error: it tells the host to do what it does by default for the action.
constexpr Status kStatReplyDefault = 14;
constexpr Status kStatErrImageFormat = 1000;

// Until this action succeeds, Dispatch answers all but load and unload with the missing-feature
// status.
constexpr char kActionLoad[] = "OfxActionLoad";
// The scratch blocks are freed before the suite table is cleared, since freeing them goes through
// that table.
constexpr char kActionUnload[] = "OfxActionUnload";
constexpr char kActionPurgeCaches[] = "OfxActionPurgeCaches";
constexpr char kActionDescribe[] = "OfxActionDescribe";
constexpr char kActionCreateInstance[] = "OfxActionCreateInstance";
constexpr char kActionDestroyInstance[] = "OfxActionDestroyInstance";
constexpr char kActionInstanceChanged[] = "OfxActionInstanceChanged";
constexpr char kActionDescribeInContext[] = "OfxImageEffectActionDescribeInContext";
constexpr char kActionGetClipPreferences[] = "OfxImageEffectActionGetClipPreferences";
constexpr char kActionGetRegionsOfInterest[] = "OfxImageEffectActionGetRegionsOfInterest";
constexpr char kActionGetRegionOfDefinition[] = "OfxImageEffectActionGetRegionOfDefinition";
constexpr char kActionRender[] = "OfxImageEffectActionRender";
constexpr char kActionIsIdentity[] = "OfxImageEffectActionIsIdentity";

constexpr char kPropLabel[] = "OfxPropLabel";
constexpr char kPropTime[] = "OfxPropTime";
constexpr char kPropPluginDescription[] = "OfxPropPluginDescription";
constexpr char kPropVersion[] = "OfxPropVersion";
constexpr char kPropVersionLabel[] = "OfxPropVersionLabel";

constexpr char kEffectPropSupportedContexts[] = "OfxImageEffectPropSupportedContexts";
constexpr char kEffectPropContext[] = "OfxImageEffectPropContext";
constexpr char kEffectPropSupportedPixelDepths[] = "OfxImageEffectPropSupportedPixelDepths";
constexpr char kEffectPropSupportedComponents[] = "OfxImageEffectPropSupportedComponents";
// The string has no "Supports", unlike the constant's name; the host matches the string, so it
// must stay so.
constexpr char kEffectPropSupportsMultipleClipDepths[] = "OfxImageEffectPropMultipleClipDepths";
constexpr char kEffectPropSupportsTiles[] = "OfxImageEffectPropSupportsTiles";
constexpr char kEffectPropSupportsMultiResolution[] = "OfxImageEffectPropSupportsMultiResolution";
constexpr char kEffectPropTemporalClipAccess[] = "OfxImageEffectPropTemporalClipAccess";
constexpr char kEffectPluginPropGrouping[] = "OfxImageEffectPluginPropGrouping";
constexpr char kEffectPluginRenderThreadSafety[] = "OfxImageEffectPluginRenderThreadSafety";
constexpr char kEffectPluginPropHostFrameThreading[] = "OfxImageEffectPluginPropHostFrameThreading";
constexpr char kEffectRenderFullySafe[] = "OfxImageEffectRenderFullySafe";
constexpr char kEffectPropPixelDepth[] = "OfxImageEffectPropPixelDepth";
constexpr char kEffectPropComponents[] = "OfxImageEffectPropComponents";
constexpr char kEffectPropPreMultiplication[] = "OfxImageEffectPropPreMultiplication";
constexpr char kEffectPropRenderScale[] = "OfxImageEffectPropRenderScale";
// Four ints in pixels, where the region of interest below is four doubles in canonical
// coordinates.
constexpr char kEffectPropRenderWindow[] = "OfxImageEffectPropRenderWindow";
constexpr char kEffectPropRegionOfInterest[] = "OfxImageEffectPropRegionOfInterest";

constexpr char kContextFilter[] = "OfxImageEffectContextFilter";
constexpr char kContextGeneral[] = "OfxImageEffectContextGeneral";
constexpr char kSourceClipName[] = "Source";
constexpr char kOutputClipName[] = "Output";

// ReadDepth maps these three to samples of 1, 2 and 4 bytes and refuses any other name.
constexpr char kBitDepthByte[] = "OfxBitDepthByte";
constexpr char kBitDepthShort[] = "OfxBitDepthShort";
constexpr char kBitDepthFloat[] = "OfxBitDepthFloat";
constexpr char kComponentRGBA[] = "OfxImageComponentRGBA";
constexpr char kImageUnPreMultiplied[] = "OfxImageAlphaUnPremultiplied";

constexpr char kImagePropData[] = "OfxImagePropData";
constexpr char kImagePropBounds[] = "OfxImagePropBounds";
// Signed, as rows may run in either direction. ReadImageView compares its size with the pixels':
// 100 float RGBA pixels need 1600 bytes, so -1600 passes and 1599 does not.
constexpr char kImagePropRowBytes[] = "OfxImagePropRowBytes";
// Divides the horizontal scale only: render scale 0.5 at aspect 2 gives 0.25 across and 0.5 down.
constexpr char kImagePropPixelAspectRatio[] = "OfxImagePropPixelAspectRatio";

// Clip preferences and regions of interest are per clip: these names take the clip's name after
// them ("OfxImageClipPropRoI_Source").
constexpr char kClipPropRoIPrefix[] = "OfxImageClipPropRoI_";
constexpr char kClipPropDepthPrefix[] = "OfxImageClipPropDepth_";
// The longest prefix: with "Source" it makes 33 characters, within ClipPropertyName's 64. A longer
// clip name must still fit, as snprintf cuts off the rest.
constexpr char kClipPropComponentsPrefix[] = "OfxImageClipPropComponents_";

constexpr char kParamTypeDouble[] = "OfxParamTypeDouble";
constexpr char kParamTypeBoolean[] = "OfxParamTypeBoolean";
constexpr char kParamTypeChoice[] = "OfxParamTypeChoice";
constexpr char kParamTypeRGB[] = "OfxParamTypeRGB";
constexpr char kParamTypeInteger[] = "OfxParamTypeInteger";
// A group has no value to read, so it stays out of the control table that ReadParamValues walks.
constexpr char kParamTypeGroup[] = "OfxParamTypeGroup";
constexpr char kParamPropHint[] = "OfxParamPropHint";
constexpr char kParamPropDefault[] = "OfxParamPropDefault";
constexpr char kParamPropMin[] = "OfxParamPropMin";
constexpr char kParamPropMax[] = "OfxParamPropMax";
// The display range is what a slider spans; min and max above bound the value itself.
constexpr char kParamPropDisplayMin[] = "OfxParamPropDisplayMin";
constexpr char kParamPropDisplayMax[] = "OfxParamPropDisplayMax";
constexpr char kParamPropDigits[] = "OfxParamPropDigits";
constexpr char kParamPropAnimates[] = "OfxParamPropAnimates";
// One string per option, set at the option's index; the parameter's value is that index, so
// reordering options changes what stored projects mean.
constexpr char kParamPropChoiceOption[] = "OfxParamPropChoiceOption";
constexpr char kParamPropScriptName[] = "OfxParamPropScriptName";
constexpr char kParamPropParent[] = "OfxParamPropParent";
constexpr char kParamPropEnabled[] = "OfxParamPropEnabled";

constexpr char kMessageError[] = "OfxMessageError";

}  // namespace vesperine::ofx
