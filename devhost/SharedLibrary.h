// Opening a shared library and finding its symbols, with the operating system's own text for
// what went wrong: dlopen natively, LoadLibrary on Windows.
#pragma once

#include <string>

namespace vesperine::devhost {

// Null, with the loader's text in *error, when the library cannot be loaded.
void* OpenLibrary(const std::string& path, std::string* error);
void CloseLibrary(void* library);
// Null, with the loader's text in *error, when the library has no such symbol.
void* FindSymbol(void* library, const std::string& name, std::string* error);

#if defined(_WIN32)
// The text of the calling thread's last Windows error, with its code.
std::string LastErrorText();
#endif

}  // namespace vesperine::devhost
