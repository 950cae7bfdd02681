// Morphological reconstruction by dilation (the least fixed point above the
// marker of "grow to the largest neighbour, capped by the mask"), computed by
// tiled propagation in the manner of L. Vincent, "Morphological grayscale
// reconstruction in image analysis: applications and efficient algorithms",
// IEEE Trans. Image Processing 2(2), 1993, with tiles in place of pixels in the
// queue.
//
// The image is cut into S-by-S tiles (S = 62 for 1- and 2-byte classes, 30 for
// 4- and 8-byte ones), or, when it has only a few rows, into tiles of those
// rows that are 510 columns long. A block running a tile loads it with a one-pixel halo
// into `subImage`, lets the tile grow to stability there under the mask, and
// when anything changed writes the tile back and wakes the tiles whose halo it
// changed; it then runs the tiles it woke itself (frame/fixed_point.h:
// drainTiles), so a change travels across the image within one launch and
// work is spent only on tiles whose halo changed. A tile's first run sweeps it
// to stability (a thin tile's runs it through a queue from every pixel); a
// later run starts from a tile that was stable against its previous halo and
// only grows it from the halo pixels that changed.
//
// Concurrency on the CPU device. The blocks of a launch run at once on several
// workers, and a block reads as its halo the border pixels of neighbouring tiles
// whose blocks may be writing them back at that very moment. Every access that
// can meet another block's is an atomic: relaxed loads of halo pixels, relaxed
// stores of a tile's border pixels, so a halo pixel is either the old or the
// new value, never a torn one. (A tile's inner pixels are touched by the block
// running it only, and use plain loads and stores; the worklist's
// acquire-release state changes hand a tile from one block to the next.) The
// result is the exact reconstruction, whatever the number of workers and the
// order of the blocks:
//  - every pixel value only grows, and never beyond the reconstruction, whatever
//    mix of old and new halo values a block sees;
//  - a tile whose halo changed after it was loaded is woken again and runs
//    again;
//  - the work ends only when no tile is woken, when every tile is stable
//    against its final halo, i.e. the whole image is a fixed point; the least
//    fixed point above the marker is the reconstruction.
//
// A marker pixel above its mask (outside the caller's contract) would make the
// result depend on which block reads it first. Every value is therefore capped
// by its mask as it is loaded, halo included, and a tile that had to cap one of
// its own pixels writes itself back; the result is then the reconstruction of
// the marker capped by the mask, on any schedule. For a marker at or below the
// mask the cap changes nothing.
#include "frame/classes.h"
#include "frame/fixed_point.h"
#include "frame/launch.h"
#include "frame/tile_neighbours.h"
#include "frame/tile_pages.h"
#include "georebuild.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

namespace pixo::georebuild {
namespace {

using pixo::device::Block;

// Logical pixels are bytes holding 0 or 1 and are handled as bytes.
using pixo::framework::StoredElement;

// Tile shapes: square tiles (shared tiles of 64x64 elements for 1- and 2-byte
// classes, 32x32 for 4- and 8-byte ones) in general, the frame's thin tiles
// for images of a few rows (frame/tile_pages.h).
template <class T>
using SquareTile = pixo::framework::TileShape<sizeof(T) <= 2 ? 62u : 30u, sizeof(T) <= 2 ? 62u : 30u>;

using pixo::device::loadRelaxed;
using pixo::device::storeRelaxed;

// The value rules of a class. Comparisons are those of the element type:
// signed or unsigned integers, ordered IEEE comparisons for floating point.
template <class T> struct Rules {
    using V = T;
    // m grows to v when v is larger: a NaN v never wins, a NaN m stays NaN.
    static V grow(V m, V v) { return m < v ? v : m; }
    // The mask caps m: a NaN m takes the mask value, a NaN mask gives NaN.
    static V cap(V m, V k) { return m < k ? m : k; }
    // A NaN replaced by a NaN is no change; otherwise a pixel whose mask is NaN
    // would count as changed in every sweep and the sweeps would never end.
    static bool same(V a, V b) {
        if constexpr (std::is_floating_point_v<V>) return a == b || (a != a && b != b);
        else return a == b;
    }
};
// Logical: a pixel is set when its mask is set and any pixel of its window is.
template <> struct Rules<bool> {
    using V = uint8_t;
    static V grow(V m, V v) { return V(m | v); }
    static V cap(V m, V k) { return V((m != 0) & (k != 0)); }
    static bool same(V a, V b) { return a == b; }
};

// Values carried along a column. In a scan down the column every pixel t
// becomes f_t(value of pixel t-1) with f_t(x) = cap(grow(n_t, x), k_t), n_t the
// pixel's value (already capped) and k_t its mask. Each f_t clamps x into
// [n_t, k_t], and clamps compose into clamps:
//   clamp(clamp(x, a1, b1), a2, b2) = clamp(x, clamp(a1, a2, b2), clamp(b1, a2, b2)),
// so the scan is a prefix composition done in log2(S) vectorised rounds (each
// position composes with the one s rows before it, s = 1, 2, 4, ...) instead of
// one long chain of dependent steps. The identity clamp pads both ends; a pixel
// whose mask is NaN stays NaN and passes nothing on, like the lowest value.
// G columns are carried together, round by round, so that one column's round
// never waits for the stores of its previous round. L is the padded column
// length (a multiple of the vector width).
template <class V, unsigned L, unsigned G> class ColumnCarry {
public:
    static constexpr V kLow = std::is_floating_point_v<V> ? -std::numeric_limits<V>::infinity()
                                                           : std::numeric_limits<V>::lowest();
    static constexpr V kHigh = std::is_floating_point_v<V> ? std::numeric_limits<V>::infinity()
                                                            : std::numeric_limits<V>::max();

    ColumnCarry() {
        for (unsigned i = 0; i < 2; ++i)
            for (unsigned g = 0; g < G; ++g) {
                std::fill(lo_[i][g], lo_[i][g] + kLen, kLow);
                std::fill(hi_[i][g], hi_[i][g] + kLen, kHigh);
            }
    }

    // Carries along `count` (at most G) columns: col[g] points at row 0 of a
    // column of the shared tile (rows 1..R the values, capped; rows 0 and R+1
    // the halo), mask[g] at row 0 of its mask column (readable for L + 1
    // elements). Down carries from the top halo downward, !Down from the
    // bottom halo upward.
    template <bool Down> void run(V* const* col, const V* const* mask, unsigned count, unsigned R) {
        for (unsigned g = 0; g < count; ++g) {
            V* __restrict lo = lo_[0][g] + L;
            V* __restrict hi = hi_[0][g] + L;
            const V* n = col[g] + 1;
            const V* k = mask[g] + 1;
            for (unsigned t = 0; t < L; ++t) {
                const bool in = t < R;
                const bool barrier = isNaN(k[t]);
                lo[t] = (in & !barrier) ? n[t] : kLow;
                hi[t] = !in ? kHigh : barrier ? kLow : k[t];
            }
        }
        unsigned cur = 0;
        for (unsigned s = 1; s < R; s <<= 1) {
            const int step = Down ? -int(s) : int(s);
            for (unsigned g = 0; g < count; ++g)
                compose(lo_[cur][g] + L, hi_[cur][g] + L, lo_[cur][g] + L + step, hi_[cur][g] + L + step,
                        lo_[cur ^ 1][g] + L, hi_[cur ^ 1][g] + L);
            cur ^= 1;
        }
        for (unsigned g = 0; g < count; ++g) {
            const V* __restrict lo = lo_[cur][g] + L;
            const V* __restrict hi = hi_[cur][g] + L;
            const V* k = mask[g] + 1;
            const V h = Down ? col[g][0] : col[g][R + 1];
            const V x = isNaN(h) ? kLow : h;
            for (unsigned t = 0; t < L; ++t) out_[t] = isNaN(k[t]) ? k[t] : clampTo(x, lo[t], hi[t]);
            std::memcpy(col[g] + 1, out_, R * sizeof(V));
        }
    }

private:
    static constexpr unsigned kLen = 3 * L;  // L identity pads, L values, L identity pads
    static bool isNaN(V v) {
        if constexpr (std::is_floating_point_v<V>) return v != v;
        else return false;
    }
    static V clampTo(V x, V a, V b) {
        const V m = x < a ? a : x;
        return b < m ? b : m;
    }
    // One round: every position composes its clamp with the one `step` away.
    static void compose(const V* __restrict lo, const V* __restrict hi, const V* __restrict loPrev,
                        const V* __restrict hiPrev, V* __restrict loOut, V* __restrict hiOut) {
        for (unsigned t = 0; t < L; ++t) {
            loOut[t] = clampTo(loPrev[t], lo[t], hi[t]);
            hiOut[t] = clampTo(hiPrev[t], lo[t], hi[t]);
        }
    }
    alignas(64) V lo_[2][G][kLen];
    alignas(64) V hi_[2][G][kLen];
    alignas(64) V out_[L];
};

// Columns swept together (see ColumnCarry).
constexpr unsigned kGroup = 8;

// One sweep over the tile, left to right (forward) or right to left, in groups
// of kGroup columns. In each group every column in turn first grows to the
// largest of itself and its neighbours in the side columns (the one just
// updated and the one still to come), capped by the mask: a vectorised pass over
// the whole padded column, whose halo and padding rows are computed too and
// ignored. Then values are carried down and up all the group's columns, so that
// a value travels a whole column in one sweep. Returns whether a pixel changed.
template <class T, int Conn, unsigned W>
bool sweepTile(StoredElement<T>* subImage, const StoredElement<T>* subMask, unsigned R, unsigned C, bool forward,
               ColumnCarry<StoredElement<T>, W, kGroup>& carry) {
    using Rl = Rules<T>;
    using V = StoredElement<T>;
    alignas(64) V old[kGroup][W];
    alignas(64) V next[W];
    V* cols[kGroup];
    const V* masks[kGroup];
    unsigned changed = 0;
    for (unsigned first = 0; first < C; first += kGroup) {
        const unsigned count = std::min(kGroup, C - first);
        for (unsigned g = 0; g < count; ++g) {
            const unsigned col = forward ? 1 + first + g : C - first - g;
            V* cur = subImage + col * W;
            const V* a = cur - W;
            const V* b = cur + W;
            const V* k = subMask + col * W;
            std::memcpy(old[g], cur, W * sizeof(V));
            for (unsigned t = 0; t < W; ++t) {
                V m = cur[t];
                if constexpr (Conn == 1) {
                    m = Rl::grow(m, a[int(t) - 1]);
                    m = Rl::grow(m, a[t + 1]);
                    m = Rl::grow(m, b[int(t) - 1]);
                    m = Rl::grow(m, b[t + 1]);
                }
                m = Rl::grow(m, a[t]);
                m = Rl::grow(m, b[t]);
                next[t] = Rl::cap(m, k[t]);
            }
            std::memcpy(cur + 1, next + 1, R * sizeof(V));
            cols[g] = cur;
            masks[g] = k;
        }
        carry.template run<true>(cols, masks, count, R);
        carry.template run<false>(cols, masks, count, R);
        for (unsigned g = 0; g < count; ++g)
            for (unsigned t = 0; t < W; ++t) changed |= unsigned((t - 1 < R) & !Rl::same(old[g][t], cols[g][t]));
    }
    return changed != 0;
}

// Growth of a tile that has run before. Its pixels were left stable against
// the halo it saw then, and pixels only grow, so only a pixel next to a halo
// pixel that grew can change now: the border pixels are updated from their
// whole window, and every pixel that grows passes its value on to its
// neighbours inside the tile through a queue until nothing grows. This is the
// fixed point the sweeps would reach, at a cost proportional to the change.
// Returns whether a pixel changed.
//
// With everyPixel, every pixel of the tile is updated from its window first:
// then the queue reaches the tile's fixed point from any start, which is how
// thin tiles run the first time (a pixel of a thin tile has few neighbours in
// its column, so the column sweeps below would spend most of their work on
// padding).
template <class T, int Conn, unsigned W, unsigned WC>
bool growFromHalo(StoredElement<T>* sub, const StoredElement<T>* msk, unsigned R, unsigned C, bool everyPixel) {
    using Rl = Rules<T>;
    using V = StoredElement<T>;
    constexpr unsigned kCap = W * WC;  // more than the tile's pixels: never full
    static_assert(kCap <= 65536u, "queue positions are 16-bit");
    uint16_t queue[kCap];
    uint8_t queued[kCap] = {};
    unsigned head = 0, tail = 0;
    auto push = [&](unsigned p) {
        if (queued[p]) return;
        queued[p] = 1;
        queue[tail] = uint16_t(p);
        tail = tail + 1 == kCap ? 0 : tail + 1;
    };
    constexpr int kStep[8] = {-1, 1, -int(W), int(W), -int(W) - 1, -int(W) + 1, int(W) - 1, int(W) + 1};
    constexpr int kNeighbours = Conn == 1 ? 8 : 4;

    bool changed = false;
    auto seed = [&](unsigned b, unsigned t) {
        const unsigned p = b * W + t;
        V m = sub[p];
        for (int n = 0; n < kNeighbours; ++n) m = Rl::grow(m, sub[int(p) + kStep[n]]);
        const V v = Rl::cap(m, msk[p]);
        if (!Rl::same(v, sub[p])) {
            sub[p] = v;
            changed = true;
            push(p);
        }
    };
    if (everyPixel) {
        for (unsigned b = 1; b <= C; ++b)
            for (unsigned t = 1; t <= R; ++t) seed(b, t);
    } else {
        for (unsigned b = 1; b <= C; ++b) {
            seed(b, 1);
            if (R > 1) seed(b, R);
        }
        for (unsigned t = 2; t < R; ++t) {
            seed(1, t);
            if (C > 1) seed(C, t);
        }
    }
    while (head != tail) {
        const unsigned p = queue[head];
        head = head + 1 == kCap ? 0 : head + 1;
        queued[p] = 0;
        const V v = sub[p];
        if (!(v == v)) continue;  // a NaN (under a NaN mask) passes nothing on
        for (int n = 0; n < kNeighbours; ++n) {
            const unsigned q = unsigned(int(p) + kStep[n]);
            const unsigned t = q % W, b = q / W;
            if (t < 1 || t > R || b < 1 || b > C) continue;  // the halo stays as loaded
            const V cand = Rl::cap(v, msk[q]);
            if (sub[q] < cand) {
                sub[q] = cand;
                push(q);
            }
        }
    }
    return changed;
}

// The work of one block on tile (x, y); wake(tile) for each neighbouring tile
// whose halo changed.
template <class T, int Conn, class Tile, class Wake>
void reconstructTile(StoredElement<T>* J, const StoredElement<T>* mask, uint64_t M, uint64_t N, uint64_t TR, uint64_t TC,
                     uint64_t x, uint64_t y, bool firstRun, Wake& wake) {
    using Rl = Rules<T>;
    using V = StoredElement<T>;
    constexpr unsigned SR = Tile::SR, SC = Tile::SC;
    constexpr unsigned W = SR + 2;   // stride of the shared tile
    constexpr unsigned WC = SC + 2;  // its columns, halo included

    // The shared tile and the tile's mask, column-major with stride W, each
    // with one column of padding before and after: the sweeps run over whole
    // padded columns and read one element beyond them. Everything starts
    // zeroed, so padding and unused rows hold defined values.
    __shared__ alignas(64) V subImagePadded[W * (WC + 2)] = {};
    alignas(64) V subMaskPadded[W * (WC + 2)] = {};
    V* const subImage = subImagePadded + W;
    V* const subMask = subMaskPadded + W;

    const auto [r0, c0, R, C, top, bottom, left, right] = pixo::framework::tilePlace(x, y, SR, SC, M, N);
    const unsigned b0 = left ? 0 : 1;
    const unsigned b1 = right ? C + 1 : C;

    // Load: image pixel (r, c) goes to subImage row r - r0 + 1, column c - c0 + 1,
    // capped by its mask.
    bool needToPropagate = false;
    for (unsigned b = b0; b <= b1; ++b) {
        const uint64_t c = c0 + b - 1;
        const V* jc = J + c * M + r0;
        const V* kc = mask + c * M + r0;
        V* s = subImage + b * W;
        if (b == 0 || b == C + 1) {
            for (unsigned t = 0; t < R; ++t) s[t + 1] = Rl::cap(loadRelaxed(jc + t), kc[t]);
        } else {
            V* k = subMask + b * W;
            unsigned capped = 0;
            for (unsigned t = 0; t < R; ++t) {
                const V v = Rl::cap(jc[t], kc[t]);
                capped |= unsigned(!Rl::same(v, jc[t]));
                k[t + 1] = kc[t];
                s[t + 1] = v;
            }
            needToPropagate |= capped != 0;
        }
        if (top) s[0] = Rl::cap(loadRelaxed(jc - 1), kc[-1]);
        if (bottom) s[R + 1] = Rl::cap(loadRelaxed(jc + R), kc[R]);
    }
    // Where the image ends, the halo repeats the nearest loaded pixels (rows
    // first, then whole columns, which also fills the corners), so positions
    // outside the image never change a maximum.
    if (!top)
        for (unsigned b = b0; b <= b1; ++b) subImage[b * W] = subImage[b * W + 1];
    if (!bottom)
        for (unsigned b = b0; b <= b1; ++b) subImage[b * W + R + 1] = subImage[b * W + R];
    if (!left) std::memcpy(subImage, subImage + W, (R + 2) * sizeof(V));
    if (!right) std::memcpy(subImage + (C + 1) * W, subImage + C * W, (R + 2) * sizeof(V));
    // -- barrier --

    constexpr bool thin = SR <= pixo::framework::kThinTileRows;
    if (!firstRun || thin) {
        needToPropagate |= growFromHalo<T, Conn, W, WC>(subImage, subMask, R, C, firstRun);
    } else {
    // First run: sweeps to local stability, alternately left to right and
    // right to left.
    ColumnCarry<V, W, kGroup> carry;
    bool localChange;
    unsigned sweep = 0;
    do {
        localChange = sweepTile<T, Conn, W>(subImage, subMask, R, C, (sweep++ & 1u) == 0, carry);
        needToPropagate |= localChange;
    } while (localChange);
    }
    if (!needToPropagate) return;

    // Write-back of the tile's inner part (never the halo). The first and last
    // row and column are what neighbouring blocks read as their halo; noting
    // which of them changed tells which neighbours must look again.
    using namespace pixo::framework;  // the TileEdge bits
    unsigned changedEdges = 0;
    for (unsigned b = 1; b <= C; ++b) {
        V* dst = J + (c0 + b - 1) * M + r0;  // only this block writes these pixels
        const V* src = subImage + b * W + 1;
        if (!Rl::same(src[0], dst[0]))
            changedEdges |= kTop | (b == 1 ? kTopLeft : 0u) | (b == C ? kTopRight : 0u);
        if (!Rl::same(src[R - 1], dst[R - 1]))
            changedEdges |= kBottom | (b == 1 ? kBottomLeft : 0u) | (b == C ? kBottomRight : 0u);
        if (b == 1 || b == C) {
            unsigned differs = 0;
            for (unsigned t = 0; t < R; ++t) differs |= unsigned(!Rl::same(src[t], dst[t]));
            if (differs != 0) changedEdges |= (b == 1 ? kLeft : 0u) | (b == C ? kRight : 0u);
        }
        storeTileColumn(dst, src, R, b == 1 || b == C);
    }
    // Wake the neighbouring tiles whose halo changed: the four sharing an edge,
    // and with 8-connectivity the four sharing a corner. Neighbours are found on
    // the two-dimensional tile grid, so no tile of another tile column is woken.
    pixo::framework::forChangedNeighbours<Conn>(changedEdges, x, y, TR, TC, wake);
}

// J: the running reconstruction; mask; M-by-N image, TR by TC tiles (tile
// index y * TR + x); tiles: this launch's worklist.
template <class T, int ConnType, class Tile>
__global__ void georebuildKernel(const Block& blk, T* J, const T* mask, uint64_t M, uint64_t N, uint64_t TR,
                                 uint64_t TC, pixo::framework::TileLaunch tiles) {
    pixo::framework::drainTiles(blk, tiles, [&](uint64_t tile, bool firstRun, auto& wake) {
        reconstructTile<T, ConnType, Tile>(reinterpret_cast<StoredElement<T>*>(J), reinterpret_cast<const StoredElement<T>*>(mask),
                                           M, N, TR, TC, tile % TR, tile / TR, firstRun, wake);
    });
}

}  // namespace

// The marker is the starting point (every page of it); each page then grows
// under its mask.
template <class T>
cudaError_t georebuild(const T* marker, const T* mask, const std::vector<size_t>& dims, T* out, double conn) {
    return pixo::framework::runPagesOnTiles<SquareTile<T>>(
        dims, conn,
        [&](uint64_t elements) {
            return cudaMemcpy(out, marker, elements * sizeof(T), cudaMemcpyDeviceToDevice);
        },
        [&](auto tile, auto connectivity, const pixo::framework::PageTiles& g, uint64_t p,
            pixo::framework::TileWorklist& work) {
            using Tile = decltype(tile);
            T* J = out + p * g.M * g.N;
            const T* K = mask + p * g.M * g.N;
            return work.run([&](dim3 grid, const pixo::framework::TileLaunch& tiles) {
                return pixo::framework::launchKernel(grid, dim3(Tile::SR + 2, 1, 1), 0,
                                                     georebuildKernel<T, decltype(connectivity)::value, Tile>, J, K,
                                                     g.M, g.N, g.TR, g.TC, tiles);
            });
        });
}

#define PIXO_GEOREBUILD_INSTANCE(T, ...) \
    template cudaError_t georebuild<T>(const T*, const T*, const std::vector<size_t>&, T*, double);
PIXO_IMAGE_CLASSES(PIXO_GEOREBUILD_INSTANCE)
#undef PIXO_GEOREBUILD_INSTANCE

}  // namespace pixo::georebuild
