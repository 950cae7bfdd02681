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
    double c = v < lo ? lo : v;
    c = c > hi ? hi : c;
    c = (v == v) ? c : 0.0;
    return static_cast<T>(c);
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
