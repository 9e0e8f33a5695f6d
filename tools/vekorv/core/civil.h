// Days between civil dates, without a time zone: the one conversion the hosts' date texts and
// the viewer's search dates share.
#ifndef VEKORV_TOOLS_VEKORV_CORE_CIVIL_H_
#define VEKORV_TOOLS_VEKORV_CORE_CIVIL_H_

#include <cstdint>

namespace vekcli {

// Days from 1970-01-01 to year y, month m (1-12), day d of the proleptic Gregorian calendar.
inline int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_CORE_CIVIL_H_
