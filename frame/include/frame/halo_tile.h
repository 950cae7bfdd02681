// Loading of a block's tile with a one-element halo of zeros, for kernels on
// rows x cols blocks whose tiles are stored row-major (cell (i, j) at
// i * (cols + 2) + j holds image element (r0 - 1 + i, c0 - 1 + j)).
#pragma once

#include <algorithm>
#include <cstddef>

namespace pixo::framework {

// Fills every cell of the tile: the image value, or 0 outside the image (the
// halo fetched by the edge and corner threads and the zero border behind the
// image's last row and column). The loads walk each image column top to
// bottom, its contiguous direction.
template <size_t kRows, size_t kCols, class T>
inline void fillZeroHaloTile(T* tile, const T* image, size_t r0, size_t c0, size_t M, size_t N) {
    constexpr size_t kPitch = kCols + 2;
    constexpr size_t kAhead = 4 * kRows;  // rows fetched ahead of this block's own
    const size_t iFirst = r0 == 0 ? 1 : 0;                // tile row 0 above the image
    const size_t iEnd = std::min(kRows + 2, M - r0 + 1);  // tile rows inside the image end here
    for (size_t j = 0; j < kPitch; ++j) {
        T* cell = tile + j;
        const bool inside = !(c0 == 0 && j == 0) && c0 - 1 + j < N;
        if (!inside) {
            for (size_t i = 0; i < kRows + 2; ++i) cell[i * kPitch] = T(0);
            continue;
        }
        const T* src = image + (c0 - 1 + j) * M + (r0 - 1 + iFirst);  // image row of tile row iFirst
        // The blocks of one worker walk down the same columns: fetch ahead.
        if (r0 + kAhead < M) __builtin_prefetch(src + kAhead);
        if (kRows * sizeof(T) > 64 && r0 + kAhead + 8 < M) __builtin_prefetch(src + kAhead + 8);
        for (size_t i = 0; i < iFirst; ++i) cell[i * kPitch] = T(0);
        for (size_t i = iFirst; i < iEnd; ++i) cell[i * kPitch] = src[i - iFirst];
        for (size_t i = iEnd; i < kRows + 2; ++i) cell[i * kPitch] = T(0);
    }
}

}  // namespace pixo::framework
