// Conversion of a filter sum (always formed in double) back to the image class.
#pragma once

#include <limits>
#include <type_traits>

namespace pixo::lintap {

// Integer classes: saturate to the class range, then truncate toward zero.
// Not rounded to nearest: 2.9 gives 2 and -2.9 gives -2. A NaN sum gives 0.
template <class T> inline T saturateRoundAndCast(double v) {
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    // Written as max, min and a NaN mask so that it vectorises to three
    // instructions; a NaN fails the first comparison and is then masked to 0.
    double c = v > lo ? v : lo;
    c = c < hi ? c : hi;
    c = (v == v) ? c : 0.0;
    if constexpr (sizeof(T) < sizeof(int)) {
        return static_cast<T>(static_cast<int>(c));  // exact: c is already in range
    } else {
        return static_cast<T>(c);
    }
}

template <class T> inline T convertSum(double v) {
    if constexpr (std::is_same_v<T, bool>) {
        return v >= 0.5;  // false for NaN
    } else if constexpr (std::is_same_v<T, double>) {
        return v;
    } else if constexpr (std::is_same_v<T, float>) {
        return static_cast<float>(v);
    } else {
        return saturateRoundAndCast<T>(v);
    }
}

}  // namespace pixo::lintap
