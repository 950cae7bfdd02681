// The labelling kernels and the typed routine that launches them.
//
// Label equivalence with the table inside the label array: L[i] is 0 for
// background, else a label v in [1, n] naming pixel v - 1, whose own entry
// L[v - 1] is the equivalence entry of v. `initialize` gives every foreground
// pixel its own index + 1; a `scanning` pass lowers the entry of each pixel's
// label to the smallest label around it; `analysis` moves every pixel to the
// root of its chain. The host repeats the two until a scan pass changes
// nothing; then the roots (L[i] = i + 1) are exactly the first pixels of the
// components, and a two-level count of the roots numbers them 1, 2, ... in
// column-major order.
//
// Concurrency on the CPU device. Within a scan pass any block may lower any
// entry while other blocks read it as a neighbour label or follow it; every
// access of L in `scanning` and `analysis` is therefore a relaxed atomic, and
// every lowering a compare-and-swap that only moves an entry up its own chain
// or links a root that is still a root, so no lowering is lost. An entry only
// ever decreases and always names a pixel of the same component, so whatever
// mix of old and new values a block sees, the fixed point, and with it every
// label and the count, is the same for any number of workers and any
// schedule. (A scan pass joins whole chains, so the second pass already finds
// nothing to change: two passes for every image.)
#include "ccmark_cuda.h"

#include <algorithm>
#include <type_traits>

#include "frame/fixed_point.h"
#include "frame/grid.h"

namespace pixo::ccmark {
namespace {

using pixo::device::Block;
using pixo::device::loadRelaxed;
using pixo::device::storeRelaxed;

// Set by any change of a scan pass; cleared by `initialize` and `analysis`.
__device__ unsigned int d_modified;

constexpr unsigned kThreads = 256;       // threads of an element-grid block
constexpr unsigned kPerThread = 16;      // elements per thread of the counting kernels
constexpr unsigned kPerBlock = kThreads * kPerThread;  // 4096
constexpr unsigned kTileRows = 32;       // pixel-grid block: 32 rows by 8 columns
constexpr unsigned kTileCols = 8;
constexpr unsigned kMaxGridY = 65535;  // the element grid is folded below it

// Logical pixels are bytes holding 0 or 1.
template <class T> using Pixel = std::conditional_t<std::is_same_v<T, bool>, unsigned char, T>;

inline uint64_t blockNumber(const Block& blk) { return uint64_t(blk.blockIdx.y) * blk.gridDim.x + blk.blockIdx.x; }

// Calls f(i) for the elements of an element-grid block. The grid holds at
// least one 256-thread block per 4096 elements, so every element belongs to
// one thread; on the CPU device block b walks its own 4096 consecutive
// elements in order (rather than 256-element pieces strided across the whole
// image). Walking in order is what keeps `analysis` cheap: the entries below
// i have mostly been moved to their roots already when pixel i follows its
// chain.
template <class F> inline void forBlockElements(const Block& blk, uint32_t n, F&& f) {
    const uint64_t first = blockNumber(blk) * kPerBlock;
    const uint32_t end = uint32_t(std::min<uint64_t>(first + kPerBlock, n));
    for (uint64_t i = first; i < end; ++i) f(uint32_t(i));
}

template <class T> __global__ void initialize(const Block& blk, uint32_t* L, const T* image, uint32_t n) {
    const Pixel<T>* px = reinterpret_cast<const Pixel<T>*>(image);
    forBlockElements(blk, n, [&](uint32_t i) { L[i] = px[i] != Pixel<T>(0) ? i + 1 : 0u; });  // NaN != 0: foreground
    if (blockNumber(blk) == 0) storeRelaxed(&d_modified, 0u);
}

// The root of label x's chain. On the way each entry passed is pointed at
// its grandparent (path halving) with a compare-and-swap, so the entry only
// ever moves up its own chain and no concurrent link is lost.
inline uint32_t findRoot(uint32_t* L, uint32_t x) {
    for (;;) {
        const uint32_t p = loadRelaxed(L + (x - 1));
        if (p == x) return x;
        const uint32_t g = loadRelaxed(L + (p - 1));
        if (g == p) return p;
        if (loadRelaxed(L + (g - 1)) != g) atomicCAS(L + (x - 1), p, g);  // only on chains of three or more
        x = g;
    }
}

// Joins the chains of labels a and b: the larger root is linked under the
// smaller one, by a compare-and-swap that succeeds only while it is still a
// root (a root taken by another block in between is found again). True when
// a link was made.
inline bool unite(uint32_t* L, uint32_t a, uint32_t b) {
    for (;;) {
        a = findRoot(L, a);
        b = findRoot(L, b);
        if (a == b) return false;
        if (a < b) std::swap(a, b);
        if (atomicCAS(L + (a - 1), a, b) == a) return true;
    }
}

// One thread per pixel of a 32-by-8 tile (x: rows, y: columns). Columns of
// tiles beyond the grid's y limit are taken by the blocks in a grid stride.
//
// Each pixel whose label l has a smaller label m beside it lowers the entry of
// l towards m. On the CPU device the lowering goes all the way: the chains of
// l and of every smaller neighbouring label are joined at their roots (the
// larger root under the smaller), so that the first pass already joins every
// component and the second finds nothing to change. Entries still only
// decrease and always name a pixel of the same component, so the fixed point
// is the one the plain lowering reaches.
//
// The block first copies its tile and a one-pixel halo of L with relaxed loads
// (background outside the image), then finds each pixel's smallest
// neighbouring label on that copy, 32 rows at a time in vector registers:
// with labels taken minus one (background wrapping to the largest value) the
// smallest label is a plain unsigned minimum. The copy is a snapshot of labels
// that other blocks may be joining; any mix of old and new values is a valid
// reading (labels of one pixel always lie on its chain), and a pass that
// changes nothing saw L constant, so the pass that ends the iteration is exact.
template <bool Eight> __global__ void scanning(const Block& blk, uint32_t* L, uint32_t R, uint32_t C) {
    constexpr unsigned H = kTileRows + 2;  // rows of the copy: one above, one below
    const uint64_t tilesY = (uint64_t(C) + kTileCols - 1) / kTileCols;
    const uint32_t r0 = blk.blockIdx.x * kTileRows;
    const uint32_t rows = std::min<uint32_t>(kTileRows, R - r0);
    bool changed = false;
    for (uint64_t ty = blk.blockIdx.y; ty < tilesY; ty += blk.gridDim.y) {
        const uint32_t c0 = uint32_t(ty * kTileCols);
        const uint32_t cols = uint32_t(std::min<uint64_t>(kTileCols, uint64_t(C) - c0));
        // tile[b][t]: L minus one at row r0 - 1 + t, column c0 - 1 + b.
        alignas(64) uint32_t tile[kTileCols + 2][H];
        for (unsigned b = 0; b < cols + 2; ++b) {
            uint32_t* dst = tile[b];
            const bool inside = !(b == 0 && c0 == 0) && !(b == cols + 1 && c0 + cols == C);
            if (!inside) {
                for (unsigned t = 0; t < H; ++t) dst[t] = ~0u;
                continue;
            }
            const uint32_t* src = L + uint64_t(c0 + b - 1) * R + r0;
            dst[0] = r0 > 0 ? loadRelaxed(src - 1) - 1u : ~0u;
            for (unsigned t = 0; t < rows; ++t) dst[t + 1] = loadRelaxed(src + t) - 1u;
            dst[rows + 1] = r0 + rows < R ? loadRelaxed(src + rows) - 1u : ~0u;
            for (unsigned t = rows + 2; t < H; ++t) dst[t] = ~0u;
        }
        for (unsigned b = 1; b <= cols; ++b) {
            const uint32_t* __restrict lc = tile[b - 1];
            const uint32_t* __restrict cc = tile[b];
            const uint32_t* __restrict rc = tile[b + 1];
            alignas(64) uint32_t m[kTileRows];
            for (unsigned t = 0; t < kTileRows; ++t) {
                uint32_t v = std::min(std::min(lc[t + 1], rc[t + 1]), std::min(cc[t], cc[t + 2]));
                if constexpr (Eight)
                    v = std::min(v, std::min(std::min(lc[t], lc[t + 2]), std::min(rc[t], rc[t + 2])));
                m[t] = v;
            }
            for (unsigned t = 0; t < rows; ++t) {
                const uint32_t l1 = cc[t + 1];  // l - 1; background: ~0u
                if (l1 == ~0u || m[t] >= l1) continue;
                // The pixel's root, kept across its neighbours: most of them
                // share it, and a neighbour just joined need not be looked at.
                uint32_t root = findRoot(L, l1 + 1u);
                uint32_t last = ~0u;
                auto join = [&](uint32_t v1) {
                    if (v1 >= l1 || v1 == last) return;
                    last = v1;
                    const uint32_t other = findRoot(L, v1 + 1u);
                    if (other == root) return;
                    const uint32_t hi = std::max(other, root), lo = std::min(other, root);
                    if (atomicCAS(L + (hi - 1), hi, lo) == hi) {
                        root = lo;
                        changed = true;
                    } else {
                        changed |= unite(L, l1 + 1u, v1 + 1u);
                        root = findRoot(L, l1 + 1u);
                    }
                };
                join(lc[t + 1]);
                join(rc[t + 1]);
                join(cc[t]);
                join(cc[t + 2]);
                if constexpr (Eight) {
                    join(lc[t]);
                    join(lc[t + 2]);
                    join(rc[t]);
                    join(rc[t + 2]);
                }
            }
        }
    }
    if (changed) storeRelaxed(&d_modified, 1u);
}

__global__ void analysis(const Block& blk, uint32_t* L, uint32_t n) {
    forBlockElements(blk, n, [&](uint32_t i) {
        const uint32_t l = loadRelaxed(L + i);
        if (l == 0) return;
        uint32_t ref = l;
        for (uint32_t next; (next = loadRelaxed(L + (ref - 1))) != ref;) ref = next;  // strictly decreasing
        if (ref != l) storeRelaxed(L + i, ref);
    });
    if (blockNumber(blk) == 0) storeRelaxed(&d_modified, 0u);
}

// Inclusive count over the block's BlockSize * perThread elements, in order
// (on the CPU device a block's threads run in sequence, so the running sum is
// the block's scan). Roots: counts the roots of L (L[i] = i + 1) into out = P,
// stores the block's total into totals[b + 1] (block 0 also clears totals[0]).
// Otherwise: one block scans the `count` values of `in` into `out` (in place
// over the block totals); the third pointer is not used.
template <bool Roots, unsigned BlockSize>
__global__ void partial_sum(const Block& blk, uint32_t* out, const uint32_t* in, uint32_t* totals, uint32_t count,
                            uint32_t perThread) {
    const uint64_t span = uint64_t(BlockSize) * perThread;
    const uint64_t b = blockNumber(blk);
    const uint64_t first = b * span;
    if (first >= count) return;
    const uint32_t end = uint32_t(std::min<uint64_t>(first + span, count));
    uint32_t running = 0;
    if constexpr (Roots) {
        if (b == 0) totals[0] = 0;
        for (uint32_t i = uint32_t(first); i < end; ++i) {
            running += in[i] == i + 1 ? 1u : 0u;
            out[i] = running;
        }
        totals[b + 1] = running;
    } else {
        (void)totals;
        for (uint32_t i = uint32_t(first); i < end; ++i) {
            running += in[i];
            out[i] = running;
        }
    }
}

// Adds to every element of block b the number of roots before the block.
template <unsigned BlockSize>
__global__ void full_sum(const Block& blk, uint32_t* P, const uint32_t* totals, uint32_t n, uint32_t perThread) {
    const uint64_t span = uint64_t(BlockSize) * perThread;
    const uint64_t b = blockNumber(blk);
    const uint64_t first = b * span;
    if (first >= n) return;
    const uint32_t end = uint32_t(std::min<uint64_t>(first + span, n));
    const uint32_t add = totals[b];
    for (uint32_t i = uint32_t(first); i < end; ++i) P[i] += add;
}

__global__ void finalize(const Block& blk, double* labels, double* count, const uint32_t* L, const uint32_t* P,
                         uint32_t n) {
    forBlockElements(blk, n, [&](uint32_t i) {
        const uint32_t l = L[i];
        labels[i] = l == 0 ? 0.0 : double(P[l - 1]);
    });
    if (blockNumber(blk) == 0) *count = double(P[n - 1]);
}

// Configures and launches; a refused configuration launches nothing and shows
// in the next cudaGetLastError.
template <class... P, class... A>
cudaError_t launch(dim3 grid, dim3 block, void (*kernel)(const Block&, P...), A... args) {
    if (cudaConfigureCall(grid, block, 0, 0) == cudaSuccess) cudaLaunch(kernel, args...);
    return cudaGetLastError();
}

// Scan and analysis passes until a scan pass changes nothing, by the frame's
// fixed-point driver on `d_modified` (cleared before every scan pass, read
// after it; a pending interrupt stops the call between passes). A round is the
// previous pass's `analysis` and a scan pass; the last pass's `analysis`
// follows the loop. No cap on the passes: each changing pass lowers some
// entry, and entries only decrease.
template <bool Eight> cudaError_t resolve(uint32_t* L, uint32_t R, uint32_t C, uint32_t n, dim3 g1, dim3 g2) {
    const dim3 tile(kTileRows, kTileCols, 1);
    const dim3 threads(kThreads, 1, 1);
    pixo::framework::SymbolChangeWord<unsigned int> modified(d_modified);
    bool first = true;
    const cudaError_t status = pixo::framework::runToFixedPoint(modified, [&]() -> cudaError_t {
        if (!first) {
            const cudaError_t s = launch(g1, threads, analysis, L, n);
            if (s != cudaSuccess) return s;
        }
        first = false;
        return launch(g2, tile, scanning<Eight>, L, R, C);
    });
    if (status != cudaSuccess) return status;
    return launch(g1, threads, analysis, L, n);
}

}  // namespace

template <class T>
cudaError_t labelComponents(double* labels, double* count, uint32_t* L, uint32_t* P, const T* image, int connectivity,
                            uint32_t R, uint32_t C) {
    const uint32_t n = R * C;
    // Element grid: one block per 4096 elements, folded into two dimensions so
    // that neither passes 65535 blocks.
    const uint32_t f = uint32_t((uint64_t(n) + kPerBlock - 1) / kPerBlock);
    const uint32_t g = (f + kMaxGridY - 1) / kMaxGridY;
    const dim3 g1((f + g - 1) / g, g, 1);
    // Pixel grid: 32-by-8 tiles; tile columns beyond the y limit are strided.
    const dim3 g2 = pixo::framework::stridedGrid((uint64_t(R) + kTileRows - 1) / kTileRows,
                                             (uint64_t(C) + kTileCols - 1) / kTileCols);
    const dim3 threads(kThreads, 1, 1);

    cudaError_t status = launch(g1, threads, initialize<T>, L, image, n);
    if (status != cudaSuccess) return status;
    status = connectivity == 8 ? resolve<true>(L, R, C, n, g1, g2) : resolve<false>(L, R, C, n, g1, g2);
    if (status != cudaSuccess) return status;

    // The block totals live in the labels output (8 bytes per pixel: room for
    // the f + 1 words), which `finalize` overwrites.
    uint32_t* totals = reinterpret_cast<uint32_t*>(labels);
    if ((status = launch(g1, threads, partial_sum<true, kThreads>, P, static_cast<const uint32_t*>(L), totals, n,
                         kPerThread)) != cudaSuccess)
        return status;
    if ((status = launch(dim3(1, 1, 1), threads, partial_sum<false, kThreads>, totals,
                         static_cast<const uint32_t*>(totals), static_cast<uint32_t*>(nullptr), f + 1,
                         (f + 1 + kThreads - 1) / kThreads)) != cudaSuccess)
        return status;
    if ((status = launch(g1, threads, full_sum<kThreads>, P, static_cast<const uint32_t*>(totals), n, kPerThread)) !=
        cudaSuccess)
        return status;
    return launch(g1, threads, finalize, labels, count, static_cast<const uint32_t*>(L),
                  static_cast<const uint32_t*>(P), n);
}

#define PIXO_CCMARK_INSTANCE(T) \
    template cudaError_t labelComponents<T>(double*, double*, uint32_t*, uint32_t*, const T*, int, uint32_t, uint32_t);
PIXO_CCMARK_INSTANCE(bool)
PIXO_CCMARK_INSTANCE(double)
PIXO_CCMARK_INSTANCE(float)
PIXO_CCMARK_INSTANCE(signed char)
PIXO_CCMARK_INSTANCE(unsigned char)
PIXO_CCMARK_INSTANCE(short)
PIXO_CCMARK_INSTANCE(unsigned short)
PIXO_CCMARK_INSTANCE(int)
PIXO_CCMARK_INSTANCE(unsigned int)
#undef PIXO_CCMARK_INSTANCE

}  // namespace pixo::ccmark
