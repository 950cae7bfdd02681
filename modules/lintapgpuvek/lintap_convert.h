// Conversion of a filter sum (always formed in double) back to the image class,
// one definition for the host and both backends' kernels.
#pragma once

#include <type_traits>

#include "frame/convert.h"
#include "frame/host_device.h"

namespace pixo::lintap {

template <class T> PIXO_HOST_DEVICE inline T convertSum(double v) {
    if constexpr (std::is_same_v<T, bool>) {
        return v >= 0.5;  // false for NaN
    } else if constexpr (std::is_same_v<T, double>) {
        return v;
    } else if constexpr (std::is_same_v<T, float>) {
        return static_cast<float>(v);
    } else {
        // Integer classes: saturate, truncate toward zero (2.9 gives 2, -2.9
        // gives -2), a NaN sum gives 0.
        return pixo::framework::truncateSaturate<T>(v);
    }
}

}  // namespace pixo::lintap
