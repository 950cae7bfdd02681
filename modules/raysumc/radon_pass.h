// Projection passes of the host Radon transform: an M-by-N plane of doubles
// projected at a group of angles into a bin-major accumulator.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__AVX512F__) && defined(__AVX512DQ__)
#include <immintrin.h>
#define PIXO_RAYSUM_AVX512 1
// The compiler's own intrinsics start some results from an undefined vector
// and then warn about it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace pixo::raysum {

// Degrees to radians as the host transform has always converted them
// (3.14159265358979 / 180 evaluated in double precision).
inline constexpr double kDegToRad = 0.017453292519943278;

// Number of angles projected together (one vector lane each). Every bin of
// every angle receives its deposits in exactly the order of a one-angle pass
// (columns outer, rows inner, the four sub-pixels in order, the lower bin's
// share before the upper bin's), so the sums are the same to the last bit;
// working on several angles at once only overlaps independent sums.
inline constexpr size_t kAngleGroup = 8;

struct PassGeometry {
    size_t M = 0, N = 0;       // plane rows and columns
    long long xc = 0, yc = 0;  // centre (0-based)
    double rFirst = 0;         // radius of bin 0
};

// Scratch a group pass needs, in doubles.
inline size_t xTermCount(const PassGeometry& g) { return 2 * g.N * kAngleGroup; }
inline size_t yTermCount(const PassGeometry& g) { return 2 * g.M * kAngleGroup; }
// Accumulator rows: the B bins and one spare row (a pixel's bins are read and
// written as a window of three from its lowest bin, which can be B - 2).
inline size_t accumulatorCount(size_t B) { return (B + 1) * kAngleGroup; }

// Sub-pixel terms: for column j, (x_j - 0.25) c and (x_j + 0.25) c; for row i,
// (y_i - 0.25) s and (y_i + 0.25) s; lane a of each group of kAngleGroup
// values belongs to angle a.
inline void subPixelTerms(const PassGeometry& g, const double* c, const double* s, double* xTerms,
                          double* yTerms) {
    constexpr size_t G = kAngleGroup;
    for (size_t j = 0; j < g.N; ++j) {
        const double x = static_cast<double>(static_cast<long long>(j) - g.xc);
        for (size_t a = 0; a < G; ++a) {
            xTerms[(2 * j) * G + a] = (x - 0.25) * c[a];
            xTerms[(2 * j + 1) * G + a] = (x + 0.25) * c[a];
        }
    }
    for (size_t i = 0; i < g.M; ++i) {
        const double y = static_cast<double>(g.yc - static_cast<long long>(i));
        for (size_t a = 0; a < G; ++a) {
            yTerms[(2 * i) * G + a] = (y - 0.25) * s[a];
            yTerms[(2 * i + 1) * G + a] = (y + 0.25) * s[a];
        }
    }
}

// Projects `plane` at kAngleGroup angles with cosines c[a] and sines s[a] into
// acc (accumulatorCount(B) doubles, zero at the start; bin b of angle a at
// acc[b * kAngleGroup + a]). c and s must be finite: then every sub-pixel
// position p lies in [0, B - 1), so its bins n and n + 1 are valid.
inline void projectGroup(const double* plane, const PassGeometry& g, const double* c, const double* s, double* acc,
                         double* xTerms, double* yTerms) {
    constexpr size_t G = kAngleGroup;
    subPixelTerms(g, c, s, xTerms, yTerms);
#ifdef PIXO_RAYSUM_AVX512
    static_assert(G == 8, "one 512-bit vector of angles");
    const __m512d rFirst = _mm512_set1_pd(g.rFirst);
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512i lane = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    for (size_t j = 0; j < g.N; ++j) {
        const double* column = plane + j * g.M;
        const __m512d xm = _mm512_loadu_pd(xTerms + (2 * j) * G);
        const __m512d xp = _mm512_loadu_pd(xTerms + (2 * j + 1) * G);
        for (size_t i = 0; i < g.M; ++i) {
            const double v = column[i];
            if (v == 0) continue;  // zero pixels deposit nothing (a NaN does)
            const __m512d q = _mm512_set1_pd(v * 0.25);
            const __m512d ym = _mm512_loadu_pd(yTerms + (2 * i) * G);
            const __m512d yp = _mm512_loadu_pd(yTerms + (2 * i + 1) * G);
            const __m512d xs[4] = {xm, xp, xm, xp};
            const __m512d ys[4] = {ym, ym, yp, yp};
            __m512i n[4];
            __m512d lo[4], hi[4];
            for (int sp = 0; sp < 4; ++sp) {
                const __m512d p = _mm512_sub_pd(_mm512_add_pd(xs[sp], ys[sp]), rFirst);
                n[sp] = _mm512_cvttpd_epi64(p);  // p >= 0: truncation
                const __m512d f = _mm512_sub_pd(p, _mm512_cvtepi64_pd(n[sp]));
                lo[sp] = _mm512_mul_pd(_mm512_sub_pd(one, f), q);
                hi[sp] = _mm512_mul_pd(f, q);
            }
            // The four sub-pixels lie within 0.71 of one another, so their
            // bins are m, m + 1 and m + 2 with m the lowest n: read the three,
            // add the eight shares in their order, write them back.
            const __m512i m = _mm512_min_epi64(_mm512_min_epi64(n[0], n[1]), _mm512_min_epi64(n[2], n[3]));
            const __m512i idx = _mm512_add_epi64(_mm512_slli_epi64(m, 3), lane);
            __m512d t0 = _mm512_i64gather_pd(idx, acc, 8);
            __m512d t1 = _mm512_i64gather_pd(idx, acc + G, 8);
            __m512d t2 = _mm512_i64gather_pd(idx, acc + 2 * G, 8);
            for (int sp = 0; sp < 4; ++sp) {
                const __mmask8 up = _mm512_cmpneq_epi64_mask(n[sp], m);  // this sub-pixel's n is m + 1
                t0 = _mm512_mask_add_pd(t0, static_cast<__mmask8>(~up), t0, lo[sp]);
                t1 = _mm512_add_pd(t1, _mm512_mask_blend_pd(up, hi[sp], lo[sp]));
                t2 = _mm512_mask_add_pd(t2, up, t2, hi[sp]);
            }
            _mm512_i64scatter_pd(acc, idx, t0, 8);
            _mm512_i64scatter_pd(acc + G, idx, t1, 8);
            _mm512_i64scatter_pd(acc + 2 * G, idx, t2, 8);
        }
    }
#else
    const double rFirst = g.rFirst;
    for (size_t j = 0; j < g.N; ++j) {
        const double* column = plane + j * g.M;
        const double* xm = xTerms + (2 * j) * G;
        const double* xp = xm + G;
        for (size_t i = 0; i < g.M; ++i) {
            const double v = column[i];
            if (v == 0) continue;  // zero pixels deposit nothing (a NaN does)
            const double q = v * 0.25;
            const double* ym = yTerms + (2 * i) * G;
            const double* yp = ym + G;
            const double* xs[4] = {xm, xp, xm, xp};
            const double* ys[4] = {ym, ym, yp, yp};
            for (int sp = 0; sp < 4; ++sp) {
                for (size_t a = 0; a < G; ++a) {
                    const double p = (xs[sp][a] + ys[sp][a]) - rFirst;
                    const long long n = static_cast<long long>(p);
                    const double f = p - static_cast<double>(n);
                    acc[n * G + a] += (1 - f) * q;
                    acc[(n + 1) * G + a] += f * q;
                }
            }
        }
    }
#endif
}

}  // namespace pixo::raysum

#ifdef PIXO_RAYSUM_AVX512
#pragma GCC diagnostic pop
#endif
