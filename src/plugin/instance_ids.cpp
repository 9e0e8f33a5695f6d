#include "plugin/instance_ids.h"

namespace DataCache {

namespace {

// Holds 1 when the library is loaded. Plain data: all calls come on the host's thread.
uint32_t g_nextInstanceId = 1;

}  // namespace

uint32_t NextInstanceId() { return g_nextInstanceId++; }

uint32_t PeekInstanceId() { return g_nextInstanceId; }

}  // namespace DataCache
