// The driver's own NoValue test on delivered values.
#ifndef VEKORV_DATDRIVER_NO_VALUE_H_
#define VEKORV_DATDRIVER_NO_VALUE_H_

#include <cmath>
#include <cstdint>
#include <cstring>

namespace ZelDriv {

// The relative distance within which a value counts as the channel's NoValue.
inline constexpr double kNoValueEpsilon = 2.220446049250313e-16;

// Whether one value counts as the NoValue: equal to it, or a finite value within
// kNoValueEpsilon of it relative to the value. A value that is not a number never does (every
// comparison with it is false), and an infinite value only when it is the NoValue itself: its
// distance relative to itself would pass any bound, yet an infinity is no near miss of a number.
inline bool IsNoValue(double v, double noValue) {
  return (v == noValue) |
         (std::isfinite(v) & (std::fabs(v) * kNoValueEpsilon >= std::fabs(v - noValue)));
}

// Every value that IsNoValue finds becomes undefined; all others stay as they are.
//
// Such values are rare, and the exact test costs most of a pass over a long range, so for a
// finite NoValue the values are first screened a block at a time, two at a time with the
// compiler's vector types (SSE2 in both builds), by a wider and cheaper test: a distance from
// the NoValue of at most twice the largest one IsNoValue can accept (an infinite distance, of an
// infinite value or of a difference that overflows, is never taken). Only a block in which the
// screen finds something is tested exactly and written.
inline void ReplaceNoValue(double* values, int64_t number, double noValue, double undefined) {
  typedef double TwoDoubles __attribute__((vector_size(16)));
  typedef int64_t TwoLanes __attribute__((vector_size(16)));
  constexpr int kBlock = 16;
  int64_t k = 0;
  if (std::isfinite(noValue)) {
    // IsNoValue accepts a distance d only when d <= |v| * epsilon <= (|w| + d) * epsilon, so
    // d <= |w| * epsilon / (1 - epsilon), plus what rounding adds: below twice |w| * epsilon
    // and the smallest subnormals.
    const double reach = std::fabs(noValue) * (2 * kNoValueEpsilon) + 4.0e-320;
    const TwoDoubles w = {noValue, noValue};
    const TwoDoubles reaches = {reach, reach};
    const TwoLanes magnitude = {INT64_MAX, INT64_MAX};  // every bit but the sign
    for (; k + kBlock <= number; k += kBlock) {
      TwoLanes any = {0, 0};
      for (int j = 0; j < kBlock; j += 2) {
        TwoDoubles v;
        std::memcpy(&v, values + k + j, sizeof v);
        const TwoDoubles d = v - w;
        TwoLanes bits;
        std::memcpy(&bits, &d, sizeof d);
        bits &= magnitude;
        TwoDoubles distance;
        std::memcpy(&distance, &bits, sizeof distance);
        any |= (distance <= reaches);
      }
      if ((any[0] | any[1]) == 0) continue;
      for (int j = 0; j < kBlock; ++j)
        if (IsNoValue(values[k + j], noValue)) values[k + j] = undefined;
    }
  }
  for (double* v = values + k; v < values + number; ++v)
    if (IsNoValue(*v, noValue)) *v = undefined;
}

}  // namespace ZelDriv

#endif  // VEKORV_DATDRIVER_NO_VALUE_H_
