// The 3x3 linear filter kernel and its launcher on the CUDA device.
//
// One block of 32 x 8 threads computes a tile of 32 output rows by 16 output
// columns. Its threads first bring the tile's image elements and the
// one-element halo into shared memory, widened to double (rows along the
// threads, so each column is read as one contiguous, coalesced run; the
// border rule applied on the way), then each thread forms the outputs of one
// row in two columns. Every output is the sum of the CPU device's kernel:
// one product and eight fused multiply-adds in double, in the same order, with
// the same conversion back to the class, so the two backends give the same
// bits (the build forbids contraction, -fmad=false; the products and fused
// multiply-adds are spelled as the round-to-nearest intrinsics besides). An
// image held as its transpose takes its neighbours row by row of the tile.
#include "lintap.h"

#include <cstddef>

#include <cuda_runtime.h>

#include "frame/classes.h"
#include "frame/grid.h"
#include "lintap_convert.h"

namespace pixo::lintap {
namespace {

constexpr unsigned kTileRows = 32;    // output rows per block, one per thread in x
constexpr unsigned kTileCols = 16;    // output columns per block
constexpr unsigned kThreadCols = 8;   // threads in y: each forms kTileCols / kThreadCols columns
constexpr unsigned kHaloRows = kTileRows + 2;
constexpr unsigned kHaloCols = kTileCols + 2;

// The image value at (r, c), which may lie one outside the image. B = 0: the
// fill value outside; B = 1: the nearest image element (row and column
// clamped). The image has at least one element (an empty one is never launched).
template <class T, int B>
__device__ inline double neighbour(const T* in, size_t M, size_t N, long long r, long long c, T fill) {
    const bool outside = r < 0 || c < 0 || r >= static_cast<long long>(M) || c >= static_cast<long long>(N);
    if (B == 0 && outside) return double(fill);
    const size_t rr = r < 0 ? 0 : r >= static_cast<long long>(M) ? M - 1 : size_t(r);
    const size_t cc = c < 0 ? 0 : c >= static_cast<long long>(N) ? N - 1 : size_t(c);
    return double(in[cc * M + rr]);
}

template <class T, int B, Layout L>
__global__ void __launch_bounds__(kTileRows * kThreadCols)
    lintap3x3Kernel(const T* __restrict__ in, const double* __restrict__ k, T* __restrict__ out, size_t M, size_t N,
                    T fill) {
    // The tile with its halo, column by column like the image.
    __shared__ double tile[kHaloCols][kHaloRows];
    const size_t r0 = size_t(blockIdx.x) * kTileRows;
    const size_t c0 = pixo::framework::foldedTileY() * kTileCols;
    // The same for every thread of the block, so no thread misses a barrier.
    if (r0 >= M || c0 >= N) return;

    const unsigned thread = threadIdx.y * kTileRows + threadIdx.x;
    for (unsigned i = thread; i < kHaloRows * kHaloCols; i += kTileRows * kThreadCols) {
        const unsigned q = i / kHaloRows, t = i % kHaloRows;
        tile[q][t] = neighbour<T, B>(in, M, N, static_cast<long long>(r0 + t) - 1, static_cast<long long>(c0 + q) - 1,
                                     fill);
    }
    double kr[9];
    for (int n = 0; n < 9; ++n) kr[n] = k[n];
    __syncthreads();

    const unsigned t = threadIdx.x;
    const size_t r = r0 + t;
    if (r >= M) return;
    for (unsigned q = threadIdx.y; q < kTileCols && c0 + q < N; q += kThreadCols) {
        const double* a = tile[q];
        const double* b = tile[q + 1];
        const double* c = tile[q + 2];
        // Neighbour n of the image (its column c - 1 + n / 3, row r - 1 + n % 3)
        // meets k[8 - n]; in a transposed image it lies in stored column n % 3
        // and stored row n / 3 of the window.
        double s;
        if constexpr (L == Layout::Plain) {
            s = __dmul_rn(a[t + 1], kr[7]);
            s = __fma_rn(a[t], kr[8], s);
            s = __fma_rn(a[t + 2], kr[6], s);
            s = __fma_rn(b[t], kr[5], s);
            s = __fma_rn(b[t + 1], kr[4], s);
            s = __fma_rn(b[t + 2], kr[3], s);
            s = __fma_rn(c[t], kr[2], s);
            s = __fma_rn(c[t + 1], kr[1], s);
        } else {
            s = __dmul_rn(b[t], kr[7]);
            s = __fma_rn(a[t], kr[8], s);
            s = __fma_rn(c[t], kr[6], s);
            s = __fma_rn(a[t + 1], kr[5], s);
            s = __fma_rn(b[t + 1], kr[4], s);
            s = __fma_rn(c[t + 1], kr[3], s);
            s = __fma_rn(a[t + 2], kr[2], s);
            s = __fma_rn(b[t + 2], kr[1], s);
        }
        s = __fma_rn(c[t + 2], kr[0], s);
        out[(c0 + q) * M + r] = convertSum<T>(s);
    }
}

// Launches the kernel of one border rule and layout.
template <class T, int B, Layout L> void launch(dim3 grid, dim3 block, const T* in, const double* k, T* out, size_t M,
                                                size_t N, T fill) {
    lintap3x3Kernel<T, B, L><<<grid, block>>>(in, k, out, M, N, fill);
}

}  // namespace

// The border rules are the same on the transpose (rows and columns are
// clamped alike, the fill is everywhere outside), so only the sums' order
// depends on the layout.
template <class T>
void lintap3x3(const T* in, size_t M, size_t N, const double* k, T* out, Border border, T fill, Layout layout) {
    // Tile counts folded into the grid's limits, so any image size is
    // processed; a zero count (an empty image) gives a configuration the
    // runtime refuses, recorded as the last error like on the CPU device.
    const dim3 grid = pixo::framework::foldedGrid((M + kTileRows - 1) / kTileRows, (N + kTileCols - 1) / kTileCols);
    const dim3 block(kTileRows, kThreadCols, 1);
    const bool constant = border == Border::Constant;
    if (layout == Layout::Plain) {
        if (constant) launch<T, 0, Layout::Plain>(grid, block, in, k, out, M, N, fill);
        else launch<T, 1, Layout::Plain>(grid, block, in, k, out, M, N, fill);
    } else {
        if (constant) launch<T, 0, Layout::Transposed>(grid, block, in, k, out, M, N, fill);
        else launch<T, 1, Layout::Transposed>(grid, block, in, k, out, M, N, fill);
    }
}

#define PIXO_LINTAP_INSTANCE(T, ...) \
    template void lintap3x3<T>(const T*, size_t, size_t, const double*, T*, Border, T, Layout);
PIXO_IMAGE_CLASSES(PIXO_LINTAP_INSTANCE)
#undef PIXO_LINTAP_INSTANCE
}  // namespace pixo::lintap
