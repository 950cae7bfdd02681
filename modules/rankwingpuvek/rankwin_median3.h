// The 3x3 median of one 16x16 output tile as a min/max network vectorised
// across the 16 pixels of a tile column.
//
// Each input column of the window rows x0 - 1 .. x0 + 16 is sorted vertically
// once: three loads shifted by one row give every lane its three values, and
// three compare-exchanges order them (low <= middle <= high). The median of a
// 3x3 window is then the median of (largest of its three lows, median of its
// three middles, smallest of its three highs): exactly the 5th smallest of
// the nine values. Sorted columns are shared by the three outputs that use
// them, so a tile column costs one column sort and one 3-column merge.
#pragma once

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

// column(j), j = 0..17, points at the 18 window-row values of tile column j
// (image column y0 - 1 + j, zero where padded). Writes the medians of the
// first colsIn tile columns, rowsIn rows each, to outAt(j).
template <class U, class ColumnAt, class OutAt>
inline void median3Tile(ColumnAt&& column, OutAt&& outAt, size_t rowsIn, size_t colsIn) {
    using V = typename Column16<U>::V;
    // Sorts the three window rows of every lane of tile column j.
    const auto sortColumn = [&](size_t j, V& lo, V& mid, V& hi) {
        const U* p = column(j);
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
        U* out = outAt(j);
        if (rowsIn == 16) {
            std::memcpy(out, &med, sizeof(V));
        } else {
            alignas(64) U lanes[16];
            std::memcpy(lanes, &med, sizeof(V));
            std::memcpy(out, lanes, rowsIn * sizeof(U));
        }
    };
    // The sorted columns of the last two tile columns, kept in registers.
    V lo0, mid0, hi0, lo1, mid1, hi1;
    sortColumn(0, lo0, mid0, hi0);
    sortColumn(1, lo1, mid1, hi1);
    size_t j = 0;
    // Two outputs at a time share the extremes of their two common columns.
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

}  // namespace pixo::rankwin
