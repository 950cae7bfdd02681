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
// access of L in `scanning` and `analysis` that another block may write at the
// same time is therefore a relaxed atomic (runs of them taken as vector
// accesses, see fillLanesRelaxed), and every lowering of an entry that
// another block can reach a compare-and-swap that only moves an entry up its
// own chain or links a root that is still a root, so no lowering is lost (see
// joinTile for the entries only their own block can reach). An entry only
// ever decreases and always names a pixel of the same component, so whatever
// mix of old and new values a block sees, the fixed point, and with it every
// label and the count, is the same for any number of workers and any
// schedule. (A scan pass joins every edge of the image at the roots, so the
// second pass mostly finds nothing to change: two passes, and a third only
// when a link was dropped where two blocks met at one pixel, see joinTile.)
#include "ccmark_cuda.h"

#include <algorithm>
#include <type_traits>

#include <immintrin.h>

#include "frame/fixed_point.h"
#include "frame/grid.h"

namespace pixo::ccmark {
namespace {

using pixo::device::Block;
using pixo::device::loadRelaxed;
using pixo::device::storeRelaxed;

// The call's flag words, in device memory the call owns (calls of the module
// may run at once on several threads, each with its own words).
struct CallWords {
    // Set by any change of a scan pass; cleared by `initialize` and `analysis`.
    unsigned int d_modified;
    // Whether L may hold a label that is not a root: set with `d_modified` by
    // a scan pass that changed something, cleared by `initialize` (every pixel
    // its own root) and by the last block of an `analysis` pass to finish
    // (every pixel then at its root). An analysis pass that finds it clear
    // would change nothing, as the one after the scan pass that ends the
    // iteration always would, so it does not read the labels at all. (The host
    // clears `d_modified` before every scan pass, so that word cannot serve
    // for this.)
    unsigned int d_unresolved;
    unsigned int d_analysisBlocksDone;  // blocks of the running analysis pass that have finished
};

constexpr unsigned kThreads = 256;       // threads of an element-grid block
constexpr unsigned kPerThread = 16;      // elements per thread of the counting kernels
constexpr unsigned kPerBlock = kThreads * kPerThread;  // 4096
constexpr unsigned kTileRows = 32;       // pixel-grid block: 32 rows by 8 columns
constexpr unsigned kTileCols = 8;
constexpr unsigned kPrefetchRows = 2 * kTileRows;  // how far ahead a scan block fetches its columns
constexpr unsigned kMaxGridY = 65535;  // the element grid is folded below it

// Logical pixels are bytes holding 0 or 1.
template <class T> using Pixel = std::conditional_t<std::is_same_v<T, bool>, unsigned char, T>;

inline uint64_t blockNumber(const Block& blk) { return uint64_t(blk.blockIdx.y) * blk.gridDim.x + blk.blockIdx.x; }

// Calls f(i) for the elements of an element-grid block. The grid holds at
// least one 256-thread block per 4096 elements, so every element belongs to
// one thread; on the CPU device block b walks its own 4096 consecutive
// elements in order (rather than 256-element pieces strided across the whole
// image). `analysis` and `finalize` walk the same ranges, 16 elements at a
// time.
template <class F> inline void forBlockElements(const Block& blk, uint32_t n, F&& f) {
    const uint64_t first = blockNumber(blk) * kPerBlock;
    const uint32_t end = uint32_t(std::min<uint64_t>(first + kPerBlock, n));
    for (uint64_t i = first; i < end; ++i) f(uint32_t(i));
}

template <class T>
__global__ void initialize(const Block& blk, uint32_t* L, const T* image, uint32_t n, CallWords* words) {
    const Pixel<T>* px = reinterpret_cast<const Pixel<T>*>(image);
    forBlockElements(blk, n, [&](uint32_t i) { L[i] = px[i] != Pixel<T>(0) ? i + 1 : 0u; });  // NaN != 0: foreground
    if (blockNumber(blk) == 0) {
        storeRelaxed(&words->d_modified, 0u);
        storeRelaxed(&words->d_unresolved, 0u);
        storeRelaxed(&words->d_analysisBlocksDone, 0u);
    }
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
// root (a root taken by another block in between is found again). Returns the
// root of the joined chain (an ancestor of both, a good start for the next
// join of the same component); `changed` is set when a link was made.
inline uint32_t join(uint32_t* L, uint32_t a, uint32_t b, bool& changed) {
    for (;;) {
        a = findRoot(L, a);
        b = findRoot(L, b);
        if (a == b) return a;
        if (a < b) std::swap(a, b);
        if (atomicCAS(L + (a - 1), a, b) == a) {
            changed = true;
            return b;
        }
    }
}

// Bits lo..hi (inclusive, 0 <= lo <= hi <= 63) of a column mask.
inline uint64_t bitRange(unsigned lo, unsigned hi) { return (~uint64_t(0) >> (63 - hi)) & (~uint64_t(0) << lo); }

// The mask of the rows t (0..33) of a tile column with col[t] == first + step * t
// (unsigned arithmetic): with step 0 the rows holding `first`, with step 1 the
// pixels that still carry their own label. Bits 34..63 are clear.
inline uint64_t columnMask(const uint32_t* col, uint32_t first, uint32_t step) {
    static_assert(kTileRows == 32, "a column is taken as 16 + 16 + 2 rows");
#if defined(__AVX512F__)
    const __m512i lane = _mm512_mullo_epi32(_mm512_set1_epi32(int(step)),
                                            _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    const __m512i ref0 = _mm512_add_epi32(_mm512_set1_epi32(int(first)), lane);
    const __m512i ref1 = _mm512_add_epi32(ref0, _mm512_set1_epi32(int(16 * step)));
    // (Through 32-bit integers: widening the mask registers straight to 64
    // bits left garbage in the upper bits with one compiler's instrumented
    // builds.)
    const uint32_t lo = _cvtmask16_u32(_mm512_cmpeq_epi32_mask(_mm512_loadu_si512(col), ref0));
    const uint32_t hi = _cvtmask16_u32(_mm512_cmpeq_epi32_mask(_mm512_loadu_si512(col + 16), ref1));
    uint64_t m = uint64_t(lo | hi << 16);
#else
    // Four rows at a time in 128-bit lanes (a plain loop of single-bit
    // shifts came out wrong from one compiler with the undefined-behaviour
    // checks on).
    const __m128i lane = _mm_setr_epi32(0, int(step), int(2 * step), int(3 * step));
    uint64_t m = 0;
    for (unsigned q = 0; q < 8; ++q) {
        const __m128i ref = _mm_add_epi32(_mm_set1_epi32(int(first + 4 * q * step)), lane);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col + 4 * q));
        m |= uint64_t(unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, ref))))) << (4 * q);
    }
#endif
    m |= uint64_t(col[32] == first + 32 * step) << 32 | uint64_t(col[33] == first + 33 * step) << 33;
    return m;
}

// Entries of L that other blocks may read or write at the same time are
// accessed with relaxed atomics. The compiler does not combine those, so
// outside the race-checking build runs of them are read and written with
// vector instructions written in assembly: on this processor every naturally
// aligned 32-bit element of a vector load or store is accessed in one piece,
// which is all a relaxed load or store asks for. The race-checking build keeps
// the element accesses, so that the checker sees every one.
#if defined(__AVX512F__) && !defined(__SANITIZE_THREAD__)
#define PIXO_CCMARK_VECTOR_RELAXED 1
using Line = char[64];
#else
#define PIXO_CCMARK_VECTOR_RELAXED 0
#endif

// dst[k] = value for the lanes k < 16 set in `lanes`, each a relaxed store.
inline void fillLanesRelaxed(uint32_t* dst, uint32_t value, uint32_t lanes) {
#if PIXO_CCMARK_VECTOR_RELAXED
    const __m512i v = _mm512_set1_epi32(int(value));
    const __mmask16 k = _cvtu32_mask16(lanes);
    asm volatile("vmovdqu32 %2, %0%{%1%}" : "+m"(*reinterpret_cast<Line*>(dst)) : "Yk"(k), "v"(v));
#else
    for (; lanes != 0; lanes &= lanes - 1) storeRelaxed(dst + __builtin_ctz(lanes), value);
#endif
}

// dst[k] = values[k] for k < 16, each a relaxed store.
inline void storeGroupRelaxed(uint32_t* dst, const uint32_t* values) {
#if PIXO_CCMARK_VECTOR_RELAXED
    const __m512i v = _mm512_loadu_si512(values);
    asm volatile("vmovdqu32 %1, %0" : "=m"(*reinterpret_cast<Line*>(dst)) : "v"(v));
#else
    for (unsigned k = 0; k < 16; ++k) storeRelaxed(dst + k, values[k]);
#endif
}

#if defined(__AVX512F__)
// Sixteen consecutive entries of L, each a relaxed load (see fillLanesRelaxed).
inline __m512i loadSixteenRelaxed(const uint32_t* src) {
#if PIXO_CCMARK_VECTOR_RELAXED
    __m512i v;
    asm volatile("vmovdqu32 %1, %0" : "=v"(v) : "m"(*reinterpret_cast<const Line*>(src)));
    return v;
#else
    alignas(64) uint32_t v[16];
    for (unsigned k = 0; k < 16; ++k) v[k] = loadRelaxed(src + k);
    return _mm512_load_si512(v);
#endif
}
#endif

// Copies the 32 entries of a tile column from L, minus one, into the block's
// tile: relaxed loads, as vector loads outside the race-checking build (see
// fillLanesRelaxed).
inline void copyColumnMinusOne(uint32_t* __restrict dst, const uint32_t* src) {
#if defined(__SANITIZE_THREAD__)
    for (unsigned t = 0; t < kTileRows; ++t) dst[t] = loadRelaxed(src + t) - 1u;
#elif PIXO_CCMARK_VECTOR_RELAXED
    __m512i a, b;
    asm volatile("vmovdqu32 %1, %0" : "=v"(a) : "m"(*reinterpret_cast<const Line*>(src)));
    asm volatile("vmovdqu32 %1, %0" : "=v"(b) : "m"(*reinterpret_cast<const Line*>(src + 16)));
    const __m512i one = _mm512_set1_epi32(1);
    _mm512_storeu_si512(dst, _mm512_sub_epi32(a, one));
    _mm512_storeu_si512(dst + 16, _mm512_sub_epi32(b, one));
#else
    using Quad = const char[16];
    const __m128i one = _mm_set1_epi32(1);
    for (unsigned q = 0; q < kTileRows / 4; ++q) {
        __m128i v;
        asm volatile("movdqu %1, %0" : "=x"(v) : "m"(*reinterpret_cast<Quad*>(src + 4 * q)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * q), _mm_sub_epi32(v, one));
    }
#endif
}

// The rows t (1..rows) of a tile column, its pixel of row 1 being `first`,
// whose pixels carry their own label in L now (bits 1..rows).
inline uint64_t ownNow(const uint32_t* L, uint32_t first, uint32_t rows) {
#if defined(__AVX512F__)
    if (rows == kTileRows) {
        const __m512i ref0 = _mm512_add_epi32(_mm512_set1_epi32(int(first)),
                                              _mm512_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16));
        const __m512i ref1 = _mm512_add_epi32(ref0, _mm512_set1_epi32(16));
        const uint32_t lo = _cvtmask16_u32(_mm512_cmpeq_epi32_mask(loadSixteenRelaxed(L + first), ref0));
        const uint32_t hi = _cvtmask16_u32(_mm512_cmpeq_epi32_mask(loadSixteenRelaxed(L + first + 16), ref1));
        return uint64_t(lo | hi << 16) << 1;
    }
#endif
    alignas(64) uint32_t now[kTileRows + 2];
    now[0] = ~0u;
    if (rows == kTileRows) copyColumnMinusOne(now + 1, L + first);
    else
        for (unsigned t = 0; t < rows; ++t) now[t + 1] = loadRelaxed(L + first + t) - 1u;
    for (unsigned t = rows + 1; t < kTileRows + 2; ++t) now[t] = ~0u;  // no pixel's index
    return columnMask(now, first - 1, 1u);
}

// The joining of one tile, on its snapshot `tile` (L minus one, background
// ~0u; column 0 and cols + 1 and rows 0 and rows + 1 are the halo).
//
// Edges are shared out between tiles: a tile joins the edges inside it and
// those from its pixels to the neighbours outside it with a smaller linear
// index (left, above, and for 8-connectivity the diagonals to the left), so
// every edge of the image is joined by exactly one block of the pass (but a
// diagonal across the row tiles whose square holds a third foreground pixel:
// its ends are joined through that one), and the first pass joins every
// component.
//
// Inside the tile the components are found on a private copy: vertical runs
// of each column, joined with the overlapping runs of the column before by a
// union-find over run numbers (numbered in column-major order, so the
// smallest number of a component is its first pixel, g). Every other pixel
// of the component is then pointed at g, and the component is joined with the
// chains of its outside neighbours at their roots.
//
// A pixel that still carries its own label is pointed at the component's root
// with a plain (relaxed) store rather than a compare-and-swap. Another block
// writes such an entry only when it links this pixel as a root: the pixels
// other tiles read as their smaller neighbours (this tile's right column,
// bottom row and, for 8-connectivity, top row). Were that to happen between
// the block's reading of the entry (after its own joins) and the store, the
// store would drop the other block's link.
// The result does not change: the entry still names a smaller pixel of the
// same component, the edge that made the link is found again by the next
// pass, and a pixel is stored this way only once (afterwards it no longer
// carries its own label), so the passes still end. Only the number of passes
// can grow, in the rare schedule where two blocks meet at one pixel; the
// compare-and-swap it saves would be paid on every edge pixel of every tile.
template <bool Eight>
inline bool joinTile(uint32_t* L, const uint32_t (&tile)[kTileCols + 2][kTileRows + 2], uint32_t R,
                     uint32_t r0, uint32_t c0, uint32_t rows, uint32_t cols) {
    constexpr unsigned E = Eight ? 1 : 0;
    constexpr unsigned kMaxRuns = kTileCols * (kTileRows / 2);
    uint64_t fg[kTileCols + 2];
    for (unsigned b = 0; b <= cols; ++b) fg[b] = ~columnMask(tile[b], ~0u, 0u) & bitRange(0, kTileRows + 1);
    struct Run {
        uint8_t b, s, e;  // tile column, first and last tile row
    };
    Run runs[kMaxRuns];
    uint8_t parent[kMaxRuns];
    unsigned colStart[kTileCols + 2];
    auto find = [&](unsigned x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    unsigned nruns = 0;
    const uint64_t inside = bitRange(1, rows);
    for (unsigned b = 1; b <= cols; ++b) {
        colStart[b] = nruns;
        for (uint64_t m = fg[b] & inside; m != 0;) {
            const unsigned s = unsigned(__builtin_ctzll(m));
            const unsigned e = s + unsigned(__builtin_ctzll(~(m >> s))) - 1;
            m &= ~bitRange(s, e);
            runs[nruns] = {uint8_t(b), uint8_t(s), uint8_t(e)};
            parent[nruns] = uint8_t(nruns);
            ++nruns;
        }
        if (b == 1) continue;
        // Joins with the overlapping runs of the column before (touching
        // diagonally for 8-connectivity).
        unsigned k0 = colStart[b - 1];
        for (unsigned j = colStart[b]; j < nruns; ++j) {
            while (k0 < colStart[b] && runs[k0].e + E < runs[j].s) ++k0;
            unsigned cj = j;  // the root of j's set, so far
            for (unsigned k = k0; k < colStart[b] && runs[k].s <= runs[j].e + E; ++k) {
                const unsigned a = find(k);
                if (a < cj) {
                    parent[cj] = uint8_t(a);
                    cj = a;
                } else if (a > cj) {
                    parent[a] = uint8_t(cj);
                }
            }
        }
    }
    colStart[cols + 1] = nruns;
    // Every run straight under its root: a parent always precedes its run, so
    // one pass in order flattens every chain.
    for (unsigned j = 0; j < nruns; ++j) parent[j] = parent[parent[j]];

    auto pixelOf = [&](unsigned b, unsigned t) { return (c0 + b - 1) * R + r0 + t - 1; };
    bool changed = false;
    uint32_t joined[kMaxRuns];  // per component: the outside label joined last
    uint32_t hint[kMaxRuns];    // per component: a label up its chain (its root when last seen)
    for (unsigned j = 0; j < nruns; ++j) {
        joined[j] = 0;
        hint[j] = pixelOf(runs[j].b, runs[j].s) + 1;
    }
    // First the joins with the outside, so that the pixels can then be
    // pointed at the root their component has reached rather than at g
    // (shorter chains for `analysis`; the root is a smaller pixel of the same
    // component, like g).
    for (unsigned j = 0; j < nruns; ++j) {
        const Run run = runs[j];
        const unsigned root = parent[j];
        // Its neighbours outside the tile with a smaller index.
        auto joinOutside = [&](uint32_t v1) {
            if (v1 == ~0u || v1 + 1 == joined[root]) return;
            joined[root] = v1 + 1;
            hint[root] = join(L, v1 + 1, hint[root], changed);
        };
        if (run.b == 1) {
            // The column to the left: one join per run of its foreground
            // beside this run (a run's pixels are joined to one another by
            // whichever block owns their edges).
            for (uint64_t m = fg[0] & bitRange(run.s - E, run.e + E); m != 0;) {
                const unsigned s = unsigned(__builtin_ctzll(m));
                joinOutside(tile[0][s]);
                m &= ~bitRange(s, s + unsigned(__builtin_ctzll(~(m >> s))) - 1);
            }
        }
        if (run.s == 1) joinOutside(tile[run.b][0]);
        if constexpr (Eight) {
            // A diagonal edge is only needed when neither pixel of the other
            // diagonal of its 2x2 square is foreground: otherwise its two ends
            // are joined through that pixel by the edges owned there (mostly
            // the case in solid regions, where the pixel below-left would
            // otherwise be linked while it still carries its own label).
            const uint64_t left = fg[run.b - 1], here = fg[run.b];
            if (run.b >= 2 && run.s == 1 && !((here | left >> 1) & 1)) joinOutside(tile[run.b - 1][0]);
            if (run.b >= 2 && run.e == rows && !((here >> (rows + 1) | left >> rows) & 1))
                joinOutside(tile[run.b - 1][rows + 1]);
        }
    }
    // The pixels, a run at a time. Those that still carry their own label are
    // pointed at the component's root with plain stores (their entries are
    // contiguous in L); the others are joined at their roots. G stays.
    // Which pixels still carry their own label is read from L again, not
    // taken from the snapshot: the joins above may have linked one of them
    // (a root here that an outside chain led to), and storing over that link
    // would split what it joined until the next pass.
    uint64_t own[kTileCols + 2];
    for (unsigned b = 1; b <= cols; ++b) own[b] = ownNow(L, pixelOf(b, 1), rows);
    for (unsigned j = 0; j < nruns; ++j) {
        const Run run = runs[j];
        const unsigned root = parent[j];
        const uint32_t G = pixelOf(runs[root].b, runs[root].s) + 1;  // label of the component's first pixel
        const uint32_t base = pixelOf(run.b, 0);                     // the pixel of tile row t is base + t
        const uint64_t range = bitRange(run.s, run.e) & ~(j == root ? uint64_t(1) << run.s : 0);  // G stays
        const uint64_t simple = own[run.b] & range;
        const uint32_t to = hint[root];  // G or a root up its chain: below every pixel of the run but G
        if (rows == kTileRows) {
            // Rows 1..32 are the lanes of two groups of 16 entries.
            if (simple & 0x1FFFEull) fillLanesRelaxed(L + uint32_t(base + 1), to, uint32_t(simple >> 1) & 0xFFFFu);
            if (simple >> 17) fillLanesRelaxed(L + uint32_t(base + 17), to, uint32_t(simple >> 17) & 0xFFFFu);
        } else {
            for (uint64_t m = simple; m != 0; m &= m - 1)
                storeRelaxed(L + uint32_t(base + unsigned(__builtin_ctzll(m))), to);
        }
        changed |= simple != 0;
        for (uint64_t m = range & ~simple; m != 0; m &= m - 1) {
            const unsigned t = unsigned(__builtin_ctzll(m));
            const uint32_t cur = tile[run.b][t] + 1;
            const uint32_t target = hint[root];
            if (cur == G || cur == target) continue;
            hint[root] = join(L, cur, target, changed);  // a pixel already pointed elsewhere
        }
    }
    return changed;
}

// Whether a foreground pixel of tile column cc (rows 1..32) has a label other
// than that of a foreground neighbour above, to the left or, for
// 8-connectivity, diagonally to the left (column lc). Rows past the image hold
// background.
#if defined(__AVX512F__)
// The check for 16 rows of a column (cc) and its left neighbour (lc), both
// read through `load`; `bg` is the background value.
template <bool Eight, class Load>
inline bool sixteenRowsDiffer(Load load, const uint32_t* lc, const uint32_t* cc, __m512i bg) {
    const __m512i v = load(cc);
    auto diff = [&](const uint32_t* w) {
        const __m512i x = load(w);
        return _cvtmask16_u32(_mm512_mask_cmpneq_epi32_mask(_mm512_cmpneq_epi32_mask(x, bg), x, v));
    };
    uint32_t d = diff(lc) | diff(cc - 1);
    if constexpr (Eight) d |= diff(lc - 1) | diff(lc + 1);
    return (d & _cvtmask16_u32(_mm512_cmpneq_epi32_mask(v, bg))) != 0;
}
#endif

template <bool Eight> inline bool columnDiffers(const uint32_t* __restrict lc, const uint32_t* __restrict cc) {
#if defined(__AVX512F__)
    auto load = [](const uint32_t* w) { return _mm512_loadu_si512(w); };
    return sixteenRowsDiffer<Eight>(load, lc + 1, cc + 1, _mm512_set1_epi32(-1)) ||
           sixteenRowsDiffer<Eight>(load, lc + 17, cc + 17, _mm512_set1_epi32(-1));
#else
    uint32_t differs = 0;
    for (unsigned t = 1; t <= kTileRows; ++t) {
        const uint32_t v = cc[t];
        auto diff = [v](uint32_t w) { return uint32_t(w != v) & uint32_t(w != ~0u); };
        uint32_t d = diff(lc[t]) | diff(cc[t - 1]);
        if constexpr (Eight) d |= diff(lc[t - 1]) | diff(lc[t + 1]);
        differs |= d & uint32_t(v != ~0u);
    }
    return differs != 0;
#endif
}

#if defined(__AVX512F__)
// columnDiffers for a whole tile, read in place from L (background 0) at
// `at`, the tile's first pixel: for tiles with a row above and below inside
// the image and a column to the left.
template <bool Eight> inline bool tileDiffersInPlace(const uint32_t* at, uint32_t R, unsigned cols) {
    static_assert(kTileRows == 32, "a column is taken as 16 + 16 rows");
    auto load = [](const uint32_t* w) { return loadSixteenRelaxed(w); };
    for (unsigned b = 0; b < cols; ++b) {
        const uint32_t* cc = at + uint64_t(b) * R;
        if (sixteenRowsDiffer<Eight>(load, cc - R, cc, _mm512_setzero_si512()) ||
            sixteenRowsDiffer<Eight>(load, cc - R + 16, cc + 16, _mm512_setzero_si512()))
            return true;
    }
    return false;
}
#endif

// One thread per pixel of a 32-by-8 tile (x: rows, y: columns). Columns of
// tiles beyond the grid's y limit are taken by the blocks in a grid stride.
//
// Each pixel whose label differs from that of a neighbour lowers the entry of
// the larger label towards the smaller. On the CPU device the lowering goes
// all the way: the chains of the two are joined at their roots (the larger
// root under the smaller), so that the first pass already joins every
// component and the second finds nothing to change. Entries still only
// decrease and always name a pixel of the same component, so the fixed point
// is the one the plain lowering reaches.
//
// The block first copies its tile and a one-pixel halo of L with relaxed loads
// (background outside the image) and looks, 32 rows at a time in vector
// registers, for a pixel whose label differs from that of a neighbour with a
// smaller index (edges to larger neighbours belong to the tiles that hold
// those). Only a tile with such a pair is joined (joinTile). The copy is a
// snapshot of labels that other blocks may be joining; any mix of old and new
// values is a valid reading (labels of one pixel always lie on its chain), and
// a pass that changes nothing saw L constant, so the pass that ends the
// iteration is exact.
template <bool Eight>
__global__ void scanning(const Block& blk, uint32_t* L, uint32_t R, uint32_t C, CallWords* words) {
    constexpr unsigned H = kTileRows + 2;  // rows of the copy: one above, one below
    const uint64_t tilesY = (uint64_t(C) + kTileCols - 1) / kTileCols;
    const uint32_t r0 = blk.blockIdx.x * kTileRows;
    const uint32_t rows = std::min<uint32_t>(kTileRows, R - r0);
    bool changed = false;
    for (uint64_t ty = blk.blockIdx.y; ty < tilesY; ty += blk.gridDim.y) {
        const uint32_t c0 = uint32_t(ty * kTileCols);
        const uint32_t cols = uint32_t(std::min<uint64_t>(kTileCols, uint64_t(C) - c0));
        // tile[b][t]: L minus one at row r0 - 1 + t, column c0 - 1 + b.
        // (The column to the right is not needed: its edges belong to the
        // tiles there.)
        // The next tiles down the strip are the next blocks of this worker,
        // mostly: their columns are fetched ahead.
        if (r0 + kPrefetchRows + kTileRows <= R)
            for (unsigned b = c0 == 0 ? 1 : 0; b <= cols; ++b) {
                const uint32_t* ahead = L + uint64_t(c0 + b - 1) * R + r0 + kPrefetchRows;
                _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(ahead + 16), _MM_HINT_T0);
            }
#if defined(__AVX512F__)
        // Away from the image's edges the check reads L in place, and only a
        // tile that has such a pair is copied (in the pass that ends the
        // iteration, none is).
        const bool inPlace = rows == kTileRows && r0 > 0 && r0 + kTileRows < R && c0 > 0;
        if (inPlace && !tileDiffersInPlace<Eight>(L + uint64_t(c0) * R + r0, R, cols)) continue;
#else
        constexpr bool inPlace = false;
#endif
        alignas(64) uint32_t tile[kTileCols + 2][H];
        for (unsigned b = 0; b <= cols; ++b) {
            uint32_t* dst = tile[b];
            if (b == 0 && c0 == 0) {
                for (unsigned t = 0; t < H; ++t) dst[t] = ~0u;
                continue;
            }
            const uint32_t* src = L + uint64_t(c0 + b - 1) * R + r0;
            dst[0] = r0 > 0 ? loadRelaxed(src - 1) - 1u : ~0u;
            if (rows == kTileRows) copyColumnMinusOne(dst + 1, src);
            else
                for (unsigned t = 0; t < rows; ++t) dst[t + 1] = loadRelaxed(src + t) - 1u;
            dst[rows + 1] = r0 + rows < R ? loadRelaxed(src + rows) - 1u : ~0u;
            for (unsigned t = rows + 2; t < H; ++t) dst[t] = ~0u;
        }
        // Any foreground pixel whose label differs from that of a foreground
        // neighbour to the left or above (or diagonally to the left)?
        bool differs = inPlace;
        for (unsigned b = 1; b <= cols && !differs; ++b) differs = columnDiffers<Eight>(tile[b - 1], tile[b]);
        if (differs) changed |= joinTile<Eight>(L, tile, R, r0, c0, rows, cols);
    }
    if (changed) {
        storeRelaxed(&words->d_modified, 1u);
        storeRelaxed(&words->d_unresolved, 1u);
    }
}

// The lanes k < 16 with l[k] == label.
inline uint32_t equalBits(const uint32_t* l, uint32_t label) {
#if defined(__AVX512F__)
    return _cvtmask16_u32(_mm512_cmpeq_epi32_mask(_mm512_loadu_si512(l), _mm512_set1_epi32(int(label))));
#else
    const __m128i same = _mm_set1_epi32(int(label));
    uint32_t bits = 0;
    for (unsigned q = 0; q < 4; ++q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 4 * q));
        bits |= unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, same)))) << (4 * q);
    }
    return bits;
#endif
}

// Labels come in runs (down a column, mostly one label or background): a group
// of 16 pixels that carry one label, or background, takes that label's root
// (see below). Mixed groups look one step up each chain
// without a branch (background reads entry 0 and is put back to 0); a group of
// roots is done there, as every group is in the pass that ends the iteration.
// Otherwise a second step shows the chains that go on, and only those are
// walked to the end. A group is stored back
// only when one of its pixels moved, so a pass over labels already at their
// roots writes nothing. The block's own entries are written by no other block
// during the pass, so it reads them plainly; the entries up the chains belong
// to other blocks and are read with relaxed loads.
inline void resolveBlock(const Block& blk, uint32_t* L, uint32_t n) {
    constexpr unsigned kGroup = 16;
    const uint64_t first = blockNumber(blk) * kPerBlock;
    const uint32_t end = uint32_t(std::min<uint64_t>(first + kPerBlock, n));
    for (uint32_t g0 = uint32_t(first); g0 < end; g0 += kGroup) {
        const unsigned count = std::min<uint32_t>(kGroup, end - g0);
        uint32_t l[kGroup], out[kGroup];
        uint32_t moved = 0;
        if (count == kGroup) {
            // The group's first label (0 for a group of background) and its
            // root, two steps up its chain, computed for every group: no
            // branch on the image's content (where blobs and background
            // alternate every few groups, such branches mostly guess wrong).
            const uint32_t fg = equalBits(L + g0, 0) ^ 0xFFFFu;
            const uint32_t label = L[g0 + unsigned(__builtin_ctz(fg | 0x8000u))] & (0u - uint32_t(fg != 0));
            if ((equalBits(L + g0, label) & fg) == fg) {
                // Entry 0 stands in for label 0: its value is not used then.
                auto up = [L](uint32_t x) { return loadRelaxed(L + ((x - 1) & (0u - uint32_t(x != 0)))); };
                uint32_t root = up(up(label));
                if ((label != 0) & (up(root) != root))
                    for (uint32_t next; (next = loadRelaxed(L + (root - 1))) != root;) root = next;  // strictly decreasing
                fillLanesRelaxed(L + g0, root, fg & (0u - uint32_t(root != label)));
                continue;
            }
        }
        for (unsigned k = 0; k < count; ++k) l[k] = L[g0 + k];
        // First one step up every chain (masks rather than conditions: the
        // compiler would branch on them). A group whose labels are all roots
        // is done; otherwise the second step shows which chains go on.
        for (unsigned k = 0; k < count; ++k) {
            const uint32_t fgMask = 0u - uint32_t(l[k] != 0);
            out[k] = loadRelaxed(L + ((l[k] - 1) & fgMask)) & fgMask;
            moved |= out[k] ^ l[k];
        }
        uint32_t deeper = 0;
        if (moved) {
            for (unsigned k = 0; k < count; ++k) {
                const uint32_t fgMask = 0u - uint32_t(l[k] != 0);
                const uint32_t c = loadRelaxed(L + ((out[k] - 1) & fgMask)) & fgMask;
                deeper |= uint32_t(c != out[k]) << k;
            }
        }
        // The longer chains, one walk per distinct second step.
        for (uint32_t todo = deeper, from = 0, root = 0; todo != 0; todo &= todo - 1) {
            const unsigned k = unsigned(__builtin_ctz(todo));
            if (out[k] != from) {
                from = root = out[k];
                for (uint32_t next; (next = loadRelaxed(L + (root - 1))) != root;) root = next;  // strictly decreasing
            }
            out[k] = root;
        }
        if (moved && count == kGroup) storeGroupRelaxed(L + g0, out);
        else if (moved)
            for (unsigned k = 0; k < count; ++k) storeRelaxed(L + g0 + k, out[k]);
    }
}

__global__ void analysis(const Block& blk, uint32_t* L, uint32_t n, CallWords* words) {
    if (blockNumber(blk) == 0) storeRelaxed(&words->d_modified, 0u);
    // Every block reads the word before any block can clear it: only the last
    // block to finish does, once all the others have counted themselves out.
    if (loadRelaxed(&words->d_unresolved) == 0) return;
    resolveBlock(blk, L, n);
    const unsigned blocks = blk.gridDim.x * blk.gridDim.y;
    if (pixo::device::atomicRef(&words->d_analysisBlocksDone).fetch_add(1u, std::memory_order_acq_rel) + 1 == blocks) {
        storeRelaxed(&words->d_analysisBlocksDone, 0u);
        storeRelaxed(&words->d_unresolved, 0u);
    }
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
        uint32_t i = uint32_t(first);
#if defined(__AVX512F__)
        // 16 at a time: the root flags' running count within the lanes (a
        // scan in four shifted additions), plus the count before them.
        const __m512i lane = _mm512_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
        const __m512i zero = _mm512_setzero_si512();
        for (; i + 16 <= end; i += 16) {
            const uint32_t roots = _cvtmask16_u32(
                _mm512_cmpeq_epi32_mask(_mm512_loadu_si512(in + i), _mm512_add_epi32(lane, _mm512_set1_epi32(int(i)))));
            __m512i sum = _mm512_set1_epi32(int(running));
            if (roots != 0) {
                __m512i x = _mm512_maskz_set1_epi32(_cvtu32_mask16(roots), 1);
                x = _mm512_add_epi32(x, _mm512_maskz_alignr_epi32(0xFFFF, x, zero, 15));
                x = _mm512_add_epi32(x, _mm512_maskz_alignr_epi32(0xFFFF, x, zero, 14));
                x = _mm512_add_epi32(x, _mm512_maskz_alignr_epi32(0xFFFF, x, zero, 12));
                x = _mm512_add_epi32(x, _mm512_maskz_alignr_epi32(0xFFFF, x, zero, 8));
                sum = _mm512_add_epi32(sum, x);
                running += uint32_t(__builtin_popcount(roots));
            }
            _mm512_storeu_si512(out + i, sum);
        }
#endif
        for (; i < end; ++i) {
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

__global__ void finalize(const Block& blk, double* __restrict labels, double* count, const uint32_t* __restrict L,
                         const uint32_t* __restrict P, uint32_t n) {
    const uint64_t first = blockNumber(blk) * kPerBlock;
    const uint32_t end = uint32_t(std::min<uint64_t>(first + kPerBlock, n));
    uint32_t i = uint32_t(first);
#if defined(__AVX512F__)
    // 16 pixels at a time: a gather of their numbers (background lanes
    // masked off, left 0) converted to double in two halves.
    // A group of one label (or background) takes its number with one load.
    for (; i + 16 <= end; i += 16) {
        const __m512i l = _mm512_loadu_si512(L + i);
        const __mmask16 fg = _mm512_test_epi32_mask(l, l);
        const uint32_t fgBits = _cvtmask16_u32(fg);
        // The first label (0, reading entry 0 unused, for background alone)
        // without a branch on the content, as in `analysis`.
        const uint32_t one = L[i + unsigned(__builtin_ctz(fgBits | 0x8000u))] & (0u - uint32_t(fgBits != 0));
        __m512i number = _mm512_maskz_set1_epi32(fg, int(P[(one - 1) & (0u - uint32_t(one != 0))]));
        if ((_cvtmask16_u32(_mm512_cmpeq_epi32_mask(l, _mm512_set1_epi32(int(one)))) & fgBits) != fgBits)
            number = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), fg, _mm512_sub_epi32(l, _mm512_set1_epi32(1)),
                                                 P, 4);
        // (The zero-masked forms: the plain ones leave their unused source undefined.)
        _mm512_storeu_pd(labels + i, _mm512_maskz_cvtepu32_pd(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, number, 0)));
        _mm512_storeu_pd(labels + i + 8,
                         _mm512_maskz_cvtepu32_pd(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, number, 1)));
    }
#endif
    for (; i < end; ++i) {
        const uint32_t l = L[i];
        labels[i] = l != 0 ? double(P[l - 1]) : 0.0;
    }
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
// fixed-point driver on the call's `d_modified` (cleared before every scan pass, read
// after it; a pending interrupt stops the call between passes). A round is the
// previous pass's `analysis` and a scan pass; the last pass's `analysis`
// follows the loop. No cap on the passes: each changing pass lowers some
// entry, and entries only decrease.
template <bool Eight>
cudaError_t resolve(uint32_t* L, uint32_t R, uint32_t C, uint32_t n, dim3 g1, dim3 g2, CallWords* words) {
    const dim3 tile(kTileRows, kTileCols, 1);
    const dim3 threads(kThreads, 1, 1);
    pixo::framework::DeviceChangeWordAt<unsigned int> modified(&words->d_modified);
    bool first = true;
    const cudaError_t status = pixo::framework::runToFixedPoint(modified, [&]() -> cudaError_t {
        if (!first) {
            const cudaError_t s = launch(g1, threads, analysis, L, n, words);
            if (s != cudaSuccess) return s;
        }
        first = false;
        return launch(g2, tile, scanning<Eight>, L, R, C, words);
    });
    if (status != cudaSuccess) return status;
    return launch(g1, threads, analysis, L, n, words);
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

    pixo::framework::DeviceWords<CallWords> words;
    cudaError_t status = words.allocate();
    if (status != cudaSuccess) return status;
    if ((status = launch(g1, threads, initialize<T>, L, image, n, words.get())) != cudaSuccess) return status;
    status = connectivity == 8 ? resolve<true>(L, R, C, n, g1, g2, words.get())
                               : resolve<false>(L, R, C, n, g1, g2, words.get());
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
