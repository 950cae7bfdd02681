// Conversion of 32 filter sums to the image class, eight lanes at a time where
// the machine has 512-bit vectors. Same results as convertSum, element by
// element: saturate, NaN to 0, truncate toward zero; single rounds to nearest;
// logical is sum >= 0.5.
#pragma once

#include <cstddef>
#include <type_traits>

#if defined(__AVX512F__) && defined(__AVX512VL__) && defined(__AVX512BW__)
#include <immintrin.h>
#define PIXO_LINTAP_AVX512 1
#endif

#include "lintap_convert.h"

namespace pixo::lintap {

template <class T, size_t n> inline void convertSums(const double (&sum)[n], T (&out)[n]) {
    static_assert(n % 8 == 0);
#ifdef PIXO_LINTAP_AVX512
    if constexpr (std::is_same_v<T, double>) {
        for (size_t t = 0; t < n; ++t) out[t] = sum[t];
    } else if constexpr (std::is_same_v<T, float>) {
        for (size_t t = 0; t < n; t += 8) _mm256_storeu_ps(out + t, _mm512_cvtpd_ps(_mm512_loadu_pd(sum + t)));
    } else if constexpr (std::is_same_v<T, bool>) {
        const __m512d half = _mm512_set1_pd(0.5);
        for (size_t t = 0; t < n; t += 8) {
            const __mmask8 ge = _mm512_cmp_pd_mask(_mm512_loadu_pd(sum + t), half, _CMP_GE_OQ);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + t), _mm_maskz_set1_epi8(ge, 1));
        }
    } else {
        const __m512d lo = _mm512_set1_pd(double(std::numeric_limits<T>::min()));
        const __m512d hi = _mm512_set1_pd(double(std::numeric_limits<T>::max()));
        for (size_t t = 0; t < n; t += 8) {
            const __m512d v = _mm512_loadu_pd(sum + t);
            // max/min return their second operand for a NaN first one; the
            // ordered mask then sends NaN to 0.
            __m512d c = _mm512_min_pd(_mm512_max_pd(v, lo), hi);
            c = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(v, v, _CMP_ORD_Q), c);
            if constexpr (std::is_same_v<T, unsigned int>) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + t), _mm512_cvttpd_epu32(c));
            } else {
                const __m256i i = _mm512_cvttpd_epi32(c);
                if constexpr (sizeof(T) == 4) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + t), i);
                } else if constexpr (sizeof(T) == 2) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t), _mm256_cvtepi32_epi16(i));
                } else {
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + t), _mm256_cvtepi32_epi8(i));
                }
            }
        }
    }
#else
    for (size_t t = 0; t < n; ++t) out[t] = convertSum<T>(sum[t]);
#endif
}

}  // namespace pixo::lintap
