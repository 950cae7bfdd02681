// The 3x3 linear filter kernel and its launcher.
//
// One block computes a 32-row by 30-column output tile from a 34x32 tile of the
// image that includes a one-element halo (32 output rows: whole vectors, and
// fewer, longer runs per column than square tiles). On the CPU device the
// block's 32 threads are loop iterations: the load walks each tile column top
// to bottom (the contiguous direction of the image), and the compute phase
// walks output columns left to right with the rows of a column as the inner,
// vectorisable loop. Every output
// element is the same nine-term sum in the same order as on a GPU thread, so the
// results do not depend on how the loops are arranged.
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

constexpr size_t kTileRows = 34;  // tile rows, halo included
constexpr size_t kOutRows = 32;   // output rows per block
constexpr size_t kTile = 32;      // tile columns, halo included
constexpr size_t kOut = 30;       // output columns per block

// Asks for the cache lines of [p, p + bytes): the next block in launch order
// works on the rows below this one, in columns a whole image height apart,
// which the hardware's stream detection does not follow.
inline void prefetchRange(const void* p, size_t bytes, int forWrite) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(63);
    const uintptr_t last = reinterpret_cast<uintptr_t>(p) + bytes - 1;
    for (uintptr_t line = first; line <= last; line += 64) {
        const void* a = reinterpret_cast<const void*>(line);
        if (forWrite) __builtin_prefetch(a, 1);
        else __builtin_prefetch(a, 0);
    }
}

// B = 0: neighbours outside the image take the fill value.
// B = 1: they take the nearest image element (row and column clamped).
template <class T, int B>
__global__ void lintap3x3Kernel(const pixo::device::Block& blk, const T* in, const double* k, T* out, size_t M,
                                size_t N, T fill) {
    const size_t by = pixo::framework::foldedTileY(blk);
    const size_t r0 = size_t(blk.blockIdx.x) * kOutRows;
    const size_t c0 = by * kOut;
    if (r0 >= M || c0 >= N) return;
    const size_t h = std::min<size_t>(kTileRows - 1, M - r0);  // image rows from r0 held by the tile
    const size_t w = std::min<size_t>(kTile - 1, N - c0);      // image columns from c0 held by the tile
    const size_t rows = std::min<size_t>(kTileRows, h + 2);    // tile rows in use (halo included)
    const size_t cols = std::min<size_t>(kTile, w + 2);

    // The tile, columns padded to a whole number of cache lines; the compute
    // phase always works on 32 rows (a fixed trip count the compiler
    // vectorises); the rows below the image's end are zero and their outputs
    // are never stored. Elements are widened to double once, as they are
    // loaded (an exact conversion), instead of once per use in nine sums.
    constexpr size_t kRows = 40;
    __shared__ alignas(64) double subImage[kRows * kTile];  // tile element (i, j) at j*40 + i

    // Load: tile cell (i, j) holds image element (r0 - 1 + i, c0 - 1 + j), or the
    // border value where that lies outside the image.
    const size_t top = (r0 == 0) ? 1 : 0;            // tile row 0 lies above the image
    const size_t first = r0 + top - 1;               // first image row held
    const size_t count = std::min(rows - top, M - first);
    for (size_t j = 0; j < cols; ++j) {
        double* dst = subImage + j * kRows;
        const bool leftOut = (c0 == 0 && j == 0);
        const bool rightOut = !leftOut && c0 + j - 1 >= N;
        if (B == 0 && (leftOut || rightOut)) {
            std::fill(dst, dst + kRows, double(fill));
            continue;
        }
        const size_t cc = leftOut ? 0 : rightOut ? N - 1 : c0 + j - 1;
        const T* src = in + cc * M + first;
        // The block below this one reads the following rows of this column.
        if (first + kOutRows + kTileRows <= M) prefetchRange(src + kOutRows, kTileRows * sizeof(T), 0);
        if (top == 0 && count == kTileRows) {
            for (size_t i = 0; i < kTileRows; ++i) dst[i] = double(src[i]);
        } else {
            for (size_t i = 0; i < count; ++i) dst[top + i] = double(src[i]);
            if (top) dst[0] = (B == 0) ? double(fill) : double(in[cc * M]);
            const double below = (B == 0) ? double(fill) : double(in[cc * M + M - 1]);
            for (size_t i = top + count; i < rows; ++i) dst[i] = below;
        }
        for (size_t i = rows; i < kRows; ++i) dst[i] = 0.0;
    }
    // -- barrier --

    double kr[9];
    for (int n = 0; n < 9; ++n) kr[n] = k[n];
    const size_t outRows = std::min(kOutRows, h);
    const size_t outCols = std::min(kOut, w);
    for (size_t j = 0; j < outCols; ++j) {
        const double* a = subImage + j * kRows;  // column c - 1
        const double* b = a + kRows;             // column c
        const double* c = b + kRows;             // column c + 1
        double sum[kOutRows];
        for (size_t t = 0; t < kOutRows; ++t) {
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
        T* dst = out + (c0 + j) * M + r0;
        if (r0 + 2 * kOutRows <= M) prefetchRange(dst + kOutRows, kOutRows * sizeof(T), 1);
        convertStore(sum, dst, outRows);
    }
}

template <class T, int B>
void launch(const T* in, size_t M, size_t N, const double* k, T* out, T fill) {
    // Tile counts are kept at full width and folded into the grid's limits, so
    // any image size is processed. A zero count is refused by the runtime like
    // any other invalid configuration.
    const size_t tilesM = (M + kOutRows - 1) / kOutRows;
    const size_t tilesN = (N + kOut - 1) / kOut;
    const dim3 grid = pixo::framework::foldedGrid(tilesM, tilesN);
    if (cudaConfigureCall(grid, dim3(32, 1, 1), 0, 0) != cudaSuccess) return;
    cudaLaunch(lintap3x3Kernel<T, B>, in, k, out, M, N, fill);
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
