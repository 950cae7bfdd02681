// Writing a column of double labels from its runs: background between them.
#pragma once

#include <cstdint>

#include <immintrin.h>

#include "frame/simd.h"

namespace pixo::ccmark {

// p[0 .. n) = v.
inline void fillLabels(double* p, uint32_t n, double v) {
    uint32_t i = 0;
#if defined(PIXO_SIMD_AVX2)
    const __m256d x = _mm256_set1_pd(v);
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(p + i, x);
#else
    const __m128d x = _mm_set1_pd(v);
    for (; i + 2 <= n; i += 2) _mm_storeu_pd(p + i, x);
#endif
    for (; i < n; ++i) p[i] = v;
}

// Writes one column of R labels: runs [begin, end) of `runs`, the run with
// number j labelled numberOf(j), 0 elsewhere.
template <class Run, class NumberOf>
inline void writeColumn(double* column, uint32_t R, const Run* runs, uint32_t begin, uint32_t end, NumberOf&& numberOf) {
    uint32_t at = 0;
    for (uint32_t j = begin; j < end; ++j) {
        const Run run = runs[j];
        fillLabels(column + at, run.first - at, 0.0);
        fillLabels(column + run.first, run.end - run.first, double(numberOf(j)));
        at = run.end;
    }
    fillLabels(column + at, R - at, 0.0);
}

}  // namespace pixo::ccmark
