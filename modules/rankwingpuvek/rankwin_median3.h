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

namespace pixo::rankwin {

template <class U> struct Column16 {
    typedef U V __attribute__((vector_size(16 * sizeof(U))));
};

template <class V> inline V vmin3(V a, V b, V c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }
template <class V> inline V vmax3(V a, V b, V c) { return a < b ? (b < c ? c : b) : (a < c ? c : a); }
template <class V> inline V vmed3(V a, V b, V c) {
    const V lo = a < b ? a : b;
    const V hi = a < b ? b : a;
    const V m = hi < c ? hi : c;
    return lo < m ? m : lo;
}

// column(j), j = 0..17, points at the 18 window-row values of tile column j
// (image column y0 - 1 + j, zero where padded). Writes the medians of the
// first colsIn tile columns, rowsIn rows each, to outAt(j).
template <class U, class ColumnAt, class OutAt>
inline void median3Tile(ColumnAt&& column, OutAt&& outAt, size_t rowsIn, size_t colsIn) {
    using V = typename Column16<U>::V;
    V lo[3], mid[3], hi[3];
    for (size_t j = 0; j < colsIn + 2; ++j) {
        const U* p = column(j);
        V a, b, c;
        std::memcpy(&a, p, sizeof(V));
        std::memcpy(&b, p + 1, sizeof(V));
        std::memcpy(&c, p + 2, sizeof(V));
        // Sort the three rows of every lane.
        V l = a < b ? a : b, h = a < b ? b : a;
        const V m = h < c ? h : c;
        h = h < c ? c : h;
        const V l2 = l < m ? l : m;
        const V m2 = l < m ? m : l;
        const size_t s = j % 3;
        lo[s] = l2;
        mid[s] = m2;
        hi[s] = h;
        if (j < 2) continue;
        const V med = vmed3(vmax3(lo[0], lo[1], lo[2]), vmed3(mid[0], mid[1], mid[2]), vmin3(hi[0], hi[1], hi[2]));
        U* out = outAt(j - 2);
        if (rowsIn == 16) {
            std::memcpy(out, &med, sizeof(V));
        } else {
            alignas(64) U lanes[16];
            std::memcpy(lanes, &med, sizeof(V));
            std::memcpy(out, lanes, rowsIn * sizeof(U));
        }
    }
}

}  // namespace pixo::rankwin
