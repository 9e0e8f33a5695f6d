// The instance id counter of the process: the file-system tree and every DAT driver take the
// ids of their instances from it, so an id tells which of them issued it.
#ifndef VEKORV_PLUGIN_INSTANCE_IDS_H_
#define VEKORV_PLUGIN_INSTANCE_IDS_H_

#include <cstdint>

namespace DataCache {

// The next instance id of the process: 1 for the first call after the library is loaded, then
// one more for every call. An id is never given twice while the process lives. Host thread only.
uint32_t NextInstanceId();

// The id the next call of NextInstanceId will give, without taking it.
uint32_t PeekInstanceId();

}  // namespace DataCache

#endif  // VEKORV_PLUGIN_INSTANCE_IDS_H_
