// For in-process tests that link the driver's parts directly: the substitute host's services
// put straight into the driver's table, as IndDriverInit(mode 0) would.
#ifndef VEKORV_HOST_INPROCESS_H_
#define VEKORV_HOST_INPROCESS_H_

namespace vekhost {

// Installs the eight VekHost services with DataCache::SetHostServices. Call it before anything
// that reaches the host (a test's SetUp, or once in main).
void InstallInProcessHost();

}  // namespace vekhost

#endif  // VEKORV_HOST_INPROCESS_H_
