// Driving a tile-worklist propagation (frame/fixed_point.h) over every page
// of an array: the tile shape chosen for the page, the worklist, the output's
// starting values, and each page run to its fixed point under 4- or
// 8-connectivity. Morphological reconstruction runs on it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include <cuda_runtime.h>

#include "frame/classes.h"
#include "frame/fixed_point.h"

namespace pixo::framework {

// A tile of Rows by Cols pixels.
template <unsigned Rows, unsigned Cols> struct TileShape {
    static constexpr unsigned SR = Rows;
    static constexpr unsigned SC = Cols;
};

// An image of at most kThinTileRows rows gets tiles of its few rows that are
// long across, so that a change travelling along it crosses hundreds of pixels
// per tile it runs instead of a few dozen, and none of a tile's work goes to
// rows the image does not have.
inline constexpr unsigned kThinTileRows = 6;
using ThinTile = TileShape<kThinTileRows, 510u>;

// One page of M-by-N pixels cut into TR-by-TC tiles.
struct PageTiles {
    uint64_t M, N, TR, TC;
};

// Where tile (x, y) of an M-by-N page on SR-by-SC tiles lies: its first row
// and column, its rows and columns (fewer at the page's end), and on which
// sides a neighbouring tile lies.
struct TilePlace {
    uint64_t r0, c0;
    unsigned R, C;
    bool top, bottom, left, right;
};
inline TilePlace tilePlace(uint64_t x, uint64_t y, unsigned SR, unsigned SC, uint64_t M, uint64_t N) {
    TilePlace t;
    t.r0 = x * SR;
    t.c0 = y * SC;
    t.R = unsigned(std::min<uint64_t>(SR, M - t.r0));
    t.C = unsigned(std::min<uint64_t>(SC, N - t.c0));
    t.top = t.r0 > 0;
    t.bottom = t.r0 + t.R < M;
    t.left = t.c0 > 0;
    t.right = t.c0 + t.C < N;
    return t;
}

// Writes the R pixels of a tile column back to the page. What neighbouring
// blocks read as their halo while this one writes, the first and last pixel
// (the whole column when it is the tile's first or last, `edge`), is stored
// as relaxed atomics; the rest by a plain copy.
template <class V> inline void storeTileColumn(V* dst, const V* src, unsigned R, bool edge) {
    if (edge || R <= 2) {
        for (unsigned t = 0; t < R; ++t) pixo::device::storeRelaxed(dst + t, src[t]);
    } else {
        pixo::device::storeRelaxed(dst, src[0]);
        std::memcpy(dst + 1, src + 1, (R - 2) * sizeof(V));
        pixo::device::storeRelaxed(dst + R - 1, src[R - 1]);
    }
}

// Runs every page of an array of dimensions `dims` to its fixed point, on
// ThinTile for images of a few rows and on SquareTile otherwise:
//  - start(elements) gives all pages their starting values (returns a status);
//  - page(tile, conn, tiles, p, work) runs page p with the worklist `work`,
//    where decltype(tile) is the tile shape and decltype(conn)::value is 1
//    for 8-connectivity, 0 for 4-connectivity (returns a status).
// A connectivity other than 4 or 8 leaves the starting values. An empty array
// starts nothing and runs nothing: its (empty) output is returned without any
// device work rather than meeting a refused launch. A single column is the
// same image as a single row (the same pixels in the same order, each with the
// same neighbours under either connectivity), so it is run as a row, on thin
// tiles. Returns the first failing status.
template <class SquareTile, class Start, class Page>
cudaError_t runPagesOnTiles(const std::vector<size_t>& dims, double conn, Start&& start, Page&& page) {
    uint64_t M = dims[0];
    uint64_t N = dims[1];
    const uint64_t pages = pagesOf(dims);
    if (M == 0 || N == 0 || pages == 0) return cudaSuccess;
    if (N == 1) std::swap(M, N);
    auto run = [&](auto tile) -> cudaError_t {
        using Tile = decltype(tile);
        const PageTiles tiles{M, N, (M + Tile::SR - 1) / Tile::SR, (N + Tile::SC - 1) / Tile::SC};
        TileWorklist work;
        cudaError_t status = work.allocate(tiles.TR * tiles.TC);
        if (status != cudaSuccess) return status;
        if ((status = start(M * N * pages)) != cudaSuccess) return status;
        if (conn != 8.0 && conn != 4.0) return cudaSuccess;
        // Each further page of an N-D array is an image of its own.
        for (uint64_t p = 0; p < pages; ++p) {
            status = conn == 8.0 ? page(tile, std::integral_constant<int, 1>{}, tiles, p, work)
                                 : page(tile, std::integral_constant<int, 0>{}, tiles, p, work);
            if (status != cudaSuccess) return status;
        }
        return cudaSuccess;
    };
    return M <= kThinTileRows ? run(ThinTile{}) : run(SquareTile{});
}

}  // namespace pixo::framework
