// The four points at which the library tells itself what happened to it.
#ifndef VEKORV_PLUGIN_LIBRARY_EVENTS_H_
#define VEKORV_PLUGIN_LIBRARY_EVENTS_H_

#include "vekorv/abi.h"

namespace DataCache {

// The events.
enum LibraryEvent : int {
  kServicesResolved = 0,  // IndDriverInit with mode 0 found all host services
  kDriverInitMode1 = 1,   // IndDriverInit with mode 1
  kLibraryLoaded = 2,     // the library was mapped into the process
  kLibraryUnloaded = 3,   // the library is being unmapped
};

// Sets the status code to 0 and does nothing else: the library keeps no per-event state.
void OnLibraryEvent(int event, DriverStatus* status);

}  // namespace DataCache

#endif  // VEKORV_PLUGIN_LIBRARY_EVENTS_H_
