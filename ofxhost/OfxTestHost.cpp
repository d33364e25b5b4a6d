/*
 * Loads one image effect plug-in, plays the host's side of each action and keeps a list of what
 * the plug-in does wrong. Open or ForFunctions builds a host and Attach checks the plug-in record;
 * the callers then go through Load, Describe, DescribeInContext, CreateInstance, Render,
 * DestroyInstance and Unload in that order, since later steps read the objects earlier ones fill.
 * The actions go through Run, which judges the returned status and lets EndAction look for images
 * and memory kept. While an action runs, the plug-in calls back into DefineClip, DefineParam,
 * FetchImage, Allocate, RunThreads and the like, which check the call against phase_ and request_.
 * The mutex covers faults, messages, allocations and thread counts; phase, request and images do
 * without it and belong to the thread that drives the actions.
 */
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
namespace {

// --- Rectangles ---

bool Contains(const RectI& outer, const RectI& inner) {
  // Shared edges count as inside, so a rectangle contains itself: (0, 0)-(10, 10) holds (0,
  // 0)-(10, 5) but not (0, 0)-(11, 5).
  return outer.x1 <= inner.x1 && outer.y1 <= inner.y1 && outer.x2 >= inner.x2 &&
         outer.y2 >= inner.y2;
}

std::string Text(const RectI& r) {
  return "(" + std::to_string(r.x1) + ", " + std::to_string(r.y1) + ")-(" + std::to_string(r.x2) +
         ", " + std::to_string(r.y2) + ")";
}


}  // namespace

// --- The host ---

OfxTestHost::OfxTestHost(const HostOptions& options) : options_(options) {
  hostProperties_.what = "host";
  hostProperties_.SetStrings("OfxPropName", {"org.vesperine.testhost"});
  hostProperties_.SetStrings(ofx::kPropLabel, {"Vesperine test host"});
  // What the host can do, as plug-ins built on the OpenFX support library ask it at load.
  for (const char* cannot :
       {"OfxImageEffectPropSupportsOverlays", "OfxImageEffectPropTemporalClipAccess",
        ofx::kEffectPropSupportsMultipleClipDepths, "OfxImageEffectPropSupportsMultipleClipPARs",
        "OfxImageEffectPropSetableFrameRate", "OfxImageEffectPropSetableFielding",
        "OfxParamHostPropSupportsStringAnimation", "OfxParamHostPropSupportsCustomInteract",
        "OfxParamHostPropSupportsChoiceAnimation", "OfxParamHostPropSupportsBooleanAnimation",
        "OfxParamHostPropSupportsCustomAnimation", "OfxParamHostPropMaxPages"})
    hostProperties_.SetInts(cannot, {0});
  for (const char* can : {"OfxImageEffectHostPropIsBackground",
                          ofx::kEffectPropSupportsMultiResolution, ofx::kEffectPropSupportsTiles})
    hostProperties_.SetInts(can, {1});
  hostProperties_.SetInts("OfxParamHostPropMaxParameters", {-1});
  hostProperties_.SetInts("OfxParamHostPropPageRowColumnCount", {0, 0});
  hostProperties_.SetStrings(ofx::kEffectPropSupportedComponents, {ofx::kComponentRGBA});
  hostProperties_.SetStrings(ofx::kEffectPropSupportedContexts,
                             {ofx::kContextFilter, ofx::kContextGeneral});
  hostProperties_.SetStrings(ofx::kEffectPropSupportedPixelDepths,
                             {ofx::kBitDepthByte, ofx::kBitDepthShort, ofx::kBitDepthFloat});
  // The plug-in's host handle is the address of a member, so it holds good only while this object
  // lives; the class cannot be copied, which keeps that address fixed.
  host_.host = Handle(&hostProperties_);
  host_.fetchSuite = FetchSuite;
}

OfxTestHost::~OfxTestHost() {
  // The library goes before gHost is cleared, so plug-in code that runs while it closes still
  // finds this host.
  if (library_ != nullptr) devhost::CloseLibrary(library_);
  // A host that Attach refused because another was open is destroyed too, and must leave the
  // other's gHost alone.
  if (gHost == this) gHost = nullptr;
}

std::unique_ptr<OfxTestHost> OfxTestHost::Open(const std::string& bundle,
                                               const HostOptions& options, std::string* error) {
#if defined(_WIN32)
  const char separator = '\\';
  const std::string architecture = "Win64";
#else
  const char separator = '/';
  const std::string architecture = "Linux-x86-64";
#endif
  // NAME.ofx.bundle holds Contents/<architecture>/NAME.ofx.
  std::string name = bundle.substr(bundle.find_last_of("/\\") + 1);
  // The name is what follows the last slash of either kind; with no slash, find_last_of gives
  // npos, npos + 1 is 0, and the whole string is the name. A path that ends in a slash leaves an
  // empty name and is refused below.
  const std::string suffix = ".bundle";
  // The length test comes first because the subtraction after it would wrap round for a name
  // shorter than the suffix. It also refuses a bare ".bundle", which would leave no binary name.
  if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(),
                                                   suffix) != 0) {
    *error = bundle + " is not a bundle (NAME.ofx.bundle)";
    return nullptr;
  }
  // On Linux, "/plugins/Blur.ofx.bundle" leaves "Blur.ofx", and the binary becomes
  // "/plugins/Blur.ofx.bundle/Contents/Linux-x86-64/Blur.ofx".
  name.resize(name.size() - suffix.size());
  const std::string binary = bundle + separator + "Contents" + separator + architecture +
                             separator + name;
  std::unique_ptr<OfxTestHost> host(new OfxTestHost(options));
  // The host owns the library from here on, so an early return below closes it through the
  // destructor.
  host->library_ = devhost::OpenLibrary(binary, error);
  if (host->library_ == nullptr) return nullptr;
  auto count = reinterpret_cast<ofx::GetNumberOfPluginsFn>(
      devhost::FindSymbol(host->library_, ofx::kGetNumberOfPluginsName, error));
  auto get = reinterpret_cast<ofx::GetPluginFn>(
      devhost::FindSymbol(host->library_, ofx::kGetPluginName, error));
  // Attach runs last and only with both functions found, as it calls them at once.
  if (count == nullptr || get == nullptr || !host->Attach(count, get, error)) return nullptr;
  return host;
}

std::unique_ptr<OfxTestHost> OfxTestHost::ForFunctions(ofx::GetNumberOfPluginsFn count,
                                                       ofx::GetPluginFn get,
                                                       const HostOptions& options,
                                                       std::string* error) {
  // library_ stays null for a linked-in plug-in, so the destructor has nothing to close.
  std::unique_ptr<OfxTestHost> host(new OfxTestHost(options));
  if (!host->Attach(count, get, error)) return nullptr;
  return host;
}

bool OfxTestHost::Attach(ofx::GetNumberOfPluginsFn count, ofx::GetPluginFn get,
                         std::string* error) {
  // This check comes before the first call into the plug-in, so a refused host neither runs
  // plug-in code nor disturbs the open one.
  if (gHost != nullptr && gHost != this) {
    *error = "another host is open";
    return false;
  }
  const int32_t plugins = count();
  if (plugins != 1) {
    *error = "OfxGetNumberOfPlugins gives " + std::to_string(plugins) + ", expected 1";
    return false;
  }
  // With a count of 1 the one valid index is 0; 1 and -1 try the first index beyond it on either
  // side.
  if (!options_.foreignPlugin && (get(1) != nullptr || get(-1) != nullptr)) {
    *error = "OfxGetPlugin gives a plug-in beyond the one it counts";
    return false;
  }
  ofx::Plugin* plugin = get(0);
  // The order matters: each pointer is tested for null before the comparison that reads through
  // it. An empty identifier is refused like a missing one.
  if (plugin == nullptr || plugin->pluginApi == nullptr ||
      std::strcmp(plugin->pluginApi, ofx::kImageEffectPluginApi) != 0 ||
      plugin->apiVersion != ofx::kImageEffectPluginApiVersion ||
      plugin->pluginIdentifier == nullptr || plugin->pluginIdentifier[0] == '\0' ||
      plugin->setHost == nullptr || plugin->mainEntry == nullptr) {
    *error = "OfxGetPlugin(0) is not an image effect plug-in of API version 1";
    return false;
  }
  plugin_ = plugin;
  // gHost is set before setHost, so a plug-in that fetches and calls suites from within setHost
  // already finds its host.
  gHost = this;
  plugin_->setHost(&host_);
  return true;
}

void OfxTestHost::Fault(const std::string& text) {
  // The mutex is not recursive: code that already holds it must append to faults_ itself, as Free
  // and RunThreads do, because a call to Fault there would deadlock.
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(text);
}

void OfxTestHost::Message(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(text);
}

void OfxTestHost::CountPropertyCall() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The old count is compared, so with a limit of 2 the first two calls pass and the third throws.
  // The count keeps rising, so later calls throw as well. The guard frees the mutex on the way
  // out.
  if (propertyCalls_++ >= options_.propertyCallsBeforeThrow) throw std::bad_alloc();
}

std::vector<std::string> OfxTestHost::faults() const {
  // The copy is made under the lock, so the caller's list does not change if plug-in threads
  // report more afterwards.
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_;
}
std::vector<std::string> OfxTestHost::messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}
std::vector<uint32_t> OfxTestHost::threadCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threadCalls_;
}
uint32_t OfxTestHost::mostThreadsAtOnce() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mostRunning_;
}
size_t OfxTestHost::liveAllocations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return allocations_.size();
}

size_t OfxTestHost::allocationsMade() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return allocationCount_;
}

Status OfxTestHost::Allocate(size_t bytes, void** data) {
  std::lock_guard<std::mutex> lock(mutex_);
  *data = nullptr;
  // The limit is on blocks handed out over the host's life, not on blocks held: with 3 allowed,
  // the fourth request fails even if the first three were freed.
  if (allocationCount_ >= options_.allocationsAllowed) return ofx::kStatErrMemory;
  // A request for zero bytes is raised to one below, so that it gets a real address of its own and
  // null can mean nothing but failure.
  ++allocationCount_;
  *data = options_.clearedMemory ? std::calloc(std::max<size_t>(bytes, 1), 1)
                                 : std::malloc(std::max<size_t>(bytes, 1));
  if (*data == nullptr) return ofx::kStatErrMemory;
  // Free and the check at unload go by this set, so a block must be in it before the plug-in sees
  // success.
  allocations_.insert(*data);
  return kStatOK;
}

Status OfxTestHost::Free(void* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The erase both looks up and forgets the block, so a second free of the same address ends here,
  // as does null, which is never entered. Such a pointer is not passed on to std::free.
  if (allocations_.erase(data) == 0) {
    faults_.push_back("the plug-in frees memory the host did not give it");
    return kStatErrBadHandle;
  }
  std::free(data);
  return kStatOK;
}

Status OfxTestHost::RunThreads(ofx::ThreadFn function, uint32_t count, void* argument) {
  if (function == nullptr || count == 0) {
    Fault("multiThread without a function or threads");
    return kStatErrValue;
  }
  {
    // The lock ends with this block, before the function runs: body takes the same mutex and would
    // wait for ever otherwise.
    std::lock_guard<std::mutex> lock(mutex_);
    threadCalls_.push_back(count);
    // Asking for too many threads is reported, but the call still goes ahead with the count asked
    // for.
    if (count > options_.cpus) faults_.push_back("the plug-in asks for more threads than CPUs");
  }
  // The refusal comes after the recording, so threadCalls() shows refused calls too.
  if (options_.refuseThreads) return kStatFailed;
  // One call of the plug-in's function, with its bookkeeping. It captures the locals by reference,
  // so RunThreads must not return before the last body has ended.
  auto body = [&](uint32_t index) {
    tThreadIndex = index;
    {
      // The count of running bodies rises and the peak is taken under one lock, so two threads
      // that start together cannot both miss the higher figure.
      std::lock_guard<std::mutex> lock(mutex_);
      mostRunning_ = std::max(mostRunning_, ++running_);
    }
    // The mutex is free here, so the function may call suites that take it, and the bodies really
    // run side by side.
    function(index, count, argument);
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
  };
  // The calling thread may run a body itself, which overwrites its index; the saved one is put
  // back afterwards, which also keeps a nested call from changing the index of the outer one.
  const int64_t outer = tThreadIndex;
  if (options_.threadRunner) {
    options_.threadRunner(count, body);
    tThreadIndex = outer;
    return kStatOK;
  }
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread takes index 0: a count of 4 starts three threads, a
  // count of 1 none.
  for (uint32_t i = 1; i < count; ++i) threads.emplace_back(body, i);
  // The calling thread is one of them, as hosts do.
  body(0);
  tThreadIndex = outer;
  for (std::thread& t : threads) t.join();
  return kStatOK;
}

Status OfxTestHost::DefineClip(EffectObject* effect, const char* name, PropertySet** props) {
  // The handle must be the descriptor now being filled. The effect from Describe, or an instance,
  // is refused even during the right action.
  if (phase_ != Phase::kDescribeInContext || effect != contextDescriptor_.get()) {
    Fault("clipDefine outside the describe in context, or on another effect");
    return kStatErrBadHandle;
  }
  // A null name is answered by status alone, with no fault recorded.
  if (name == nullptr) return kStatErrValue;
  if (effect->Find(name) != nullptr) {
    Fault("clip " + std::string(name) + " defined twice");
    return ofx::kStatErrExists;
  }
  auto clip = std::make_unique<ClipObject>();
  clip->name = name;
  clip->props.what = "clip " + clip->name;
  clip->props.SetStrings(ofx::kEffectPropSupportedComponents, {});
  *props = &clip->props;
  // Moving the unique_ptr leaves the ClipObject where it is, so the property set just handed out
  // stays valid while the list grows.
  effect->clips.push_back(std::move(clip));
  return kStatOK;
}

Status OfxTestHost::DefineParam(ParamSetObject* set, const char* type, const char* name,
                                PropertySet** props) {
  // A set is recognised by its address inside the context's descriptor, so an instance's parameter
  // set does not pass.
  if (phase_ != Phase::kDescribeInContext || set != &contextDescriptor_->params) {
    Fault("paramDefine outside the describe in context, or on another effect");
    return kStatErrBadHandle;
  }
  if (type == nullptr || name == nullptr) return kStatErrValue;
  // The type is looked up before anything is created; a refused type leaves no parameter behind,
  // and CreateInstance can rely on finding the type of each parameter again.
  auto known = ParamTypes().find(type);
  if (known == ParamTypes().end()) {
    Fault("parameter " + std::string(name) + " of a type the host does not offer: " + type);
    return kStatErrUnsupported;
  }
  if (set->Find(name) != nullptr) {
    Fault("parameter " + std::string(name) + " defined twice");
    return ofx::kStatErrExists;
  }
  auto param = std::make_unique<ParamObject>();
  param->name = name;
  param->type = type;
  param->props.what = "parameter " + param->name;
  // The default's type is the parameter's, so that a default of the wrong type is a fault.
  if (known->second.second != 0)
    param->props.properties[ofx::kParamPropDefault] = Property{known->second.first, {}, {}, {}, {}};
  // An integer's range is whole too.
  if (param->type == ofx::kParamTypeInteger)
    for (const char* bound : {ofx::kParamPropMin, ofx::kParamPropMax, ofx::kParamPropDisplayMin,
                              ofx::kParamPropDisplayMax})
      param->props.properties[bound] = Property{Type::kInt, {}, {}, {}, {}};
  // Lists a plug-in adds to, empty as a host starts them.
  if (param->type == ofx::kParamTypeChoice) param->props.SetStrings(ofx::kParamPropChoiceOption, {});
  if (param->type == std::string("OfxParamTypePage"))
    param->props.SetStrings("OfxParamPropPageChild", {});
  *props = &param->props;
  // As with clips, the object stays at its address when the list grows, so the plug-in may go on
  // filling its properties after more definitions.
  set->params.push_back(std::move(param));
  return kStatOK;
}

Status OfxTestHost::ParamValueAtTime(ParamObject* param, double time, va_list values) {
  if (param == nullptr) return kStatErrBadHandle;
  std::vector<double> value = param->value;
  // Keys win over the constant: once there is one, param->value no longer matters.
  if (!param->keys.empty()) {
    // Times before the first key take its value and times after the last key take that one's, so
    // nothing is extrapolated.
    auto after = param->keys.lower_bound(time);
    if (after == param->keys.begin()) {
      value = after->second;
    } else if (after == param->keys.end()) {
      value = std::prev(after)->second;
    } else {
      auto before = std::prev(after);
      value = before->second;
      if (param->type == ofx::kParamTypeDouble || param->type == ofx::kParamTypeRGB) {
        // Map keys differ, so the divisor is not zero. With 1.0 at time 0 and 3.0 at time 10, time
        // 5 gives t = 0.5 and the value 1.0 + 0.5 * 2.0 = 2.0. Both keys must hold equally many
        // values, as the loop indexes the later one by the size of the earlier.
        const double t = (time - before->first) / (after->first - before->first);
        for (size_t i = 0; i < value.size(); ++i)
          value[i] += t * (after->second[i] - before->second[i]);
      }
    }
  }
  // The plug-in passes one double* for each value of these types and a single int* for the others;
  // reading another type or number of pointers from the va_list would be undefined. at(0) throws
  // for a parameter that holds no value.
  if (param->type == ofx::kParamTypeRGB || param->type == ofx::kParamTypeDouble) {
    for (double v : value) *va_arg(values, double*) = v;
  } else {
    *va_arg(values, int*) = int(value.at(0));
  }
  return kStatOK;
}

Status OfxTestHost::Run(const char* action, const void* handle, PropertySet* inArgs,
                        PropertySet* outArgs, std::initializer_list<Status> allowed) {
  // Stands if the entry throws. No caller here lists it as allowed, so an exception leaves two
  // faults: the exception itself and the status.
  Status status = ofx::kStatErrFatal;
  try {
    status = plugin_->mainEntry(action, handle, Handle(inArgs), Handle(outArgs));
  } catch (...) {
    Fault(std::string("an exception leaves the plug-in's entry in ") + action);
  }
  if (std::find(allowed.begin(), allowed.end(), status) == allowed.end())
    Fault(std::string(action) + " returns " + StatusName(status));
  // Runs after a failure or an exception too, so one action's leftovers do not reach the next.
  EndAction(action);
  return status;
}

void OfxTestHost::EndAction(const char* action) {
  // Dropping the images after the report keeps one leak from being blamed on the following actions
  // as well.
  if (!liveImages_.empty()) {
    Fault(std::string(action) + " keeps " + std::to_string(liveImages_.size()) + " images");
    liveImages_.clear();
  }
  // Source pixels made for the plug-in last until here, even when their image was released earlier
  // in the action.
  handedImages_.clear();
  // A plug-in may keep memory of the suite from one action to another, as a cache, but not
  // past its unload.
  if (std::strcmp(action, ofx::kActionUnload) == 0 && liveAllocations() != 0)
    Fault(std::string(action) + " keeps " + std::to_string(liveAllocations()) +
          " blocks of memory");
}

Status OfxTestHost::Load() {
  return Run(ofx::kActionLoad, nullptr, nullptr, nullptr,
             {kStatOK, ofx::kStatReplyDefault, ofx::kStatErrMissingHostFeature,
              ofx::kStatErrMemory});
}

Status OfxTestHost::Unload() {
  return Run(ofx::kActionUnload, nullptr, nullptr, nullptr, {kStatOK, ofx::kStatReplyDefault});
}

Status OfxTestHost::Describe() {
  // Replaces the descriptor of an earlier call, whose handle the plug-in must no longer use.
  descriptor_ = std::make_unique<EffectObject>();
  descriptor_->props.what = "effect descriptor";
  descriptor_->params.props.what = "descriptor parameters";
  // Lists a plug-in adds to, empty as a host starts them.
  descriptor_->props.SetStrings(ofx::kEffectPropSupportedContexts, {});
  descriptor_->props.SetStrings(ofx::kEffectPropSupportedPixelDepths, {});
  return Run(ofx::kActionDescribe, descriptor_.get(), nullptr, nullptr,
             {kStatOK, ofx::kStatReplyDefault, ofx::kStatErrMemory, kStatFailed});
}

Status OfxTestHost::DescribeInContext(const std::string& context) {
  // Starts afresh, so clips and parameters of a previously described context do not linger. An
  // existing instance is unaffected, since it holds copies.
  contextDescriptor_ = std::make_unique<EffectObject>();
  contextDescriptor_->props.what = "effect descriptor in " + context;
  contextDescriptor_->params.props.what = "parameters in " + context;
  // Kept for CreateInstance, which tells the instance its context.
  context_ = context;
  contextDescriptor_->props.SetStrings("OfxImageEffectPropClipPreferencesSlaveParam", {});
  PropertySet inArgs;
  inArgs.what = "describe in context arguments";
  inArgs.SetStrings(ofx::kEffectPropContext, {context});
  // DefineClip and DefineParam accept calls only in this phase. Run catches what the entry throws,
  // so the phase is reset below in that case too.
  phase_ = Phase::kDescribeInContext;
  const Status s =
      Run(ofx::kActionDescribeInContext, contextDescriptor_.get(), &inArgs, nullptr,
          {kStatOK, ofx::kStatReplyDefault, ofx::kStatErrMissingHostFeature,
           ofx::kStatErrMemory, kStatErrUnsupported});
  phase_ = Phase::kIdle;
  return s;
}

// Needs a Describe first, as there is no descriptor to refer to before it.
const PropertySet& OfxTestHost::descriptor() const { return descriptor_->props; }

const PropertySet* OfxTestHost::paramDefinition(const std::string& name) const {
  if (contextDescriptor_ == nullptr) return nullptr;
  ParamObject* p = contextDescriptor_->params.Find(name);
  // The pointer leads into the context's descriptor and ends with the next DescribeInContext.
  return p != nullptr ? &p->props : nullptr;
}

std::vector<std::string> OfxTestHost::paramNames() const {
  std::vector<std::string> names;
  if (contextDescriptor_ != nullptr)
    for (const auto& p : contextDescriptor_->params.params) names.push_back(p->name);
  return names;
}

std::string OfxTestHost::paramType(const std::string& name) const {
  ParamObject* p = contextDescriptor_ != nullptr ? contextDescriptor_->params.Find(name) : nullptr;
  return p != nullptr ? p->type : "";
}

const PropertySet* OfxTestHost::clipDefinition(const std::string& name) const {
  if (contextDescriptor_ == nullptr) return nullptr;
  ClipObject* c = contextDescriptor_->Find(name);
  return c != nullptr ? &c->props : nullptr;
}

Status OfxTestHost::CreateInstance(Depth depth) {
  if (contextDescriptor_ == nullptr) {
    Fault("an instance before any describe in context");
    return kStatErrBadHandle;
  }
  instance_ = std::make_unique<EffectObject>();
  instance_->props.what = "instance";
  instance_->params.props.what = "instance parameters";
  instance_->props.SetStrings(ofx::kEffectPropContext, {context_});
  for (const auto& clip : contextDescriptor_->clips) {
    // A copy of the definition as the plug-in left it, so what happens to the instance does not
    // change the descriptor, and several instances can be made from it in turn.
    auto copy = std::make_unique<ClipObject>(*clip);
    copy->props.what = "instance clip " + clip->name;
    copy->props.SetStrings(ofx::kEffectPropPixelDepth, {DepthName(depth)});
    copy->props.SetStrings(ofx::kEffectPropComponents, {ofx::kComponentRGBA});
    copy->props.SetDoubles(ofx::kImagePropPixelAspectRatio, {1.0});
    // The host feeds the source clip alone; a plug-in's other inputs are left unconnected.
    const bool fed = clip->name == options_.sourceClip || clip->name == ofx::kOutputClipName;
    // An unfed input still exists on the instance, and says so through this property.
    copy->props.SetInts("OfxImageClipPropConnected", {fed ? 1 : 0});
    instance_->clips.push_back(std::move(copy));
  }
  // Each parameter starts at its declared default.
  for (const auto& param : contextDescriptor_->params.params) {
    auto copy = std::make_unique<ParamObject>(*param);
    copy->props.what = "instance parameter " + param->name;
    copy->props.SetStrings("OfxParamPropType", {param->type});
    copy->props.SetStrings("OfxPropName", {param->name});
    const size_t dimensions = ParamTypes().at(param->type).second;
    if (dimensions != 0) {
      const Property& d = param->props.properties.at(ofx::kParamPropDefault);
      // Values are held as doubles whatever the type, so an integer default of 3 becomes 3.0 here
      // and goes back to int in ParamValueAtTime.
      copy->value = d.type == Type::kDouble ? d.doubles
                                            : std::vector<double>(d.ints.begin(), d.ints.end());
      // A default the plug-in never set is an empty list and ends up here too.
      if (copy->value.size() != dimensions) {
        Fault("parameter " + param->name + " has a default of " +
              std::to_string(copy->value.size()) + " values");
        // After the fault the value is made to fit: missing numbers become 0 and surplus ones are
        // cut off, so later reads find the size the type calls for.
        copy->value.resize(dimensions);
      }
    }
    instance_->params.params.push_back(std::move(copy));
  }
  // The instance stays even if the plug-in reports failure, until DestroyInstance or another
  // CreateInstance drops it.
  return Run(ofx::kActionCreateInstance, instance_.get(), nullptr, nullptr,
             {kStatOK, ofx::kStatReplyDefault, ofx::kStatErrMemory, kStatFailed});
}

Status OfxTestHost::DestroyInstance() {
  const Status s = Run(ofx::kActionDestroyInstance, instance_.get(), nullptr, nullptr,
                       {kStatOK, ofx::kStatReplyDefault});
  // Only after the action, because the plug-in receives this object as its handle while it cleans
  // up.
  instance_.reset();
  return s;
}

Status OfxTestHost::Call(const std::string& action) {
  PropertySet inArgs, outArgs;
  inArgs.what = action + " arguments";
  outArgs.what = action + " results";
  // The handle is the instance if there is one, else the descriptor from Describe, which is null
  // before that.
  return Run(action.c_str(), instance_ != nullptr ? static_cast<void*>(instance_.get())
                                                  : descriptor_.get(),
             &inArgs, &outArgs, {ofx::kStatReplyDefault, kStatOK});
}

void OfxTestHost::SetParam(const std::string& name, std::vector<double> value) {
  ParamObject* p = instance_ != nullptr ? instance_->params.Find(name) : nullptr;
  // An unknown name is the caller's mistake and not the plug-in's, so it throws instead of adding
  // a fault.
  if (p == nullptr) throw std::invalid_argument("no parameter " + name);
  p->value = std::move(value);
  // Without this, earlier keys would go on hiding the new constant from ParamValueAtTime.
  p->keys.clear();
}

const PropertySet* OfxTestHost::instanceParam(const std::string& name) const {
  ParamObject* p = instance_ != nullptr ? instance_->params.Find(name) : nullptr;
  return p != nullptr ? &p->props : nullptr;
}

void OfxTestHost::SetParamKey(const std::string& name, double time, std::vector<double> value) {
  ParamObject* p = instance_ != nullptr ? instance_->params.Find(name) : nullptr;
  if (p == nullptr) throw std::invalid_argument("no parameter " + name);
  // A second key at the same time replaces the first.
  p->keys[time] = std::move(value);
}

Status OfxTestHost::ClipPreferences(PropertySet* outArgs) {
  outArgs->what = "clip preferences";
  // The caller may pass a set used before; old answers must not pass for new ones.
  outArgs->properties.clear();
  // The host's own choices go in first, so a plug-in that changes nothing leaves a full and valid
  // answer.
  for (const auto& clip : instance_->clips) {
    outArgs->SetStrings(ofx::kClipPropComponentsPrefix + clip->name, {ofx::kComponentRGBA});
    outArgs->SetStrings(ofx::kClipPropDepthPrefix + clip->name,
                        {clip->props.String(ofx::kEffectPropPixelDepth)});
  }
  outArgs->SetStrings(ofx::kEffectPropPreMultiplication, {"OfxImagePreMultiplied"});
  const Status s = Run(ofx::kActionGetClipPreferences, instance_.get(), nullptr, outArgs,
                       {kStatOK, ofx::kStatReplyDefault});
  for (const auto& clip : instance_->clips) {
    // String gives an empty text for a property that is missing or of another type, so that is
    // reported as a bad depth too.
    const std::string depth = outArgs->String(ofx::kClipPropDepthPrefix + clip->name);
    if (depth != ofx::kBitDepthByte && depth != ofx::kBitDepthShort &&
        depth != ofx::kBitDepthFloat)
      Fault("clip preferences give clip " + clip->name + " the depth " + depth);
  }
  return s;
}

namespace {

// Canonical coordinates of a pixel rectangle, and pixels of canonical ones (rounded outwards).
ofx::RectD Canonical(const RectI& r, double scale) {
  // At scale 0.5 the pixels (0, 0)-(960, 540) are (0, 0)-(1920, 1080) in canonical coordinates.
  // The scale must not be zero.
  return {r.x1 / scale, r.y1 / scale, r.x2 / scale, r.y2 / scale};
}
RectI Pixels(const double* r, double scale) {
  // The small margin absorbs rounding in the division and multiplication: an edge meant to be 10
  // may come back as 10.000000000000002, and a bare ceil would make it 11. A true fraction still
  // rounds outwards, 10.2 to 10 as a lower edge and 11 as an upper one.
  return {int32_t(std::floor(r[0] * scale + 1e-9)), int32_t(std::floor(r[1] * scale + 1e-9)),
          int32_t(std::ceil(r[2] * scale - 1e-9)), int32_t(std::ceil(r[3] * scale - 1e-9))};
}

}  // namespace

Status OfxTestHost::RegionOfInterest(const RenderRequest& request, RectI* roi) {
  PropertySet inArgs, outArgs;
  inArgs.what = "region of interest arguments";
  outArgs.what = "regions of interest";
  // At scale 0.5 a window (0, 0)-(10, 10) goes out as 0 to 20. If the plug-in widens that by 4 to
  // -4 to 24, the result in pixels is (-2, -2)-(12, 12).
  const ofx::RectD window = Canonical(request.window, request.renderScale);
  const std::vector<double> region = {window.x1, window.y1, window.x2, window.y2};
  inArgs.SetDoubles(ofx::kPropTime, {request.time});
  inArgs.SetDoubles(ofx::kEffectPropRenderScale, {request.renderScale, request.renderScale});
  inArgs.SetDoubles(ofx::kEffectPropRegionOfInterest, region);
  // By default a clip's region of interest is the window.
  outArgs.SetDoubles(ofx::kClipPropRoIPrefix + options_.sourceClip, region);
  // The clips' regions of definition are the request's frame during the action too.
  const RenderRequest* outer = request_;
  // ClipRegionOfDefinition reads the frame and scale from request_, so it has to be set while the
  // action runs; the former value is put back afterwards.
  request_ = &request;
  const Status s = Run(ofx::kActionGetRegionsOfInterest, instance_.get(), &inArgs, &outArgs,
                       {kStatOK, ofx::kStatReplyDefault});
  request_ = outer;
  const std::vector<double> asked =
      outArgs.Doubles(ofx::kClipPropRoIPrefix + options_.sourceClip);
  // Pixels reads four numbers, so any other count must be caught before it; the window then stands
  // in as the region.
  if (asked.size() != 4) {
    Fault("the region of interest has " + std::to_string(asked.size()) + " values");
    *roi = request.window;
    return s;
  }
  *roi = Pixels(asked.data(), request.renderScale);
  // A region that is too small is reported but still returned as asked, so the render gets just
  // the source area the plug-in chose.
  if (!Contains(*roi, request.window))
    Fault("the region of interest " + Text(*roi) + " leaves out part of the window " +
          Text(request.window));
  return s;
}

Status OfxTestHost::Render(const RenderRequest& request, RgbaImage* output) {
  RectI roi;
  // The status is not needed here: Run has already recorded a bad one, and roi is set on both
  // paths.
  RegionOfInterest(request, &roi);
  // FetchImage cuts the source image to this region.
  roi_ = roi;
  // With an image of the request's own, the caller's output is left untouched and nothing is
  // filled with noise.
  if (request.outputImage != nullptr) {
    output = request.outputImage;
  } else {
    const RectI outputBounds =
        request.outputBounds ? request.outputBounds(request.window) : request.window;
    *output = RgbaImage(request.depth, outputBounds, request.outputPadBytes,
                        request.outputTopRowFirst);
    // What the render must not touch shows as noise afterwards.
    output->Fill(kNoiseByte);
  }

  PropertySet inArgs;
  inArgs.what = "render arguments";
  inArgs.SetDoubles(ofx::kPropTime, {request.time});
  inArgs.SetDoubles(ofx::kEffectPropRenderScale, {request.renderScale, request.renderScale});
  inArgs.SetInts(ofx::kEffectPropRenderWindow,
                 {request.window.x1, request.window.y1, request.window.x2, request.window.y2});
  inArgs.SetStrings("OfxImageEffectPropFieldToRender", {"OfxImageFieldNone"});
  inArgs.SetInts("OfxPropIsInteractive", {0});
  // These two point at the caller's objects and are borrowed for the action alone, hence the reset
  // after it.
  request_ = &request;
  renderOutput_ = output;
  phase_ = Phase::kRender;
  const Status s = Run(ofx::kActionRender, instance_.get(), &inArgs, nullptr,
                       {kStatOK, kStatFailed, ofx::kStatErrMemory, ofx::kStatErrImageFormat});
  phase_ = Phase::kIdle;
  request_ = nullptr;
  renderOutput_ = nullptr;
  return s;
}

Status OfxTestHost::FetchImage(ClipObject* clip, double time, const RectD* region,
                               PropertySet** image) {
  // Outside a render request_ and renderOutput_ are not both set, so this must return before they
  // are used.
  if (phase_ != Phase::kRender) {
    Fault("clipGetImage outside a render");
    return kStatFailed;
  }
  // This and a wrong time are reported, but the fetch goes on as if the plug-in had asked for the
  // usual image.
  if (region != nullptr) Fault("clipGetImage with a region of its own");
  if (time != request_->time) Fault("clipGetImage at another time than the render's");
  RgbaImage* handed = nullptr;
  std::string depthName = DepthName(request_->depth);
  if (clip->name == ofx::kOutputClipName) {
    handed = renderOutput_;
    // Changes the name alone; the pixels keep the request's real depth.
    if (!request_->outputDepthName.empty()) depthName = request_->outputDepthName;
  } else if (request_->sourceAsHeld && request_->source != nullptr) {
    // The plug-in receives the caller's own pixels and not a copy, so it must not write to them.
    handed = const_cast<RgbaImage*>(request_->source);
  } else {
    // A source that cannot be fetched is a case under test, so it brings a status and no fault.
    if (request_->source == nullptr) return kStatFailed;
    // By default a region (-2, -2)-(12, 12) over a frame (0, 0)-(10, 10) gives an image of (0,
    // 0)-(10, 10).
    const RectI bounds = request_->sourceBounds ? request_->sourceBounds(roi_)
                                                : Intersect(roi_, request_->frame);
    auto source = std::make_unique<RgbaImage>(request_->depth, bounds, 12);
    // Filled before the copy, so the padding and the pixels the picture does not hold keep the
    // noise.
    source->Fill(kNoiseByte);
    const RgbaImage& picture = *request_->source;
    for (int32_t y = bounds.y1; y < bounds.y2; ++y)
      for (int32_t x = bounds.x1; x < bounds.x2; ++x)
        if (picture.Holds(x, y)) std::memcpy(source->At(x, y), picture.At(x, y), source->pixelBytes());
    // The raw pointer is taken before ownership moves to handedImages_; the image itself does not
    // move.
    handed = source.get();
    handedImages_.push_back(std::move(source));
  }
  auto props = std::make_unique<PropertySet>();
  props->what = "image of clip " + clip->name;
  // The data pointer is the start of the lowest row, not of the storage; with the top row first,
  // rowBytes is negative and y still grows upwards from here.
  props->SetPointer(ofx::kImagePropData, handed->origin());
  const RectI& b = handed->bounds();
  props->SetInts(ofx::kImagePropBounds, {b.x1, b.y1, b.x2, b.y2});
  props->SetInts("OfxImagePropRegionOfDefinition", {b.x1, b.y1, b.x2, b.y2});
  props->SetInts(ofx::kImagePropRowBytes, {handed->rowBytes()});
  props->SetStrings(ofx::kEffectPropPixelDepth, {depthName});
  props->SetStrings(ofx::kEffectPropComponents, {ofx::kComponentRGBA});
  props->SetStrings(ofx::kEffectPropPreMultiplication, {ofx::kImageUnPreMultiplied});
  props->SetDoubles(ofx::kImagePropPixelAspectRatio, {1.0});
  props->SetStrings("OfxImagePropField", {"OfxImageFieldNone"});
  props->SetStrings("OfxImagePropUniqueIdentifier", {props->what});
  props->SetDoubles(ofx::kEffectPropRenderScale, {request_->renderScale, request_->renderScale});
  *image = props.get();
  // std::move is just a cast here: the key is worked out before the assignment empties props. The
  // set's address serves as the image handle and as the key for ReleaseImage.
  liveImages_[props.get()] = std::move(props);
  return kStatOK;
}

Status OfxTestHost::ReleaseImage(PropertySet* image) {
  // Drops the properties but not the pixels. A second release of the same image finds no entry and
  // counts as a fault.
  if (liveImages_.erase(image) == 0) {
    Fault("clipReleaseImage of an image the host did not hand out");
    return kStatErrBadHandle;
  }
  return kStatOK;
}

Status OfxTestHost::ClipRegionOfDefinition(ClipObject* clip, double, RectD* bounds) {
  // Every clip gets the same frame, and the time plays no part. With no request under way the
  // answer is the zero rectangle at scale 1.
  const double scale = request_ != nullptr ? request_->renderScale : 1;
  const RectI frame = request_ != nullptr ? request_->frame : RectI{0, 0, 0, 0};
  (void)clip;
  *bounds = Canonical(frame, scale);
  return kStatOK;
}

}  // namespace vesperine::ofxhost
