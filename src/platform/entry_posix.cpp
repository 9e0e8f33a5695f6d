// The entry of the driver library on Linux: the loader runs these when it maps the library
// into the host process and when it unmaps it again.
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
