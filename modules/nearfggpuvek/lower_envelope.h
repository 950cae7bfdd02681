// The exact lower envelope of the vertical distance parabolas of one column.
//
// After the row pass every row y' of column c carries its nearest foreground
// pixel within the row; its squared distance to pixel (y, c) is
// g + (y - y')^2, g the squared horizontal offset. The nearest pixel of (y, c)
// is the site minimising that, ties going to the smaller linear index. For two
// sites a above b the difference f_a(y) - f_b(y) grows strictly with y, so even
// with the tie rule the rows where a wins form a prefix: the winners along the
// column are a stack of sites, each owning a run of rows (the classic
// separable construction, here in exact integer arithmetic with the tie rule
// folded into the separation point). Building it costs one push and at most
// one pop per site; reading it back, one step per row.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace pixo::nearfg {

// W: signed integer wide enough for g + (R-1)^2 and the separation numerators
// (int64_t for sides up to 2^31, __int128 beyond).
template <class W> struct Site {
    W g;             // squared horizontal offset of the site's pixel
    uint32_t idx;    // its 0-based linear index (below 2^32 - 1 by the element limit)
    uint32_t row;    // the site's row
    uint32_t start;  // first row of the run this site owns
};

template <class W> class LowerEnvelope {
public:
    LowerEnvelope(Site<W>* storage, size_t rows) : st_(storage), rows_(rows) {}

    // Adds the site of row `row` (rows in increasing order). The new site is
    // kept in registers and stored field by field: building it as a struct
    // and copying it in stalls on store forwarding.
    void add(W g, uint32_t idx, uint32_t row) {
        while (n_ > 0 && beats(g, idx, row, st_[n_ - 1], st_[n_ - 1].start)) --n_;
        uint32_t start = 0;
        if (n_ > 0) {
            const W first = firstRowWon(st_[n_ - 1], g, idx, row);
            if (first >= W(rows_)) return;
            start = static_cast<uint32_t>(first);
        }
        Site<W>& s = st_[n_++];
        s.g = g;
        s.idx = idx;
        s.row = row;
        s.start = start;
    }

    // Writes the distance (and, when I is not null, the 1-based index) of
    // every row of the column; +inf and 0 when there is no site at all.
    // `squares` is scratch for R values: the exact squared distances are laid
    // out first so that the square roots run as one vectorised loop.
    void write(float* D, uint32_t* I, double* squares) const {
        if (n_ == 0) {
            for (size_t y = 0; y < rows_; ++y) D[y] = std::numeric_limits<float>::infinity();
            if (I)
                for (size_t y = 0; y < rows_; ++y) I[y] = 0;
            return;
        }
        for (size_t q = 0; q < n_; ++q) {
            const Site<W>& s = st_[q];
            const size_t y1 = q + 1 < n_ ? st_[q + 1].start : rows_;
            for (size_t y = s.start; y < y1; ++y) squares[y] = static_cast<double>(at(s, W(y)));
            if (I)
                for (size_t y = s.start; y < y1; ++y) I[y] = s.idx + 1;
        }
        // The distance is the square root of the exact squared distance, taken
        // in double precision and rounded to single.
        for (size_t y = 0; y < rows_; ++y) D[y] = static_cast<float>(std::sqrt(squares[y]));
    }

private:
    static W at(const Site<W>& s, W y) {
        const W d = y - W(s.row);
        return s.g + d * d;
    }
    // The new site (g, idx, row) is nearer than b at row y, or as near with
    // the smaller index.
    static bool beats(W g, uint32_t idx, uint32_t row, const Site<W>& b, W y) {
        const W d = y - W(row);
        const W fa = g + d * d, fb = at(b, y);
        return fa < fb || (fa == fb && idx < b.idx);
    }
    // The first row where the new site u = (g, idx, row), below s, beats s.
    // s beats u at y exactly when den*y < N, or den*y == N and s has the
    // smaller index, with N = g_u - g_s + u^2 - s^2 and den = 2(u - s).
    static W firstRowWon(const Site<W>& s, W g, uint32_t idx, uint32_t row) {
        const W du = W(row) - W(s.row);
        const W N = g - s.g + du * (W(row) + W(s.row));
        const W num = s.idx < idx ? N : N - 1;
        // Neighbouring rows (den = 2) are the common case: a shift floors.
        const W last = du == 1 ? num >> 1 : floorDiv(num, du + du);
        return last + 1;
    }
    static W floorDiv(W a, W b) {  // b > 0
        // Operands below 2^53 are exact in double and their quotient is
        // correctly rounded, so its floor is off by at most one: a quick
        // division and one correction instead of a slow integer division.
        constexpr W kExact = W(1) << 53;
        if (a > -kExact && a < kExact && b < kExact) {
            W q = static_cast<W>(static_cast<int64_t>(std::floor(static_cast<double>(a) / static_cast<double>(b))));
            if (q * b > a) --q;
            else if ((q + 1) * b <= a) ++q;
            return q;
        }
        W q = a / b;
        if (a % b != 0 && a < 0) --q;
        return q;
    }
    Site<W>* st_;
    size_t rows_;
    size_t n_ = 0;
};

}  // namespace pixo::nearfg
