// An OpenFX host of our own for the tests: it loads a plug-in bundle as a host does (the
// binary in the bundle's folder for this machine, through dlopen or LoadLibrary), offers the
// property, image effect, parameter, memory, multithread and message suites, and drives the
// actions one by one. It checks what the plug-in hands it: the exports and the plug-in record,
// every property the plug-in sets (a name the host knows, of its own type), the statuses each
// action may return, and that every image and every block of memory the plug-in takes during
// an action is given back before the action returns. What it finds is in faults().
//
// One host exists at a time: the suites are plain functions and find it through a global.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ofx/OfxInterface.h"

namespace vesperine::ofxhost {

using ofx::RectD;
using ofx::RectI;
using ofx::Status;

class OfxTestHost;

// Rectangles as the host, the tests and the fuzzer work on them. An empty intersection is the
// zero rectangle.
RectI Intersect(const RectI& a, const RectI& b);
bool Inside(const RectI& r, int32_t x, int32_t y);
RectI Grown(const RectI& r, int32_t left, int32_t bottom, int32_t right, int32_t top);

struct Property {
  enum class Type { kInt, kDouble, kString, kPointer };
  Type type = Type::kInt;
  std::vector<int32_t> ints;
  std::vector<double> doubles;
  std::vector<std::string> strings;
  std::vector<void*> pointers;

  size_t size() const;
};

// A property set as the host keeps it.
struct PropertySet {
  std::string what;  // for the faults: "effect descriptor", "clip Source", ...
  std::map<std::string, Property> properties;

  void SetInts(const std::string& name, std::vector<int32_t> values);
  void SetDoubles(const std::string& name, std::vector<double> values);
  void SetStrings(const std::string& name, std::vector<std::string> values);
  void SetPointer(const std::string& name, void* value);
  // Empty where the property is missing or of another type.
  std::vector<int32_t> Ints(const std::string& name) const;
  std::vector<double> Doubles(const std::string& name) const;
  std::vector<std::string> Strings(const std::string& name) const;
  std::string String(const std::string& name) const;
};

// Every byte of an image handed out that holds no pixel of the picture, and every byte of a new
// output image: a render that reads or leaves them shows them.
constexpr unsigned char kNoiseByte = 0xA7;

enum class Depth { kByte, kShort, kFloat };
const char* DepthName(Depth depth);
size_t SampleBytes(Depth depth);

// An RGBA image with y growing upwards, as OpenFX lays images out: row y starts rowBytes x
// (y - bounds.y1) bytes after the origin, which may be negative. Rows carry padding of their own.
class RgbaImage {
 public:
  RgbaImage() = default;
  // padBytes beyond each row; a negative layout stores the top row first.
  RgbaImage(Depth depth, RectI bounds, int32_t padBytes = 0, bool topRowFirst = false);

  Depth depth() const { return depth_; }
  const RectI& bounds() const { return bounds_; }
  int32_t rowBytes() const { return rowBytes_; }
  size_t pixelBytes() const { return 4 * SampleBytes(depth_); }
  unsigned char* origin() { return storage_.data() + originOffset_; }
  const unsigned char* origin() const { return storage_.data() + originOffset_; }
  bool Holds(int32_t x, int32_t y) const;
  unsigned char* At(int32_t x, int32_t y);
  const unsigned char* At(int32_t x, int32_t y) const;
  // Sample c (0 red .. 3 alpha) of a pixel, as a double: its stored value.
  double Sample(int32_t x, int32_t y, int c) const;
  void SetSample(int32_t x, int32_t y, int c, double value);
  // Every byte of the storage, padding included.
  void Fill(unsigned char byte);

 private:
  Depth depth_ = Depth::kByte;
  RectI bounds_ = {0, 0, 0, 0};
  int32_t rowBytes_ = 0;
  ptrdiff_t originOffset_ = 0;
  std::vector<unsigned char> storage_;
};

struct ParamObject;
struct ParamSetObject;
struct ClipObject;
struct EffectObject;

struct HostOptions {
  // Suites the host does not offer, by name.
  std::set<std::string> withheldSuites;
  uint32_t cpus = 1;
  // multiThread fails, as a host without threads to lend may.
  bool refuseThreads = false;
  // Runs multiThread's `count` calls of `body`, each with its index, at once and returns when
  // all have returned. Without it every call starts threads of its own; the benchmarks run
  // them on threads kept for the host's life, as editing hosts do.
  std::function<void(uint32_t count, const std::function<void(uint32_t index)>& body)>
      threadRunner;
  // Allocations of the memory suite after this many succeed fail.
  size_t allocationsAllowed = SIZE_MAX;
  // The memory suite's blocks come cleared, from calloc, as MLT's do; else from malloc.
  bool clearedMemory = false;
  // The property suite's calls after this many throw std::bad_alloc, as a host written in C++
  // may: the plug-in must stop it at its entry.
  size_t propertyCallsBeforeThrow = SIZE_MAX;
  // A plug-in other than ours, a peer measured against ours: the properties it sets that the
  // host does not know are kept, with the type it gives them, instead of being faults; and
  // OfxGetPlugin is not asked for plug-ins beyond those counted, which the OpenFX support
  // library looks up in its table unchecked.
  bool foreignPlugin = false;
  // The clip the host feeds the source picture to; a plug-in's other inputs stay unconnected.
  std::string sourceClip = ofx::kSourceClipName;
};

// What a render is given and how the host hands images out.
struct RenderRequest {
  double time = 0;
  RectI window = {0, 0, 0, 0};
  double renderScale = 1;
  // The source clip's region of definition in pixels at this scale.
  RectI frame = {0, 0, 0, 0};
  // The picture the source clip holds; where an image handed out reaches beyond it, the host
  // fills the rest with noise.
  const RgbaImage* source = nullptr;
  // Bounds of the source image handed out, from the region of interest in pixels (rounded
  // outwards); by default that region clipped to the frame. A source that cannot be fetched
  // has no picture.
  std::function<RectI(const RectI& roi)> sourceBounds;
  // Bounds of the output image, from the window; by default the window.
  std::function<RectI(const RectI& window)> outputBounds;
  int32_t outputPadBytes = 0;
  bool outputTopRowFirst = false;
  Depth depth = Depth::kByte;
  // Overrides the depth the output image says it has, for the error tests.
  std::string outputDepthName;
  // For the benchmarks, images as a host with frames of its own in memory hands them out: the
  // source picture itself whatever the region of interest, and this output image as it is,
  // where Render's output would be a new one filled with noise.
  bool sourceAsHeld = false;
  RgbaImage* outputImage = nullptr;
};

class OfxTestHost {
 public:
  // Loads NAME.ofx from bundle/Contents/<this machine's folder>/; null with the reason in
  // *error when it cannot, or when the binary is not one OpenFX image effect.
  static std::unique_ptr<OfxTestHost> Open(const std::string& bundle, const HostOptions& options,
                                           std::string* error);
  // The same for a plug-in linked into the program.
  static std::unique_ptr<OfxTestHost> ForFunctions(ofx::GetNumberOfPluginsFn count,
                                                   ofx::GetPluginFn get,
                                                   const HostOptions& options,
                                                   std::string* error);
  ~OfxTestHost();
  OfxTestHost(const OfxTestHost&) = delete;
  OfxTestHost& operator=(const OfxTestHost&) = delete;

  const ofx::Plugin& plugin() const { return *plugin_; }
  HostOptions& options() { return options_; }

  Status Load();
  Status Describe();
  Status DescribeInContext(const std::string& context);
  // An instance of the context last described.
  Status CreateInstance(Depth depth = Depth::kByte);
  Status DestroyInstance();
  Status Unload();
  // Any action by name, with empty arguments: for the actions a plug-in does not handle.
  Status Call(const std::string& action);

  // outArgs as the plug-in left them.
  Status ClipPreferences(PropertySet* outArgs);
  // The source's region of interest for a window, in pixels at this scale, rounded outwards.
  Status RegionOfInterest(const RenderRequest& request, RectI* roi);
  // Asks for the region of interest, then renders into a new output image (or into the
  // request's outputImage).
  Status Render(const RenderRequest& request, RgbaImage* output);

  // The descriptor's properties, and the parameter and clip definitions of the context.
  const PropertySet& descriptor() const;
  const PropertySet* paramDefinition(const std::string& name) const;
  std::vector<std::string> paramNames() const;
  std::string paramType(const std::string& name) const;
  const PropertySet* clipDefinition(const std::string& name) const;

  // An instance's parameter value, constant or a key at `time` (doubles interpolate linearly,
  // the others step).
  void SetParam(const std::string& name, std::vector<double> value);
  void SetParamKey(const std::string& name, double time, std::vector<double> value);
  // An instance's parameter properties, as the plug-in left them (whether it is enabled).
  const PropertySet* instanceParam(const std::string& name) const;

  std::vector<std::string> faults() const;
  std::vector<std::string> messages() const;
  // The band counts of each multiThread call, and the most threads running the plug-in at once.
  std::vector<uint32_t> threadCalls() const;
  uint32_t mostThreadsAtOnce() const;
  // Blocks of the memory suite not freed yet, and all it has given.
  size_t liveAllocations() const;
  size_t allocationsMade() const;

  // --- for the suites ---
  void Fault(const std::string& text);
  // Counts a property suite call; throws once the calls allowed are spent.
  void CountPropertyCall();
  void Message(const std::string& text);
  Status Allocate(size_t bytes, void** data);
  Status Free(void* data);
  Status RunThreads(ofx::ThreadFn function, uint32_t count, void* argument);
  Status FetchImage(ClipObject* clip, double time, const RectD* region, PropertySet** image);
  Status ReleaseImage(PropertySet* image);
  Status ClipRegionOfDefinition(ClipObject* clip, double time, RectD* bounds);
  Status DefineClip(EffectObject* effect, const char* name, PropertySet** props);
  Status DefineParam(ParamSetObject* set, const char* type, const char* name,
                     PropertySet** props);
  bool inDescribeInContext() const { return phase_ == Phase::kDescribeInContext; }
  Status ParamValueAtTime(ParamObject* param, double time, va_list values);

 private:
  enum class Phase { kIdle, kDescribeInContext, kRender };
  OfxTestHost(const HostOptions& options);
  bool Attach(ofx::GetNumberOfPluginsFn count, ofx::GetPluginFn get, std::string* error);
  Status Run(const char* action, const void* handle, PropertySet* inArgs, PropertySet* outArgs,
             std::initializer_list<Status> allowed);
  void EndAction(const char* action);

  HostOptions options_;
  void* library_ = nullptr;
  ofx::Plugin* plugin_ = nullptr;
  PropertySet hostProperties_;
  ofx::Host host_;
  Phase phase_ = Phase::kIdle;

  std::unique_ptr<EffectObject> descriptor_;
  std::unique_ptr<EffectObject> contextDescriptor_;
  std::unique_ptr<EffectObject> instance_;
  std::string context_;

  const RenderRequest* request_ = nullptr;
  RgbaImage* renderOutput_ = nullptr;
  RectI roi_ = {0, 0, 0, 0};
  std::vector<std::unique_ptr<RgbaImage>> handedImages_;
  std::map<PropertySet*, std::unique_ptr<PropertySet>> liveImages_;

  mutable std::mutex mutex_;
  std::vector<std::string> faults_;
  std::vector<std::string> messages_;
  std::set<void*> allocations_;
  size_t allocationCount_ = 0;
  size_t propertyCalls_ = 0;
  std::vector<uint32_t> threadCalls_;
  uint32_t running_ = 0;
  uint32_t mostRunning_ = 0;
};

// The status's name in the interface, or its number.
std::string StatusName(Status status);

}  // namespace vesperine::ofxhost
