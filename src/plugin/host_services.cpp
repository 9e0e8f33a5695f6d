#include "plugin/host_services.h"

#include "platform/platform.h"

namespace DataCache {

namespace {

// Written only by IndDriverInit (and by in-process tests); read on the host's thread.
HostServices table;

template <typename Fn>
bool Look(void* module, const char* name, Fn* slot) {
  *slot = reinterpret_cast<Fn>(platform::ResolveFunction(module, name));
  return *slot != nullptr;
}

}  // namespace

const HostServices& Host() { return table; }

bool ResolveHostServices(void* module) {
  HostServices found;
  bool all = true;
  // Each one is looked up even after a miss, so the table shows everything the module has.
  all &= Look(module, "CreateToInstExIdDa", &found.CreateToInstExIdDa);
  all &= Look(module, "DeleteToInstExIdDa", &found.DeleteToInstExIdDa);
  all &= Look(module, "DaSetString", &found.DaSetString);
  all &= Look(module, "DaClearString", &found.DaClearString);
  all &= Look(module, "DaAppendString", &found.DaAppendString);
  all &= Look(module, "DaSetStringArray", &found.DaSetStringArray);
  all &= Look(module, "DaNew", &found.DaNew);
  all &= Look(module, "DaDelete", &found.DaDelete);
  table = found;
  return all;
}

void SetHostServices(const HostServices& services) { table = services; }

OwnedHostString::~OwnedHostString() {
  // An empty string holds nothing of the host's; a table without the service cannot give back.
  if (s_.text != nullptr && table.DaClearString != nullptr) table.DaClearString(&s_);
}

}  // namespace DataCache
