// Conversion of 32 filter sums to the image class and their store into an
// output column, eight lanes at a time where the machine has 512-bit vectors.
// Same results as convertSum, element by element: saturate, NaN to 0, truncate
// toward zero; single rounds to nearest; logical is sum >= 0.5. Only the first
// `count` elements are written (masked stores: no byte beyond them is touched).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#if defined(__AVX512F__) && defined(__AVX512VL__) && defined(__AVX512BW__)
#include <immintrin.h>
#define PIXO_LINTAP_AVX512 1
#endif

#include "frame/convert.h"
#include "lintap_convert.h"

namespace pixo::lintap {

#ifdef PIXO_LINTAP_AVX512
// Sixteen sums (two groups of eight) as 32-bit integers.
template <class T> inline __m512i truncate16(const double* s) {
    const __m256i a = _mm512_cvttpd_epi32(pixo::framework::vec::saturateLanes<T>(_mm512_loadu_pd(s)));
    const __m256i b = _mm512_cvttpd_epi32(pixo::framework::vec::saturateLanes<T>(_mm512_loadu_pd(s + 8)));
    return _mm512_inserti64x4(_mm512_castsi256_si512(a), b, 1);
}
#endif

template <class T> inline void convertStore(const double (&sum)[32], T* dst, size_t count) {
#ifdef PIXO_LINTAP_AVX512
    const uint32_t mask = count >= 32 ? ~0u : ((1u << count) - 1u);
    if constexpr (std::is_same_v<T, double>) {
        for (int g = 0; g < 4; ++g)
            _mm512_mask_storeu_pd(dst + 8 * g, __mmask8(mask >> (8 * g)), _mm512_loadu_pd(sum + 8 * g));
    } else if constexpr (std::is_same_v<T, float>) {
        for (int g = 0; g < 4; ++g)
            _mm256_mask_storeu_ps(dst + 8 * g, __mmask8(mask >> (8 * g)), _mm512_cvtpd_ps(_mm512_loadu_pd(sum + 8 * g)));
    } else if constexpr (std::is_same_v<T, bool>) {
        const __m512d half = _mm512_set1_pd(0.5);
        uint32_t ge = 0;
        for (int g = 0; g < 4; ++g)
            ge |= uint32_t(_mm512_cmp_pd_mask(_mm512_loadu_pd(sum + 8 * g), half, _CMP_GE_OQ)) << (8 * g);
        _mm256_mask_storeu_epi8(dst, mask, _mm256_maskz_set1_epi8(ge, 1));
    } else if constexpr (std::is_same_v<T, unsigned int>) {
        for (int g = 0; g < 4; ++g)
            _mm256_mask_storeu_epi32(dst + 8 * g, __mmask8(mask >> (8 * g)),
                                     _mm512_cvttpd_epu32(pixo::framework::vec::saturateLanes<T>(_mm512_loadu_pd(sum + 8 * g))));
    } else if constexpr (sizeof(T) == 4) {
        for (int g = 0; g < 4; ++g)
            _mm256_mask_storeu_epi32(dst + 8 * g, __mmask8(mask >> (8 * g)),
                                     _mm512_cvttpd_epi32(pixo::framework::vec::saturateLanes<T>(_mm512_loadu_pd(sum + 8 * g))));
    } else if constexpr (sizeof(T) == 2) {
        for (int h = 0; h < 2; ++h)
            _mm256_mask_storeu_epi16(dst + 16 * h, __mmask16(mask >> (16 * h)),
                                     _mm512_cvtepi32_epi16(truncate16<T>(sum + 16 * h)));
    } else {
        const __m128i lo = _mm512_cvtepi32_epi8(truncate16<T>(sum));
        const __m128i hi = _mm512_cvtepi32_epi8(truncate16<T>(sum + 16));
        _mm256_mask_storeu_epi8(dst, mask, _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1));
    }
#else
    for (size_t t = 0; t < count; ++t) dst[t] = convertSum<T>(sum[t]);
#endif
}

}  // namespace pixo::lintap
