// Conversion of filter sums to the image class and their store into an output
// column. Same results as convertSum, element by element: saturate, NaN to 0,
// truncate toward zero; single rounds to nearest; logical is sum >= 0.5.
//
// Where the machine has 512-bit vectors, 32 sums held in four vectors are
// converted and stored at once: convertStore writes only the first `count`
// elements (masked stores: no byte beyond them is touched); streamStore writes
// all 32 with streaming stores, which send whole cache lines to memory without
// first reading them into the cache (the output is not read again by the
// filter). Elsewhere the sums come one by one from an array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#if defined(__AVX512F__) && defined(__AVX512VL__) && defined(__AVX512BW__) && defined(__AVX512DQ__)
#include <immintrin.h>
#define PIXO_LINTAP_AVX512 1
#endif

#include "frame/convert.h"
#include "lintap_convert.h"

// The conversions sit in the innermost loop of the filter: a call would pass
// the sums through memory.
#define PIXO_LINTAP_INLINE inline __attribute__((always_inline))

namespace pixo::lintap {

#ifdef PIXO_LINTAP_AVX512
using Sums32 = __m512d[4];

namespace simd_detail {

// Sixteen sums (two groups of eight) as 32-bit integers.
template <class T> PIXO_LINTAP_INLINE __m512i truncate16(__m512d a, __m512d b) {
    const __m256i x = _mm512_cvttpd_epi32(pixo::framework::vec::saturateLanes<T>(a));
    const __m256i y = _mm512_cvttpd_epi32(pixo::framework::vec::saturateLanes<T>(b));
    return _mm512_inserti64x4(_mm512_castsi256_si512(x), y, 1);
}

template <class T> PIXO_LINTAP_INLINE __m256i int32Lanes(__m512d v) {
    const __m512d s = pixo::framework::vec::saturateLanes<T>(v);
    if constexpr (std::is_same_v<T, unsigned int>) return _mm512_cvttpd_epu32(s);
    else return _mm512_cvttpd_epi32(s);
}

PIXO_LINTAP_INLINE __m512i join(__m256i lo, __m256i hi) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}

// The 32 logical results as bytes of 0 or 1.
PIXO_LINTAP_INLINE __m256i logicalBytes(const Sums32& v) {
    const __m512d half = _mm512_set1_pd(0.5);
    uint32_t ge = 0;
    for (int g = 0; g < 4; ++g) ge |= uint32_t(_mm512_cmp_pd_mask(v[g], half, _CMP_GE_OQ)) << (8 * g);
    return _mm256_maskz_set1_epi8(ge, 1);
}

// The 32 results of a one-byte class.
template <class T> PIXO_LINTAP_INLINE __m256i byteLanes(const Sums32& v) {
    const __m128i lo = _mm512_cvtepi32_epi8(truncate16<T>(v[0], v[1]));
    const __m128i hi = _mm512_cvtepi32_epi8(truncate16<T>(v[2], v[3]));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

}  // namespace simd_detail

template <class T> PIXO_LINTAP_INLINE void convertStore(const Sums32& v, T* dst, size_t count) {
    using namespace simd_detail;
    const uint32_t mask = count >= 32 ? ~0u : ((1u << count) - 1u);
    if constexpr (std::is_same_v<T, double>) {
        for (int g = 0; g < 4; ++g) _mm512_mask_storeu_pd(dst + 8 * g, __mmask8(mask >> (8 * g)), v[g]);
    } else if constexpr (std::is_same_v<T, float>) {
        for (int g = 0; g < 4; ++g)
            _mm256_mask_storeu_ps(dst + 8 * g, __mmask8(mask >> (8 * g)), _mm512_cvtpd_ps(v[g]));
    } else if constexpr (std::is_same_v<T, bool>) {
        _mm256_mask_storeu_epi8(dst, mask, logicalBytes(v));
    } else if constexpr (sizeof(T) == 4) {
        for (int g = 0; g < 4; ++g)
            _mm256_mask_storeu_epi32(dst + 8 * g, __mmask8(mask >> (8 * g)), int32Lanes<T>(v[g]));
    } else if constexpr (sizeof(T) == 2) {
        for (int h = 0; h < 2; ++h)
            _mm256_mask_storeu_epi16(dst + 16 * h, __mmask16(mask >> (16 * h)),
                                     _mm512_cvtepi32_epi16(truncate16<T>(v[2 * h], v[2 * h + 1])));
    } else {
        _mm256_mask_storeu_epi8(dst, mask, byteLanes<T>(v));
    }
}

// The byte boundary streamStore needs at dst: its widest store.
template <class T> inline constexpr uintptr_t streamWidth() { return 32 * sizeof(T) < 64 ? 32 * sizeof(T) : 64; }

// All 32 results with streaming stores; dst lies on a streamWidth boundary.
// The caller ends its stores with streamFence.
template <class T> PIXO_LINTAP_INLINE void streamStore(const Sums32& v, T* dst) {
    using namespace simd_detail;
    if constexpr (std::is_same_v<T, double>) {
        for (int g = 0; g < 4; ++g) _mm512_stream_pd(dst + 8 * g, v[g]);
    } else if constexpr (std::is_same_v<T, float>) {
        for (int g = 0; g < 4; ++g) _mm256_stream_ps(dst + 8 * g, _mm512_cvtpd_ps(v[g]));
    } else if constexpr (std::is_same_v<T, bool>) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst), logicalBytes(v));
    } else if constexpr (sizeof(T) == 4) {
        _mm512_stream_si512(reinterpret_cast<__m512i*>(dst), join(int32Lanes<T>(v[0]), int32Lanes<T>(v[1])));
        _mm512_stream_si512(reinterpret_cast<__m512i*>(dst + 16), join(int32Lanes<T>(v[2]), int32Lanes<T>(v[3])));
    } else if constexpr (sizeof(T) == 2) {
        _mm512_stream_si512(reinterpret_cast<__m512i*>(dst), join(_mm512_cvtepi32_epi16(truncate16<T>(v[0], v[1])),
                                                                 _mm512_cvtepi32_epi16(truncate16<T>(v[2], v[3]))));
    } else {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst), byteLanes<T>(v));
    }
}

// Orders a block's streaming stores before anything it does next: they are
// weakly ordered, and without the fence another thread could see the block
// finished before its results.
inline void streamFence() { _mm_sfence(); }

#else

template <class T> PIXO_LINTAP_INLINE void convertStore(const double* sum, T* dst, size_t count) {
    for (size_t t = 0; t < count; ++t) dst[t] = convertSum<T>(sum[t]);
}

#endif

}  // namespace pixo::lintap
