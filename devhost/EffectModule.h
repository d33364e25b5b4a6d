// Loads an effect module the way a host does: reads its descriptor, checks that it describes an
// effect, takes the entry-point name from it and looks that name up.
//
// On Windows the descriptor is the module's "PIPL" resource; natively, where a shared object
// carries no resources, it is the file the build wrote beside the module (NAME.pipl).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devhost/DescriptorReader.h"
#include "host/HostContext.h"

namespace vesperine::devhost {

class EffectModule {
 public:
  // Returns null, with the reason (the loader's own text where it gave one) in *error.
  static std::unique_ptr<EffectModule> Load(const std::string& path, std::string* error);
  ~EffectModule();
  EffectModule(const EffectModule&) = delete;
  EffectModule& operator=(const EffectModule&) = delete;

  EffectMainFn entry() const { return entry_; }
  const std::string& entryName() const { return entryName_; }
  const std::string& path() const { return path_; }
  const std::vector<uint8_t>& descriptorBytes() const { return descriptorBytes_; }
  const Descriptor& descriptor() const { return descriptor_; }
  // Where the descriptor came from: "resource" or the sidecar file's path.
  const std::string& descriptorSource() const { return descriptorSource_; }
  // The operating system's handle of the loaded module.
  void* nativeHandle() const { return library_; }

 private:
  EffectModule() = default;

  void* library_ = nullptr;
  EffectMainFn entry_ = nullptr;
  std::string path_;
  std::string entryName_;
  std::string descriptorSource_;
  std::vector<uint8_t> descriptorBytes_;
  Descriptor descriptor_;
};

// The directory of the running executable, with a trailing separator.
std::string ExecutableDirectory();

// The file name of the effect module on this platform.
std::string DefaultModuleFileName();

// The module a program loads when it is given none. An installed program finds it in
// PREFIX/lib/vesperine/ beside its PREFIX/bin/, wherever the prefix was unpacked; failing that,
// beside the program itself, as in the build tree and the Windows zip.
std::string DefaultModulePath();

}  // namespace vesperine::devhost
