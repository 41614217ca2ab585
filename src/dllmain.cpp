// The entry routine of Tavix.dll. The library keeps no state, so there is
// nothing to set up or tear down for a process or a thread: every one of
// the loader's notifications succeeds.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/,
                               LPVOID /*reserved*/) {
  return TRUE;
}
