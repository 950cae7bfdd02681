// Regional maxima by propagation of clearing (a plateau is a maximum unless
// some pixel of it has a higher neighbour), on tiles in a worklist.
//
// The result B starts with every pixel marked; a pixel is cleared when a
// neighbour is higher, or when an equal neighbour has been cleared. The image is
// cut into 30x30 tiles (an image of at most six rows into tiles of its rows,
// 510 columns long); a block running a tile loads it with a one-pixel halo
// (`subImage` for the image, `subResult` for B), clears inside the tile until
// nothing changes, and when anything changed writes the tile of B back and
// wakes the tiles whose halo it changed; it then runs the tiles it woke itself
// (frame/fixed_point.h: drainTiles), so a clearing travels across the image
// within one launch and work is spent only on tiles whose halo changed.
//
// Concurrency on the CPU device. The image is only read. B is read as a halo by
// the blocks of neighbouring tiles while its own block may be writing it back,
// so every access of B that can meet another block's is an atomic: relaxed
// loads of halo bytes, relaxed stores of a tile's border bytes (a tile's inner
// bytes are touched by the block running it only; the worklist's
// acquire-release state changes hand a tile from one block to the next). B only
// goes from 1 to 0 and every clearing is justified by the final image, whatever
// mix of old and new halo bytes a block sees; a tile whose halo changed after it
// was loaded is woken again; and the work ends only when no tile is woken, when
// every tile is stable against its final halo. The marking is therefore exact,
// whatever the number of workers and the order of the blocks.
#include "frame/classes.h"
#include "frame/fixed_point.h"
#include "frame/launch.h"
#include "frame/tile_neighbours.h"
#include "frame/tile_pages.h"
#include "crestfind.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace pixo::crestfind {
namespace {

using pixo::device::Block;

// Logical pixels are bytes holding 0 or 1 and compare as small integers.
using pixo::framework::StoredElement;

// Tile shapes: square 30x30 tiles in general, the frame's thin tiles for
// images of a few rows (frame/tile_pages.h). A tile column with its halo,
// SR + 2 rows, is one 32-bit word (below).
using SquareTile = pixo::framework::TileShape<30u, 30u>;

using pixo::device::loadRelaxed;
using pixo::device::storeRelaxed;

// Copies the missing halo where the image ends from the nearest loaded pixels
// (rows first, then whole columns, which also fills the corners), so that
// positions outside the image behave as copies of the edge pixels.
template <unsigned W, class U>
inline void replicateHalo(U* tile, unsigned R, unsigned C, bool top, bool bottom, bool left, bool right) {
    const unsigned b0 = left ? 0 : 1;
    const unsigned b1 = right ? C + 1 : C;
    if (!top)
        for (unsigned b = b0; b <= b1; ++b) tile[b * W] = tile[b * W + 1];
    if (!bottom)
        for (unsigned b = b0; b <= b1; ++b) tile[b * W + R + 1] = tile[b * W + R];
    if (!left) std::memcpy(tile, tile + W, (R + 2) * sizeof(U));
    if (!right) std::memcpy(tile + (C + 1) * W, tile + C * W, (R + 2) * sizeof(U));
}

// Comparisons are those of the element type (ordered IEEE comparisons for
// floating point): a NaN is neither higher nor equal than anything, so a NaN
// pixel is never cleared and never clears a neighbour.
//
// Inside a block a tile column is one 32-bit word per property: bit t stands
// for row t of the shared tiles (row 0 and row R+1 are the halo). The image
// relations a sweep needs (equal to the pixel above, to the left neighbours,
// some neighbour higher) are computed once per block; a sweep is then a few
// word operations per column.

// Bit t set where p(t) holds, for t in [0, W).
template <unsigned W, class F> inline uint32_t columnBits(F&& p) {
    uint32_t bits = 0;
    for (unsigned t = 0; t < W; ++t) bits |= uint32_t(p(t) ? 1u : 0u) << t;
    return bits;
}

// Clearing carried down a column: bit t joins when bit t-1 is set and bit t of
// `pass` is (equal to the pixel above). A set bit starting a run of `pass` bits
// is carried along the run by one addition.
inline uint32_t carryDown(uint32_t seeds, uint32_t pass) {
    const uint32_t start = (seeds << 1) & pass;
    return seeds | start | (pass & ~(pass + start));
}

// Clearing carried up a column: bit t joins when bit t+1 is set and bit t of
// `pass` is (equal to the pixel below); log-step doubling.
inline uint32_t carryUp(uint32_t seeds, uint32_t pass) {
    for (unsigned k = 1; k < 32; k <<= 1) {
        seeds |= (seeds >> k) & pass;
        pass &= pass >> k;
    }
    return seeds;
}

// The work of one block on tile (x, y); wake(tile) for each neighbouring tile
// whose halo changed.
template <class T, int Conn, class Tile, class Wake>
void crestTile(const StoredElement<T>* image, uint8_t* B, uint64_t M, uint64_t N, uint64_t TR, uint64_t TC, uint64_t x,
               uint64_t y, Wake& wake) {
    using V = StoredElement<T>;
    constexpr unsigned SR = Tile::SR, SC = Tile::SC;
    constexpr unsigned W = SR + 2;   // stride of the shared tiles
    constexpr unsigned WC = SC + 2;  // their columns, halo included

    // The shared tiles, column-major with stride W; the image tile has a column
    // of padding before and after, since the relations read one row beyond a
    // column. Everything starts zeroed, so unused rows hold defined values.
    __shared__ alignas(64) V subImagePadded[W * (WC + 2)] = {};
    __shared__ alignas(64) uint8_t subResult[W * WC] = {};
    V* const subImage = subImagePadded + W;

    const auto [r0, c0, R, C, top, bottom, left, right] = pixo::framework::tilePlace(x, y, SR, SC, M, N);

    // Load: pixel (r, c) goes to row r - r0 + 1, column c - c0 + 1 of both tiles.
    for (unsigned b = left ? 0 : 1; b <= (right ? C + 1 : C); ++b) {
        const uint64_t first = (c0 + b - 1) * M + r0;
        const V* ic = image + first;
        const uint8_t* bc = B + first;
        V* si = subImage + b * W;
        uint8_t* sr = subResult + b * W;
        std::memcpy(si + 1, ic, R * sizeof(V));
        if (b == 0 || b == C + 1) {
            for (unsigned t = 0; t < R; ++t) sr[t + 1] = loadRelaxed(bc + t);
        } else {
            std::memcpy(sr + 1, bc, R);
        }
        if (top) {
            si[0] = ic[-1];
            sr[0] = loadRelaxed(bc - 1);
        }
        if (bottom) {
            si[R + 1] = ic[R];
            sr[R + 1] = loadRelaxed(bc + R);
        }
    }
    replicateHalo<W>(subImage, R, C, top, bottom, left, right);
    replicateHalo<W>(subResult, R, C, top, bottom, left, right);
    // -- barrier --

    // Column words. cleared[b]: bit t when pixel (t, b) is cleared (rows 0..R+1).
    // above[b]: equal to the pixel above; side[b], sideUp[b], sideDown[b]: equal
    // to the pixel of column b-1 in the same row, the row above, the row below;
    // higher[b]: some neighbour is higher.
    const uint32_t inner = ((1u << R) - 1u) << 1;  // rows 1..R
    uint32_t cleared[WC], above[WC], side[WC], sideUp[WC], sideDown[WC], higher[WC];
    for (unsigned b = 0; b <= C + 1; ++b) {
        const uint8_t* sr = subResult + b * W;
        cleared[b] = columnBits<W>([&](unsigned t) { return t <= R + 1 && sr[t] == 0; });
    }
    for (unsigned b = 1; b <= C + 1; ++b) {
        const V* c = subImage + b * W;
        const V* a = c - W;
        side[b] = columnBits<W>([&](unsigned t) { return c[t] == a[t]; });
        sideUp[b] = columnBits<W>([&](unsigned t) { return c[t] == a[int(t) - 1]; });
        sideDown[b] = columnBits<W>([&](unsigned t) { return c[t] == a[t + 1]; });
        above[b] = columnBits<W>([&](unsigned t) { return c[t] == c[int(t) - 1]; });
    }
    for (unsigned b = 1; b <= C; ++b) {
        const V* c = subImage + b * W;
        const V* a = c - W;
        const V* d = c + W;
        higher[b] = columnBits<W>([&](unsigned t) {
            const V v = c[t];
            bool h = (c[int(t) - 1] > v) | (c[t + 1] > v) | (a[t] > v) | (d[t] > v);
            if constexpr (Conn == 1) h |= (a[int(t) - 1] > v) | (a[t + 1] > v) | (d[int(t) - 1] > v) | (d[t + 1] > v);
            return h;
        });
    }

    // A pixel with a higher neighbour is cleared.
    bool needToPropagate = false;
    for (unsigned b = 1; b <= C; ++b) {
        const uint32_t now = cleared[b] | (higher[b] & inner);
        needToPropagate |= now != cleared[b];
        cleared[b] = now;
    }

    // Sweeps to local stability, alternately left to right and right to left:
    // a pixel is cleared when an equal neighbour is; within a column the
    // clearing is carried down and up runs of equal pixels at once.
    bool localChange;
    unsigned sweep = 0;
    do {
        localChange = false;
        const bool forward = (sweep++ & 1u) == 0;
        for (unsigned k = 1; k <= C; ++k) {
            const unsigned b = forward ? k : C + 1 - k;
            const uint32_t l = cleared[b - 1], r = cleared[b + 1];
            uint32_t from = (side[b] & l) | (side[b + 1] & r);
            if constexpr (Conn == 1)
                from |= (sideUp[b] & (l << 1)) | (sideDown[b] & (l >> 1)) | ((sideDown[b + 1] & r) << 1) |
                        ((sideUp[b + 1] & r) >> 1);
            uint32_t now = cleared[b] | (from & inner);
            now = carryDown(now, above[b] & inner);
            now = carryUp(now, (above[b] >> 1) & inner);
            now = (now & inner) | (cleared[b] & ~inner);
            if (now != cleared[b]) {
                cleared[b] = now;
                localChange = true;
            }
        }
        needToPropagate |= localChange;
    } while (localChange);
    if (!needToPropagate) return;

    // Write-back of the tile's inner part of `subResult` (never the halo). The
    // first and last row and column are what neighbouring blocks read as their
    // halo; noting which of them changed tells which neighbours must look again.
    using namespace pixo::framework;  // the TileEdge bits
    unsigned changedEdges = 0;
    for (unsigned b = 1; b <= C; ++b) {
        uint8_t* sr = subResult + b * W;
        const uint32_t before = columnBits<W>([&](unsigned t) { return sr[t] == 0; });
        const uint32_t diff = (before ^ cleared[b]) & inner;
        if (diff == 0) continue;
        if (diff & 2u) changedEdges |= kTop | (b == 1 ? kTopLeft : 0u) | (b == C ? kTopRight : 0u);
        if (diff & (1u << R)) changedEdges |= kBottom | (b == 1 ? kBottomLeft : 0u) | (b == C ? kBottomRight : 0u);
        if (b == 1) changedEdges |= kLeft;
        if (b == C) changedEdges |= kRight;
        for (unsigned t = 1; t <= R; ++t) sr[t] = uint8_t(((cleared[b] >> t) & 1u) ^ 1u);
        storeTileColumn(B + (c0 + b - 1) * M + r0, sr + 1, R, b == 1 || b == C);
    }
    // Wake the neighbouring tiles whose halo changed: the four sharing an edge,
    // and with 8-connectivity the four sharing a corner. Neighbours are found on
    // the two-dimensional tile grid, so no tile of another tile column is woken.
    pixo::framework::forChangedNeighbours<Conn>(changedEdges, x, y, TR, TC, wake);
}

// image: M-by-N; B: the marking, 1 = maximum; TR by TC tiles (tile index
// y * TR + x); tiles: this launch's worklist.
template <class T, int ConnType, class Tile>
__global__ void crestfindKernel(const Block& blk, const T* image, bool* B, uint64_t M, uint64_t N, uint64_t TR,
                                uint64_t TC, pixo::framework::TileLaunch tiles) {
    pixo::framework::drainTiles(blk, tiles, [&](uint64_t tile, bool, auto& wake) {
        crestTile<T, ConnType, Tile>(reinterpret_cast<const StoredElement<T>*>(image), reinterpret_cast<uint8_t*>(B), M, N,
                                     TR, TC, tile % TR, tile / TR, wake);
    });
}

}  // namespace

// Every pixel of every page starts marked; each page is then cleared to its
// regional maxima.
template <class T> cudaError_t crestfind(const T* image, const std::vector<size_t>& dims, bool* out, double conn) {
    return pixo::framework::runPagesOnTiles<SquareTile>(
        dims, conn, [&](uint64_t elements) { return cudaMemset(out, 1, elements); },
        [&](auto tile, auto connectivity, const pixo::framework::PageTiles& g, uint64_t p,
            pixo::framework::TileWorklist& work) {
            using Tile = decltype(tile);
            static_assert(Tile::SR + 2 <= 32, "a tile column is one 32-bit word");
            const T* I = image + p * g.M * g.N;
            bool* B = out + p * g.M * g.N;
            return work.run([&](dim3 grid, const pixo::framework::TileLaunch& tiles) {
                return pixo::framework::launchKernel(grid, dim3(32, 1, 1), 0,
                                                     crestfindKernel<T, decltype(connectivity)::value, Tile>, I, B,
                                                     g.M, g.N, g.TR, g.TC, tiles);
            });
        });
}

#define PIXO_CRESTFIND_INSTANCE(T, ...) \
    template cudaError_t crestfind<T>(const T*, const std::vector<size_t>&, bool*, double);
PIXO_IMAGE_CLASSES(PIXO_CRESTFIND_INSTANCE)
#undef PIXO_CRESTFIND_INSTANCE

}  // namespace pixo::crestfind
