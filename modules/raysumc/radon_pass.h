// Projection passes of the host Radon transform: an M-by-N plane of doubles
// projected at a group of angles into a bin-major accumulator.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "frame/simd.h"

#ifdef PIXO_SIMD_AVX512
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

// A band of the plane: rows [i0, i1) of columns [j0, j1). A pass projects the
// plane band after band in column-major pixel order, so every bin receives its
// deposits in the same order as in one sweep over the whole plane.
struct Band {
    size_t j0, j1, i0, i1;
};

// Rows per band when a column is split (taller planes): bounds the row terms
// to 2 * kRowBand * kAngleGroup doubles.
inline constexpr size_t kRowBand = size_t(1) << 14;
// Pixels per band when whole columns make a band: bounds the bin window.
inline constexpr size_t kBandPixels = size_t(1) << 20;

// Scratch for the row terms of a band, in doubles.
inline size_t yTermCount(const PassGeometry& g) { return 2 * (g.M < kRowBand ? g.M : kRowBand) * kAngleGroup + 1; }

// Sub-pixel terms of column j: (x_j - 0.25) c and (x_j + 0.25) c, one lane per
// angle; of row i: (y_i - 0.25) s and (y_i + 0.25) s.
inline double xOf(const PassGeometry& g, size_t j) { return static_cast<double>(static_cast<long long>(j) - g.xc); }
inline double yOf(const PassGeometry& g, size_t i) { return static_cast<double>(g.yc - static_cast<long long>(i)); }

// Row terms of rows [i0, i1) (row i at (i - i0)), lane a of each group of
// kAngleGroup values belonging to angle a.
inline void rowTerms(const PassGeometry& g, size_t i0, size_t i1, const double* s, double* yTerms) {
    constexpr size_t G = kAngleGroup;
    for (size_t i = i0; i < i1; ++i) {
        const double y = yOf(g, i);
        for (size_t a = 0; a < G; ++a) {
            yTerms[(2 * (i - i0)) * G + a] = (y - 0.25) * s[a];
            yTerms[(2 * (i - i0) + 1) * G + a] = (y + 0.25) * s[a];
        }
    }
}

// The bins [lo, hi] a band can touch at these angles, hi including the two
// bins above a pixel's lowest one that a deposit reads. A term is monotone in
// x (and y) and rounding keeps the order, so the extremes of the band's corner
// terms bound every pixel's position.
inline void bandBins(const PassGeometry& g, const Band& band, const double* c, const double* s, long long& lo,
                     long long& hi) {
    const double xs[2] = {xOf(g, band.j0), xOf(g, band.j1 - 1)};
    const double ys[2] = {yOf(g, band.i0), yOf(g, band.i1 - 1)};
    lo = -1;
    hi = -1;
    for (size_t a = 0; a < kAngleGroup; ++a) {
        double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
        for (int e = 0; e < 4; ++e) {
            const double xt = (xs[e / 2] + (e % 2 ? 0.25 : -0.25)) * c[a];
            const double yt = (ys[e / 2] + (e % 2 ? 0.25 : -0.25)) * s[a];
            xmin = e == 0 || xt < xmin ? xt : xmin;
            xmax = e == 0 || xt > xmax ? xt : xmax;
            ymin = e == 0 || yt < ymin ? yt : ymin;
            ymax = e == 0 || yt > ymax ? yt : ymax;
        }
        const long long nlo = static_cast<long long>((xmin + ymin) - g.rFirst);
        const long long nhi = static_cast<long long>((xmax + ymax) - g.rFirst) + 2;
        lo = lo < 0 || nlo < lo ? nlo : lo;
        hi = nhi > hi ? nhi : hi;
    }
}

// Projects the pixels of `band` at kAngleGroup angles with cosines c[a] and
// sines s[a] into the bin window acc (bin b of angle a at acc[(b - lo) *
// kAngleGroup + a]; the window covers bandBins). yTerms holds the row terms of
// the band's rows (rowTerms from band.i0). c and s must be finite: then every
// sub-pixel position p lies in [0, B - 1), so its bins n and n + 1 are valid.
inline void projectBand(const double* plane, const PassGeometry& g, const Band& band, const double* c,
                        const double* s, double* acc, long long lo, const double* yTerms) {
    constexpr size_t G = kAngleGroup;
#ifdef PIXO_SIMD_AVX512
    static_assert(G == 8, "one 512-bit vector of angles");
    const __m512d rFirst = _mm512_set1_pd(g.rFirst);
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d cv = _mm512_loadu_pd(c);
    const __m512i lane = _mm512_sub_epi64(_mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0), _mm512_set1_epi64(lo * 8));
    for (size_t j = band.j0; j < band.j1; ++j) {
        const double* column = plane + j * g.M;
        const double x = xOf(g, j);
        const __m512d xm = _mm512_mul_pd(_mm512_set1_pd(x - 0.25), cv);
        const __m512d xp = _mm512_mul_pd(_mm512_set1_pd(x + 0.25), cv);
        for (size_t i = band.i0; i < band.i1; ++i) {
            const double v = column[i];
            if (v == 0) continue;  // zero pixels deposit nothing (a NaN does)
            const __m512d q = _mm512_set1_pd(v * 0.25);
            const __m512d ym = _mm512_loadu_pd(yTerms + (2 * (i - band.i0)) * G);
            const __m512d yp = _mm512_loadu_pd(yTerms + (2 * (i - band.i0) + 1) * G);
            const __m512d xs[4] = {xm, xp, xm, xp};
            const __m512d ys[4] = {ym, ym, yp, yp};
            __m512i n[4];
            __m512d lo4[4], hi4[4];
            for (int sp = 0; sp < 4; ++sp) {
                const __m512d p = _mm512_sub_pd(_mm512_add_pd(xs[sp], ys[sp]), rFirst);
                n[sp] = _mm512_cvttpd_epi64(p);  // p >= 0: truncation
                const __m512d f = _mm512_sub_pd(p, _mm512_cvtepi64_pd(n[sp]));
                lo4[sp] = _mm512_mul_pd(_mm512_sub_pd(one, f), q);
                hi4[sp] = _mm512_mul_pd(f, q);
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
                t0 = _mm512_mask_add_pd(t0, static_cast<__mmask8>(~up), t0, lo4[sp]);
                t1 = _mm512_add_pd(t1, _mm512_mask_blend_pd(up, hi4[sp], lo4[sp]));
                t2 = _mm512_mask_add_pd(t2, up, t2, hi4[sp]);
            }
            _mm512_i64scatter_pd(acc, idx, t0, 8);
            _mm512_i64scatter_pd(acc + G, idx, t1, 8);
            _mm512_i64scatter_pd(acc + 2 * G, idx, t2, 8);
        }
    }
#else
    const double rFirst = g.rFirst;
    for (size_t j = band.j0; j < band.j1; ++j) {
        const double* column = plane + j * g.M;
        const double x = xOf(g, j);
        double xm[G], xp[G];
        for (size_t a = 0; a < G; ++a) {
            xm[a] = (x - 0.25) * c[a];
            xp[a] = (x + 0.25) * c[a];
        }
        for (size_t i = band.i0; i < band.i1; ++i) {
            const double v = column[i];
            if (v == 0) continue;  // zero pixels deposit nothing (a NaN does)
            const double q = v * 0.25;
            const double* ym = yTerms + (2 * (i - band.i0)) * G;
            const double* yp = ym + G;
            const double* xs[4] = {xm, xp, xm, xp};
            const double* ys[4] = {ym, ym, yp, yp};
            for (int sp = 0; sp < 4; ++sp) {
                for (size_t a = 0; a < G; ++a) {
                    const double p = (xs[sp][a] + ys[sp][a]) - rFirst;
                    const long long n = static_cast<long long>(p) - lo;
                    const double f = p - static_cast<double>(n + lo);
                    acc[n * G + a] += (1 - f) * q;
                    acc[(n + 1) * G + a] += f * q;
                }
            }
        }
    }
#endif
    (void)s;
}

}  // namespace pixo::raysum

#ifdef PIXO_SIMD_AVX512
#pragma GCC diagnostic pop
#endif
