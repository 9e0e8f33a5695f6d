// The entry of the driver library on Linux: the loader runs these when it maps the library
// into the host process and when it unmaps it again.
//
// Unlike DllMain, which runs after every static object of the DLL is built and before any is
// destroyed, these two share the loader's order with the static objects of the library: the
// load event may come before objects of files linked later are built, and at process exit
// (without an unload first) the unload event comes after static objects are destroyed. What
// the two events touch is therefore kept in function-local or constant-initialised objects.
#include "platform/platform.h"

namespace {

// Nothing may leave a loader callback: an escaping exception would end the host.
__attribute__((constructor)) void LibraryLoaded() {
  try {
    platform::OnLibraryLoaded();
  } catch (...) {
  }
}

__attribute__((destructor)) void LibraryUnloaded() {
  try {
    platform::OnLibraryUnloaded();
  } catch (...) {
  }
}

}  // namespace
