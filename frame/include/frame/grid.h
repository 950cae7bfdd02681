// Launch grids for tile counts of any size. A kernel that gives every block one
// tile of a tilesX-by-tilesY tile grid cannot launch that grid directly once a
// count passes the device's grid limits (grid y and z: 65535 blocks). The
// folded grid keeps x as it is and spreads y over y and z; the kernel recovers
// its tile column with foldedTileY. A count no folded grid can hold (beyond the
// x limit, or beyond 65535 * 65535 tile columns) becomes a grid the runtime
// refuses as an invalid configuration, never a launch that silently skips
// tiles; so does a zero count (an empty image).
//
// Kernels that loop over their tiles with a grid stride instead (each block
// takes every gridDim-th tile) use stridedGrid: any count is covered by the
// loop, so the grid is only capped. A count of blocks in one row (one block
// per chunk of elements, per angle group, ...) is a linearGrid.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <cuda_runtime.h>

#include "device_controls.h"

namespace pixo::framework {

inline constexpr uint64_t kGridLimitX = pixo::device::kMaxGridDimX;
inline constexpr uint64_t kGridLimitYZ = pixo::device::kMaxGridDimYZ;

// The grid for one block per tile of a tilesX-by-tilesY tile grid.
inline dim3 foldedGrid(uint64_t tilesX, uint64_t tilesY) {
    const uint64_t z = (tilesY + kGridLimitYZ - 1) / kGridLimitYZ;
    if (tilesX > kGridLimitX || z > kGridLimitYZ) return dim3(0, 0, 0);  // refused by the launch
    return dim3(static_cast<unsigned>(tilesX), static_cast<unsigned>(std::min(tilesY, kGridLimitYZ)),
                static_cast<unsigned>(z));
}

// The tile column of a block of a folded grid (its tile row is blockIdx.x):
// from the block's description in a CPU device kernel, from the built-in
// block index in a CUDA kernel.
#ifdef PIXO_CPU_DEVICE
inline size_t foldedTileY(const pixo::device::Block& blk) {
    return size_t(blk.blockIdx.y) + size_t(blk.blockIdx.z) * size_t(kGridLimitYZ);
}

// The tile a block of a folded grid on tileRows-by-tileCols tiles of an M-by-N
// image covers: its first row and column, and its rows and columns inside the
// image (fewer at the image's end; rows == 0 for a block beyond the image,
// which has nothing to do).
struct BlockTile {
    size_t r0, c0, rows, cols;
};
inline BlockTile foldedBlockTile(const pixo::device::Block& blk, size_t tileRows, size_t tileCols, size_t M,
                                 size_t N) {
    BlockTile t{size_t(blk.blockIdx.x) * tileRows, foldedTileY(blk) * tileCols, 0, 0};
    if (t.r0 < M && t.c0 < N) {
        t.rows = std::min(tileRows, M - t.r0);
        t.cols = std::min(tileCols, N - t.c0);
    }
    return t;
}
#endif
#ifdef __CUDACC__
__device__ inline size_t foldedTileY() { return size_t(blockIdx.y) + size_t(blockIdx.z) * size_t(kGridLimitYZ); }
#endif

// The grid of `blocks` blocks in x; a count beyond the x limit, or 0, gives a
// grid the launch refuses.
inline dim3 linearGrid(uint64_t blocks) {
    return dim3(blocks > kGridLimitX ? 0u : static_cast<unsigned>(blocks), 1, 1);
}

// The grid for kernels that walk a tilesX-by-tilesY tile grid with a grid
// stride in x and y: each count capped at its limit (a zero count stays zero
// and is refused by the launch).
inline dim3 stridedGrid(uint64_t tilesX, uint64_t tilesY) {
    return dim3(static_cast<unsigned>(std::min(tilesX, kGridLimitX)),
                static_cast<unsigned>(std::min(tilesY, kGridLimitYZ)), 1);
}

}  // namespace pixo::framework
