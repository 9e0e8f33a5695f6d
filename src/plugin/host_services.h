// The process-wide table of the eight host services and small owners of host records.
#ifndef VEKORV_PLUGIN_HOST_SERVICES_H_
#define VEKORV_PLUGIN_HOST_SERVICES_H_

#include <string>

#include "vekorv/abi.h"

namespace DataCache {

// The eight services, in the order they are looked up.
struct HostServices {
  CreateToInstExIdDaFn CreateToInstExIdDa = nullptr;
  DeleteToInstExIdDaFn DeleteToInstExIdDa = nullptr;
  DaSetStringFn DaSetString = nullptr;
  DaClearStringFn DaClearString = nullptr;
  DaAppendStringFn DaAppendString = nullptr;
  DaSetStringArrayFn DaSetStringArray = nullptr;
  DaNewFn DaNew = nullptr;
  DaDeleteFn DaDelete = nullptr;
};

// The table as the last successful or failed IndDriverInit(mode 0) left it. Used by the
// thread of the host only.
const HostServices& Host();
// Looks the eight services up by name in the module (a loaded module handle); stores what it
// found in the table and answers true only when all eight were found.
bool ResolveHostServices(void* module);
// Replaces the table (for in-process tests that link a host directly).
void SetHostServices(const HostServices& services);

// The text of a host string ("" for a null text or a null string).
inline std::string Text(const HostString* s) { return (s && s->text) ? s->text : ""; }

// A HostString the driver makes for itself: starts empty, given back with DaClearString.
class OwnedHostString {
 public:
  OwnedHostString() = default;
  ~OwnedHostString();
  OwnedHostString(const OwnedHostString&) = delete;
  OwnedHostString& operator=(const OwnedHostString&) = delete;
  HostString* get() { return &s_; }
  std::string text() const { return Text(&s_); }

 private:
  HostString s_{};
};

}  // namespace DataCache

#endif  // VEKORV_PLUGIN_HOST_SERVICES_H_
