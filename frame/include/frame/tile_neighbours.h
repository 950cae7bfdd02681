// The neighbours of a tile on a two-dimensional grid of tiles, for the tiled
// propagation kernels: which of them share an edge or a corner that changed.
#pragma once

#include <cstdint>

namespace pixo::framework {

// Bits naming the parts of a tile's border that its neighbours read as halo.
enum TileEdge : unsigned {
    kTop = 1,
    kBottom = 2,
    kLeft = 4,
    kRight = 8,
    kTopLeft = 16,
    kTopRight = 32,
    kBottomLeft = 64,
    kBottomRight = 128,
};

// Calls wake(index) for each tile next to tile (x, y) of a TR-by-TC grid
// (tile index y * TR + x) whose shared edge, or with 8-connectivity shared
// corner, is set in `changedEdges`. Only tiles of the grid are named: a tile of
// the next grid column is never taken for the one below the last row.
template <int ConnType, class Wake>
inline void forChangedNeighbours(unsigned changedEdges, uint64_t x, uint64_t y, uint64_t TR, uint64_t TC, Wake&& wake) {
    struct Side {
        unsigned edge;
        int dx, dy;
    };
    constexpr Side kSides[8] = {{kTop, -1, 0},        {kBottom, 1, 0},     {kLeft, 0, -1},
                                {kRight, 0, 1},       {kTopLeft, -1, -1},  {kTopRight, -1, 1},
                                {kBottomLeft, 1, -1}, {kBottomRight, 1, 1}};
    for (int n = 0; n < (ConnType == 1 ? 8 : 4); ++n) {
        const Side& sd = kSides[n];
        if ((changedEdges & sd.edge) == 0) continue;
        if ((sd.dx < 0 && x == 0) || (sd.dx > 0 && x + 1 == TR) || (sd.dy < 0 && y == 0) ||
            (sd.dy > 0 && y + 1 == TC))
            continue;
        wake((y + sd.dy) * TR + (x + sd.dx));
    }
}

}  // namespace pixo::framework
