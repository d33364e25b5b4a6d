// What the OpenFX test host's files share: the objects behind the plug-in's handles, the
// host that the suites call back, and the way to the suites.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ofxhost/OfxTestHost.h"

namespace vesperine::ofxhost {

using ofx::kStatErrBadHandle;
using ofx::kStatErrBadIndex;
using ofx::kStatErrUnknown;
using ofx::kStatErrUnsupported;
using ofx::kStatErrValue;
using ofx::kStatFailed;
using ofx::kStatOK;
using Type = Property::Type;

// The host whose suites the plug-in calls: one at a time.
extern OfxTestHost* gHost;

// The calling thread's index while it runs a multiThread function.
extern thread_local int64_t tThreadIndex;

// --- The host's objects behind the plug-in's handles ---

struct ParamObject {
  std::string name;
  std::string type;
  PropertySet props;
  // A constant value, or keys by time.
  std::vector<double> value;
  std::map<double, std::vector<double>> keys;
};

struct ParamSetObject {
  PropertySet props;
  std::vector<std::unique_ptr<ParamObject>> params;
  ParamObject* Find(const std::string& name) {
    for (auto& p : params)
      if (p->name == name) return p.get();
    return nullptr;
  }
};

struct ClipObject {
  std::string name;
  PropertySet props;
};

struct EffectObject {
  PropertySet props;
  ParamSetObject params;
  std::vector<std::unique_ptr<ClipObject>> clips;
  ClipObject* Find(const std::string& name) {
    for (auto& c : clips)
      if (c->name == name) return c.get();
    return nullptr;
  }
};

inline ofx::PropertySet Handle(PropertySet* set) { return reinterpret_cast<ofx::PropertySet>(set); }

// The parameter types the host offers: the type of their values and how many a value holds.
// Groups and pages only arrange the others and hold none.
const std::map<std::string, std::pair<Type, size_t>>& ParamTypes();

// The suites, by name and version; null for one the host lacks or withholds.
const void* FetchSuite(ofx::PropertySet, const char* name, int32_t version);

}  // namespace vesperine::ofxhost
