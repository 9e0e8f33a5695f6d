/*
 * Points the entries of a local DataCache::HostServices at the global functions of the same names,
 * then passes the filled table to DataCache::SetHostServices in one call.
 */
#include "host/inprocess.h"

#include "host/services.h"
#include "plugin/host_services.h"

namespace vekhost {

void InstallInProcessHost() {
  DataCache::HostServices s;
  s.CreateToInstExIdDa = &::CreateToInstExIdDa;
  s.DeleteToInstExIdDa = &::DeleteToInstExIdDa;
  s.DaSetString = &::DaSetString;
  s.DaClearString = &::DaClearString;
  s.DaAppendString = &::DaAppendString;
  s.DaSetStringArray = &::DaSetStringArray;
  s.DaNew = &::DaNew;
  s.DaDelete = &::DaDelete;
  DataCache::SetHostServices(s);
}

}  // namespace vekhost
