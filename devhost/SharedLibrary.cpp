/*
 * Wraps the platform's loader in one interface, chosen at compile time: open a library, find
 * symbols in it, close it. Both versions return null on failure and write *error only then, so a
 * caller tests the pointer and not the text.
 */
#include "devhost/SharedLibrary.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vesperine::devhost {

#if defined(_WIN32)

std::string LastErrorText() {
  // Read first, since the calls below may replace the thread's last error.
  const DWORD code = GetLastError();
  char* text = nullptr;
  // With the allocate flag the system stores a buffer of its own in text, which LocalFree must
  // release. Inserts are ignored because no arguments are passed for them.
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = text != nullptr ? text : "";
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
    message.pop_back();
  return "error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
}

void* OpenLibrary(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) *error = "cannot load " + path + ": " + LastErrorText();
  return module;
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

void* FindSymbol(void* library, const std::string& name, std::string* error) {
  FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name.c_str());
  if (symbol == nullptr) *error = "no symbol " + name + ": " + LastErrorText();
  return reinterpret_cast<void*>(symbol);
}

#else

void* OpenLibrary(const std::string& path, std::string* error) {
  // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL keeps
  // the library's symbols out of later lookups by other libraries.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) *error = "cannot load " + path + ": " + dlerror();
  return library;
}

void CloseLibrary(void* library) { dlclose(library); }

void* FindSymbol(void* library, const std::string& name, std::string* error) {
  // Clears any older error, so that the text read after a null result belongs to this lookup. A
  // symbol whose value is null leaves no error, hence the "null" fallback.
  dlerror();
  void* symbol = dlsym(library, name.c_str());
  if (symbol == nullptr) {
    const char* text = dlerror();
    *error = "no symbol " + name + ": " + (text != nullptr ? text : "null");
  }
  return symbol;
}

#endif

}  // namespace vesperine::devhost
