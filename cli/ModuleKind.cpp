/*
 * Recognises a frei0r module by its folder's name, and loads the library to look for its exports
 * only when the name does not settle it.
 */
#include "cli/ModuleKind.h"

#include <dlfcn.h>
#include <unistd.h>

namespace vesperine::cli {

bool IsFrei0rModule(const std::string& path) {
  if (access(path.c_str(), F_OK) != 0) return false;  // the loader's reason says more
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) {
    const std::string folder = path.substr(0, slash);
    const size_t parent = folder.find_last_of('/');
    // For "/usr/lib/frei0r-1/x.so" this compares "frei0r-1"; a folder without a slash is compared
    // whole.
    if (folder.substr(parent == std::string::npos ? 0 : parent + 1) == "frei0r-1") return true;
  }
  void* library = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return false;
  const bool frei0r = dlsym(library, "f0r_init") != nullptr &&
                      dlsym(library, "f0r_get_plugin_info") != nullptr;
  dlclose(library);
  return frei0r;
}

}  // namespace vesperine::cli
