// Conversion of filter sums to the image class and their store into an output
// column. Same results as convertSum, element by element: saturate, NaN to 0,
// truncate toward zero; single rounds to nearest; logical is sum >= 0.5.
//
// Where the machine has 512-bit vectors, 32 sums held in four vectors are
// converted and stored at once: convertStore writes only the first `count`
// elements (masked stores: no byte beyond them is touched); streamStore writes
// all 32 with streaming stores, which send whole cache lines to memory without
// first reading them into the cache (the output is not read again by the
// filter). With 256-bit vectors (AVX2) the 32 sums are eight vectors,
// converted with packs and stored whole, or through a small buffer when fewer
// are wanted. Elsewhere the sums come one by one from an array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "frame/simd.h"
#if defined(PIXO_SIMD_AVX512) || defined(PIXO_SIMD_AVX2)
// The kernel's vector path: sums of 32 rows held in registers (eight lanes
// of double with 512-bit vectors, four with 256-bit ones).
#define PIXO_LINTAP_VECTOR 1
#endif

#include "frame/convert.h"
#include "lintap_convert.h"

// The conversions sit in the innermost loop of the filter: a call would pass
// the sums through memory.
#define PIXO_LINTAP_INLINE inline __attribute__((always_inline))

namespace pixo::lintap {

#ifdef PIXO_SIMD_AVX512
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

#elif defined(PIXO_SIMD_AVX2)
using Sums32 = __m256d[8];

namespace simd_detail {

// Four sums clamped to T's range, NaN to 0 (max and min return their second
// operand for a NaN first one; the ordered compare then clears it), then
// truncated to 32-bit lanes; uint32 values from 2^31 up go through their
// two's complement (whole numbers less 2^32), which is the same 32 bits.
template <class T> PIXO_LINTAP_INLINE __m128i int32Lanes(__m256d v) {
    const __m256d lo = _mm256_set1_pd(pixo::framework::convert_detail::lowest<T>());
    const __m256d hi = _mm256_set1_pd(pixo::framework::convert_detail::highest<T>());
    __m256d c = _mm256_min_pd(_mm256_max_pd(v, lo), hi);
    c = _mm256_and_pd(c, _mm256_cmp_pd(v, v, _CMP_ORD_Q));
    if constexpr (std::is_same_v<T, unsigned int>) {
        c = _mm256_round_pd(c, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);  // whole before the shift
        const __m256d big = _mm256_cmp_pd(c, _mm256_set1_pd(2147483648.0), _CMP_GE_OQ);
        c = _mm256_blendv_pd(c, _mm256_sub_pd(c, _mm256_set1_pd(4294967296.0)), big);
    }
    return _mm256_cvttpd_epi32(c);
}

// The 32 results in `to` (vector stores; any alignment).
template <class T> PIXO_LINTAP_INLINE void convert32(const Sums32& v, T* to) {
    if constexpr (std::is_same_v<T, double>) {
        for (int g = 0; g < 8; ++g) _mm256_storeu_pd(to + 4 * g, v[g]);
    } else if constexpr (std::is_same_v<T, float>) {
        for (int g = 0; g < 8; ++g) _mm_storeu_ps(to + 4 * g, _mm256_cvtpd_ps(v[g]));
    } else if constexpr (std::is_same_v<T, bool>) {
        const __m256d half = _mm256_set1_pd(0.5);
        uint32_t ge = 0;
        for (int g = 0; g < 8; ++g) ge |= uint32_t(_mm256_movemask_pd(_mm256_cmp_pd(v[g], half, _CMP_GE_OQ))) << (4 * g);
        for (int t = 0; t < 32; ++t) to[t] = (ge >> t) & 1u;
    } else if constexpr (sizeof(T) == 4) {
        for (int g = 0; g < 8; ++g) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4 * g), int32Lanes<T>(v[g]));
    } else if constexpr (sizeof(T) == 2) {
        // Saturated already: the packs are exact.
        for (int h = 0; h < 4; ++h) {
            const __m128i a = int32Lanes<T>(v[2 * h]), b = int32Lanes<T>(v[2 * h + 1]);
            const __m128i p = std::is_signed_v<T> ? _mm_packs_epi32(a, b) : _mm_packus_epi32(a, b);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8 * h), p);
        }
    } else {
        for (int q = 0; q < 2; ++q) {
            const __m128i a = _mm_packs_epi32(int32Lanes<T>(v[4 * q]), int32Lanes<T>(v[4 * q + 1]));
            const __m128i b = _mm_packs_epi32(int32Lanes<T>(v[4 * q + 2]), int32Lanes<T>(v[4 * q + 3]));
            const __m128i p = std::is_signed_v<T> ? _mm_packs_epi16(a, b) : _mm_packus_epi16(a, b);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * q), p);
        }
    }
}

}  // namespace simd_detail

// The first `count` results; nothing beyond them is written.
template <class T> PIXO_LINTAP_INLINE void convertStore(const Sums32& v, T* dst, size_t count) {
    if (count >= 32) {
        simd_detail::convert32(v, dst);
        return;
    }
    alignas(32) T part[32];
    simd_detail::convert32(v, part);
    std::memcpy(dst, part, count * sizeof(T));
}

// The byte boundary streamStore needs at dst.
template <class T> inline constexpr uintptr_t streamWidth() { return 32 * sizeof(T) < 64 ? 32 * sizeof(T) : 64; }

// All 32 results with streaming stores of 32 bytes; dst lies on a streamWidth
// boundary. The caller ends its stores with streamFence.
template <class T> PIXO_LINTAP_INLINE void streamStore(const Sums32& v, T* dst) {
    alignas(32) T part[32];
    simd_detail::convert32(v, part);
    for (size_t b = 0; b < 32 * sizeof(T); b += 32)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(reinterpret_cast<char*>(dst) + b),
                            _mm256_load_si256(reinterpret_cast<const __m256i*>(reinterpret_cast<const char*>(part) + b)));
}

inline void streamFence() { _mm_sfence(); }

#else

template <class T> PIXO_LINTAP_INLINE void convertStore(const double* sum, T* dst, size_t count) {
    for (size_t t = 0; t < count; ++t) dst[t] = convertSum<T>(sum[t]);
}

#endif

}  // namespace pixo::lintap
