// The keyer as an OpenFX image effect. The module exports OfxGetNumberOfPlugins and
// OfxGetPlugin; everything else goes through the one plug-in's main entry, which answers each
// action it handles with one function and every other action with the reply-default status.
// No C++ exception leaves the entry: a failed allocation is the memory error status, anything
// else the unknown error status.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <vector>

#include "ofx/OfxInterface.h"
#include "ofx/OfxParams.h"
#include "ofx/WindowRender.h"
#include "params/Labels.h"

// The export lists (vesperine-ofx.map, vesperine-ofx.def) name the two functions.
#define VESPERINE_OFX_EXPORT extern "C" __attribute__((visibility("default")))

namespace vesperine::ofx {
namespace {

constexpr char kPluginIdentifier[] = VESPERINE_OFX_IDENTIFIER;
constexpr char kPluginLabel[] = "Vesperine";
// The group hosts list keyers under.
constexpr char kPluginGrouping[] = "Keyer";

// The suites the plug-in uses, fetched at load; the message suite alone may be missing.
struct Suites {
  const PropertySuiteV1* properties;
  const ImageEffectSuiteV1* effects;
  const ParameterSuiteV1* params;
  const MemorySuiteV1* memory;
  const MultiThreadSuiteV1* threads;
  const MessageSuiteV1* messages;
};

Host* gHost = nullptr;
Suites gSuites = {};

bool Loaded() { return gSuites.properties != nullptr; }

// Scratch blocks of the host's memory suite, kept from one render to the next for the life of
// the module and given back at unload. A host may serve the suite with calloc, whose large
// blocks come fresh from the kernel, page by page, at every call, and may make an instance for
// every frame (MLT does both), so neither the render nor the instance is the block's life.
// One block serves one thread's bands at a time; there are never more than the threads that
// ever rendered at once.
class ScratchShelf {
 public:
  struct Block {
    void* data;
    size_t bytes;
  };

  // A block of at least `bytes`: one put back by an earlier render, or a new one from the host;
  // null data where the host refuses it.
  Block Take(size_t bytes) {
    Block block = {nullptr, 0};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        block = free_.back();
        free_.pop_back();
      }
    }
    if (block.data != nullptr && block.bytes >= bytes) return block;
    if (block.data != nullptr) gSuites.memory->memoryFree(block.data);
    block = {nullptr, bytes};
    if (gSuites.memory->memoryAlloc(nullptr, bytes, &block.data) != kStatOK) block.data = nullptr;
    return block;
  }

  // Where the shelf cannot grow to hold it, the block goes back to the host.
  void PutBack(const Block& block) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      free_.push_back(block);
    } catch (const std::bad_alloc&) {
      gSuites.memory->memoryFree(block.data);
    }
  }

  void FreeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Block& block : free_) gSuites.memory->memoryFree(block.data);
    free_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<Block> free_;
};

ScratchShelf gScratch;

// One block of the shelf for each thread of a render, taken before any thread starts, so that
// a refusal is the render's whatever the threads' timing; put back when the render ends.
class RenderScratch {
 public:
  RenderScratch() = default;
  RenderScratch(const RenderScratch&) = delete;
  RenderScratch& operator=(const RenderScratch&) = delete;
  ~RenderScratch() {
    for (const ScratchShelf::Block& block : blocks_) gScratch.PutBack(block);
  }
  bool Take(uint32_t threads, size_t bytes) {
    blocks_.reserve(threads);  // so that no block taken is lost to a failed push
    for (uint32_t thread = 0; thread < threads; ++thread) {
      const ScratchShelf::Block block = gScratch.Take(bytes);
      if (block.data == nullptr) return false;
      blocks_.push_back(block);
    }
    return true;
  }
  // Each thread's block by its index; null where the render takes none.
  void* ForThread(uint32_t thread) const {
    return thread < blocks_.size() ? blocks_[thread].data : nullptr;
  }

 private:
  std::vector<ScratchShelf::Block> blocks_;
};

bool Is(const char* action, const char* name) { return std::strcmp(action, name) == 0; }

// A per-clip property name: the prefix with the clip's name after it.
struct ClipPropertyName {
  char text[64];
  ClipPropertyName(const char* prefix, const char* clip) {
    std::snprintf(text, sizeof text, "%s%s", prefix, clip);
  }
};

void SetStrings(PropertySet set, const char* name, std::initializer_list<const char*> values) {
  int32_t index = 0;
  for (const char* value : values) gSuites.properties->propSetString(set, name, index++, value);
}

template <class Fetch>
const Fetch* FetchSuite(const char* name, int32_t version) {
  return static_cast<const Fetch*>(gHost->fetchSuite(gHost->host, name, version));
}

Status Load() {
  if (gHost == nullptr || gHost->fetchSuite == nullptr) return kStatErrMissingHostFeature;
  Suites s;
  s.properties = FetchSuite<PropertySuiteV1>(kPropertySuite, 1);
  s.effects = FetchSuite<ImageEffectSuiteV1>(kImageEffectSuite, 1);
  s.params = FetchSuite<ParameterSuiteV1>(kParameterSuite, 1);
  s.memory = FetchSuite<MemorySuiteV1>(kMemorySuite, 1);
  s.threads = FetchSuite<MultiThreadSuiteV1>(kMultiThreadSuite, 1);
  s.messages = FetchSuite<MessageSuiteV1>(kMessageSuite, 1);
  if (s.properties == nullptr || s.effects == nullptr || s.params == nullptr ||
      s.memory == nullptr || s.threads == nullptr)
    return kStatErrMissingHostFeature;
  gSuites = s;
  return kStatOK;
}

Status Unload() {
  gScratch.FreeAll();
  gSuites = {};
  return kStatOK;
}

void ReportError(ImageEffect effect, const char* text) {
  if (gSuites.messages != nullptr)
    gSuites.messages->message(effect, kMessageError, nullptr, "%s", text);
}

Status Describe(ImageEffect effect) {
  PropertySet props = nullptr;
  if (Status s = gSuites.effects->getPropertySet(effect, &props)) return s;
  const PropertySuiteV1& p = *gSuites.properties;
  p.propSetString(props, kPropLabel, 0, kPluginLabel);
  p.propSetString(props, kEffectPluginPropGrouping, 0, kPluginGrouping);
  p.propSetString(props, kPropPluginDescription, 0, VESPERINE_ABOUT_TEXT);
  const int32_t version[3] = {VESPERINE_VERSION_MAJOR, VESPERINE_VERSION_MINOR,
                              VESPERINE_VERSION_PATCH};
  p.propSetIntN(props, kPropVersion, 3, version);
  p.propSetString(props, kPropVersionLabel, 0, VESPERINE_VERSION);
  SetStrings(props, kEffectPropSupportedContexts, {kContextFilter, kContextGeneral});
  SetStrings(props, kEffectPropSupportedPixelDepths,
             {kBitDepthByte, kBitDepthShort, kBitDepthFloat});
  p.propSetInt(props, kEffectPropSupportsMultipleClipDepths, 0, 0);
  p.propSetInt(props, kEffectPropSupportsTiles, 0, 1);
  p.propSetInt(props, kEffectPropSupportsMultiResolution, 0, 1);
  p.propSetInt(props, kEffectPropTemporalClipAccess, 0, 0);
  p.propSetString(props, kEffectPluginRenderThreadSafety, 0, kEffectRenderFullySafe);
  // The plug-in splits each render over the host's threads itself.
  p.propSetInt(props, kEffectPluginPropHostFrameThreading, 0, 0);
  return kStatOK;
}

Status DefineClip(ImageEffect effect, const char* name) {
  PropertySet props = nullptr;
  if (Status s = gSuites.effects->clipDefine(effect, name, &props)) return s;
  SetStrings(props, kEffectPropSupportedComponents, {kComponentRGBA});
  gSuites.properties->propSetInt(props, kEffectPropSupportsTiles, 0, 1);
  return kStatOK;
}

Status DefineParam(ParamSet set, ParamIndex index, ParamValues defaults) {
  const PropertySuiteV1& p = *gSuites.properties;
  static constexpr const char* kTypes[] = {kParamTypeRGB, kParamTypeDouble, kParamTypeChoice,
                                           kParamTypeBoolean, kParamTypeInteger};
  const params::Control& control = params::kControls[index];
  const ParamKind kind = KindOf(index);
  const ParamSlot initial = SlotOf(defaults, index);
  PropertySet props = nullptr;
  if (Status s = gSuites.params->paramDefine(set, kTypes[int(kind)], control.scriptName, &props))
    return s;
  p.propSetString(props, kPropLabel, 0, control.label);
  p.propSetString(props, kParamPropHint, 0, control.hint);
  p.propSetString(props, kParamPropScriptName, 0, control.scriptName);
  if (control.matte) p.propSetString(props, kParamPropParent, 0, kMatteGroupName);
  switch (kind) {
    case ParamKind::kRgb: {
      const double color[3] = {*initial.components[0], *initial.components[1],
                               *initial.components[2]};
      p.propSetDoubleN(props, kParamPropDefault, 3, color);
      break;
    }
    case ParamKind::kDouble:
      p.propSetDouble(props, kParamPropDefault, 0, *initial.components[0]);
      p.propSetDouble(props, kParamPropMin, 0, control.minimum);
      p.propSetDouble(props, kParamPropMax, 0, control.maximum);
      p.propSetDouble(props, kParamPropDisplayMin, 0, control.minimum);
      p.propSetDouble(props, kParamPropDisplayMax, 0, control.maximum);
      p.propSetInt(props, kParamPropDigits, 0, 1);
      break;
    case ParamKind::kInteger:
      p.propSetInt(props, kParamPropDefault, 0, *initial.integer);
      p.propSetInt(props, kParamPropMin, 0, control.minimum);
      p.propSetInt(props, kParamPropMax, 0, control.maximum);
      p.propSetInt(props, kParamPropDisplayMin, 0, control.minimum);
      p.propSetInt(props, kParamPropDisplayMax, 0, control.maximum);
      break;
    case ParamKind::kChoice:
      for (int32_t i = 0; i < control.choiceCount; ++i)
        p.propSetString(props, kParamPropChoiceOption, i, control.choices[i].label);
      p.propSetInt(props, kParamPropDefault, 0, *initial.integer);
      break;
    case ParamKind::kBoolean:
      p.propSetInt(props, kParamPropDefault, 0, *initial.integer);
      break;
  }
  return kStatOK;
}

// The group that holds the matte controls, defined before them.
Status DefineMatteGroup(ParamSet set) {
  PropertySet props = nullptr;
  if (Status s = gSuites.params->paramDefine(set, kParamTypeGroup, kMatteGroupName, &props))
    return s;
  gSuites.properties->propSetString(props, kPropLabel, 0, kMatteGroupLabel);
  return kStatOK;
}

Status DescribeInContext(ImageEffect effect, PropertySet inArgs) {
  char* context = nullptr;
  if (inArgs == nullptr ||
      gSuites.properties->propGetString(inArgs, kEffectPropContext, 0, &context) != kStatOK ||
      context == nullptr)
    return kStatErrValue;
  if (!Is(context, kContextFilter) && !Is(context, kContextGeneral)) return kStatErrUnsupported;
  if (Status s = DefineClip(effect, kSourceClipName)) return s;
  if (Status s = DefineClip(effect, kOutputClipName)) return s;
  ParamSet params = nullptr;
  if (Status s = gSuites.effects->getParamSet(effect, &params)) return s;
  const ParamValues defaults = DefaultParamValues();
  for (int32_t i = 0; i < kParamCount; ++i) {
    if (i == params::kFirstMatteControl)
      if (Status s = DefineMatteGroup(params)) return s;
    if (Status s = DefineParam(params, ParamIndex(i), defaults)) return s;
  }
  return kStatOK;
}

Status GetClipPreferences(PropertySet outArgs) {
  const PropertySuiteV1& p = *gSuites.properties;
  // A keyed pixel keeps its colour at alpha 0, which only unpremultiplied samples can carry.
  p.propSetString(outArgs, kEffectPropPreMultiplication, 0, kImageUnPreMultiplied);
  for (const char* clip : {kSourceClipName, kOutputClipName})
    p.propSetString(outArgs, ClipPropertyName(kClipPropComponentsPrefix, clip).text, 0,
                    kComponentRGBA);
  return kStatOK;
}

// What turns canonical coordinates into the pixels of one render: x is scaled by the render
// scale over the pixel aspect ratio, y by the render scale.
struct PixelScale {
  double x = 1, y = 1;
};

PixelScale ReadPixelScale(PropertySet args, ImageClip source) {
  const PropertySuiteV1& p = *gSuites.properties;
  double scale[2] = {1, 1};
  p.propGetDoubleN(args, kEffectPropRenderScale, 2, scale);
  double aspect = 1;
  PropertySet clipProps = nullptr;
  if (source != nullptr && gSuites.effects->clipGetPropertySet(source, &clipProps) == kStatOK)
    p.propGetDouble(clipProps, kImagePropPixelAspectRatio, 0, &aspect);
  PixelScale s;
  if (std::isfinite(scale[0]) && scale[0] > 0) s.x = scale[0];
  if (std::isfinite(scale[1]) && scale[1] > 0) s.y = scale[1];
  if (std::isfinite(aspect) && aspect > 0) s.x /= aspect;
  return s;
}

// A render at a reduced scale (a proxy) has larger pixels: each distance the settings give in
// pixels of the full frame shrinks with it, to the nearest pixel, so that the proxy shows what
// the full render gives scaled down. The render scale's own y, free of the pixel aspect ratio,
// scales them, as the shadow falls as many pixels right as down. The shadow's offset grows no
// further than the render casts it (at a scale above 1 it stays 4 pixels); the smoothing works
// on each pixel's own neighbours, at any scale.
RenderSettings AtRenderScale(RenderSettings settings, double scale) {
  const auto scaled = [scale](int32_t pixels) { return int32_t(std::lround(pixels * scale)); };
  settings.shadowOffset = std::min(scaled(settings.shadowOffset), kShadowOffset);
  settings.matte.grow = int16_t(scaled(settings.matte.grow));
  settings.matte.feather = int16_t(scaled(settings.matte.feather));
  settings.matte.localScreen = int16_t(scaled(settings.matte.localScreen));
  return settings;
}

ImageClip ClipHandle(ImageEffect effect, const char* name) {
  ImageClip clip = nullptr;
  if (gSuites.effects->clipGetHandle(effect, name, &clip, nullptr) != kStatOK) return nullptr;
  return clip;
}

Status ReadParamValues(ImageEffect effect, Time time, ParamValues* values) {
  const ParameterSuiteV1& ps = *gSuites.params;
  ParamSet set = nullptr;
  if (Status s = gSuites.effects->getParamSet(effect, &set)) return s;
  for (int32_t i = 0; i < kParamCount; ++i) {
    Param handle = nullptr;
    if (Status s = ps.paramGetHandle(set, params::kControls[i].scriptName, &handle, nullptr)) return s;
    const ParamSlot slot = SlotOf(*values, ParamIndex(i));
    Status s = kStatOK;
    switch (KindOf(ParamIndex(i))) {
      case ParamKind::kRgb:
        s = ps.paramGetValueAtTime(handle, time, slot.components[0], slot.components[1],
                                   slot.components[2]);
        break;
      case ParamKind::kDouble:
        s = ps.paramGetValueAtTime(handle, time, slot.components[0]);
        break;
      case ParamKind::kChoice:
      case ParamKind::kBoolean:
      case ParamKind::kInteger:
        s = ps.paramGetValueAtTime(handle, time, slot.integer);
        break;
    }
    if (s != kStatOK) return s;
  }
  return kStatOK;
}

Status GetRegionsOfInterest(ImageEffect effect, PropertySet inArgs, PropertySet outArgs) {
  const PropertySuiteV1& p = *gSuites.properties;
  double roi[4];
  if (p.propGetDoubleN(inArgs, kEffectPropRegionOfInterest, 4, roi) != kStatOK) return kStatErrValue;
  const PixelScale scale = ReadPixelScale(inArgs, ClipHandle(effect, kSourceClipName));
  // Shrink/Grow, Feather and Local screen read further, by as many pixels as the render at
  // this scale takes.
  Time time = 0;
  if (p.propGetDouble(inArgs, kPropTime, 0, &time) != kStatOK) return kStatErrValue;
  ParamValues values;
  if (Status s = ReadParamValues(effect, time, &values)) return s;
  const RenderSettings settings = AtRenderScale(MakeRenderSettings(values), scale.y);
  const double matte = MatteControlsOn(settings.matte) ? MatteReach(settings.matte) : 0;
  // Rows above the window are those of larger y.
  const double grown[4] = {roi[0] - (kBandReachLeft + matte) / scale.x,
                           roi[1] - (kBandReachBelow + matte) / scale.y,
                           roi[2] + (kBandReachRight + matte) / scale.x,
                           roi[3] + (kBandReachAbove + matte) / scale.y};
  return p.propSetDoubleN(outArgs, ClipPropertyName(kClipPropRoIPrefix, kSourceClipName).text, 4,
                          grown);
}

// Shows enabled the controls that act in the chosen Key mode, and the others disabled, where
// the host lets a plug-in say so. Nothing here stops a render: a host that refuses keeps every
// control enabled.
Status ShowControlsOfMode(ImageEffect effect) {
  const ParameterSuiteV1& ps = *gSuites.params;
  ParamSet set = nullptr;
  Param mode = nullptr;
  ParamValues values = DefaultParamValues();
  if (gSuites.effects->getParamSet(effect, &set) != kStatOK ||
      ps.paramGetHandle(set, params::kControls[params::kKeyModeControl].scriptName, &mode,
                        nullptr) != kStatOK ||
      ps.paramGetValue(mode, &values.integers[params::kKeyModeControl]) != kStatOK)
    return kStatReplyDefault;
  for (int32_t i = 0; i < kParamCount; ++i) {
    Param handle = nullptr;
    PropertySet props = nullptr;
    if (ps.paramGetHandle(set, params::kControls[i].scriptName, &handle, &props) == kStatOK &&
        props != nullptr)
      gSuites.properties->propSetInt(props, kParamPropEnabled, 0,
                                     ActsInMode(values, ParamIndex(i)) ? 1 : 0);
  }
  return kStatOK;
}

// An image fetched from a clip, released when it goes out of scope.
struct FetchedImage {
  PropertySet handle = nullptr;
  FetchedImage() = default;
  FetchedImage(const FetchedImage&) = delete;
  FetchedImage& operator=(const FetchedImage&) = delete;
  ~FetchedImage() {
    if (handle != nullptr) gSuites.effects->clipReleaseImage(handle);
  }
};

bool ReadDepth(const char* name, SampleDepth* depth) {
  if (name == nullptr) return false;
  if (Is(name, kBitDepthByte)) *depth = SampleDepth::kByte;
  else if (Is(name, kBitDepthShort)) *depth = SampleDepth::kShort;
  else if (Is(name, kBitDepthFloat)) *depth = SampleDepth::kFloat;
  else return false;
  return true;
}

// The image's pixels as the render reads them; false for an image the plug-in cannot take
// (not RGBA, a depth it does not support, no data).
bool ReadImageView(PropertySet image, ImageView* view) {
  const PropertySuiteV1& p = *gSuites.properties;
  char* depth = nullptr;
  char* components = nullptr;
  int32_t bounds[4];
  int32_t rowBytes = 0;
  void* data = nullptr;
  if (p.propGetString(image, kEffectPropPixelDepth, 0, &depth) != kStatOK ||
      p.propGetString(image, kEffectPropComponents, 0, &components) != kStatOK ||
      p.propGetIntN(image, kImagePropBounds, 4, bounds) != kStatOK ||
      p.propGetInt(image, kImagePropRowBytes, 0, &rowBytes) != kStatOK ||
      p.propGetPointer(image, kImagePropData, 0, &data) != kStatOK)
    return false;
  if (components == nullptr || !Is(components, kComponentRGBA) ||
      !ReadDepth(depth, &view->depth) || data == nullptr)
    return false;
  view->data = data;
  view->bounds = {bounds[0], bounds[1], bounds[2], bounds[3]};
  view->rowBytes = rowBytes;
  // Rows must hold their pixels, in either direction.
  const int64_t width = std::max<int64_t>(0, int64_t(bounds[2]) - bounds[0]);
  return width * int64_t(PixelBytes(view->depth)) <= std::abs(int64_t(rowBytes));
}

// The frame in pixels: the source's region of definition scaled and rounded outwards, within
// a range whose every window grown by the stages' reach stays in 32 bits.
Status ReadFrame(ImageClip source, Time time, const PixelScale& scale, PixelRect* frame) {
  RectD rod;
  if (Status s = gSuites.effects->clipGetRegionOfDefinition(source, time, &rod)) return s;
  constexpr double kLimit = 1 << 30;
  auto pixel = [&](double v, double factor, bool up) {
    const double scaled = v * factor;
    if (!(scaled > -kLimit)) return -int32_t(kLimit);  // NaN lands here too
    if (!(scaled < kLimit)) return int32_t(kLimit);
    return int32_t(up ? std::ceil(scaled) : std::floor(scaled));
  };
  *frame = {pixel(rod.x1, scale.x, false), pixel(rod.y1, scale.y, false),
            pixel(rod.x2, scale.x, true), pixel(rod.y2, scale.y, true)};
  return kStatOK;
}

struct BandWork {
  const WindowJob* job;
  const RenderScratch* scratch;
  uint32_t bandCount;
  std::atomic<uint32_t> nextBand;
  std::atomic<bool> scratchRefused;
};

// Two bands a thread, each thread claiming the next band as it finishes one: a thread the
// machine holds up leaves its second band to another. One thread renders the window as one.
uint32_t BandCount(uint32_t threads, int32_t rows) {
  return threads == 1 ? 1 : std::min<uint32_t>(2 * threads, uint32_t(rows));
}

// Each thread renders its bands in scratch of its own.
void RenderBandsOnThread(uint32_t thread, uint32_t, void* argument) {
  auto* work = static_cast<BandWork*>(argument);
  void* scratch = work->scratch->ForThread(thread);
  for (uint32_t band; (band = work->nextBand++) < work->bandCount;)
    if (RenderWindowBand(*work->job, band, work->bandCount, scratch) ==
        RenderResult::kScratchRefused)
      work->scratchRefused = true;
}

// Runs the function on the host's threads, once a thread; where the host cannot lend them,
// as many times on this one.
void RunOnThreads(ThreadFn function, uint32_t threads, BandWork* work) {
  if (threads > 1 && gSuites.threads->multiThread(function, threads, work) == kStatOK) return;
  for (uint32_t thread = 0; thread < threads; ++thread) function(thread, threads, work);
}

uint32_t ThreadsOffered() {
  uint32_t count = 1;
  if (gSuites.threads->multiThreadNumCPUs(&count) != kStatOK || count == 0) return 1;
  return count;
}

Status Render(ImageEffect effect, PropertySet inArgs) {
  const PropertySuiteV1& p = *gSuites.properties;
  Time time = 0;
  int32_t window[4];
  if (p.propGetDouble(inArgs, kPropTime, 0, &time) != kStatOK ||
      p.propGetIntN(inArgs, kEffectPropRenderWindow, 4, window) != kStatOK)
    return kStatErrValue;
  ImageClip sourceClip = ClipHandle(effect, kSourceClipName);
  ImageClip outputClip = ClipHandle(effect, kOutputClipName);
  if (sourceClip == nullptr || outputClip == nullptr) return kStatErrBadHandle;

  ParamValues values;
  if (Status s = ReadParamValues(effect, time, &values)) return s;

  FetchedImage outputImage;
  if (Status s = gSuites.effects->clipGetImage(outputClip, time, nullptr, &outputImage.handle))
    return s;
  ImageView output;
  if (!ReadImageView(outputImage.handle, &output)) {
    ReportError(effect, "The output image is not RGBA at 8 bits, 16 bits or float.");
    return kStatErrImageFormat;
  }

  const PixelScale scale = ReadPixelScale(inArgs, sourceClip);
  PixelRect frame;
  if (Status s = ReadFrame(sourceClip, time, scale, &frame)) return s;

  // A source the host cannot give is transparent black.
  FetchedImage sourceImage;
  ImageView source = {nullptr, {0, 0, 0, 0}, 0, output.depth};
  const Status fetched = gSuites.effects->clipGetImage(sourceClip, time, nullptr, &sourceImage.handle);
  if (fetched != kStatOK && fetched != kStatFailed) return fetched;
  if (fetched == kStatOK && (!ReadImageView(sourceImage.handle, &source) ||
                             source.depth != output.depth)) {
    ReportError(effect, "The source image is not RGBA at the output's depth.");
    return kStatErrImageFormat;
  }

  const WindowJob job =
      PlanWindow(SelectedStages(), AtRenderScale(MakeRenderSettings(values), scale.y), source,
                 output, frame, {window[0], window[1], window[2], window[3]});
  const int32_t rows = job.active.y2 - job.active.y1;
  const uint32_t threads =
      IsEmpty(job.active) ? 0 : std::min<uint32_t>(ThreadsOffered(), uint32_t(rows));
  const size_t scratchBytes = BandScratchBytes(job);
  RenderScratch scratch;
  if (scratchBytes == SIZE_MAX || (scratchBytes > 0 && !scratch.Take(threads, scratchBytes))) {
    ReportError(effect, "Not enough memory to render the frame.");
    return kStatErrMemory;
  }
  BandWork work{&job, &scratch, BandCount(threads, rows), {0}, {false}};
  ClearOutsideFrame(job);
  if (threads == 0) return kStatOK;
  RunOnThreads(RenderBandsOnThread, threads, &work);
  if (work.scratchRefused) {
    ReportError(effect, "Not enough memory for the shadow and the smoothing.");
    return kStatErrMemory;
  }
  return kStatOK;
}

Status Dispatch(const char* action, const void* handle, PropertySet inArgs, PropertySet outArgs) {
  if (action == nullptr) return kStatErrUnknown;
  if (Is(action, kActionLoad)) return Load();
  if (Is(action, kActionUnload)) return Unload();
  if (!Loaded()) return kStatErrMissingHostFeature;
  auto* effect = static_cast<ImageEffect>(const_cast<void*>(handle));
  if (Is(action, kActionDescribe)) return Describe(effect);
  if (Is(action, kActionDescribeInContext)) return DescribeInContext(effect, inArgs);
  if (Is(action, kActionGetClipPreferences)) return GetClipPreferences(outArgs);
  if (Is(action, kActionGetRegionsOfInterest)) return GetRegionsOfInterest(effect, inArgs, outArgs);
  if (Is(action, kActionRender)) return Render(effect, inArgs);
  // A new instance, or a changed Key mode, shows which controls act.
  if (Is(action, kActionCreateInstance) || Is(action, kActionInstanceChanged))
    return ShowControlsOfMode(effect);
  // The host wants its memory back: the blocks no render holds go now, and a later render
  // takes new ones.
  if (Is(action, kActionPurgeCaches)) {
    gScratch.FreeAll();
    return kStatOK;
  }
  // The instance keeps nothing of its own, and the host's defaults serve everything else.
  return kStatReplyDefault;
}

Status MainEntry(const char* action, const void* handle, PropertySet inArgs,
                 PropertySet outArgs) {
  try {
    return Dispatch(action, handle, inArgs, outArgs);
  } catch (const std::bad_alloc&) {
    return kStatErrMemory;
  } catch (...) {
    return kStatErrUnknown;
  }
}

void SetHost(Host* host) { gHost = host; }

Plugin gPlugin = {kImageEffectPluginApi, kImageEffectPluginApiVersion, kPluginIdentifier,
                  VESPERINE_VERSION_MAJOR, VESPERINE_VERSION_MINOR, SetHost, MainEntry};

}  // namespace
}  // namespace vesperine::ofx

VESPERINE_OFX_EXPORT int32_t OfxGetNumberOfPlugins() { return 1; }

VESPERINE_OFX_EXPORT vesperine::ofx::Plugin* OfxGetPlugin(int32_t nth) {
  return nth == 0 ? &vesperine::ofx::gPlugin : nullptr;
}
