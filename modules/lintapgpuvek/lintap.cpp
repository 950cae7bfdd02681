// The 3x3 linear filter kernel and its launcher.
//
// One block computes a strip of up to 512 output rows by 32 output columns. On
// the CPU device a block walks its strip column by column: each image column
// it needs (the strip's 32 and one on either side) is read once, as one
// contiguous run, and widened to double into a small ring of column buffers
// that stays in the first-level cache; each output column is then formed from
// three buffered columns with the rows as the inner, vectorisable loop, two
// output columns at a time (independent sums keep the multiply-add units busy
// and share loads), and stored as one contiguous run. Every output element is
// the same nine-term sum in the same order as on a GPU thread, so the results
// do not depend on how the loops are arranged.
#include "lintap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <cuda_runtime.h>

#include "frame/classes.h"
#include "frame/grid.h"
#include "lintap_convert_simd.h"

namespace pixo::lintap {
namespace {

constexpr size_t kOutRows = 512;  // output rows per block
constexpr size_t kOut = 32;       // output columns per block
constexpr size_t kChunk = 32;     // rows of one vectorised sum
// A buffered column: one halo row above, kOutRows rows, one halo row below and
// a chunk of zeros (a chunk may start at any row; sums past the strip's end
// are formed but never stored); a multiple of eight doubles, so every column
// starts on a cache line.
constexpr size_t kColumn = kOutRows + kChunk + 8;
constexpr size_t kRing = 4;  // columns c - 1 .. c + 2 for the output pair (c, c + 1)

// Asks for the cache lines of [p, p + bytes): the next column a block reads
// lies a whole image height away, which the hardware's stream detection does
// not anticipate.
inline void prefetchRange(const void* p, size_t bytes) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(63);
    const uintptr_t last = reinterpret_cast<uintptr_t>(p) + bytes - 1;
    for (uintptr_t line = first; line <= last; line += 64) __builtin_prefetch(reinterpret_cast<const void*>(line), 0);
}

// Buffers image column `col` (any value; outside 0..N-1 it is a border column)
// for the output rows r0 .. r0 + h - 1: dst[i] holds row r0 - 1 + i, or the
// border value where that lies outside the image.
// B = 0: neighbours outside the image take the fill value.
// B = 1: they take the nearest image element (row and column clamped).
template <class T, int B>
inline void bufferColumn(double* dst, const T* in, size_t M, size_t N, long long col, size_t r0, size_t h,
                         T fill) {
    const bool outside = col < 0 || col >= static_cast<long long>(N);
    if (B == 0 && outside) {
        std::fill(dst, dst + h + 2, double(fill));
    } else {
        const size_t cc = col < 0 ? 0 : outside ? N - 1 : size_t(col);
        const T* src = in + cc * M;
        dst[0] = r0 > 0 ? double(src[r0 - 1]) : B == 0 ? double(fill) : double(src[0]);
        const T* run = src + r0;
        double* d = dst + 1;
        for (size_t i = 0; i < h; ++i) d[i] = double(run[i]);
        dst[h + 1] = r0 + h < M ? double(src[r0 + h]) : B == 0 ? double(fill) : double(src[M - 1]);
    }
    std::fill(dst + h + 2, dst + h + 2 + kChunk, 0.0);
}

#ifdef PIXO_LINTAP_AVX512
// The sums of kChunk rows of output column c from the buffered columns a, b,
// c (image columns c - 1, c, c + 1), starting at buffer row t; with `second`,
// also those of column c + 1 from b, c and d, sharing the loads of b and c.
template <bool second>
inline void chunkSums(const double* a, const double* b, const double* c, const double* d, const __m512d (&k)[9],
                      Sums32& s0, Sums32& s1) {
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        const size_t t = size_t(8 * g);
        const __m512d a0 = _mm512_loadu_pd(a + t), a1 = _mm512_loadu_pd(a + t + 1), a2 = _mm512_loadu_pd(a + t + 2);
        const __m512d b0 = _mm512_loadu_pd(b + t), b1 = _mm512_loadu_pd(b + t + 1), b2 = _mm512_loadu_pd(b + t + 2);
        const __m512d c0 = _mm512_loadu_pd(c + t), c1 = _mm512_loadu_pd(c + t + 1), c2 = _mm512_loadu_pd(c + t + 2);
        // Neighbour n (column c - 1 + n / 3, row r - 1 + n % 3) meets k[8 - n].
        __m512d x = _mm512_mul_pd(a1, k[7]);
        x = _mm512_fmadd_pd(a0, k[8], x);
        x = _mm512_fmadd_pd(a2, k[6], x);
        x = _mm512_fmadd_pd(b0, k[5], x);
        x = _mm512_fmadd_pd(b1, k[4], x);
        x = _mm512_fmadd_pd(b2, k[3], x);
        x = _mm512_fmadd_pd(c0, k[2], x);
        x = _mm512_fmadd_pd(c1, k[1], x);
        s0[g] = _mm512_fmadd_pd(c2, k[0], x);
        if constexpr (second) {
            const __m512d d0 = _mm512_loadu_pd(d + t), d1 = _mm512_loadu_pd(d + t + 1), d2 = _mm512_loadu_pd(d + t + 2);
            __m512d y = _mm512_mul_pd(b1, k[7]);
            y = _mm512_fmadd_pd(b0, k[8], y);
            y = _mm512_fmadd_pd(b2, k[6], y);
            y = _mm512_fmadd_pd(c0, k[5], y);
            y = _mm512_fmadd_pd(c1, k[4], y);
            y = _mm512_fmadd_pd(c2, k[3], y);
            y = _mm512_fmadd_pd(d0, k[2], y);
            y = _mm512_fmadd_pd(d1, k[1], y);
            s1[g] = _mm512_fmadd_pd(d2, k[0], y);
        }
    }
}

// Output columns o (and o + 1 with `second`) of the strip: rows in chunks laid
// on the streaming boundaries of column o (a first, shorter chunk reaches the
// first boundary); column o + 1 streams where its chunks happen to lie on
// boundaries too (whenever a column's bytes are a multiple of the width).
template <class T, bool second>
inline void outputColumns(const double* a, const double* b, const double* c, const double* d, const __m512d (&k)[9],
                          T* dst0, T* dst1, size_t h, bool stream) {
    constexpr uintptr_t width = streamWidth<T>();
    const size_t lead = ((width - reinterpret_cast<uintptr_t>(dst0) % width) % width) / sizeof(T);
    size_t n = std::min(h, lead == 0 ? kChunk : lead);
    Sums32 s0, s1;
    for (size_t t = 0; t < h;) {
        chunkSums<second>(a + t, b + t, c + t, d + t, k, s0, s1);
        if (stream && n == kChunk) {
            streamStore(s0, dst0 + t);
            if constexpr (second) {
                if (reinterpret_cast<uintptr_t>(dst1 + t) % width == 0) streamStore(s1, dst1 + t);
                else convertStore(s1, dst1 + t, n);
            }
        } else {
            convertStore(s0, dst0 + t, n);
            if constexpr (second) convertStore(s1, dst1 + t, n);
        }
        t += n;
        n = std::min(kChunk, h - std::min(h, t));
    }
}
#else
// The sums of kChunk rows of an output column from the buffered columns a, b,
// c (image columns c - 1, c, c + 1), starting at buffer row t.
inline void chunkSums(const double* __restrict a, const double* __restrict b, const double* __restrict c,
                      const double (&kr)[9], double* __restrict sum) {
    for (size_t t = 0; t < kChunk; ++t) {
        // Neighbour n (column c - 1 + n / 3, row r - 1 + n % 3) meets k[8 - n].
        double s = a[t + 1] * kr[7];
        s = std::fma(a[t], kr[8], s);
        s = std::fma(a[t + 2], kr[6], s);
        s = std::fma(b[t], kr[5], s);
        s = std::fma(b[t + 1], kr[4], s);
        s = std::fma(b[t + 2], kr[3], s);
        s = std::fma(c[t], kr[2], s);
        s = std::fma(c[t + 1], kr[1], s);
        s = std::fma(c[t + 2], kr[0], s);
        sum[t] = s;
    }
}

template <class T>
inline void outputColumn(const double* a, const double* b, const double* c, const double (&kr)[9], T* dst, size_t h) {
    double sum[kChunk];
    for (size_t t = 0; t < h; t += kChunk) {
        chunkSums(a + t, b + t, c + t, kr, sum);
        convertStore(sum, dst + t, std::min(kChunk, h - t));
    }
}
#endif

template <class T, int B>
__global__ void lintap3x3Kernel(const pixo::device::Block& blk, const T* in, const double* k, T* out, size_t M,
                                size_t N, T fill, bool stream) {
    const size_t by = pixo::framework::foldedTileY(blk);
    const size_t r0 = size_t(blk.blockIdx.x) * kOutRows;
    const size_t c0 = by * kOut;
    if (r0 >= M || c0 >= N) return;
    const size_t h = std::min(kOutRows, M - r0);  // output rows of the strip
    const size_t w = std::min(kOut, N - c0);      // output columns of the strip

    // The ring of buffered columns: tile column q (image column c0 - 1 + q)
    // lives in slot q % 4.
    __shared__ alignas(64) double ring[kRing * kColumn];
    auto slot = [&](size_t q) { return ring + (q % kRing) * kColumn; };
    auto buffer = [&](size_t q) {
        const long long col = static_cast<long long>(c0 + q) - 1;
        bufferColumn<T, B>(slot(q), in, M, N, col, r0, h, fill);
        // The column after the next one: its run is requested while this
        // one is summed.
        const long long ahead = col + 2;
        if (ahead < static_cast<long long>(N) && q + 2 <= w + 1) prefetchRange(in + size_t(ahead) * M + r0, h * sizeof(T));
    };

#ifdef PIXO_LINTAP_AVX512
    __m512d kv[9];
    for (int n = 0; n < 9; ++n) kv[n] = _mm512_set1_pd(k[n]);
#else
    (void)stream;
    double kr[9];
    for (int n = 0; n < 9; ++n) kr[n] = k[n];
#endif
    buffer(0);
    buffer(1);
    for (size_t o = 0; o < w; o += 2) {
        const bool pair = o + 1 < w;
        buffer(o + 2);
        if (pair) buffer(o + 3);
        T* dst = out + (c0 + o) * M + r0;
#ifdef PIXO_LINTAP_AVX512
        if (pair) outputColumns<T, true>(slot(o), slot(o + 1), slot(o + 2), slot(o + 3), kv, dst, dst + M, h, stream);
        else outputColumns<T, false>(slot(o), slot(o + 1), slot(o + 2), slot(o + 2), kv, dst, dst, h, stream);
#else
        outputColumn(slot(o), slot(o + 1), slot(o + 2), kr, dst, h);
        if (pair) outputColumn(slot(o + 1), slot(o + 2), slot(o + 3), kr, dst + M, h);
#endif
    }
#ifdef PIXO_LINTAP_AVX512
    if (stream) streamFence();
#endif
}

template <class T, int B>
void launch(const T* in, size_t M, size_t N, const double* k, T* out, T fill) {
    // Tile counts are kept at full width and folded into the grid's limits, so
    // any image size is processed. A zero count is refused by the runtime like
    // any other invalid configuration.
    const size_t tilesM = (M + kOutRows - 1) / kOutRows;
    const size_t tilesN = (N + kOut - 1) / kOut;
    const dim3 grid = pixo::framework::foldedGrid(tilesM, tilesN);
    const bool stream = true;
    if (cudaConfigureCall(grid, dim3(32, 1, 1), 0, 0) != cudaSuccess) return;
    cudaLaunch(lintap3x3Kernel<T, B>, in, k, out, M, N, fill, stream);
}

}  // namespace

bool isKnownBorderMode(const char* mode) {
    return std::strcmp(mode, "constant") == 0 || std::strcmp(mode, "replicate") == 0 ||
           std::strcmp(mode, "symmetric") == 0;
}

template <class T>
void lintap3x3(const T* in, size_t M, size_t N, const double* k, T* out, const char* mode, const T* fill) {
    if (std::strcmp(mode, "constant") == 0) {
        launch<T, 0>(in, M, N, k, out, *fill);
    } else if (std::strcmp(mode, "replicate") == 0 || std::strcmp(mode, "symmetric") == 0) {
        // For a one-element border the symmetric extension is the replicated one.
        launch<T, 1>(in, M, N, k, out, *fill);
    }
}

#define PIXO_LINTAP_INSTANCE(T, ...) \
    template void lintap3x3<T>(const T*, size_t, size_t, const double*, T*, const char*, const T*);
PIXO_IMAGE_CLASSES(PIXO_LINTAP_INSTANCE)
#undef PIXO_LINTAP_INSTANCE
}  // namespace pixo::lintap
