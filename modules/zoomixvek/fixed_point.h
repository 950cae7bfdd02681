// Byte images resampled in 16-bit integer lanes, where that gives the double
// sum's bits exactly.
//
// When every weight is a whole multiple m of 2^-q (linear enlarging by 2 has
// 0.25 and 0.75; many kernels at power-of-two scales are of this kind) and the
// image holds bytes, every product a * w and every partial sum of the double
// accumulation is a multiple of 2^-q far below 2^53: the double arithmetic is
// exact, s is S * 2^-q for the integer S = sum of a * m, and the rounding rule
// applied to s is an integer shift of S. The integer sum S is kept modulo
// 2^16 with a bias B (a multiple of 2^q) that maps the range of S + B for
// every output into 0..65535, so that one unsigned shift gives the rounded
// value: (S + B + 2^(q-1)) >> q minus B >> q, the halves rounded up; for a
// signed class 1 less before the shift where S < 0, so that negative halves
// round away from zero. The pack to bytes saturates at the class limits as
// the rule's clamps do. Any weight that does not fit (not such a multiple,
// not finite, or a range of S wider than 16 bits allows) leaves the call on
// the double path.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace pixo::resizedim {

// The integer form of a call's weights, or none (shift 0).
struct FixedPoint {
    int shift = 0;       // q: weights are m * 2^-q; 0 when the weights do not allow integer lanes
    uint16_t bias = 0;   // B, a multiple of 2^q
    explicit operator bool() const { return shift != 0; }
};

// Largest q tried: beyond it the multiples grow past what 16 bits of sum hold
// for any useful set of weights.
inline constexpr int kMaxFixedShift = 14;

// Byte classes only: wider elements leave too few bits for the weights.
template <class T> inline constexpr bool kHasFixedPoint = std::is_integral_v<T> && sizeof(T) == 1;

// The integer form of weights W (P per output, N outputs) for a byte class T,
// writing the multiples m into `multiples` (same order as W) when it exists.
template <class T> FixedPoint fixedPointOf(const double* W, size_t P, size_t N, int16_t* multiples) {
    static_assert(kHasFixedPoint<T>);
    FixedPoint none;
    const size_t count = P * N;
    if (count == 0) return none;
    // The smallest q making every weight a whole multiple of 2^-q (the
    // smallest range of S).
    int q = 0;
    for (int t = 1; t <= kMaxFixedShift && q == 0; ++t) {
        const double scale = std::ldexp(1.0, t);
        bool whole = true;
        for (size_t e = 0; e < count && whole; ++e) {
            const double m = W[e] * scale;  // exact: a power-of-two scaling of a finite weight
            whole = std::isfinite(m) && m == std::trunc(m) && std::fabs(m) <= 32767.0;
        }
        if (whole) q = t;
    }
    if (q == 0) return none;
    const double scale = std::ldexp(1.0, q);
    constexpr int64_t amin = std::numeric_limits<T>::min(), amax = std::numeric_limits<T>::max();
    // Range of S per output over all inputs of the class; B must lift the
    // lowest to 0 or above and keep the highest (plus the half) within 16
    // bits. B is at least 2^q, so that the signed test "S < 0" (S + B < B)
    // always has a bound to compare with.
    int64_t lowest = 0, highest = 0;
    for (size_t j = 0; j < N; ++j) {
        int64_t lo = 0, hi = 0;
        for (size_t k = 0; k < P; ++k) {
            const int64_t m = static_cast<int64_t>(W[j * P + k] * scale);
            multiples[j * P + k] = static_cast<int16_t>(m);
            lo += std::min(amin * m, amax * m);
            hi += std::max(amin * m, amax * m);
        }
        lowest = std::min(lowest, lo);
        highest = std::max(highest, hi);
    }
    const int64_t unit = int64_t{1} << q;
    const int64_t bias = std::max<int64_t>(1, (-lowest + unit - 1) / unit) * unit;
    if (highest + bias + unit / 2 > 65535) return none;
    FixedPoint fp;
    fp.shift = q;
    fp.bias = static_cast<uint16_t>(bias);
    return fp;
}

}  // namespace pixo::resizedim
