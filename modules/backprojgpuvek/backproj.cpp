// Back-projection kernels.
//
// The sines and cosines of the angles are computed once per call into a
// device table (`angleTable`) instead of once per block: the table is the
// same for every block, and a per-block copy would cost as much trigonometry
// as the sums themselves on a small tile. It also lifts the limit the block's
// shared memory would put on the number of angles.
//
// `kernel<Linear, T>`: a 16 x 16 block owns a 16 x 16 tile of the output. On
// the CPU device the tile's pixels of one column are walked eight rows at a
// time as the lanes of a vector, each lane summing over the angles in order,
// exactly as one thread would; the scalar path gives the same bits.
#include "device_controls.h"
#include "backproj.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "frame/device_buffer.h"
#include "frame/grid.h"
#include "frame/launch.h"
#include "frame/simd.h"

namespace pixo::backproj {
namespace {

constexpr long long kTile = 16;
constexpr double kPi = 3.141592653589793;

struct Frame {
    long long N = 0, A = 0, C = 0;
    long long c0 = 0;   // centre pixel: (N + 1) / 2 - 1
    long long ctr = 0;  // sample of radius 0: (C + 1) / 2 - 1
    double scale = 0;   // pi / (2A)
};

// _sine[a] = sin(theta[a]) and _sine[A + a] = cos(theta[a]).
__global__ void angleTable(const pixo::device::Block& blk, double* _sine, const double* theta, long long A) {
    for (long long t = 0; t < blk.blockDim.x; ++t) {
        const long long a = static_cast<long long>(blk.blockIdx.x) * blk.blockDim.x + t;
        if (a < A) {
            _sine[a] = std::sin(theta[a]);
            _sine[A + a] = std::cos(theta[a]);
        }
    }
}

// Sample k of projection a, or zero outside the projection.
template <class T> inline double sample(const T* P, const Frame& f, long long a, long long k) {
    return (k >= 0 && k < f.C) ? static_cast<double>(P[a * f.C + k]) : 0.0;
}

// A whole number as an index; NaN and values beyond any projection become an
// index outside every projection.
inline long long indexOf(double whole) {
    constexpr double kFar = 4611686018427387904.0;  // 2^62
    return (whole > -kFar && whole < kFar) ? static_cast<long long>(whole) : std::numeric_limits<long long>::min() / 2;
}

template <bool Linear, class T> inline double pixelSum(const T* P, const double* sine, const Frame& f, double x, double y) {
    const double* cosine = sine + f.A;
    double s = 0.0;
    for (long long a = 0; a < f.A; ++a) {
        const double t = std::fma(x, cosine[a], y * sine[a]);
        double v;
        if constexpr (Linear) {
            const double fl = std::floor(t);
            const long long k = f.ctr + indexOf(fl);
            const double w = t - fl;
            v = std::fma(1.0 - w, sample(P, f, a, k), w * sample(P, f, a, k + 1));
        } else {
            // Halves away from zero; a NaN radius gives a NaN sample.
            const double r = std::round(t);
            v = std::isnan(t) ? t : sample(P, f, a, f.ctr + indexOf(r));
        }
        s = s + v;
    }
    return s;
}

template <class T> inline T scaled(double s, double scale) { return static_cast<T>(s * scale); }

#ifdef PIXO_SIMD_AVX512
// Eight samples of projection a at indices k (lanes outside the projection or
// masked off read nothing and give zero).
template <class T> inline __m512d gather8(const T* P, __m512i k, __m512i columnStart, __m512i C, __mmask8 lanes) {
    const __mmask8 inside = _mm512_mask_cmpge_epi64_mask(lanes, k, _mm512_setzero_si512()) &
                            _mm512_cmplt_epi64_mask(k, C);
    const __m512i at = _mm512_add_epi64(columnStart, k);
    if constexpr (std::is_same_v<T, double>) {
        return _mm512_mask_i64gather_pd(_mm512_setzero_pd(), inside, at, P, 8);
    } else {
        return _mm512_cvtps_pd(_mm512_mask_i64gather_ps(_mm256_setzero_ps(), inside, at, P, 4));
    }
}

// Sixteen consecutive samples of a projection as two vectors of doubles.
template <class T> inline void window16(const T* at, __m512d& lo, __m512d& hi) {
    if constexpr (std::is_same_v<T, double>) {
        lo = _mm512_loadu_pd(at);
        hi = _mm512_loadu_pd(at + 8);
    } else {
        const __m512 v = _mm512_loadu_ps(at);
        lo = _mm512_cvtps_pd(_mm512_castps512_ps256(v));
        hi = _mm512_cvtps_pd(_mm512_extractf32x8_ps(v, 1));
    }
}

// The lowest and highest of the eight sample indices. A lane's radius is
// monotone in its row (y steps by 1 from lane to lane, and the product, the
// fused multiply-add and the rounding keep the order), so they are the first
// and the last lane's.
inline void indexRange(__m512i k, long long& kLo, long long& kHi) {
    const long long first = _mm_cvtsi128_si64(_mm512_castsi512_si128(k));
    const long long last = _mm_extract_epi64(_mm512_extracti64x2_epi64(k, 3), 1);
    kLo = std::min(first, last);
    kHi = std::max(first, last);
}

// Whether the samples kLo .. kHi + 1 lie in one 16-sample window inside the
// projection (NaN radii give indices far outside and fail).
inline bool inWindow(long long kLo, long long kHi, long long C) { return kLo >= 0 && kLo <= C - 16 && kHi - kLo <= 14; }

// The sums of eight rows (lanes) of one output column. The samples of the
// eight lanes at one angle lie within a few consecutive samples: they are
// picked from one loaded window with permutes, and gathered only where the
// window would leave the projection.
template <bool Linear, class T>
inline __m512d laneSums(const T* P, const double* sine, const Frame& f, double x, __m512d y, __mmask8 lanes) {
    const double* cosine = sine + f.A;
    const __m512d xv = _mm512_set1_pd(x);
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512i C = _mm512_set1_epi64(f.C);
    const __m512i ctr = _mm512_set1_epi64(f.ctr);
    const __m512i oneI = _mm512_set1_epi64(1);
    __m512d s = _mm512_setzero_pd();
    for (long long a = 0; a < f.A; ++a) {
        const __m512d t = _mm512_fmadd_pd(xv, _mm512_set1_pd(cosine[a]), _mm512_mul_pd(y, _mm512_set1_pd(sine[a])));
        const T* column = P + a * f.C;
        __m512d v;
        if constexpr (Linear) {
            const __m512d fl = _mm512_roundscale_pd(t, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
            // A NaN converts to the integer indefinite, far outside every projection.
            const __m512i k = _mm512_add_epi64(ctr, _mm512_cvttpd_epi64(fl));
            const __m512d w = _mm512_sub_pd(t, fl);
            long long kLo, kHi;
            indexRange(k, kLo, kHi);
            __m512d p0, p1;
            if (inWindow(kLo, kHi, f.C)) {
                __m512d lo, hi;
                window16(column + kLo, lo, hi);
                const __m512i rel = _mm512_sub_epi64(k, _mm512_set1_epi64(kLo));
                p0 = _mm512_permutex2var_pd(lo, rel, hi);
                p1 = _mm512_permutex2var_pd(lo, _mm512_add_epi64(rel, oneI), hi);
            } else {
                const __m512i columnStart = _mm512_set1_epi64(a * f.C);
                p0 = gather8(P, k, columnStart, C, lanes);
                p1 = gather8(P, _mm512_add_epi64(k, oneI), columnStart, C, lanes);
            }
            v = _mm512_fmadd_pd(_mm512_sub_pd(one, w), p0, _mm512_mul_pd(w, p1));
        } else {
            // Halves away from zero: the truncation, one step further from
            // zero when the dropped fraction is at least a half.
            const __m512d r = _mm512_roundscale_pd(t, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            const __m512d dropped = _mm512_abs_pd(_mm512_sub_pd(t, r));
            const __mmask8 away = _mm512_cmp_pd_mask(dropped, _mm512_set1_pd(0.5), _CMP_GE_OQ);
            const __m512d step = _mm512_or_pd(_mm512_and_pd(t, _mm512_set1_pd(-0.0)), one);  // +-1 by the sign of t
            const __m512d n = _mm512_mask_add_pd(r, away, r, step);
            const __m512i k = _mm512_add_epi64(ctr, _mm512_cvttpd_epi64(n));
            long long kLo, kHi;
            indexRange(k, kLo, kHi);
            if (inWindow(kLo, kHi, f.C)) {
                __m512d lo, hi;
                window16(column + kLo, lo, hi);
                v = _mm512_permutex2var_pd(lo, _mm512_sub_epi64(k, _mm512_set1_epi64(kLo)), hi);
            } else {
                v = gather8(P, k, _mm512_set1_epi64(a * f.C), C, lanes);
            }
            v = _mm512_mask_mov_pd(v, _mm512_cmp_pd_mask(t, t, _CMP_UNORD_Q), t);
        }
        s = _mm512_add_pd(s, v);
    }
    return s;
}
#endif

template <bool Linear, class T>
__global__ void kernel(const pixo::device::Block& blk, T* out, const T* P, const double* _sine, Frame f) {
    const long long i0 = kTile * static_cast<long long>(blk.blockIdx.x);
    const long long j0 = kTile * static_cast<long long>(pixo::framework::foldedTileY(blk));
    const long long rows = std::min(kTile, f.N - i0);
    const long long cols = std::min(kTile, f.N - j0);
    for (long long jj = 0; jj < cols; ++jj) {
        // Each column of the tile sums every angle: with very many angles a
        // block runs long, so it stops at a pending interrupt.
        if (pixo::device::interruptPending()) return;
        const long long j = j0 + jj;
        const double x = static_cast<double>(j - f.c0);
        T* column = out + j * f.N;
#ifdef PIXO_SIMD_AVX512
        for (long long h = 0; h < rows; h += 8) {
            const long long live = std::min<long long>(8, rows - h);
            const __mmask8 lanes = static_cast<__mmask8>((1u << live) - 1u);
            const __m512d y = _mm512_sub_pd(_mm512_set1_pd(static_cast<double>(f.c0 - (i0 + h))),
                                            _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0));
            const __m512d s = _mm512_mul_pd(laneSums<Linear>(P, _sine, f, x, y, lanes), _mm512_set1_pd(f.scale));
            if constexpr (std::is_same_v<T, double>)
                _mm512_mask_storeu_pd(column + i0 + h, lanes, s);
            else
                _mm256_mask_storeu_ps(column + i0 + h, lanes, _mm512_cvtpd_ps(s));
        }
#else
        for (long long ii = 0; ii < rows; ++ii) {
            const long long i = i0 + ii;
            const double y = static_cast<double>(f.c0 - i);
            column[i] = scaled<T>(pixelSum<Linear>(P, _sine, f, x, y), f.scale);
        }
#endif
    }
}

}  // namespace

template <class T> cudaError_t backproject(T* out, const T* P, const double* theta, const Problem& p, bool linear) {
    Frame f;
    f.N = p.N;
    f.A = p.A;
    f.C = p.C;
    f.c0 = (p.N + 1) / 2 - 1;
    f.ctr = (p.C + 1) / 2 - 1;
    f.scale = kPi / static_cast<double>(2 * p.A);  // no angles: 0 / 0 makes every pixel NaN

    pixo::framework::DeviceBuffer table;
    cudaError_t status = table.allocate(static_cast<size_t>(2 * p.A) * sizeof(double));
    if (status != cudaSuccess) return status;
    using pixo::framework::launchKernel;
    if (p.A > 0) {
        const dim3 grid = pixo::framework::linearGrid(static_cast<uint64_t>((p.A + 255) / 256));
        if ((status = launchKernel(grid, dim3(256), 0, angleTable, table.get<double>(), theta, p.A)) != cudaSuccess)
            return status;
    }

    const uint64_t tiles = static_cast<uint64_t>((p.N + kTile - 1) / kTile);
    const dim3 grid = pixo::framework::foldedGrid(tiles, tiles);
    const double* sine = table.get<double>();
    if (linear) return launchKernel(grid, dim3(kTile, kTile, 1), 0, kernel<true, T>, out, P, sine, f);
    return launchKernel(grid, dim3(kTile, kTile, 1), 0, kernel<false, T>, out, P, sine, f);
}

template cudaError_t backproject<double>(double*, const double*, const double*, const Problem&, bool);
template cudaError_t backproject<float>(float*, const float*, const double*, const Problem&, bool);

}  // namespace pixo::backproj
