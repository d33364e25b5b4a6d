// The Windows load and unload notification. The module keeps no per-process or per-thread
// state, so every reason is answered with success.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
