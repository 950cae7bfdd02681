// Projection kernels of the device Radon transform.
//
// Geometry, sub-pixel split and per-tile accumulation: every pixel is split
// into four sub-pixels whose quarter values are shared linearly between the
// two nearest radial bins. The image is walked in 16 x 16 tiles; thread t of a
// tile owns tile row t and 25 accumulators starting at the tile's lowest
// reachable bin `base`; after the tile, bin b's total is
// ((0 + acc_0[b]) + acc_1[b]) + ... + acc_15[b] in thread order.
//
// Order of the additions. One block projects one angle (or a small group of
// angles sharing each loaded tile): it walks the tiles in a fixed order (tile
// columns outer, tile rows inner) and adds each tile's totals to the sinogram
// column itself. No two blocks touch the same column,
// so there are no atomics and the sinogram is bit-identical whatever the
// number of workers or their schedule.
//
// On the CPU device a tile's 16 threads are the 16 lanes of two 8-wide
// vectors: for each tile column the lanes compute their sub-pixel positions
// and update their own accumulators (one accumulator row per lane, so no two
// lanes of a vector touch the same element). Each accumulator receives its
// fused multiply-adds in exactly the thread's order, so the vector and the
// scalar paths give the same bits.
#include "device_controls.h"
#include "raysum.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "frame/classes.h"
#include "frame/grid.h"
#include "frame/launch.h"
#include "frame/simd.h"

#ifdef PIXO_SIMD_AVX512
// The compiler's own intrinsics start some results from an undefined vector
// and then warn about it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace pixo::raysumgpu {
namespace {

constexpr long long kTile = 16;      // tile side: 16 rows (threads) by 16 columns
constexpr long long kBins = 25;      // accumulators per thread: bins base .. base + 24
constexpr long long kPitch = 32;     // accumulator row length (the 25 bins, spare room for a 3-bin window)
constexpr long long kLastLow = 23;   // highest lower bin of a deposit (its upper bin is 24)

// Degrees to radians: the double nearest to pi / 180.
__device__ const double deg2rad = 0.017453292519943295;

template <class T> constexpr bool isComplexPixel = std::is_same_v<T, float2> || std::is_same_v<T, double2>;

// One element converted to double (a complex element to its two parts).
template <class T> inline void fetch_pixel(const T& v, double& re, double& im) {
    if constexpr (isComplexPixel<T>) {
        re = static_cast<double>(v.x);
        im = static_cast<double>(v.y);
    } else {
        re = static_cast<double>(v);
        im = 0.0;
    }
}

// A zero accumulator of the output type.
template <class T> inline T zero() { return T{}; }

// The angle of column k. Angles outside [0, 180) degrees are projected at
// their reduction into [0, 180) with the bin order reversed whenever the
// reduction is by an odd multiple of 180, which is the projection at the angle
// itself; angles a whole number of turns away from [-180, 360) are first
// brought into it (fmod is exact), so every finite angle gives its own
// projection.
struct Angle {
    double c = 0, s = 0;
    bool reversed = false;
    bool finite = true;
};

template <bool ThetaGiven> inline Angle angleOf(const double* theta, long long k) {
    Angle a;
    double t = static_cast<double>(k);
    if constexpr (ThetaGiven) {
        double t0 = theta[k];
        if (!std::isfinite(t0)) {
            a.finite = false;
            return a;
        }
        if (t0 < -180.0 || t0 >= 360.0) {
            t0 = std::fmod(t0, 360.0);  // exact, in (-360, 360)
            if (t0 < -180.0) t0 += 360.0;
        }
        // A half turn down or up, written out rather than as a floor of the
        // quotient, whose rounding would send a tiny negative angle to -0.
        if (t0 < 0.0) {
            t = t0 + 180.0;
            a.reversed = true;
        } else if (t0 >= 180.0) {
            t = t0 - 180.0;
            a.reversed = true;
        } else {
            t = t0;
        }
    }
    const double rad = t * deg2rad;
    a.c = std::cos(rad);
    a.s = std::sin(rad);
    return a;
}

// Whether a tile column (16 doubles) holds a non-zero value (NaN counts).
inline bool columnNonZero(const double* col) {
#ifdef PIXO_SIMD_AVX512
    const __m512d zeroV = _mm512_setzero_pd();
    return (_mm512_cmp_pd_mask(_mm512_load_pd(col), zeroV, _CMP_NEQ_UQ) |
            _mm512_cmp_pd_mask(_mm512_load_pd(col + 8), zeroV, _CMP_NEQ_UQ)) != 0;
#else
    bool any = false;
    for (long long t = 0; t < kTile; ++t) any |= col[t] != 0.0;
    return any;
#endif
}

// The tile of the block: subImage[jj * 16 + t] holds pixel (i0 + t, j0 + jj)
// as double, zero below the image. Returns whether any pixel is non-zero
// (NaN counts as non-zero).
template <class TIn>
inline bool loadTile(const TIn* image, long long M, long long i0, long long rows, long long j0, long long cols,
                     double* subRe, double* subIm) {
    bool any = false;
    for (long long jj = 0; jj < cols; ++jj) {
        const TIn* src = image + (j0 + jj) * M + i0;
        double* re = subRe + jj * kTile;
        double* im = subIm + jj * kTile;
        if constexpr (isComplexPixel<TIn>) {
            for (long long t = 0; t < rows; ++t) fetch_pixel(src[t], re[t], im[t]);
            for (long long t = rows; t < kTile; ++t) re[t] = im[t] = 0.0;
            any = any || columnNonZero(re) || columnNonZero(im);
        } else {
            // Real images: the imaginary tile is never read.
            if (rows == kTile) {
                for (long long t = 0; t < kTile; ++t) re[t] = static_cast<double>(src[t]);
            } else {
                for (long long t = 0; t < rows; ++t) re[t] = static_cast<double>(src[t]);
                for (long long t = rows; t < kTile; ++t) re[t] = 0.0;
            }
            any = any || columnNonZero(re);
        }
    }
    return any;
}

// What the deposits of one tile need.
struct TileFrame {
    double c = 0;       // cosine of the angle
    double rFirst = 0;  // radius of bin 0
    double base = 0;    // the tile's lowest bin
    double x0 = 0;      // x of the tile's first column: j0 - xc
    long long cols = 0;
    alignas(64) double ym[kTile];  // ((yc - i) - 0.25) s of row t
    alignas(64) double yp[kTile];  // ((yc - i) + 0.25) s of row t
};

// Deposits of one sub-pixel of thread t into its accumulator row.
inline void depositScalar(double* row, double q, double xs, double ys, const TileFrame& f) {
    const double p = (std::fma(xs, f.c, ys) - f.rFirst) - f.base;
    long long n = static_cast<long long>(p);
    n = std::clamp(n, 0LL, kLastLow);  // never outside the accumulators, whatever the rounding
    const double w = p - static_cast<double>(n);
    row[n] = std::fma(q, 1.0 - w, row[n]);
    row[n + 1] = std::fma(q, w, row[n + 1]);
}

#ifdef PIXO_SIMD_AVX512
// The accumulators of eight lanes (tile rows) that a deposit can still reach,
// kept in registers. Along a row the sub-pixel positions move one way only
// (up when c >= 0, down otherwise: the fused multiply-add and the truncation
// are monotone in x), so a pixel's three bins m, m + 1, m + 2 form a window
// that slides the same way. r0, r1, r2 hold bins w, w + 1, w + 2 of each
// lane; a bin that leaves the window is final and is written to the lane's
// accumulator row, and a bin that enters it has not been touched yet, so it
// starts at zero. Each accumulator thus receives the same fused multiply-adds
// in the same order as with loads and stores of the rows at every deposit,
// without reading memory back.
//
// Bin numbers are kept as whole doubles (truncated positions): the window
// offsets and the sub-pixels' bins are compared without integer conversions.
// A sub-pixel's position lies in (-1, 24) above the tile's base (the base is
// taken at the tile's corner one row beyond it, and the tile spans less than
// 23 bins), so its bin is 0 .. 23 without clamping; only the window's start
// is limited to 0 .. 23, which keeps every write inside the lane's row
// whatever the rounding.
struct LaneWindow {
    __m512d r0, r1, r2;
    __m512d w;  // bin of r0, a whole number
    bool live = false;
};

inline __m512i windowIndex(const LaneWindow& lw, __m512i rowStart) {
    return _mm512_add_epi64(rowStart, _mm512_cvttpd_epi64(lw.w));
}

template <bool Up>
inline void slideWindow(LaneWindow& lw, __m512d m, __m512i rowStart, double* s_pr) {
    if (!lw.live) {
        lw.r0 = lw.r1 = lw.r2 = _mm512_setzero_pd();
        lw.w = m;
        lw.live = true;
        return;
    }
    const __m512d d = Up ? _mm512_sub_pd(m, lw.w) : _mm512_sub_pd(lw.w, m);  // a whole number >= 0
    const __mmask8 moved = _mm512_cmp_pd_mask(d, _mm512_set1_pd(1.0), _CMP_GE_OQ);
    if (moved == 0) return;
    const __mmask8 two = _mm512_cmp_pd_mask(d, _mm512_set1_pd(2.0), _CMP_GE_OQ);
    const __mmask8 three = _mm512_cmp_pd_mask(d, _mm512_set1_pd(3.0), _CMP_GE_OQ);
    const __mmask8 eq1 = moved & static_cast<__mmask8>(~two);
    const __mmask8 eq2 = two & static_cast<__mmask8>(~three);
    const __mmask8 stay = static_cast<__mmask8>(~moved);
    const __m512i idx = windowIndex(lw, rowStart);
    if constexpr (Up) {
        // Leaving: w (moved by 1 or more), w + 1 (2 or more), w + 2 (3 or more).
        _mm512_mask_i64scatter_pd(s_pr, moved, idx, lw.r0, 8);
        if (two) _mm512_mask_i64scatter_pd(s_pr + 1, two, idx, lw.r1, 8);
        if (three) _mm512_mask_i64scatter_pd(s_pr + 2, three, idx, lw.r2, 8);
        __m512d n0 = _mm512_maskz_mov_pd(stay, lw.r0);
        n0 = _mm512_mask_mov_pd(n0, eq1, lw.r1);
        n0 = _mm512_mask_mov_pd(n0, eq2, lw.r2);
        __m512d n1 = _mm512_maskz_mov_pd(stay, lw.r1);
        n1 = _mm512_mask_mov_pd(n1, eq1, lw.r2);
        lw.r2 = _mm512_maskz_mov_pd(stay, lw.r2);
        lw.r1 = n1;
        lw.r0 = n0;
    } else {
        // Leaving: w + 2 (moved by 1 or more), w + 1 (2 or more), w (3 or more).
        _mm512_mask_i64scatter_pd(s_pr + 2, moved, idx, lw.r2, 8);
        if (two) _mm512_mask_i64scatter_pd(s_pr + 1, two, idx, lw.r1, 8);
        if (three) _mm512_mask_i64scatter_pd(s_pr, three, idx, lw.r0, 8);
        __m512d n2 = _mm512_maskz_mov_pd(stay, lw.r2);
        n2 = _mm512_mask_mov_pd(n2, eq1, lw.r1);
        n2 = _mm512_mask_mov_pd(n2, eq2, lw.r0);
        __m512d n1 = _mm512_maskz_mov_pd(stay, lw.r1);
        n1 = _mm512_mask_mov_pd(n1, eq1, lw.r0);
        lw.r0 = _mm512_maskz_mov_pd(stay, lw.r0);
        lw.r1 = n1;
        lw.r2 = n2;
    }
    lw.w = m;
}

inline void flushWindow(const LaneWindow& lw, __m512i rowStart, double* s_pr) {
    if (!lw.live) return;
    const __m512i idx = windowIndex(lw, rowStart);
    _mm512_i64scatter_pd(s_pr, idx, lw.r0, 8);
    _mm512_i64scatter_pd(s_pr + 1, idx, lw.r1, 8);
    _mm512_i64scatter_pd(s_pr + 2, idx, lw.r2, 8);
}

// The four sub-pixels of the eight pixels v of one tile column (rows h ..
// h + 7) into their lanes' windows.
template <bool Up>
inline void depositLanes(LaneWindow& lw, __m512d v, __m512d xm, __m512d xp, const double* ymRow,
                         const double* ypRow, __m512d c, __m512d rFirst, __m512d base, __m512i rowStart,
                         double* s_pr) {
    const __m512d one = _mm512_set1_pd(1.0);
    // A zero pixel among non-zero ones adds q = 0 to its accumulators, which
    // leaves them as they are (up to the sign of a zero, which the tile's
    // totals, started from +0, do not keep).
    const __m512d q = _mm512_mul_pd(v, _mm512_set1_pd(0.25));
    const __m512d ym = _mm512_load_pd(ymRow);
    const __m512d yp = _mm512_load_pd(ypRow);
    const __m512d xs[4] = {xm, xp, xm, xp};
    const __m512d ys[4] = {ym, ym, yp, yp};
    __m512d n[4];
    __m512d wLo[4], wHi[4];
    for (int sp = 0; sp < 4; ++sp) {
        const __m512d p = _mm512_sub_pd(_mm512_sub_pd(_mm512_fmadd_pd(xs[sp], c, ys[sp]), rFirst), base);
        n[sp] = _mm512_roundscale_pd(p, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        wHi[sp] = _mm512_sub_pd(p, n[sp]);
        wLo[sp] = _mm512_sub_pd(one, wHi[sp]);
    }
    // The four sub-pixels lie within 0.71 of one another, so their bins are
    // m, m + 1 and m + 2 with m the lowest n.
    __m512d m = _mm512_min_pd(_mm512_min_pd(n[0], n[1]), _mm512_min_pd(n[2], n[3]));
    m = _mm512_min_pd(_mm512_max_pd(m, _mm512_setzero_pd()), _mm512_set1_pd(static_cast<double>(kLastLow)));
    slideWindow<Up>(lw, m, rowStart, s_pr);
    __m512d t0 = lw.r0, t1 = lw.r1, t2 = lw.r2;
    for (int sp = 0; sp < 4; ++sp) {
        const __mmask8 low = _mm512_cmp_pd_mask(n[sp], m, _CMP_EQ_OQ);  // this sub-pixel's lower bin is m
        t0 = _mm512_mask3_fmadd_pd(q, wLo[sp], t0, low);
        t1 = _mm512_fmadd_pd(q, _mm512_mask_blend_pd(low, wLo[sp], wHi[sp]), t1);
        t2 = _mm512_mask3_fmadd_pd(q, wHi[sp], t2, static_cast<__mmask8>(~low));
    }
    lw.r0 = t0;
    lw.r1 = t1;
    lw.r2 = t2;
}

template <bool Up> inline void depositTileVector(const double* sub, const TileFrame& f, double* s_pr) {
    const __m512d c = _mm512_set1_pd(f.c);
    const __m512d rFirst = _mm512_set1_pd(f.rFirst);
    const __m512d base = _mm512_set1_pd(f.base);
    const __m512d zeroV = _mm512_setzero_pd();
    // First accumulator of each lane's row: lane l of half h owns row h + l.
    const __m512i rowStart0 = _mm512_set_epi64(7 * kPitch, 6 * kPitch, 5 * kPitch, 4 * kPitch, 3 * kPitch,
                                               2 * kPitch, kPitch, 0);
    const __m512i rowStart8 = _mm512_add_epi64(rowStart0, _mm512_set1_epi64(8 * kPitch));
    LaneWindow top, bottom;  // rows 0..7 and 8..15: two independent chains
    for (long long jj = 0; jj < f.cols; ++jj) {
        const double x = f.x0 + static_cast<double>(jj);
        const __m512d xm = _mm512_set1_pd(x - 0.25);
        const __m512d xp = _mm512_set1_pd(x + 0.25);
        const __m512d v0 = _mm512_load_pd(sub + jj * kTile);
        const __m512d v8 = _mm512_load_pd(sub + jj * kTile + 8);
        // Eight zero pixels deposit nothing (NaN is not zero).
        if (_mm512_cmp_pd_mask(v0, zeroV, _CMP_NEQ_UQ) != 0)
            depositLanes<Up>(top, v0, xm, xp, f.ym, f.yp, c, rFirst, base, rowStart0, s_pr);
        if (_mm512_cmp_pd_mask(v8, zeroV, _CMP_NEQ_UQ) != 0)
            depositLanes<Up>(bottom, v8, xm, xp, f.ym + 8, f.yp + 8, c, rFirst, base, rowStart8, s_pr);
    }
    flushWindow(top, rowStart0, s_pr);
    flushWindow(bottom, rowStart8, s_pr);
}
#endif

// The four sub-pixels of every non-zero pixel of one tile plane, in the order
// (x - 0.25, ym), (x + 0.25, ym), (x - 0.25, yp), (x + 0.25, yp).
inline void depositTile(const double* sub, const TileFrame& f, double* s_pr) {
#ifdef PIXO_SIMD_AVX512
    if (f.c >= 0)
        depositTileVector<true>(sub, f, s_pr);
    else
        depositTileVector<false>(sub, f, s_pr);
#else
    for (long long jj = 0; jj < f.cols; ++jj) {
        const double x = f.x0 + static_cast<double>(jj);
        const double xm = x - 0.25;
        const double xp = x + 0.25;
        for (long long t = 0; t < kTile; ++t) {
            const double v = sub[jj * kTile + t];
            if (v == 0.0) continue;  // zero pixels deposit nothing (a NaN does)
            const double q = v * 0.25;
            double* row = s_pr + t * kPitch;
            depositScalar(row, q, xm, f.ym[t], f);
            depositScalar(row, q, xp, f.ym[t], f);
            depositScalar(row, q, xm, f.yp[t], f);
            depositScalar(row, q, xp, f.yp[t], f);
        }
    }
#endif
}

// Totals of the tile's accumulators, in thread order, added to the column
// (`stride` doubles between bins: 2 for the parts of a complex sinogram). The
// accumulators are cleared as they are read, ready for the next tile.
inline void addTotals(double* s_pr, long long base, bool reversed, double* column, long long stride, long long B) {
    alignas(64) double S[kPitch];
#ifdef PIXO_SIMD_AVX512
    static_assert(kPitch == 32, "four vectors of bins");
    __m512d sum[4] = {_mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd()};
    for (long long t = 0; t < kTile; ++t)
        for (int v = 0; v < 4; ++v) {
            double* at = s_pr + t * kPitch + 8 * v;
            sum[v] = _mm512_add_pd(sum[v], _mm512_load_pd(at));
            _mm512_store_pd(at, _mm512_setzero_pd());
        }
    for (int v = 0; v < 4; ++v) _mm512_store_pd(S + 8 * v, sum[v]);
#else
    std::fill(S, S + kPitch, 0.0);
    for (long long t = 0; t < kTile; ++t)
        for (long long b = 0; b < kPitch; ++b) {
            S[b] += s_pr[t * kPitch + b];
            s_pr[t * kPitch + b] = 0.0;
        }
#endif
    for (long long b = 0; b < kBins; ++b) {
        long long bin = base + b;
        if (reversed) bin = B - 1 - bin;
        if (bin >= 0 && bin < B) column[bin * stride] += S[b];  // totals outside the bins are zero
    }
}

template <class TIn> inline bool anyNonZero(const TIn* image, long long count) {
    for (long long e = 0; e < count; ++e) {
        double re, im;
        fetch_pixel(image[e], re, im);
        if (re != 0.0 || im != 0.0) return true;
    }
    return false;
}

// Angles projected by one block: each tile is loaded and converted once for
// all of them. Each column still receives its tiles' totals in the one fixed
// order (tile columns outer, tile rows inner), so the grouping changes no bit.
constexpr long long kAngleGroup = 4;

// Angles per block: a group when there are enough angles to keep every worker
// busy, else one.
inline long long anglesPerBlock(long long A) { return A >= 16 * kAngleGroup ? kAngleGroup : 1; }

// The projections of angles k0 .. k0 + count - 1 (block x of the grid) into
// their columns.
template <bool ThetaGiven, class TOut, class TIn>
__global__ void kernel(const pixo::device::Block& blk, TOut* out, const TIn* image, const double* theta,
                       Projection g) {
    constexpr long long parts = isComplexPixel<TIn> ? 2 : 1;
    const long long perBlock = anglesPerBlock(g.A);
    const long long k0 = static_cast<long long>(blk.blockIdx.x) * perBlock;
    const long long count = std::min(perBlock, g.A - k0);
    Angle angle[kAngleGroup];
    double* column[kAngleGroup];
    long long live = 0;  // finite angles, gathered at the front
    for (long long e = 0; e < count; ++e) {
        const long long k = k0 + e;
        double* col = reinterpret_cast<double*>(out) + parts * g.B * k;
        const Angle a = angleOf<ThetaGiven>(theta, k);
        if (!a.finite) {
            // A NaN or infinite angle has no bin position: its first two bins
            // are NaN when the image has a pixel to deposit, and the rest stay
            // zero.
            if (anyNonZero(image, g.M * g.N))
                for (long long i = 0; i < 2 * parts && i < g.B * parts; ++i)
                    col[i] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        angle[live] = a;
        column[live] = col;
        ++live;
    }
    if (live == 0) return;

    __shared__ alignas(64) double subImage[2][kTile * kTile];
    __shared__ alignas(64) double s_pr[kTile * kPitch];
    std::fill(s_pr, s_pr + kTile * kPitch, 0.0);  // then cleared by every tile's totals
    TileFrame f;
    f.rFirst = static_cast<double>(g.rFirst);
    const long long tilesM = (g.M + kTile - 1) / kTile;
    const long long tilesN = (g.N + kTile - 1) / kTile;
    for (long long by = 0; by < tilesN; ++by) {
        const long long j0 = kTile * by;
        const long long j1 = std::min(g.N, j0 + kTile);
        f.cols = j1 - j0;
        f.x0 = static_cast<double>(j0 - g.xc);
        for (long long bx = 0; bx < tilesM; ++bx) {
            // A block walks the whole image: it stops at a pending interrupt
            // (the launch then reports that it was cut short).
            if (pixo::device::interruptPending()) return;
            const long long i0 = kTile * bx;
            const long long rows = std::min(kTile, g.M - i0);
            if (!loadTile(image, g.M, i0, rows, j0, f.cols, subImage[0], subImage[1])) continue;  // adds nothing
            const double yref = static_cast<double>(g.yc - kTile * (bx + 1)) - 0.25;
            for (long long e = 0; e < live; ++e) {
                const Angle& a = angle[e];
                f.c = a.c;
                const double xref = a.c >= 0 ? static_cast<double>(j0 - g.xc) - 0.25
                                             : static_cast<double>((j1 - 1) - g.xc) + 0.25;
                const long long base = static_cast<long long>(std::fma(xref, a.c, yref * a.s) - f.rFirst);
                f.base = static_cast<double>(base);
                for (long long t = 0; t < kTile; ++t) {
                    const double y = static_cast<double>(g.yc - (i0 + t));
                    f.ym[t] = (y - 0.25) * a.s;
                    f.yp[t] = (y + 0.25) * a.s;
                }
                for (long long part = 0; part < parts; ++part) {
                    depositTile(subImage[part], f, s_pr);
                    addTotals(s_pr, base, a.reversed, column[e] + part, parts, g.B);
                }
            }
        }
    }
}

// The radial coordinate of every sinogram row.
__global__ void kernel_coords(const pixo::device::Block& blk, double* xp, long long rFirst, long long B) {
    for (long long t = 0; t < blk.blockDim.x; ++t) {
        const long long g = static_cast<long long>(blk.blockIdx.x) * blk.blockDim.x + t;
        if (g < B) xp[g] = static_cast<double>(rFirst + g);
    }
}

}  // namespace

template <class TOut, class TIn>
cudaError_t project(TOut* out, const TIn* image, const double* theta, const Projection& p) {
    int device = 0;
    int major = 0;
    if (cudaGetDevice(&device) != cudaSuccess ||
        cudaDeviceGetAttribute(&major, cudaDevAttrComputeCapabilityMajor, device) != cudaSuccess)
        return cudaGetLastError();
    // One block per group of angles (more than the grid holds are refused by
    // the configuration and reported as the launch's error).
    const long long perBlock = anglesPerBlock(p.A);
    const long long groups = (p.A + perBlock - 1) / perBlock;
    const dim3 grid = pixo::framework::linearGrid(static_cast<uint64_t>(groups));
    if (theta != nullptr)
        return pixo::framework::launchKernel(grid, dim3(kTile, 1, 1), 0, kernel<true, TOut, TIn>, out, image, theta, p);
    return pixo::framework::launchKernel(grid, dim3(kTile, 1, 1), 0, kernel<false, TOut, TIn>, out, image,
                                         static_cast<const double*>(nullptr), p);
}

cudaError_t binRadii(double* xp, long long rFirst, long long B) {
    return pixo::framework::launchKernel(pixo::framework::linearGrid(static_cast<uint64_t>((B + 511) / 512)),
                                         dim3(512, 1, 1), 0, kernel_coords, xp, rFirst, B);
}

// Every real image class into a real sinogram; complex single and double
// images into a complex one.
#define PIXO_RAYSUMGPU_INSTANTIATE(TOut, TIn) \
    template cudaError_t project<TOut, TIn>(TOut*, const TIn*, const double*, const Projection&);
#define PIXO_RAYSUMGPU_REAL(TIn, ...) PIXO_RAYSUMGPU_INSTANTIATE(double, TIn)
PIXO_IMAGE_CLASSES(PIXO_RAYSUMGPU_REAL)
PIXO_RAYSUMGPU_INSTANTIATE(double2, float2)
PIXO_RAYSUMGPU_INSTANTIATE(double2, double2)
#undef PIXO_RAYSUMGPU_REAL
#undef PIXO_RAYSUMGPU_INSTANTIATE

}  // namespace pixo::raysumgpu

#ifdef PIXO_SIMD_AVX512
#pragma GCC diagnostic pop
#endif
