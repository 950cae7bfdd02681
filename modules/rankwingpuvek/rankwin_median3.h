// The 3x3 median of one 16x16 output tile as a min/max network vectorised
// across the pixels of a tile column (in strips as wide as the processor's
// vector for 4- and 8-byte classes, the whole column for the narrower ones).
//
// Each input column of the window rows x0 - 1 .. x0 + 16 is sorted vertically
// once: three loads shifted by one row give every lane its three values, and
// three compare-exchanges order them (low <= middle <= high). The median of a
// 3x3 window is then the median of (largest of its three lows, median of its
// three middles, smallest of its three highs): exactly the 5th smallest of
// the nine values. Sorted columns are shared by the three outputs that use
// them, so a tile column costs one column sort and one 3-column merge.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "rankwin_minmax.h"

namespace pixo::rankwin {

template <class U> struct Column16 {
    typedef U V __attribute__((vector_size(16 * sizeof(U))));
};

template <class V> inline V vmin3(const V& a, const V& b, const V& c) { return vmin(vmin(a, b), c); }
template <class V> inline V vmax3(const V& a, const V& b, const V& c) { return vmax(vmax(a, b), c); }
template <class V> inline V vmed3(const V& a, const V& b, const V& c) {
    const V lo = vmin(a, b);
    const V hi = vmax(a, b);
    const V m = vmin(hi, c);
    return vmax(lo, m);
}

// The medians of one strip of rows, as vectors of V (one lane per row):
// window column j (j = 0 .. colsIn + 1) holds the lanes' three window rows at
// in + j * inStride + 0, 1, 2; output column j is written to
// out + j * outStride, its first rowsIn lanes.
template <class V, class U>
inline void median3Strip(const U* in, size_t inStride, U* out, size_t outStride, size_t rowsIn, size_t colsIn) {
    constexpr size_t W = sizeof(V) / sizeof(U);
    // Sorts the three window rows of every lane of window column j.
    const auto sortColumn = [&](size_t j, V& lo, V& mid, V& hi) {
        const U* p = in + j * inStride;
        V a, b, c;
        std::memcpy(&a, p, sizeof(V));
        std::memcpy(&b, p + 1, sizeof(V));
        std::memcpy(&c, p + 2, sizeof(V));
        const V l = vmin(a, b), h = vmax(a, b);
        const V m = vmin(h, c);
        hi = vmax(h, c);
        lo = vmin(l, m);
        mid = vmax(l, m);
    };
    const auto store = [&](size_t j, const V& med) {
        U* o = out + j * outStride;
        if (rowsIn == W) {
            std::memcpy(o, &med, sizeof(V));
        } else {
            alignas(64) U lanes[W];
            std::memcpy(lanes, &med, sizeof(V));
            std::memcpy(o, lanes, rowsIn * sizeof(U));
        }
    };
    // The sorted columns of the last two window columns, kept in registers.
    V lo0, mid0, hi0, lo1, mid1, hi1;
    sortColumn(0, lo0, mid0, hi0);
    sortColumn(1, lo1, mid1, hi1);
    size_t j = 0;
    // Two outputs at a time share the extremes of their two common columns.
    // (A minimum or maximum of values that compare equal, +0 and -0, is the
    // first of them in argument order however the pairs are grouped, so the
    // shared form and the single one below give the same bits.)
    for (; j + 2 <= colsIn; j += 2) {
        V lo2, mid2, hi2, lo3, mid3, hi3;
        sortColumn(j + 2, lo2, mid2, hi2);
        sortColumn(j + 3, lo3, mid3, hi3);
        const V loShared = vmax(lo1, lo2);
        const V hiShared = vmin(hi1, hi2);
        const V a = vmed3(vmax(lo0, loShared), vmed3(mid0, mid1, mid2), vmin(hi0, hiShared));
        const V b = vmed3(vmax(lo3, loShared), vmed3(mid1, mid2, mid3), vmin(hi3, hiShared));
        store(j, a);
        store(j + 1, b);
        lo0 = lo2, mid0 = mid2, hi0 = hi2;
        lo1 = lo3, mid1 = mid3, hi1 = hi3;
    }
    if (j < colsIn) {
        V lo2, mid2, hi2;
        sortColumn(j + 2, lo2, mid2, hi2);
        store(j, vmed3(vmax3(lo0, lo1, lo2), vmed3(mid0, mid1, mid2), vmin3(hi0, hi1, hi2)));
    }
}

// Lanes of the processor's own vector for class U where a tile column of 16
// rows is a whole number of them, else 0. Vectors of the processor's width
// keep the six sorted columns of median3Strip in registers; wider ones are
// split into halves through memory by the compiler.
template <class U> constexpr size_t kStripLanes =
    kVectorBytes / sizeof(U) <= 16 && 16 % (kVectorBytes / sizeof(U)) == 0 ? kVectorBytes / sizeof(U) : 0;

// The 3x3 medians of one tile: window column j (j = 0 .. colsIn + 1) holds
// the window rows of tile rows -1 .. 16 at in + j * inStride; output column j
// (its first rowsIn rows) goes to out + j * outStride.
template <class U>
inline void median3Tile(const U* in, size_t inStride, U* out, size_t outStride, size_t rowsIn, size_t colsIn) {
    constexpr size_t W = kStripLanes<U>;
    if constexpr (W != 0) {
        typedef U V __attribute__((vector_size(W * sizeof(U))));
        for (size_t r = 0; r < rowsIn; r += W)
            median3Strip<V>(in + r, inStride, out + r, outStride, std::min(W, rowsIn - r), colsIn);
    } else {
        // Bytes and 16-bit values: one tile column is narrower than the
        // processor's vector.
        median3Strip<typename Column16<U>::V>(in, inStride, out, outStride, rowsIn, colsIn);
    }
}

}  // namespace pixo::rankwin
