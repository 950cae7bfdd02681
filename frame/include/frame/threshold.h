// Thresholds of tests made in the image's own precision.
#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

namespace pixo::framework {

// The threshold as T for the test "C, widened to double, exceeds t". For
// T = float this is the largest float not above t (t rounded toward minus
// infinity; NaN stays NaN): for every float C, double(C) > t exactly when C
// exceeds that float, so the test runs in single precision with the same
// outcome as in double.
template <class T> inline T thresholdOf(double t) {
    if constexpr (std::is_same_v<T, double>) {
        return t;
    } else {
        float g = static_cast<float>(t);
        if (static_cast<double>(g) > t) g = std::nextafter(g, -std::numeric_limits<float>::infinity());
        return g;
    }
}

}  // namespace pixo::framework
