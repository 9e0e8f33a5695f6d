// The driver's own NoValue test on delivered values.
#ifndef VEKORV_DATDRIVER_NO_VALUE_H_
#define VEKORV_DATDRIVER_NO_VALUE_H_

#include <cmath>
#include <cstdint>

namespace ZelDriv {

// The relative distance within which a value counts as the channel's NoValue.
inline constexpr double kNoValueEpsilon = 2.220446049250313e-16;

// Every value equal to noValue, or within kNoValueEpsilon of it relative to the value, becomes
// undefined. A value that is not a number stays as it is (every comparison with it is false).
inline void ReplaceNoValue(double* values, int64_t number, double noValue, double undefined) {
  for (int64_t k = 0; k < number; ++k) {
    const double v = values[k];
    const bool hit = (v == noValue) | (std::fabs(v) * kNoValueEpsilon >= std::fabs(v - noValue));
    values[k] = hit ? undefined : v;
  }
}

}  // namespace ZelDriv

#endif  // VEKORV_DATDRIVER_NO_VALUE_H_
