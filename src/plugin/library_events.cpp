#include "plugin/library_events.h"

#include "platform/platform.h"
#include "plugin/status.h"

namespace DataCache {

void OnLibraryEvent(int, DriverStatus* status) { SetCode(status, kOk); }

}  // namespace DataCache

namespace platform {

// Registration with the host's shared class-library runtime has no counterpart here: this
// library's strings and resources need no runtime of the host, so registering cannot fail and
// the load is never refused.
void OnLibraryLoaded() {
  DataCache::OwnStatus status;
  DataCache::OnLibraryEvent(DataCache::kLibraryLoaded, status.get());
}

void OnLibraryUnloaded() {
  DataCache::OwnStatus status;
  DataCache::OnLibraryEvent(DataCache::kLibraryUnloaded, status.get());
}

}  // namespace platform
