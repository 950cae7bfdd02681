// Minimum/maximum building blocks of the median selections, on vectors whose
// lanes are independent pixels.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "frame/simd.h"

namespace pixo::rankwin {

// For floating lanes the compiler shares one comparison between the minimum
// and the maximum of a pair and selects twice (three operations, the
// comparisons into mask registers being slow); the processor's own minimum
// and maximum take two. minps(a, b) is exactly a < b ? a : b and maxps(b, a)
// exactly a < b ? b : a, for NaN and signed zeros too, so the results do not
// change. Other vectors (and builds without 512-bit vectors) use the
// selections as written. (The masked forms with every lane selected compile to
// the plain instructions; the unmasked ones draw a false uninitialised-value
// warning from the compiler's headers.)
template <class V> inline V vmin(const V& a, const V& b) {
#ifdef PIXO_SIMD_AVX512
    using E = std::remove_cvref_t<decltype(a[0])>;
    if constexpr (sizeof(V) == 64 && std::is_same_v<E, float>) return V(_mm512_mask_min_ps(__m512(a), 0xFFFF, __m512(a), __m512(b)));
    if constexpr (sizeof(V) == 64 && std::is_same_v<E, double>) return V(_mm512_mask_min_pd(__m512d(a), 0xFF, __m512d(a), __m512d(b)));
#endif
    return a < b ? a : b;
}
template <class V> inline V vmax(const V& a, const V& b) {
#ifdef PIXO_SIMD_AVX512
    using E = std::remove_cvref_t<decltype(a[0])>;
    if constexpr (sizeof(V) == 64 && std::is_same_v<E, float>) return V(_mm512_mask_max_ps(__m512(a), 0xFFFF, __m512(b), __m512(a)));
    if constexpr (sizeof(V) == 64 && std::is_same_v<E, double>) return V(_mm512_mask_max_pd(__m512d(a), 0xFF, __m512d(b), __m512d(a)));
#endif
    return a < b ? b : a;
}

// The widest vector the processor compares in one instruction.
#if defined(__AVX512BW__)
constexpr size_t kCompareBytes = 64;
#elif defined(__AVX2__)
constexpr size_t kCompareBytes = 32;
#else
constexpr size_t kCompareBytes = 16;
#endif

// a < b lane by lane for unsigned lanes, as a mask of all-ones or zero lanes.
// The compiler writes a comparison one lane at a time in scalar code (50
// times slower for bytes) where the vector is wider than the processor's or
// its lanes are unsigned and the processor compares signed lanes only (x86
// below AVX-512). So wide vectors are compared in halves, and with the top
// bits flipped, whose signed order is the lanes' unsigned order.
template <class V> inline V lessMask(const V& a, const V& b) {
    using E = std::remove_cvref_t<decltype(a[0])>;
    static_assert(std::is_unsigned_v<E>, "unsigned lanes");
    if constexpr (sizeof(V) > kCompareBytes) {
        typedef E H __attribute__((vector_size(sizeof(V) / 2)));
        H a0, a1, b0, b1;
        std::memcpy(&a0, &a, sizeof(H));
        std::memcpy(&a1, reinterpret_cast<const char*>(&a) + sizeof(H), sizeof(H));
        std::memcpy(&b0, &b, sizeof(H));
        std::memcpy(&b1, reinterpret_cast<const char*>(&b) + sizeof(H), sizeof(H));
        const H m0 = lessMask(a0, b0), m1 = lessMask(a1, b1);
        V m;
        std::memcpy(&m, &m0, sizeof(H));
        std::memcpy(reinterpret_cast<char*>(&m) + sizeof(H), &m1, sizeof(H));
        return m;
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
