// The taps of one output coordinate along one axis: the cubic kernel, the
// source position and the replicated border, shared by every tile path.
#pragma once

#include <cmath>

#include "zoomix.h"

namespace pixo::zoomixgpu {
namespace {

constexpr long long kTileRows = 64;
constexpr long long kTileCols = 32;

// The cubic kernel with a = -0.5 (weights sum to 1 at any offset).
template <class T> inline T cubic(T d) {
    const T t = std::fabs(d);
    if (t <= T(1)) return std::fma(t * t, std::fma(T(1.5), t, T(-2.5)), T(1));
    if (t <= T(2)) return std::fma(std::fma(std::fma(T(-0.5), t, T(2.5)), t, T(-4)), t, T(2));
    return T(0);
}

// Source index, replicated at the border: negative gives 0, beyond the last
// gives the last.
inline long long clampIndex(long long i, long long last) { return i < 0 ? 0 : (i > last ? last : i); }

// The taps of one output coordinate along one axis: its position's integer
// part and the weights of the tap offsets lo .. hi.
template <class T, bool Shrink>
inline long long taps(long long x, const zoomix_param_t& p, long long lo, long long hi, T* w) {
    const double u = std::fma(p.invScale, static_cast<double>(x) + 0.5, -0.5);
    const double iu = std::floor(u);
    const double fu = u - iu;
    for (long long k = lo; k <= hi; ++k) {
        const double d = Shrink ? (static_cast<double>(k) - fu) * p.scale : static_cast<double>(k) - fu;
        w[k - lo] = cubic<T>(static_cast<T>(d));
    }
    return static_cast<long long>(iu);
}

// The four column taps of an enlarging output column.
template <class T> inline long long taps_of_column(long long y, const zoomix_param_t& p, T* w) {
    return taps<T, false>(y, p, -1, 2, w);
}

}  // namespace
}  // namespace pixo::zoomixgpu
