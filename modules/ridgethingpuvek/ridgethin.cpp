// The gradient edge-thinning kernels and their launcher.
//
// One 16x32 block handles rows 16*bx to 16*bx + 15 and columns 32*by to
// 32*by + 31 from three 18x34 tiles with a one-element halo, one per input
// (row-major within a tile: cell (i, j) at i*34 + j holds element
// (16*bx + i - 1, 32*by + j - 1)). On the CPU device the block's threads are
// loop iterations: the loads walk each image column top to bottom (the
// contiguous direction), the decision walks the tile rows with the 32 columns
// of a row as the inner, vectorised loop, and the marks are then stored column
// by column. Every element is decided from the same values with the same
// arithmetic as on a GPU thread, so the loop order does not change any result.
#include "ridgethin.h"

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

namespace pixo::edgethinning {
namespace {

constexpr size_t kRows = 16;              // block rows (threads along x)
constexpr size_t kCols = 32;              // block columns (threads along y)
constexpr size_t kPitch = kCols + 2;      // tile row length, halo included
constexpr size_t kTileCells = (kRows + 2) * kPitch;

// The block's work for either geometry. Neighbour comparisons are made in T;
// the gradient magnitudes, the products, the tolerance and the threshold test
// in double. The lower-index neighbour may equal the centre, the higher-index
// one must be strictly smaller, so of two equal maxima only the later survives.
template <class T, Geometry G>
inline void thinBlock(const pixo::device::Block& blk, const T* B, const T* Bx, const T* By, unsigned char* out,
                      double fx, double fy, double e, double t, size_t M, size_t N) {
    // rows, cols: the threads of the block inside the image.
    const auto [r0, c0, rows, cols] = pixo::framework::foldedBlockTile(blk, kRows, kCols, M, N);
    if (rows == 0) return;

    __shared__ T subImageB[kTileCells];
    __shared__ T subImageBx[kTileCells];
    __shared__ T subImageBy[kTileCells];
    pixo::framework::fillZeroHaloTile<kRows, kCols>(subImageB, B, r0, c0, M, N);
    pixo::framework::fillZeroHaloTile<kRows, kCols>(subImageBx, Bx, r0, c0, M, N);
    pixo::framework::fillZeroHaloTile<kRows, kCols>(subImageBy, By, r0, c0, M, N);
    // -- barrier --

    const T tT = pixo::framework::thresholdOf<T>(t);
    alignas(64) unsigned char marks[kRows * kCols];
    for (size_t tx = 0; tx < rows; ++tx) {
        const T* up = subImageB + tx * kPitch + 1;
        const T* mid = up + kPitch;
        const T* down = mid + kPitch;
        const T* gx = subImageBx + (tx + 1) * kPitch + 1;
        const T* gy = subImageBy + (tx + 1) * kPitch + 1;
        unsigned char* m = marks + tx * kCols;
        for (size_t ty = 0; ty < kCols; ++ty) {
            const T C = mid[ty];
            const double ax = std::fabs(double(gx[ty]));
            const double ay = std::fabs(double(gy[ty]));
            const bool alongFirst = ax >= ay * fx - e;
            const bool alongSecond = ay >= ax * fy - e;
            bool first, second;
            if constexpr (G == Geometry::SobelPrewitt) {
                first = (mid[ty - 1] <= C) & (C > mid[ty + 1]) & alongFirst;
                second = (up[ty] <= C) & (C > down[ty]) & alongSecond;
            } else {
                first = (up[ty - 1] <= C) & (C > down[ty + 1]) & alongFirst;
                second = (up[ty + 1] <= C) & (C > down[ty - 1]) & alongSecond;
            }
            m[ty] = static_cast<unsigned char>((first | second) & (C > tT));
        }
    }
    for (size_t ty = 0; ty < cols; ++ty) {
        unsigned char* o = out + (c0 + ty) * M + r0;
        for (size_t tx = 0; tx < rows; ++tx) o[tx] = marks[tx * kCols + ty];
    }
}

// Gradients along rows and columns: horizontal and vertical neighbours.
template <class T>
__global__ void edgeThinningKernelSobelPrewitt(const pixo::device::Block& blk, const T* B, const T* Bx, const T* By,
                                               unsigned char* out, double fx, double fy, double e, double t, size_t M,
                                               size_t N) {
    thinBlock<T, Geometry::SobelPrewitt>(blk, B, Bx, By, out, fx, fy, e, t, M, N);
}

// Gradients along the diagonals: diagonal neighbours.
template <class T>
__global__ void edgeThinningKernelRoberts(const pixo::device::Block& blk, const T* B, const T* Bx, const T* By,
                                          unsigned char* out, double fx, double fy, double e, double t, size_t M,
                                          size_t N) {
    thinBlock<T, Geometry::Roberts>(blk, B, Bx, By, out, fx, fy, e, t, M, N);
}

}  // namespace

template <class T>
void edgeThinning(Geometry geometry, const T* B, const T* Bx, const T* By, unsigned char* out, double fx, double fy,
                  double e, double t, size_t M, size_t N) {
    // Tile counts are kept at full width and folded into the grid's limits, so
    // any image size is processed.
    const size_t tilesM = (M + kRows - 1) / kRows;
    const size_t tilesN = (N + kCols - 1) / kCols;
    const dim3 grid = pixo::framework::foldedGrid(tilesM, tilesN);
    // A failure stays in the last error, which the entry checks.
    const dim3 block(kRows, kCols, 1);
    if (geometry == Geometry::Roberts)
        (void)pixo::framework::launchKernel(grid, block, 0, edgeThinningKernelRoberts<T>, B, Bx, By, out, fx, fy, e,
                                            t, M, N);
    else
        (void)pixo::framework::launchKernel(grid, block, 0, edgeThinningKernelSobelPrewitt<T>, B, Bx, By, out, fx,
                                            fy, e, t, M, N);
}

template void edgeThinning<float>(Geometry, const float*, const float*, const float*, unsigned char*, double, double,
                                  double, double, size_t, size_t);
template void edgeThinning<double>(Geometry, const double*, const double*, const double*, unsigned char*, double,
                                   double, double, double, size_t, size_t);

}  // namespace pixo::edgethinning
