// The zero-crossing kernel and its launcher.
//
// One 16x32 block handles rows 16*bx to 16*bx + 15 and columns 32*by to
// 32*by + 31 from an 18x34 tile with a one-element halo (row-major within the
// tile: cell (i, j) at i*34 + j holds image element (16*bx + i - 1,
// 32*by + j - 1)). On the CPU device the block's threads are loop iterations:
// the load walks each image column top to bottom (the contiguous direction),
// the decision walks the tile rows with the 32 columns of a row as the inner,
// vectorised loop, and the marks are then stored column by column. Every
// element is decided from the same five values with the same arithmetic as on
// a GPU thread, so the loop order does not change any result.
#include "signflip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <cuda_runtime.h>

#include "frame/grid.h"
#include "frame/halo_tile.h"
#include "frame/launch.h"
#include "frame/threshold.h"

namespace pixo::zerocrossing {
namespace {

constexpr size_t kRows = 16;              // block rows (threads along x)
constexpr size_t kCols = 32;              // block columns (threads along y)
constexpr size_t kPitch = kCols + 2;      // tile row length, halo included

// A negative centre C is marked when some neighbour n is positive and the rise
// n - C, formed in T, exceeds t. The rise grows with n (rounding keeps the
// order), so it is enough to test the largest positive neighbour: p is n where
// n > 0 and 0 otherwise (NaN included), and the test is max(p) > 0 and
// max(p) - C > t.
template <class T> inline T positivePart(T n) { return n > T(0) ? n : T(0); }
template <class T> inline bool rises(T C, T U, T D, T L, T R, T t) {
    const T up = positivePart(U), dp = positivePart(D), lp = positivePart(L), rp = positivePart(R);
    const T a = up > dp ? up : dp, b = lp > rp ? lp : rp;
    const T p = a > b ? a : b;
    return (C < T(0)) & (p > T(0)) & (T(p - C) > t);
}

// A zero centre is marked when its two neighbours along one axis have opposite
// signs and differ by more than 2t. The two differences b - a and a - b are
// exact negatives of each other, so the test is |b - a| > 2t.
template <class T> inline bool straddles(T a, T b, T t2) {
    const bool opposite = ((a < T(0)) & (b > T(0))) | ((a > T(0)) & (b < T(0)));
    return opposite & (std::fabs(T(b - a)) > t2);
}

template <class T>
__global__ void zeroCrossingKernel(const pixo::device::Block& blk, const T* image, unsigned char* out, double t,
                                   size_t M, size_t N) {
    // rows, cols: the threads of the block inside the image.
    const auto [r0, c0, rows, cols] = pixo::framework::foldedBlockTile(blk, kRows, kCols, M, N);
    if (rows == 0) return;

    __shared__ T subImageB[(kRows + 2) * kPitch];

    pixo::framework::fillZeroHaloTile<kRows, kCols>(subImageB, image, r0, c0, M, N);
    // -- barrier --

    // 2t is formed in double, then both thresholds are taken to T.
    const T tT = pixo::framework::thresholdOf<T>(t);
    const T t2 = pixo::framework::thresholdOf<T>(t + t);
    alignas(64) unsigned char marks[kRows * kCols];
    for (size_t tx = 0; tx < rows; ++tx) {
        const T* up = subImageB + tx * kPitch + 1;
        const T* mid = up + kPitch;
        const T* down = mid + kPitch;
        unsigned char* m = marks + tx * kCols;
        for (size_t ty = 0; ty < kCols; ++ty) {
            const T C = mid[ty], U = up[ty], D = down[ty], L = mid[ty - 1], R = mid[ty + 1];
            const bool negative = rises(C, U, D, L, R, tT);
            const bool zero = (C == T(0)) & (straddles(U, D, t2) | straddles(L, R, t2));
            m[ty] = static_cast<unsigned char>(negative | zero);
        }
    }
    for (size_t ty = 0; ty < cols; ++ty) {
        unsigned char* o = out + (c0 + ty) * M + r0;
        for (size_t tx = 0; tx < rows; ++tx) o[tx] = marks[tx * kCols + ty];
    }
}

}  // namespace

template <class T> void zeroCrossing(const T* image, unsigned char* out, double t, size_t M, size_t N) {
    // Tile counts are kept at full width and folded into the grid's limits, so
    // any image size is processed.
    const size_t tilesM = (M + kRows - 1) / kRows;
    const size_t tilesN = (N + kCols - 1) / kCols;
    const dim3 grid = pixo::framework::foldedGrid(tilesM, tilesN);
    // A failure stays in the last error, which the entry checks.
    (void)pixo::framework::launchKernel(grid, dim3(kRows, kCols, 1), 0, zeroCrossingKernel<T>, image, out, t, M, N);
}

template void zeroCrossing<float>(const float*, unsigned char*, double, size_t, size_t);
template void zeroCrossing<double>(const double*, unsigned char*, double, size_t, size_t);

}  // namespace pixo::zerocrossing
