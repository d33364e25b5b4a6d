/*
 * The first call loads the module from the program's own directory, and later calls return that
 * same instance; a failed load prints the loader's error and ends the program with status 1.
 */
#include "tests/conformance/LoadedModule.h"

#include <cstdio>
#include <cstdlib>

namespace vesperine::testing {

const devhost::EffectModule& LoadedModule() {
  static const std::unique_ptr<devhost::EffectModule> module = [] {
    std::string error;
    auto loaded = devhost::EffectModule::Load(
        devhost::ExecutableDirectory() + devhost::DefaultModuleFileName(), &error);
    if (loaded == nullptr) {
      std::fprintf(stderr, "cannot load the module under test: %s\n", error.c_str());
      std::exit(1);
    }
    return loaded;
  }();
  return *module;
}

}  // namespace vesperine::testing
