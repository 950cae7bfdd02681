// The vector registers of the instruction set this copy is compiled for, as
// the tile paths use them (lanes of output rows).
#pragma once

#include <cstdint>

#include "frame/simd.h"

namespace pixo::zoomixgpu {
namespace {

// Vectors of one lane group of output rows. The source rows a group's taps
// read lie within a window of 2 * lanes consecutive rows when enlarging, so
// each column tap loads that window once and every row tap picks its texels
// from it with a two-register permute instead of a gather (permutes true).
// The row-phase path needs only loads, broadcasts, fused multiply-adds,
// interleaving and splitting (available true). Copies without a
// specialisation for T take the per-pixel loop.
template <class T> struct Lanes {
    static constexpr bool available = false;
    static constexpr bool permutes = false;
};
#ifdef PIXO_SIMD_AVX512
template <> struct Lanes<float> {
    static constexpr bool available = true;
    static constexpr bool permutes = true;
    static constexpr long long n = 16;
    using V = __m512;
    using I = __m512i;
    static V zero() { return _mm512_setzero_ps(); }
    static V set1(float v) { return _mm512_set1_ps(v); }
    static V load(const float* p) { return _mm512_loadu_ps(p); }
    static __mmask16 first(long long count) {
        return count >= 16 ? __mmask16(0xFFFF) : count <= 0 ? __mmask16(0) : __mmask16((1u << count) - 1u);
    }
    static V loadSome(const float* p, long long count) { return _mm512_maskz_loadu_ps(first(count), p); }
    static I index(const long long* rows, long long base) {
        alignas(64) int32_t v[16];
        for (int l = 0; l < 16; ++l) v[l] = static_cast<int32_t>(rows[l] - base);
        return _mm512_load_si512(v);
    }
    static V pick(V lo, I idx, V hi) { return _mm512_permutex2var_ps(lo, idx, hi); }
    static V pick1(V lo, I idx) { return _mm512_permutexvar_ps(idx, lo); }
    static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
    static V fma(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
    static void storeSome(float* p, V v, long long count) { _mm512_mask_storeu_ps(p, first(count), v); }
    using M = __mmask16;
    static M nonZero(V v) { return _mm512_cmp_ps_mask(v, zero(), _CMP_NEQ_UQ); }
    static bool none(M m) { return m == 0; }
    static V fmaWhere(M m, V a, V b, V c) { return _mm512_mask3_fmadd_ps(a, b, c, m); }
    static V addWhere(M m, V a, V b) { return _mm512_mask_add_ps(a, m, a, b); }
    static V div(V a, V b) { return _mm512_div_ps(a, b); }
    // lo = a0 b0 a1 b1 .. a7 b7, hi = a8 b8 .. a15 b15.
    static void interleave(V a, V b, V& lo, V& hi) {
        lo = _mm512_permutex2var_ps(a, _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23), b);
        hi = _mm512_permutex2var_ps(a, _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31),
                                    b);
    }
    // The even and the odd elements of p[0 .. 2n - 1].
    static void split(const float* p, float* even, float* odd) {
        const V a = _mm512_loadu_ps(p), b = _mm512_loadu_ps(p + 16);
        const I e = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        _mm512_storeu_ps(even, _mm512_permutex2var_ps(a, e, b));
        _mm512_storeu_ps(odd, _mm512_permutex2var_ps(a, _mm512_add_epi32(e, _mm512_set1_epi32(1)), b));
    }
};
template <> struct Lanes<double> {
    static constexpr bool available = true;
    static constexpr bool permutes = true;
    static constexpr long long n = 8;
    using V = __m512d;
    using I = __m512i;
    static V zero() { return _mm512_setzero_pd(); }
    static V set1(double v) { return _mm512_set1_pd(v); }
    static V load(const double* p) { return _mm512_loadu_pd(p); }
    static __mmask8 first(long long count) {
        return count >= 8 ? __mmask8(0xFF) : count <= 0 ? __mmask8(0) : __mmask8((1u << count) - 1u);
    }
    static V loadSome(const double* p, long long count) { return _mm512_maskz_loadu_pd(first(count), p); }
    static I index(const long long* rows, long long base) {
        return _mm512_sub_epi64(_mm512_loadu_si512(rows), _mm512_set1_epi64(base));
    }
    static V pick(V lo, I idx, V hi) { return _mm512_permutex2var_pd(lo, idx, hi); }
    static V pick1(V lo, I idx) { return _mm512_permutexvar_pd(idx, lo); }
    static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static V fma(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
    static void storeSome(double* p, V v, long long count) { _mm512_mask_storeu_pd(p, first(count), v); }
    using M = __mmask8;
    static M nonZero(V v) { return _mm512_cmp_pd_mask(v, zero(), _CMP_NEQ_UQ); }
    static bool none(M m) { return m == 0; }
    static V fmaWhere(M m, V a, V b, V c) { return _mm512_mask3_fmadd_pd(a, b, c, m); }
    static V addWhere(M m, V a, V b) { return _mm512_mask_add_pd(a, m, a, b); }
    static V div(V a, V b) { return _mm512_div_pd(a, b); }
    // lo = a0 b0 a1 b1 a2 b2 a3 b3, hi = a4 b4 .. a7 b7.
    static void interleave(V a, V b, V& lo, V& hi) {
        lo = _mm512_permutex2var_pd(a, _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11), b);
        hi = _mm512_permutex2var_pd(a, _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15), b);
    }
    // The even and the odd elements of p[0 .. 2n - 1].
    static void split(const double* p, double* even, double* odd) {
        const V a = _mm512_loadu_pd(p), b = _mm512_loadu_pd(p + 8);
        _mm512_storeu_pd(even, _mm512_permutex2var_pd(a, _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), b));
        _mm512_storeu_pd(odd, _mm512_permutex2var_pd(a, _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15), b));
    }
};
#elif defined(PIXO_SIMD_AVX2)
// AVX2 has no two-register permute: each register is permuted by the low
// three bits of the index and bit 3 chooses between them. Masks are vectors
// (all ones in the lanes taken); masked loads leave the other lanes zero and
// never touch their memory.
template <> struct Lanes<float> {
    static constexpr bool available = true;
    static constexpr bool permutes = true;
    static constexpr long long n = 8;
    using V = __m256;
    using I = __m256i;
    static V zero() { return _mm256_setzero_ps(); }
    static V set1(float v) { return _mm256_set1_ps(v); }
    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static __m256i first(long long count) {
        const int c = count <= 0 ? 0 : count >= 8 ? 8 : static_cast<int>(count);
        return _mm256_cmpgt_epi32(_mm256_set1_epi32(c), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    }
    static V loadSome(const float* p, long long count) {
        return count >= 8 ? _mm256_loadu_ps(p) : _mm256_maskload_ps(p, first(count));
    }
    static I index(const long long* rows, long long base) {
        alignas(32) int32_t v[8];
        for (int l = 0; l < 8; ++l) v[l] = static_cast<int32_t>(rows[l] - base);
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(v));
    }
    static V pick(V lo, I idx, V hi) {
        const V a = _mm256_permutevar8x32_ps(lo, idx), b = _mm256_permutevar8x32_ps(hi, idx);
        return _mm256_blendv_ps(a, b, _mm256_castsi256_ps(_mm256_slli_epi32(idx, 28)));
    }
    static V pick1(V lo, I idx) { return _mm256_permutevar8x32_ps(lo, idx); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V fma(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    static void storeSome(float* p, V v, long long count) {
        if (count >= 8) _mm256_storeu_ps(p, v);
        else _mm256_maskstore_ps(p, first(count), v);
    }
    using M = __m256;
    static M nonZero(V v) { return _mm256_cmp_ps(v, zero(), _CMP_NEQ_UQ); }
    static bool none(M m) { return _mm256_movemask_ps(m) == 0; }
    static V fmaWhere(M m, V a, V b, V c) { return _mm256_blendv_ps(c, _mm256_fmadd_ps(a, b, c), m); }
    static V addWhere(M m, V a, V b) { return _mm256_blendv_ps(a, _mm256_add_ps(a, b), m); }
    static V div(V a, V b) { return _mm256_div_ps(a, b); }
    // lo = a0 b0 a1 b1 a2 b2 a3 b3, hi = a4 b4 .. a7 b7.
    static void interleave(V a, V b, V& lo, V& hi) {
        const V l = _mm256_unpacklo_ps(a, b), h = _mm256_unpackhi_ps(a, b);  // per 128-bit half
        lo = _mm256_permute2f128_ps(l, h, 0x20);
        hi = _mm256_permute2f128_ps(l, h, 0x31);
    }
    // The even and the odd elements of p[0 .. 2n - 1].
    static void split(const float* p, float* even, float* odd) {
        const V a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
        const V e = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));  // a0 a2 b0 b2 | a4 a6 b4 b6
        const V o = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        constexpr int order = _MM_SHUFFLE(3, 1, 2, 0);  // pairs 0, 2, 1, 3
        _mm256_storeu_ps(even, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(e), order)));
        _mm256_storeu_ps(odd, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(o), order)));
    }
};
// Double lanes for the row-phase path only (the permute paths keep the
// per-pixel loop for double on this copy).
template <> struct Lanes<double> {
    static constexpr bool available = true;
    static constexpr bool permutes = false;
    static constexpr long long n = 4;
    using V = __m256d;
    static V zero() { return _mm256_setzero_pd(); }
    static V set1(double v) { return _mm256_set1_pd(v); }
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static __m256i first(long long count) {
        const long long c = count <= 0 ? 0 : count >= 4 ? 4 : count;
        return _mm256_cmpgt_epi64(_mm256_set1_epi64x(c), _mm256_setr_epi64x(0, 1, 2, 3));
    }
    static V fma(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
    static V div(V a, V b) { return _mm256_div_pd(a, b); }
    static void storeSome(double* p, V v, long long count) {
        if (count >= 4) _mm256_storeu_pd(p, v);
        else _mm256_maskstore_pd(p, first(count), v);
    }
    // lo = a0 b0 a1 b1, hi = a2 b2 a3 b3.
    static void interleave(V a, V b, V& lo, V& hi) {
        const V l = _mm256_unpacklo_pd(a, b), h = _mm256_unpackhi_pd(a, b);  // a0 b0 | a2 b2, a1 b1 | a3 b3
        lo = _mm256_permute2f128_pd(l, h, 0x20);
        hi = _mm256_permute2f128_pd(l, h, 0x31);
    }
    // The even and the odd elements of p[0 .. 7].
    static void split(const double* p, double* even, double* odd) {
        const V a = _mm256_loadu_pd(p), b = _mm256_loadu_pd(p + 4);
        constexpr int order = _MM_SHUFFLE(3, 1, 2, 0);  // elements 0, 2, 1, 3
        _mm256_storeu_pd(even, _mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b), order));  // a0 a2 b0 b2
        _mm256_storeu_pd(odd, _mm256_permute4x64_pd(_mm256_unpackhi_pd(a, b), order));
    }
};
#endif

}  // namespace
}  // namespace pixo::zoomixgpu
