// What the fuzz targets over the driver share.
#ifndef VEKORV_FUZZ_FUZZ_SUPPORT_H_
#define VEKORV_FUZZ_FUZZ_SUPPORT_H_

#include "host/services.h"

namespace fuzzsupport {

// True when the substitute host's live strings, arrays and references and its misuse count are
// as they were in before: the input left nothing behind and gave nothing back twice.
inline bool HostCountsBack(const VekHostCounts& before) {
  VekHostCounts after{};
  VekHostGetCounts(&after);
  return after.strings == before.strings && after.arrays == before.arrays &&
         after.references == before.references && after.misuses == before.misuses;
}

}  // namespace fuzzsupport

#endif  // VEKORV_FUZZ_FUZZ_SUPPORT_H_
