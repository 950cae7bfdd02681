// Conversion of a value computed in double to an image class, by named
// rounding rules. Integer classes saturate at the class limits and take 0 for
// a NaN; floating classes take the value rounded to nearest (ties to even).
//
//   truncateSaturate<T>(v)   toward zero:                 2.9 -> 2, -2.9 -> -2
//   halfAwaySaturate<T>(v)   to nearest, halves away:     2.5 -> 3, -2.5 -> -3
//   nearestSaturate<T>(v)    to nearest, halves to even:  2.5 -> 2,  3.5 -> 4
//
// The scalar forms are written without branches so that loops of them
// vectorise; the `vec` forms convert eight lanes of a 512-bit vector where the
// machine has one, with the same results bit for bit. Logical targets are not
// covered here: a module's rule for them (a threshold, nonzero) is its own.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "frame/host_device.h"
#include "frame/simd.h"

namespace pixo::framework {

namespace convert_detail {

template <class T> PIXO_HOST_DEVICE constexpr double lowest() { return static_cast<double>(std::numeric_limits<T>::lowest()); }
template <class T> PIXO_HOST_DEVICE constexpr double highest() { return static_cast<double>(std::numeric_limits<T>::max()); }

// v clamped to T's range, a NaN to 0. Written as max, min and a NaN mask so
// that it vectorises to three instructions; a NaN fails the first comparison
// and is then masked to 0.
template <class T> PIXO_HOST_DEVICE inline double saturate(double v) {
    double c = v > lowest<T>() ? v : lowest<T>();
    c = c < highest<T>() ? c : highest<T>();
    return (v == v) ? c : 0.0;
}

// A whole number in T's range, as T (exact). Integer classes of up to four
// bytes: every limit of theirs is a double exactly.
template <class T> PIXO_HOST_DEVICE inline T wholeTo(double c) {
    static_assert(sizeof(T) <= 4, "integer classes of at most 32 bits");
    if constexpr (sizeof(T) < sizeof(int)) return static_cast<T>(static_cast<int>(c));
    else return static_cast<T>(c);
}

}  // namespace convert_detail

// Saturate, NaN to 0, truncate toward zero. Floating T: nearest.
template <class T> PIXO_HOST_DEVICE inline T truncateSaturate(double v) {
    if constexpr (std::is_floating_point_v<T>) return static_cast<T>(v);
    else return convert_detail::wholeTo<T>(convert_detail::saturate<T>(v));
}

// Saturate, NaN to 0, round to nearest with halves away from zero. Exact for
// every double: the fraction v - trunc(v) is formed without rounding, so a
// value just below a half (0.49999999999999994) goes down, as it should.
// Floating T: nearest.
template <class T> inline T halfAwaySaturate(double v) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        const double c = convert_detail::saturate<T>(v);
        const double t = std::trunc(c);
        const double f = c - t;
        const double r = t + (f >= 0.5 ? 1.0 : 0.0) - (f <= -0.5 ? 1.0 : 0.0);
        // The class limits are whole numbers, so r stays in range.
        return convert_detail::wholeTo<T>(r);
    }
}

// Saturate, NaN to 0, round to nearest with halves to even (the machine's
// default rounding). Floating T: nearest.
template <class T> inline T nearestSaturate(double v) {
    if constexpr (std::is_floating_point_v<T>) return static_cast<T>(v);
    else return convert_detail::wholeTo<T>(std::nearbyint(convert_detail::saturate<T>(v)));
}

#ifdef PIXO_SIMD_AVX512
namespace vec {

// Eight values clamped to T's range, NaN to 0: ready for a conversion of whole
// numbers. max/min return their second operand for a NaN first one; the
// ordered mask then sends NaN to 0.
template <class T> inline __m512d saturateLanes(__m512d v) {
    const __m512d lo = _mm512_set1_pd(convert_detail::lowest<T>());
    const __m512d hi = _mm512_set1_pd(convert_detail::highest<T>());
    const __m512d c = _mm512_min_pd(_mm512_max_pd(v, lo), hi);
    return _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(v, v, _CMP_ORD_Q), c);
}

// The rules on eight lanes, as whole doubles within T's range (integer T).
template <class T> inline __m512d truncateLanes(__m512d v) {
    return _mm512_roundscale_pd(saturateLanes<T>(v), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}
template <class T> inline __m512d halfAwayLanes(__m512d v) {
    const __m512d c = saturateLanes<T>(v);
    const __m512d t = _mm512_roundscale_pd(c, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m512d f = _mm512_sub_pd(c, t);
    const __m512d one = _mm512_set1_pd(1.0);
    __m512d r = _mm512_mask_add_pd(t, _mm512_cmp_pd_mask(f, _mm512_set1_pd(0.5), _CMP_GE_OQ), t, one);
    return _mm512_mask_sub_pd(r, _mm512_cmp_pd_mask(f, _mm512_set1_pd(-0.5), _CMP_LE_OQ), r, one);
}
template <class T> inline __m512d nearestLanes(__m512d v) {
    return _mm512_roundscale_pd(saturateLanes<T>(v), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

// Eight saturated whole doubles as 32-bit lanes: signed for classes up to
// int32, unsigned for uint32.
template <class T> inline __m256i wholeToInt32Lanes(__m512d whole) {
    if constexpr (std::is_same_v<T, uint32_t>) return _mm512_cvttpd_epu32(whole);
    else return _mm512_cvttpd_epi32(whole);
}

// Eight values converted by truncation to 32-bit lanes (integer T of at most
// four bytes). Truncation needs no separate rounding step.
template <class T> inline __m256i truncateSaturate8(__m512d v) { return wholeToInt32Lanes<T>(saturateLanes<T>(v)); }
template <class T> inline __m256i halfAwaySaturate8(__m512d v) { return wholeToInt32Lanes<T>(halfAwayLanes<T>(v)); }
template <class T> inline __m256i nearestSaturate8(__m512d v) { return wholeToInt32Lanes<T>(nearestLanes<T>(v)); }

}  // namespace vec
#endif

}  // namespace pixo::framework
