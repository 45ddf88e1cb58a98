// Integer conversions shared by the programs: clamped to the int32 range, NaN gives 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace num {

template <class T>
int32_t clamp_to_int32(T x) {
    if (std::isnan(x)) return 0;
    if (x >= static_cast<T>(2147483647.0)) return std::numeric_limits<int32_t>::max();
    if (x <= static_cast<T>(-2147483648.0)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// Nearest integer, halves away from zero, in the value's own precision.
inline int32_t nint(float x) { return clamp_to_int32(std::round(x)); }
inline int32_t nint(double x) { return clamp_to_int32(std::round(x)); }

// Truncation toward zero.
inline int32_t to_int(float x) { return clamp_to_int32(std::trunc(x)); }
inline int32_t to_int(double x) { return clamp_to_int32(std::trunc(x)); }

}  // namespace num
