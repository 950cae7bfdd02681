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
// access of L in `scanning` and `analysis` is therefore a relaxed atomic (an
// atomicMin for the lowering, so no lowering is lost). An entry only ever
// decreases and always names a pixel of the same component, so whatever mix of
// old and new values a block sees, the fixed point, and with it every label
// and the count, is the same for any number of workers and any schedule; only
// the number of passes may vary.
#include "ccmark_cuda.h"

#include <algorithm>
#include <type_traits>

#include "frame/raise.h"
#include "hx/interrupt.h"
#include "frame/device_flag.h"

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
constexpr unsigned kMaxGridY = 65535;

// Logical pixels are bytes holding 0 or 1.
template <class T> using Pixel = std::conditional_t<std::is_same_v<T, bool>, unsigned char, T>;

inline uint64_t blockNumber(const Block& blk) { return uint64_t(blk.blockIdx.y) * blk.gridDim.x + blk.blockIdx.x; }
inline uint64_t gridThreads(const Block& blk) { return uint64_t(blk.gridDim.x) * blk.gridDim.y * kThreads; }

// Calls f(i) for the elements of a grid-stride kernel's block: thread t starts
// at b*256 + t and steps by the grid's thread count; walked as runs of 256
// consecutive elements.
template <class F> inline void forGridStride(const Block& blk, uint32_t n, F&& f) {
    const uint64_t stride = gridThreads(blk);
    for (uint64_t base = blockNumber(blk) * kThreads; base < n; base += stride) {
        const uint32_t end = uint32_t(std::min<uint64_t>(base + kThreads, n));
        for (uint32_t i = uint32_t(base); i < end; ++i) f(i);
    }
}

template <class T> __global__ void initialize(const Block& blk, uint32_t* L, const T* image, uint32_t n) {
    const Pixel<T>* px = reinterpret_cast<const Pixel<T>*>(image);
    forGridStride(blk, n, [&](uint32_t i) { L[i] = px[i] != Pixel<T>(0) ? i + 1 : 0u; });  // NaN != 0: foreground
    if (blockNumber(blk) == 0) storeRelaxed(&d_modified, 0u);
}

// One thread per pixel of a 32-by-8 tile (x: rows, y: columns). Columns of
// tiles beyond the grid's y limit are taken by the blocks in a grid stride.
template <bool Eight> __global__ void scanning(const Block& blk, uint32_t* L, uint32_t R, uint32_t C) {
    const uint32_t n = R * C;  // below 2^32 - 4096: checked by the entry
    const uint64_t tilesY = (uint64_t(C) + kTileCols - 1) / kTileCols;
    const uint32_t r0 = blk.blockIdx.x * kTileRows;
    const uint32_t r1 = std::min<uint32_t>(r0 + kTileRows, R);
    bool changed = false;
    for (uint64_t ty = blk.blockIdx.y; ty < tilesY; ty += blk.gridDim.y) {
        const uint32_t c0 = uint32_t(ty * kTileCols);
        const uint32_t c1 = uint32_t(std::min<uint64_t>(uint64_t(c0) + kTileCols, C));
        for (uint32_t c = c0; c < c1; ++c) {
            const bool left = c > 0, right = c + 1 < C;
            for (uint32_t r = r0; r < r1; ++r) {
                const uint32_t i = c * R + r;
                const uint32_t l = loadRelaxed(L + i);
                if (l == 0) continue;
                const bool up = r > 0, down = r + 1 < R;
                uint32_t m = n;
                auto take = [&](uint32_t j) {
                    const uint32_t v = loadRelaxed(L + j);
                    if (v != 0 && v < m) m = v;
                };
                if (left) take(i - R);
                if (right) take(i + R);
                if (up) take(i - 1);
                if (down) take(i + 1);
                if constexpr (Eight) {
                    if (down && left) take(i - R + 1);
                    if (up && left) take(i - R - 1);
                    if (down && right) take(i + R + 1);
                    if (up && right) take(i + R - 1);
                }
                if (m < l) {
                    atomicMin(L + (l - 1), m);  // the equivalence entry of l, not the pixel's own
                    changed = true;
                }
            }
        }
    }
    if (changed) storeRelaxed(&d_modified, 1u);
}

__global__ void analysis(const Block& blk, uint32_t* L, uint32_t n) {
    forGridStride(blk, n, [&](uint32_t i) {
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
    forGridStride(blk, n, [&](uint32_t i) {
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

// Scan and analysis passes until a scan pass changes nothing; no cap on the
// passes (each changing pass lowers some entry, and entries only decrease).
// A pending interrupt stops the call between passes.
template <bool Eight> cudaError_t resolve(uint32_t* L, uint32_t R, uint32_t C, uint32_t n, dim3 g1, dim3 g2) {
    const dim3 tile(kTileRows, kTileCols, 1);
    const dim3 threads(kThreads, 1, 1);
    unsigned int modified = 0;
    do {
        cudaError_t status = launch(g2, tile, scanning<Eight>, L, R, C);
        if (status != cudaSuccess) return status;
        if ((status = pixo::frame::readDeviceFlag(d_modified, modified)) != cudaSuccess) return status;
        if ((status = launch(g1, threads, analysis, L, n)) != cudaSuccess) return status;
        if (modified != 0 && hxIsInterruptPending()) {
            pixo::frame::interrupted id;
            hxErrMsgId(id);
        }
    } while (modified != 0);
    return cudaSuccess;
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
    const uint64_t tilesY = (uint64_t(C) + kTileCols - 1) / kTileCols;
    const dim3 g2((R + kTileRows - 1) / kTileRows, unsigned(std::min<uint64_t>(tilesY, kMaxGridY)), 1);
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
