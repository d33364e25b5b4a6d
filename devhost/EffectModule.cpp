/*
 * Opens a module and reaches its entry point through the descriptor that comes with it. Load goes
 * in a fixed order: open the library, fetch the descriptor bytes, parse them, check the kind, then
 * look up the name the descriptor gives. The library comes first because on Windows the bytes are
 * read out of it. The resulting object owns the library, so the entry point is usable only while
 * that object lives. The functions at the end work out a default path from where the executable
 * sits.
 */
#include "devhost/EffectModule.h"

#include <fstream>
#include <iterator>

#include "devhost/SharedLibrary.h"
#include "resources/DescriptorBuilder.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vesperine::devhost {
namespace {

#if defined(_WIN32)

bool ReadDescriptorBytes(void* library, const std::string&, std::vector<uint8_t>* bytes,
                         std::string* source, std::string* error) {
  auto module = static_cast<HMODULE>(library);
  HRSRC info = FindResourceExA(module, kDescriptorResourceType,
                               MAKEINTRESOURCEA(kDescriptorResourceId),
                               MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  if (info == nullptr) {
    *error = std::string("no ") + kDescriptorResourceType + " resource " +
             std::to_string(kDescriptorResourceId) + ": " + LastErrorText();
    return false;
  }
  HGLOBAL loaded = LoadResource(module, info);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) {
    *error = "cannot read the descriptor resource: " + LastErrorText();
    return false;
  }
  const auto* begin = static_cast<const uint8_t*>(data);
  // The resource memory belongs to the loaded module, so the bytes are copied out; the pointer
  // itself needs no release.
  bytes->assign(begin, begin + SizeofResource(module, info));
  *source = "resource";
  return true;
}

#else

bool ReadDescriptorBytes(void*, const std::string& modulePath, std::vector<uint8_t>* bytes,
                         std::string* source, std::string* error) {
  const size_t dot = modulePath.find_last_of('.');
  const size_t slash = modulePath.find_last_of('/');
  // A dot counts only after the last slash. "/opt/effect.so" becomes "/opt/effect.pipl", while
  // "/opt/v1.2/effect" has no extension and just gains one.
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string path = (hasExtension ? modulePath.substr(0, dot) : modulePath) + ".pipl";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "no descriptor beside the module: cannot open " + path;
    return false;
  }
  // Stream buffer iterators take each byte as it is, where formatted input would skip whitespace.
  // An empty file passes here and is refused by ReadDescriptor.
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  *source = path;
  return true;
}

#endif

}  // namespace

std::unique_ptr<EffectModule> EffectModule::Load(const std::string& path, std::string* error) {
  // Held by the smart pointer from the start, so each early return below also closes a library
  // that was opened.
  std::unique_ptr<EffectModule> module(new EffectModule);
  module->path_ = path;
  module->library_ = OpenLibrary(path, error);
  if (module->library_ == nullptr) return nullptr;
  if (!ReadDescriptorBytes(module->library_, path, &module->descriptorBytes_,
                           &module->descriptorSource_, error))
    return nullptr;
  std::string reason;
  if (!ReadDescriptor(module->descriptorBytes_.data(), module->descriptorBytes_.size(),
                      &module->descriptor_, &reason)) {
    *error = path + ": malformed descriptor: " + reason;
    return nullptr;
  }
  const DescriptorProperty* kind = module->descriptor_.Find(kPropKind);
  if (kind == nullptr || kind->Number32() != kKindEffect) {
    *error = path + ": the descriptor does not describe an effect";
    return nullptr;
  }
  const DescriptorProperty* entry = module->descriptor_.Find(kPropEntryPointX64);
  if (entry == nullptr) {
    *error = path + ": the descriptor names no x86-64 entry point";
    return nullptr;
  }
  module->entryName_ = entry->ZeroTerminatedText();
  void* symbol = FindSymbol(module->library_, module->entryName_, error);
  if (symbol == nullptr) return nullptr;
  // The cast cannot check the signature; the function must really have the type EffectMainFn.
  module->entry_ = reinterpret_cast<EffectMainFn>(symbol);
  return module;
}

EffectModule::~EffectModule() {
  if (library_ != nullptr) CloseLibrary(library_);
}

std::string ExecutableDirectory() {
#if defined(_WIN32)
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string text(path, n);
  return text.substr(0, text.find_last_of("\\/") + 1);
#else
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  // readlink adds no terminator, so the length it returns is used. A failure gives an empty path
  // and hence an empty directory.
  std::string text(path, n > 0 ? size_t(n) : 0);
  // "/opt/v/bin/tool" gives "/opt/v/bin/". With no slash, npos + 1 wraps to 0 and the result is
  // empty.
  return text.substr(0, text.find_last_of('/') + 1);
#endif
}

std::string DefaultModuleFileName() {
#if defined(_WIN32)
  return "vesperine.dll";
#else
  return "vesperine.so";
#endif
}

std::string DefaultModulePath() {
  // From "/opt/v/bin/" the parent is "/opt/v/", so "/opt/v/lib/vesperine/" is tried first. A
  // directory shorter than two characters has no parent, and testing for that keeps size() - 2
  // from wrapping.
  const std::string directory = ExecutableDirectory();
  // The directory ends in a separator; its parent ends at the separator before that one.
  const size_t parentEnd = directory.size() < 2 ? std::string::npos
                                                : directory.find_last_of("\\/", directory.size() - 2);
  if (parentEnd != std::string::npos) {
    const std::string installed =
        directory.substr(0, parentEnd + 1) + "lib/vesperine/" + DefaultModuleFileName();
    // Opening the file is the test that it exists and can be read.
    if (std::ifstream(installed, std::ios::binary)) return installed;
  }
  // This path is returned untested; if nothing is there, Load reports it.
  return directory + DefaultModuleFileName();
}

}  // namespace vesperine::devhost
