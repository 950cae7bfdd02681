// The 3x3 linear filter kernel and its launcher on the CPU device.
//
// One block computes a strip of up to 512 output rows by 32 output columns. On
// the CPU device a block walks its strip column by column: each image column
// it needs (the strip's 32 and one on either side) is read once, as one
// contiguous run, and widened to double into a ring of column buffers that
// stays in the first-level cache. Output columns are formed in pairs from four
// buffered columns, with the rows as the inner, vectorised loop (independent
// sums keep the multiply-add units busy and share loads), and stored as
// contiguous runs (whole cache lines of a large output with streaming stores).
// For classes of four bytes and more, the two columns the next pair needs are
// widened chunk by chunk while a pair is summed, so reading the image overlaps
// the arithmetic instead of forming a pass of its own; narrower classes, cheap
// to read, are widened in a short pass just before their pair. Image runs are
// asked for (prefetched) a few pairs ahead. Every output element is the same
// nine-term sum in the same order as on a GPU thread, so the results do not
// depend on how the loops are arranged. An image held as its transpose is
// filtered the same way, its neighbours taken row by row of the stored array.
#include "lintap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <cuda_runtime.h>

#include "frame/classes.h"
#include "frame/grid.h"
#include "frame/launch.h"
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
// Buffered columns: c - 1 .. c + 2 for the output pair (c, c + 1), and c + 3,
// c + 4 being filled for the next pair (a power of two for the slot index).
constexpr size_t kRing = 8;
// While output pair (o, o + 1) is summed, tile columns o + kAsk and
// o + kAsk + 1 are asked for: four pairs before they are widened.
constexpr size_t kAsk = 12;

// Asks for the cache lines of [p, p + bytes).
inline void prefetchRange(const void* p, size_t bytes) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(63);
    const uintptr_t last = reinterpret_cast<uintptr_t>(p) + bytes - 1;
    for (uintptr_t line = first; line <= last; line += 64) __builtin_prefetch(reinterpret_cast<const void*>(line), 0);
}

#ifdef PIXO_LINTAP_VECTOR
// One vector of doubles and the operations the sums use.
#ifdef PIXO_SIMD_AVX512
using VD = __m512d;
constexpr size_t kLanes = 8;
PIXO_LINTAP_INLINE VD vload(const double* p) { return _mm512_loadu_pd(p); }
PIXO_LINTAP_INLINE void vstore(double* p, VD v) { _mm512_storeu_pd(p, v); }
PIXO_LINTAP_INLINE VD vset1(double v) { return _mm512_set1_pd(v); }
PIXO_LINTAP_INLINE VD vmul(VD a, VD b) { return _mm512_mul_pd(a, b); }
PIXO_LINTAP_INLINE VD vfma(VD a, VD b, VD c) { return _mm512_fmadd_pd(a, b, c); }

// Eight image elements as doubles (an exact conversion).
template <class T> PIXO_LINTAP_INLINE VD widenLanes(const T* src) {
    if constexpr (std::is_same_v<T, double>) {
        return _mm512_loadu_pd(src);
    } else if constexpr (std::is_same_v<T, float>) {
        return _mm512_cvtps_pd(_mm256_loadu_ps(src));
    } else if constexpr (sizeof(T) == 1) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
        if constexpr (std::is_signed_v<T>) return _mm512_cvtepi32_pd(_mm256_cvtepi8_epi32(bytes));
        else return _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(bytes));  // logical: bytes 0 and 1
    } else if constexpr (sizeof(T) == 2) {
        const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        if constexpr (std::is_signed_v<T>) return _mm512_cvtepi32_pd(_mm256_cvtepi16_epi32(halves));
        else return _mm512_cvtepi32_pd(_mm256_cvtepu16_epi32(halves));
    } else {
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        if constexpr (std::is_signed_v<T>) return _mm512_cvtepi32_pd(words);
        else return _mm512_cvtepu32_pd(words);
    }
}
#else
using VD = __m256d;
constexpr size_t kLanes = 4;
PIXO_LINTAP_INLINE VD vload(const double* p) { return _mm256_loadu_pd(p); }
PIXO_LINTAP_INLINE void vstore(double* p, VD v) { _mm256_storeu_pd(p, v); }
PIXO_LINTAP_INLINE VD vset1(double v) { return _mm256_set1_pd(v); }
PIXO_LINTAP_INLINE VD vmul(VD a, VD b) { return _mm256_mul_pd(a, b); }
PIXO_LINTAP_INLINE VD vfma(VD a, VD b, VD c) { return _mm256_fmadd_pd(a, b, c); }

// Four image elements as doubles (an exact conversion).
template <class T> PIXO_LINTAP_INLINE VD widenLanes(const T* src) {
    if constexpr (std::is_same_v<T, double>) {
        return _mm256_loadu_pd(src);
    } else if constexpr (std::is_same_v<T, float>) {
        return _mm256_cvtps_pd(_mm_loadu_ps(src));
    } else if constexpr (sizeof(T) == 1) {
        int32_t four;
        std::memcpy(&four, src, 4);
        const __m128i bytes = _mm_cvtsi32_si128(four);
        if constexpr (std::is_signed_v<T>) return _mm256_cvtepi32_pd(_mm_cvtepi8_epi32(bytes));
        else return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(bytes));  // logical: bytes 0 and 1
    } else if constexpr (sizeof(T) == 2) {
        const __m128i halves = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
        if constexpr (std::is_signed_v<T>) return _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(halves));
        else return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(halves));
    } else {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const VD d = _mm256_cvtepi32_pd(words);
        if constexpr (std::is_signed_v<T>) return d;
        // uint32 from 2^31 up was read as its two's complement: add 2^32 back (exact).
        const VD negative = _mm256_cmp_pd(d, _mm256_setzero_pd(), _CMP_LT_OQ);
        return _mm256_add_pd(d, _mm256_and_pd(negative, _mm256_set1_pd(4294967296.0)));
    }
}
#endif
#endif

// Widens n image elements (an exact conversion).
template <class T> inline void widen(const T* __restrict src, double* __restrict dst, size_t n) {
#ifdef PIXO_LINTAP_VECTOR
    if (n == kChunk) {
        for (size_t g = 0; g < kChunk; g += kLanes) vstore(dst + g, widenLanes(src + g));
        return;
    }
#endif
    for (size_t i = 0; i < n; ++i) dst[i] = double(src[i]);
}

// Prepares the buffer of image column `col` (any value; outside 0..N-1 it is
// a border column) for the output rows r0 .. r0 + h - 1, where dst[i] holds
// row r0 - 1 + i, or the border value where that lies outside the image. Sets
// the halo rows and the zeros below them, and returns the run of h image
// elements still to be widened into dst + 1 (null when the buffer is complete).
// B = 0: neighbours outside the image take the fill value.
// B = 1: they take the nearest image element (row and column clamped).
template <class T, int B>
inline const T* prepareColumn(double* dst, const T* in, size_t M, size_t N, long long col, size_t r0, size_t h,
                              T fill) {
    std::fill(dst + h + 2, dst + h + 2 + kChunk, 0.0);
    const bool outside = col < 0 || col >= static_cast<long long>(N);
    if (B == 0 && outside) {
        std::fill(dst, dst + h + 2, double(fill));
        return nullptr;
    }
    const size_t cc = col < 0 ? 0 : outside ? N - 1 : size_t(col);
    const T* src = in + cc * M;
    dst[0] = r0 > 0 ? double(src[r0 - 1]) : B == 0 ? double(fill) : double(src[0]);
    dst[h + 1] = r0 + h < M ? double(src[r0 + h]) : B == 0 ? double(fill) : double(src[M - 1]);
    return src + r0;
}

// Whether a class's columns are widened along the sums of the previous pair
// (wide classes: reading them then overlaps the arithmetic) rather than in a
// plain pass of their own just before they are needed (narrow classes, whose
// reads are cheap).
template <class T> inline constexpr bool kAlongTheSums = sizeof(T) >= 4;

// A column run still to be widened while other columns are summed.
template <class T> struct Pending {
    const T* src = nullptr;  // image elements of the output rows, or null
    double* dst = nullptr;   // where the first of them goes
    void take(size_t t, size_t n) const {
        if (src) widen(src + t, dst + t, n);
    }
};
#ifdef PIXO_LINTAP_VECTOR
// Three consecutive rows of a buffered column, one vector of lanes each.
struct Rows3 {
    VD up, mid, down;
    PIXO_LINTAP_INLINE explicit Rows3(const double* p) : up(vload(p)), mid(vload(p + 1)), down(vload(p + 2)) {}
};

// The nine-term sums of a vector of outputs from their left, centre and
// right stored columns: neighbour n of the image (its column c - 1 + n / 3,
// row r - 1 + n % 3) meets k[8 - n], in the filter's one fixed order. In a
// transposed image the stored rows are the image's columns, so neighbour n
// lies in stored row n / 3 and stored column n % 3 of the window.
template <Layout L>
PIXO_LINTAP_INLINE VD nineTerms(const Rows3& l, const Rows3& m, const Rows3& r, const VD (&k)[9]) {
    if constexpr (L == Layout::Plain) {
        VD x = vmul(l.mid, k[7]);
        x = vfma(l.up, k[8], x);
        x = vfma(l.down, k[6], x);
        x = vfma(m.up, k[5], x);
        x = vfma(m.mid, k[4], x);
        x = vfma(m.down, k[3], x);
        x = vfma(r.up, k[2], x);
        x = vfma(r.mid, k[1], x);
        return vfma(r.down, k[0], x);
    } else {
        VD x = vmul(m.up, k[7]);
        x = vfma(l.up, k[8], x);
        x = vfma(r.up, k[6], x);
        x = vfma(l.mid, k[5], x);
        x = vfma(m.mid, k[4], x);
        x = vfma(r.mid, k[3], x);
        x = vfma(l.down, k[2], x);
        x = vfma(m.down, k[1], x);
        return vfma(r.down, k[0], x);
    }
}

// The sums of kChunk rows of output column c from the buffered columns a, b,
// c (image columns c - 1, c, c + 1), starting at buffer row t; with `second`,
// also those of column c + 1 from b, c and d, sharing the loads of b and c.
template <Layout L, bool second>
PIXO_LINTAP_INLINE void chunkSums(const double* a, const double* b, const double* c, const double* d,
                                  const VD (&k)[9], Sums32& s0, Sums32& s1) {
#pragma GCC unroll 8
    for (size_t g = 0; g < kChunk / kLanes; ++g) {
        const size_t t = kLanes * g;
        const Rows3 ra(a + t), rb(b + t), rc(c + t);
        s0[g] = nineTerms<L>(ra, rb, rc, k);
        if constexpr (second) s1[g] = nineTerms<L>(rb, rc, Rows3(d + t), k);
    }
}

// Output columns o (and o + 1 with `second`) of the strip: rows in chunks laid
// on the streaming boundaries of column o (a first, shorter chunk reaches the
// first boundary); column o + 1 streams where its chunks happen to lie on
// boundaries too (whenever a column's bytes are a multiple of the width). Each
// chunk also widens the same rows of the pending runs p0 and p1 and asks for
// those of the runs f0 and f1 (either may be null), which come after them.
template <class T, Layout L, bool second>
PIXO_LINTAP_INLINE void outputColumns(const double* a, const double* b, const double* c, const double* d,
                                      const VD (&k)[9], T* dst0, T* dst1, size_t h, bool stream,
                                      const Pending<T>& p0, const Pending<T>& p1, const T* f0, const T* f1) {
    constexpr uintptr_t width = streamWidth<T>();
    const size_t lead = ((width - reinterpret_cast<uintptr_t>(dst0) % width) % width) / sizeof(T);
    size_t n = std::min(h, lead == 0 ? kChunk : lead);
    Sums32 s0, s1;
    for (size_t t = 0; t < h;) {
        chunkSums<L, second>(a + t, b + t, c + t, d + t, k, s0, s1);
        if constexpr (kAlongTheSums<T>) {
            p0.take(t, n);
            p1.take(t, n);
            if (f0) prefetchRange(f0 + t, n * sizeof(T));
            if (f1) prefetchRange(f1 + t, n * sizeof(T));
        }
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
// c (stored columns c - 1, c, c + 1), starting at buffer row t.
template <Layout L>
inline void chunkSums(const double* __restrict a, const double* __restrict b, const double* __restrict c,
                      const double (&kr)[9], double* __restrict sum) {
    for (size_t t = 0; t < kChunk; ++t) {
        // Neighbour n of the image (its column c - 1 + n / 3, row r - 1 + n % 3)
        // meets k[8 - n]; in a transposed image it lies in stored column n % 3
        // and stored row n / 3 of the window.
        double s;
        if constexpr (L == Layout::Plain) {
            s = a[t + 1] * kr[7];
            s = std::fma(a[t], kr[8], s);
            s = std::fma(a[t + 2], kr[6], s);
            s = std::fma(b[t], kr[5], s);
            s = std::fma(b[t + 1], kr[4], s);
            s = std::fma(b[t + 2], kr[3], s);
            s = std::fma(c[t], kr[2], s);
            s = std::fma(c[t + 1], kr[1], s);
        } else {
            s = b[t] * kr[7];
            s = std::fma(a[t], kr[8], s);
            s = std::fma(c[t], kr[6], s);
            s = std::fma(a[t + 1], kr[5], s);
            s = std::fma(b[t + 1], kr[4], s);
            s = std::fma(c[t + 1], kr[3], s);
            s = std::fma(a[t + 2], kr[2], s);
            s = std::fma(b[t + 2], kr[1], s);
        }
        s = std::fma(c[t + 2], kr[0], s);
        sum[t] = s;
    }
}

template <class T, Layout L>
inline void outputColumn(const double* a, const double* b, const double* c, const double (&kr)[9], T* dst, size_t h) {
    double sum[kChunk];
    for (size_t t = 0; t < h; t += kChunk) {
        chunkSums<L>(a + t, b + t, c + t, kr, sum);
        convertStore(sum, dst + t, std::min(kChunk, h - t));
    }
}
#endif

template <class T, int B, Layout L>
__global__ void lintap3x3Kernel(const pixo::device::Block& blk, const T* in, const double* k, T* out, size_t M,
                                size_t N, T fill, bool stream) {
    // h, w: the output rows and columns of the strip.
    const auto [r0, c0, h, w] = pixo::framework::foldedBlockTile(blk, kOutRows, kOut, M, N);
    if (h == 0) return;

    // The ring of buffered columns: tile column q (image column c0 - 1 + q)
    // lives in slot q % kRing.
    __shared__ alignas(64) double ring[kRing * kColumn];
    auto slot = [&](size_t q) { return ring + (q % kRing) * kColumn; };
    // Prepares tile column q's buffer; what remains is its pending run.
    auto prepare = [&](size_t q) -> Pending<T> {
        if (q > w + 1) return {};
        double* dst = slot(q);
        return {prepareColumn<T, B>(dst, in, M, N, static_cast<long long>(c0 + q) - 1, r0, h, fill), dst + 1};
    };
    // Narrow classes are widened at once (their reads are cheap and a plain
    // pass is faster); wider ones along the sums of the previous pair.
    auto pending = [&](size_t q) -> Pending<T> {
        Pending<T> p = prepare(q);
        if constexpr (kAlongTheSums<T>) return p;
        p.take(0, h);
        return {};
    };
    // The image run of tile column q, for asking for it ahead of time: past
    // the tile's last column, the runs of the block that follows in launch
    // order (the same columns, the next strip of rows); null outside the image.
    // A prefetch never faults, so a run may be asked for past its end.
    auto runAhead = [&](size_t q) -> const T* {
        size_t r = r0;
        if (q > w + 1) {
            q -= w + 2;
            r += kOutRows;
            if (r >= M || q > w + 1) return nullptr;
        }
        const long long col = static_cast<long long>(c0 + q) - 1;
        return col >= 0 && col < static_cast<long long>(N) ? in + size_t(col) * M + r : nullptr;
    };

#ifdef PIXO_LINTAP_VECTOR
    VD kv[9];
    for (int n = 0; n < 9; ++n) kv[n] = vset1(k[n]);
#else
    (void)stream;
    double kr[9];
    for (int n = 0; n < 9; ++n) kr[n] = k[n];
#endif
    for (size_t q = 0; q < 4; ++q) prepare(q).take(0, h);
    for (size_t o = 0; o < w; o += 2) {
        // Columns o .. o + 3 are buffered; o + 4 and o + 5, which the next
        // pair needs, are widened along the way.
        const bool pair = o + 1 < w;
        const Pending<T> p0 = pending(o + 4), p1 = pending(o + 5);
        T* dst = out + (c0 + o) * M + r0;
#ifdef PIXO_LINTAP_VECTOR
        const T* f0 = runAhead(o + kAsk);
        const T* f1 = runAhead(o + kAsk + 1);
        // The halo rows just outside the runs: single elements, read first.
        for (const T* f : {f0, f1})
            if (f) {
                __builtin_prefetch(f - 1);
                __builtin_prefetch(f + h);
                if constexpr (!kAlongTheSums<T>) prefetchRange(f, h * sizeof(T));
            }
        if constexpr (!kAlongTheSums<T>) f0 = f1 = nullptr;
        if (pair) outputColumns<T, L, true>(slot(o), slot(o + 1), slot(o + 2), slot(o + 3), kv, dst, dst + M, h, stream,
                                         p0, p1, f0, f1);
        else outputColumns<T, L, false>(slot(o), slot(o + 1), slot(o + 2), slot(o + 2), kv, dst, dst, h, stream, p0, p1,
                                     f0, f1);
#else
        // The image runs of the pair after next are asked for now, so that
        // widening them later finds them in the cache.
        for (const T* f : {runAhead(o + kAsk), runAhead(o + kAsk + 1)})
            if (f) prefetchRange(f - 1, (h + 2) * sizeof(T));
        outputColumn<T, L>(slot(o), slot(o + 1), slot(o + 2), kr, dst, h);
        if (pair) outputColumn<T, L>(slot(o + 1), slot(o + 2), slot(o + 3), kr, dst + M, h);
        p0.take(0, h);
        p1.take(0, h);
#endif
    }
#ifdef PIXO_LINTAP_VECTOR
    if (stream) streamFence();
#endif
}

template <class T, int B, Layout L>
void launch(const T* in, size_t M, size_t N, const double* k, T* out, T fill) {
    // Tile counts are kept at full width and folded into the grid's limits, so
    // any image size is processed. A zero count is refused by the runtime like
    // any other invalid configuration.
    const size_t tilesM = (M + kOutRows - 1) / kOutRows;
    const size_t tilesN = (N + kOut - 1) / kOut;
    const dim3 grid = pixo::framework::foldedGrid(tilesM, tilesN);
    // Outputs beyond what a core's own caches hold go straight to memory; a
    // smaller one stays in the cache for whatever reads it next. Copies with
    // 256-bit vectors store plainly: their streaming stores pass through a
    // buffer and measured slower than the plain stores.
#ifdef PIXO_SIMD_AVX512
    const bool stream = M * N * sizeof(T) > (size_t(1) << 20);
#else
    const bool stream = false;
#endif
    // A failure stays in the last error, which the entry checks.
    (void)pixo::framework::launchKernel(grid, dim3(32, 1, 1), 0, lintap3x3Kernel<T, B, L>, in, k, out, M, N, fill,
                                        stream);
}

}  // namespace

// The border rules are the same on the transpose (rows and columns are
// clamped alike, the fill is everywhere outside), so only the sums' order
// depends on the layout.
template <class T>
void lintap3x3(const T* in, size_t M, size_t N, const double* k, T* out, Border border, T fill, Layout layout) {
    const bool constant = border == Border::Constant;
    if (layout == Layout::Plain) {
        if (constant) launch<T, 0, Layout::Plain>(in, M, N, k, out, fill);
        else launch<T, 1, Layout::Plain>(in, M, N, k, out, fill);
    } else {
        if (constant) launch<T, 0, Layout::Transposed>(in, M, N, k, out, fill);
        else launch<T, 1, Layout::Transposed>(in, M, N, k, out, fill);
    }
}

#define PIXO_LINTAP_INSTANCE(T, ...) \
    template void lintap3x3<T>(const T*, size_t, size_t, const double*, T*, Border, T, Layout);
PIXO_IMAGE_CLASSES(PIXO_LINTAP_INSTANCE)
#undef PIXO_LINTAP_INSTANCE
}  // namespace pixo::lintap
