// The nearest site of every row of one column by a widening search, for
// columns in which every row has a site of its own near the column (dense
// foreground).
//
// After the row pass each row y' of a column has at most one site, its
// nearest foreground pixel within the row at squared horizontal offset g; the
// nearest pixel of (y, c) is the site minimising g + (y - y')^2, ties to the
// smaller index (lower_envelope.h). A site k rows away is at least k^2 away,
// so once every row's best so far is nearer than k^2, no site k or more rows
// away can win or tie, and the search over the offsets 0, 1, 2, ... stops.
// When every row's own site is at most kPasses columns away, every best is
// below (kPasses + 1)^2 after kPasses offsets: the search ends within them.
// Each offset is one pass over the column without branches (a vector loop),
// a few instructions a row where the envelope's pushes and pops cost tens.
//
// A candidate is one 64-bit key, the squared distance above the index: keys
// order as nearness with ties to the smaller index, so the search is a running
// minimum and finds the envelope's pixel and distance bit for bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace pixo::nearfg {

class NearbySearch {
public:
    // The farthest own-row site (in columns) of a column searched; far keys
    // pad the column by as many rows on each side, so the passes read no
    // bounds.
    static constexpr size_t kPasses = 16;
    // The key beyond the column's ends: farther than any site (its squared
    // distance 2^30; plus kPasses^2 still below 2^31, so keys stay positive).
    static constexpr int64_t kFar = (int64_t(1) << 62) | 0xffffffff;

    // Sides up to 16384: squared distances and indices below 2^29 and 2^28.
    static bool fits(size_t R, size_t C) { return R <= 16384 && C <= 16384; }

    static int64_t key(uint32_t square, uint32_t index) { return int64_t(uint64_t(square) << 32 | index); }

    explicit NearbySearch(size_t rows)
        : keys_(new int64_t[rows + 2 * kPasses]), best_(new int64_t[rows]), rows_(rows) {
        std::fill(keys_.get(), keys_.get() + kPasses, kFar);
        std::fill(keys_.get() + kPasses + rows, keys_.get() + rows + 2 * kPasses, kFar);
    }

    // The column's own keys, one per row, set by the caller before solve()
    // (for columns whose every row has a site at most kPasses columns away).
    int64_t* rowKeys() { return keys_.get() + kPasses; }

    // Writes every row's distance and, when I is not null, 1-based index.
    void solve(float* D, uint32_t* I) {
        const int64_t* key = rowKeys();
        int64_t* best = best_.get();
        const size_t R = rows_;
        int64_t worst = 0;
        for (size_t r = 0; r < R; ++r) {
            best[r] = key[r];
            worst = key[r] > worst ? key[r] : worst;
        }
        for (size_t k = 1; k <= kPasses && (worst >> 32) >= int64_t(k * k); ++k) {
            const int64_t add = int64_t(k * k) << 32;
            const int64_t* above = key - k;
            const int64_t* below = key + k;
            worst = 0;
            for (size_t r = 0; r < R; ++r) {
                int64_t b = best[r];
                const int64_t a = above[r] + add, c = below[r] + add;
                b = a < b ? a : b;
                b = c < b ? c : b;
                best[r] = b;
                worst = b > worst ? b : worst;
            }
        }
        // The distance is the square root of the exact squared distance
        // (below 2^31 here), taken in double precision and rounded to single,
        // as the envelope writes it.
        for (size_t r = 0; r < R; ++r)
            D[r] = static_cast<float>(std::sqrt(static_cast<double>(static_cast<int32_t>(best[r] >> 32))));
        if (I)
            for (size_t r = 0; r < R; ++r) I[r] = static_cast<uint32_t>(best[r]) + 1;
    }

private:
    std::unique_ptr<int64_t[]> keys_;
    std::unique_ptr<int64_t[]> best_;
    size_t rows_;
};

}  // namespace pixo::nearfg
