// Writing a column of double labels from its runs: background between them.
//
// Runs and gaps of random images are mostly a few pixels long. Each is written
// with whole vectors that may run past its end (the next gap or run, written
// next, overwrites the excess), so the loops take one predictable turn for
// most of them; only the vectors that would pass the column's end are cut to
// it (the next column may belong to another block).
#pragma once

#include <cstdint>

#include <immintrin.h>

#include "frame/simd.h"

namespace pixo::ccmark {

#if defined(PIXO_SIMD_AVX2)
using LabelVector = __m256d;
inline constexpr uint32_t kLabelLanes = 4;
inline LabelVector labelVector(double v) { return _mm256_set1_pd(v); }
inline void storeLabels(double* p, LabelVector x) { _mm256_storeu_pd(p, x); }
#else
using LabelVector = __m128d;
inline constexpr uint32_t kLabelLanes = 2;
inline LabelVector labelVector(double v) { return _mm_set1_pd(v); }
inline void storeLabels(double* p, LabelVector x) { _mm_storeu_pd(p, x); }
#endif

// column[from .. to) = v, whole vectors up to `limit` (the column's length)
// and possibly past `to`, single values beyond.
inline void fillLabels(double* column, uint32_t from, uint32_t to, uint32_t limit, double v) {
    const LabelVector x = labelVector(v);
    uint32_t i = from;
    for (; i < to && i + kLabelLanes <= limit; i += kLabelLanes) storeLabels(column + i, x);
    for (; i < to; ++i) column[i] = v;
}

// Writes one column of R labels: runs [begin, end) of `runs`, in order, the
// run with number j labelled numberOf(j), 0 elsewhere.
template <class Run, class NumberOf>
inline void writeColumn(double* column, uint32_t R, const Run* runs, uint32_t begin, uint32_t end, NumberOf&& numberOf) {
    uint32_t at = 0;
    for (uint32_t j = begin; j < end; ++j) {
        const Run run = runs[j];
        fillLabels(column, at, run.first, R, 0.0);
        fillLabels(column, run.first, run.end, R, double(numberOf(j)));
        at = run.end;
    }
    fillLabels(column, at, R, R, 0.0);
}

}  // namespace pixo::ccmark
