// Projection geometry of the Radon transforms (host and device): the image
// centre, the radial bins and their number. Both transforms place a pixel and
// its sub-pixels on the same bins, so they share this one definition.
#pragma once

#include <cmath>
#include <cstdint>

namespace pixo::framework {

struct RadonGeometry {
    long long xc = 0;  // centre column, 0-based: (N - 1) / 2, truncated toward zero
    long long yc = 0;  // centre row, 0-based: (M - 1) / 2, truncated toward zero
    int rLast = 0;     // largest radius: ceil(sqrt(E))
    int B = 0;         // number of radial bins: 2 * rLast + 3
    int rFirst = 0;    // radius of bin 0: -(rLast + 1); bin b is centred at rFirst + b

    // Radius of bin b (the radial coordinate of row b of a sinogram).
    constexpr double binRadius(long long b) const { return static_cast<double>(rFirst + b); }
};

// The geometry of an M-by-N image. `Int` is the integer type the caller
// computes in: the host transform uses 64-bit integers, the device transform
// 32-bit ones (E is formed in that type before its conversion to double).
// Pixel (i, j) lies at x = j - xc (to the right) and y = yc - i (upward).
template <class Int = long long> inline RadonGeometry radonGeometry(Int M, Int N) {
    RadonGeometry g;
    const Int xc = (N - 1) / 2;  // C++ division truncates toward zero: a size of 0 gives 0
    const Int yc = (M - 1) / 2;
    const Int dx = N - 1 - xc;
    const Int dy = M - 1 - yc;
    const Int E = dx * dx + dy * dy;
    g.xc = xc;
    g.yc = yc;
    g.rLast = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(E))));
    g.B = 2 * g.rLast + 3;
    g.rFirst = -(g.rLast + 1);
    return g;
}

}  // namespace pixo::framework
