// Minimum/maximum building blocks of the median selections, on vectors whose
// lanes are independent pixels.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "frame/simd.h"

#include <immintrin.h>  // SSE2 minima of floating lanes, on every x86-64 processor

namespace pixo::rankwin {

// The widest vector the processor compares (and takes minima of floating
// lanes) in one instruction.
#if defined(PIXO_SIMD_AVX512)
constexpr size_t kVectorBytes = 64;
#elif defined(PIXO_SIMD_AVX2)
constexpr size_t kVectorBytes = 32;
#else
constexpr size_t kVectorBytes = 16;
#endif

// f applied to the two halves of vectors wider than the processor's, each
// half again as needed. The compiler writes a comparison of a wider vector
// one lane at a time in scalar code (up to 50 times slower); other
// operations it splits itself.
template <class V, class F> inline V byHalves(const V& a, const V& b, F&& f) {
    using E = std::remove_cvref_t<decltype(a[0])>;
    typedef E H __attribute__((vector_size(sizeof(V) / 2)));
    H a0, a1, b0, b1;
    std::memcpy(&a0, &a, sizeof(H));
    std::memcpy(&a1, reinterpret_cast<const char*>(&a) + sizeof(H), sizeof(H));
    std::memcpy(&b0, &b, sizeof(H));
    std::memcpy(&b1, reinterpret_cast<const char*>(&b) + sizeof(H), sizeof(H));
    const H r0 = f(a0, b0), r1 = f(a1, b1);
    V r;
    std::memcpy(&r, &r0, sizeof(H));
    std::memcpy(reinterpret_cast<char*>(&r) + sizeof(H), &r1, sizeof(H));
    return r;
}

// Minimum (Min) or maximum of floating lanes with the processor's own
// instructions: minps(a, b) is exactly a < b ? a : b and maxps(b, a) exactly
// a < b ? b : a, for NaN and signed zeros too, so the results are the
// selections' as written. (The masked 512-bit forms with every lane selected
// compile to the plain instructions; the unmasked ones draw a false
// uninitialised-value warning from the compiler's headers.)
template <bool Min, class V> inline V floatPick(const V& a, const V& b) {
    using E = std::remove_cvref_t<decltype(a[0])>;
    constexpr bool single = std::is_same_v<E, float>;
    if constexpr (sizeof(V) > kVectorBytes) {
        return byHalves(a, b, [](const auto& x, const auto& y) { return floatPick<Min>(x, y); });
    } else if constexpr (sizeof(V) == 64) {
#if defined(PIXO_SIMD_AVX512)
        if constexpr (single)
            return V(Min ? _mm512_mask_min_ps(__m512(a), 0xFFFF, __m512(a), __m512(b))
                         : _mm512_mask_max_ps(__m512(a), 0xFFFF, __m512(b), __m512(a)));
        else
            return V(Min ? _mm512_mask_min_pd(__m512d(a), 0xFF, __m512d(a), __m512d(b))
                         : _mm512_mask_max_pd(__m512d(a), 0xFF, __m512d(b), __m512d(a)));
#endif
    } else if constexpr (sizeof(V) == 32) {
#if defined(PIXO_SIMD_AVX2)
        if constexpr (single) return V(Min ? _mm256_min_ps(__m256(a), __m256(b)) : _mm256_max_ps(__m256(b), __m256(a)));
        else return V(Min ? _mm256_min_pd(__m256d(a), __m256d(b)) : _mm256_max_pd(__m256d(b), __m256d(a)));
#endif
    } else if constexpr (sizeof(V) == 16) {
        if constexpr (single) return V(Min ? _mm_min_ps(__m128(a), __m128(b)) : _mm_max_ps(__m128(b), __m128(a)));
        else return V(Min ? _mm_min_pd(__m128d(a), __m128d(b)) : _mm_max_pd(__m128d(b), __m128d(a)));
    }
    if constexpr (Min) return a < b ? a : b;
    else return a < b ? b : a;
}

// a < b ? a : b and a < b ? b : a, lane by lane (integer lanes: the
// compiler's own minimum and maximum instructions).
template <class V> inline V vmin(const V& a, const V& b) {
    if constexpr (std::is_floating_point_v<std::remove_cvref_t<decltype(a[0])>>) return floatPick<true>(a, b);
    else return a < b ? a : b;
}
template <class V> inline V vmax(const V& a, const V& b) {
    if constexpr (std::is_floating_point_v<std::remove_cvref_t<decltype(a[0])>>) return floatPick<false>(a, b);
    else return a < b ? b : a;
}

// a < b lane by lane for unsigned lanes, as a mask of all-ones or zero lanes.
// x86 vectors below AVX-512 compare signed lanes only, and the compiler
// writes an unsigned comparison one lane at a time; with the top bits
// flipped, the signed order of the lanes is their unsigned order.
template <class V> inline V lessMask(const V& a, const V& b) {
    using E = std::remove_cvref_t<decltype(a[0])>;
    static_assert(std::is_unsigned_v<E>, "unsigned lanes");
    if constexpr (sizeof(V) > kVectorBytes) {
        return byHalves(a, b, [](const auto& x, const auto& y) { return lessMask(x, y); });
    } else {
        using S = std::make_signed_t<E>;
        typedef S SV __attribute__((vector_size(sizeof(V))));
        constexpr E top = E(E(1) << (8 * sizeof(E) - 1));
        return V(SV(a ^ top) < SV(b ^ top));
    }
}

// The number of lanes' values below `limit` added to `count` (a mask lane is
// all ones, minus one).
template <class V> inline V countBelow(const V& count, const V& value, const V& limit) {
    return count - lessMask(value, limit);
}

// Lanes of `a` where count < k, of `b` elsewhere.
template <class V> inline V pickWhereBelow(const V& count, const V& k, const V& a, const V& b) {
    const V m = lessMask(count, k);
    return (a & m) | (b & ~m);
}

// Smaller value to a, larger to b (the pair's multiset is kept).
template <class V> inline void order(V& a, V& b) {
    const V lo = vmin(a, b);
    b = vmax(a, b);
    a = lo;
}

// Moves the minimum of w[0..m) to w[0], keeping the values: two running
// minima (so consecutive steps do not wait on each other) leave every value
// they pass over in its slot.
template <class V> inline void minToFront(V* w, int m) {
    if (m < 2) return;
    V a = w[0], b = w[1];
    int i = 2;
    for (; i + 1 < m; i += 2) {
        const V x = w[i], y = w[i + 1];
        w[i] = vmax(a, x);
        a = vmin(a, x);
        w[i + 1] = vmax(b, y);
        b = vmin(b, y);
    }
    if (i < m) {
        const V x = w[i];
        w[i] = vmax(a, x);
        a = vmin(a, x);
    }
    w[0] = vmin(a, b);
    w[1] = vmax(a, b);
}

// The same for the maximum of w[0..m), to w[m - 1].
template <class V> inline void maxToBack(V* w, int m) {
    if (m < 2) return;
    V a = w[m - 1], b = w[m - 2];
    int i = m - 3;
    for (; i >= 1; i -= 2) {
        const V x = w[i], y = w[i - 1];
        w[i] = vmin(a, x);
        a = vmax(a, x);
        w[i - 1] = vmin(b, y);
        b = vmax(b, y);
    }
    if (i == 0) {
        const V x = w[0];
        w[0] = vmin(a, x);
        a = vmax(a, x);
    }
    w[m - 1] = vmax(a, b);
    w[m - 2] = vmin(a, b);
}

// Moves the minimum of w[0..n) to w[0] and its maximum to w[n-1], keeping the
// values: pairs put their smaller value in the lower half, whose minimum is
// the set's; the upper half holds the maximum. An odd middle value first
// meets w[0], so that the smaller of the two stays in the lower half and the
// larger in the middle slot, which joins the upper half.
template <class V> inline void extremesToEnds(V* w, int n) {
    const int h = n / 2;
    for (int i = 0; i < h; ++i) order(w[i], w[n - 1 - i]);
    if (n & 1) order(w[0], w[h]);
    minToFront(w, h);
    maxToBack(w + h, n - h);
}

}  // namespace pixo::rankwin
