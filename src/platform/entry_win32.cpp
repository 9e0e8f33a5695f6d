// The entry of the driver DLL: the loader calls it when the DLL is mapped into the host process
// and when it is unmapped again.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/platform.h"

// Thread notifications carry nothing the driver needs: the driver keeps no per-thread state.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // Nothing may leave the loader's call: an escaping exception would end the host.
  try {
    if (reason == DLL_PROCESS_ATTACH) {
      platform::OnLibraryLoaded();
    } else if (reason == DLL_PROCESS_DETACH) {
      platform::OnLibraryUnloaded();
    }
  } catch (...) {
  }
  return TRUE;
}
