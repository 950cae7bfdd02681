// The foreground runs of one image column, found 64 rows at a time from bit
// masks of the pixels that are nonzero.
#pragma once

#include <cstdint>
#include <type_traits>

#include <immintrin.h>

#include "frame/classes.h"
#include "frame/simd.h"

namespace pixo::ccmark {

// Bit k set where p[k] != 0, k < count <= 64 (NaN != 0: foreground; -0.0 is
// background); bits from count on clear.
template <class T> inline uint64_t foregroundBitsTail(const T* p, unsigned count) {
    uint64_t m = 0;
    for (unsigned k = 0; k < count; ++k) m |= uint64_t(p[k] != T(0)) << k;
    return m;
}

// The same for 64 pixels, a vector at a time (16-byte vectors in every copy;
// 32-byte ones for bytes in the AVX2 copies).
template <class T> inline uint64_t foregroundBits64(const T* p) {
    if constexpr (sizeof(T) == 1) {
#if defined(PIXO_SIMD_AVX2)
        const __m256i zero = _mm256_setzero_si256();
        const uint32_t lo = uint32_t(_mm256_movemask_epi8(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), zero)));
        const uint32_t hi = uint32_t(_mm256_movemask_epi8(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), zero)));
        return ~(uint64_t(hi) << 32 | lo);
#else
        const __m128i zero = _mm_setzero_si128();
        uint64_t z = 0;
        for (unsigned q = 0; q < 4; ++q)
            z |= uint64_t(unsigned(_mm_movemask_epi8(
                     _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q)), zero))))
                 << (16 * q);
        return ~z;
#endif
    } else if constexpr (sizeof(T) == 2) {
        const __m128i zero = _mm_setzero_si128();
        uint64_t z = 0;
        for (unsigned q = 0; q < 4; ++q) {
            const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q)), zero);
            const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q + 8)), zero);
            z |= uint64_t(unsigned(_mm_movemask_epi8(_mm_packs_epi16(a, b)))) << (16 * q);
        }
        return ~z;
    } else if constexpr (std::is_same_v<T, float>) {
        const __m128 zero = _mm_setzero_ps();
        uint64_t m = 0;
        for (unsigned q = 0; q < 16; ++q)
            m |= uint64_t(unsigned(_mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(p + 4 * q), zero)))) << (4 * q);
        return m;
    } else if constexpr (std::is_same_v<T, double>) {
        const __m128d zero = _mm_setzero_pd();
        uint64_t m = 0;
        for (unsigned q = 0; q < 32; ++q)
            m |= uint64_t(unsigned(_mm_movemask_pd(_mm_cmpneq_pd(_mm_loadu_pd(p + 2 * q), zero)))) << (2 * q);
        return m;
    } else {
        static_assert(sizeof(T) == 4, "32-bit integers");
        const __m128i zero = _mm_setzero_si128();
        uint64_t z = 0;
        for (unsigned q = 0; q < 16; ++q)
            z |= uint64_t(unsigned(_mm_movemask_ps(_mm_castsi128_ps(
                     _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * q)), zero)))))
                 << (4 * q);
        return ~z;
    }
}

// Calls emit(first, end) for the runs [first, end) of foreground of the R
// pixels of `column`, top to bottom.
template <class T, class Emit> inline void forEachRun(const T* column, uint32_t R, Emit&& emit) {
    const pixo::framework::StoredElement<T>* p = reinterpret_cast<const pixo::framework::StoredElement<T>*>(column);
    bool open = false;
    uint32_t first = 0;
    for (uint32_t r = 0; r < R; r += 64) {
        const unsigned count = R - r < 64 ? unsigned(R - r) : 64u;
        // Rows past the column are background, so that a run open there ends.
        const uint64_t m = count == 64 ? foregroundBits64(p + r) : foregroundBitsTail(p + r, count);
        unsigned pos = 0;
        for (;;) {
            if (open) {
                const uint64_t gaps = ~m >> pos;  // pos < 64 here
                if (gaps == 0) break;             // the run goes on into the next 64 rows
                pos += unsigned(__builtin_ctzll(gaps));
                emit(first, r + pos);
                open = false;
                if (pos == 64) break;
            }
            const uint64_t rest = m >> pos;
            if (rest == 0) break;
            pos += unsigned(__builtin_ctzll(rest));
            first = r + pos;
            open = true;
        }
    }
    if (open) emit(first, R);
}

}  // namespace pixo::ccmark
