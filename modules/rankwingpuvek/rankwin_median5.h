// The 5x5 median of the vector lanes' windows as a min/max network.
//
// The five window columns are sorted, then the five rows of the column-sorted
// window (the smallest values of the columns, the second smallest, ...): the
// rows and columns of the result are both ordered. Element (i, j) of row i,
// position j then has (i + 1)(j + 1) values at or below it and (5 - i)(5 - j)
// at or above it, so the six with at least 14 values above lie below the 13th
// smallest and the six with at least 14 below lie above it. The median of the
// 25 values is the median of the 13 remaining candidates, which a forgetful
// selection over 8 working values finds. Pruned by the compiler, the row
// sorts only compute what the candidates need.
#pragma once

#include "rankwin_minmax.h"

namespace pixo::rankwin {

// Sorting network of nine compare-exchanges.
template <class V> inline void sort5(V& a0, V& a1, V& a2, V& a3, V& a4) {
    order(a0, a1);
    order(a3, a4);
    order(a2, a4);
    order(a2, a3);
    order(a1, a4);
    order(a0, a3);
    order(a0, a2);
    order(a1, a3);
    order(a1, a2);
}

// The median of the window whose columns m[c] (m[c][r]: column c, row r) are
// each sorted already.
template <class V> inline V median5x5OfSortedColumns(V (&m)[5][5]) {
#pragma GCC unroll 5
    for (int r = 0; r < 5; ++r) sort5(m[0][r], m[1][r], m[2][r], m[3][r], m[4][r]);
    // Candidates: row i, positions j with (i + 1)(j + 1) <= 13 and (5 - i)(5 - j) <= 13.
    V w[13] = {m[3][0], m[4][0], m[2][1], m[3][1], m[4][1], m[1][2], m[2][2],
               m[3][2], m[0][3], m[1][3], m[2][3], m[0][4], m[1][4]};
    // Forgetful selection of the 7th of 13: eight working values, each further
    // value replaces the minimum while the maximum is dropped.
    extremesToEnds(w, 8);
#pragma GCC unroll 5
    for (int i = 8; i < 13; ++i) {
        w[0] = w[i];
        extremesToEnds(w, 15 - i);
    }
    return w[1];  // the middle of the last three
}

template <class V, class Load> inline V median5x5(Load&& load) {
    V m[5][5];  // m[c][r]: window column c, row r
#pragma GCC unroll 5
    for (int c = 0; c < 5; ++c) {
#pragma GCC unroll 5
        for (int r = 0; r < 5; ++r) m[c][r] = load(r, c);
        sort5(m[c][0], m[c][1], m[c][2], m[c][3], m[c][4]);
    }
    return median5x5OfSortedColumns(m);
}

}  // namespace pixo::rankwin
