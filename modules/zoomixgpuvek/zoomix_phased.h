// The tile path for scales whose output rows repeat their taps: when N output
// rows (N = 1 or 2) advance the source position by exactly S whole rows, the
// outputs x0 + ph + N j of one phase ph share their row weights and read
// source rows S apart. Their lanes then take the texels of a tap with one
// plain load (S = 1) or one load from a copy of the column split into S
// streams of every S-th row, and each weight w = wx wy is one broadcast
// number for the whole lane group. Every output's sum keeps its order and
// its terms (the weights are the same rounded products), so the bits are
// those of the per-pixel sum. The repetition is checked once per call on
// every output row's position and weights, bit for bit; where it does not
// hold, the tiles take the other paths.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "zoomix_lanes.h"
#include "zoomix_taps.h"

namespace pixo::zoomixgpu {
namespace {

constexpr long long kMaxStride = 4;                     // scales down to 1/4
constexpr long long kMaxPhasedTaps = 4 * kMaxStride + 1;  // offsets -2/s .. 2/s
template <class T> constexpr long long kLineElements = 64 / sizeof(T);  // elements of a cache line
constexpr size_t kFetchAheadBytes = size_t(1) << 20;

// The number of phases N and the source stride S with N / scale = S exactly
// (as far as doubles tell; planPhases' check of every row is the proof).
// {0, 0}: none.
struct Period {
    long long phases = 0;
    long long stride = 0;
};

// The bits of a weight, compared rather than its value (the same value can
// have two signs of zero).
template <class T> using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;

inline Period periodOf(const zoomix_param_t& p) {
    for (long long n : {1, 2}) {
        const double t = static_cast<double>(n) * p.invScale;
        const double s = std::nearbyint(t);
        if (s >= 1 && s <= double(kMaxStride) && t == s) return {n, static_cast<long long>(s)};
    }
    return {};
}

// One output column's sums over lane groups v0 .. v0 + G - 1 of each phase
// of a tile's rows. `at[m * N + ph]` is where column tap m's reads of phase
// ph start: its tap 0 when enlarging (tap k lies k rows further: single-
// stride rows, the four taps), its copied streams when shrinking, with
// `off[ph * nTaps + k]` where row tap k of the phase's first lane reads
// within them (lanes read stride apart through the streams).
// `w[(ph * nTaps + m) * nTaps + k]` is the weight product. The start
// pointers come from memory, so that the unrolled loads address them with
// constant displacements. Full: every group is active (the accumulators then
// stay in registers; the test on `active` would keep them in memory).
template <class T, bool Shrink, long long N, long long G, long long v0, bool Full>
void phasedGroups(T* dst, long long rows, const T* const* at, const long long* off, const T* w, const T* wsum,
                  long long nTaps, long long active, bool transposed) {
    using L = Lanes<T>;
    constexpr long long n = L::n;
    typename L::V acc[N][G];
    for (long long ph = 0; ph < N; ++ph)
        for (long long v = 0; v < G; ++v) acc[ph][v] = L::zero();
    if constexpr (!Shrink) nTaps = 4;
    auto term = [&](long long m, long long k) {
        for (long long ph = 0; ph < N; ++ph) {
            const T wk = w[(ph * nTaps + m) * nTaps + k];
            if (Shrink && wk == T(0)) continue;  // shrinking skips zero weights
            const typename L::V wv = L::set1(wk);
            const T* s = (Shrink ? at[m * N + ph] + off[ph * nTaps + k] : at[m * N + ph] + k) + v0 * n;
            for (long long v = 0; v < G; ++v)
                if (Full || v0 + v < active) acc[ph][v] = L::fma(wv, L::load(s + v * n), acc[ph][v]);
        }
    };
    // The image's column taps outer; for a stored transpose these are the
    // stored row taps.
    if (!transposed) {
        for (long long m = 0; m < nTaps; ++m)
            for (long long k = 0; k < nTaps; ++k) term(m, k);
    } else {
        for (long long k = 0; k < nTaps; ++k)
            for (long long m = 0; m < nTaps; ++m) term(m, k);
    }
    for (long long v = 0; v < G && v0 + v < active; ++v) {
        const long long g = v0 + v;
        typename L::V r[N];
        for (long long ph = 0; ph < N; ++ph) r[ph] = Shrink ? L::div(acc[ph][v], L::set1(wsum[ph])) : acc[ph][v];
        if constexpr (N == 1) {
            L::storeSome(dst + g * n, r[0], rows - g * n);
        } else {
            typename L::V lo, hi;
            L::interleave(r[0], r[1], lo, hi);
            L::storeSome(dst + 2 * g * n, lo, rows - 2 * g * n);
            L::storeSome(dst + 2 * g * n + n, hi, rows - 2 * g * n - n);
        }
    }
}

// One output column's sums over a tile's rows, in runs of lane groups of at
// most eight accumulators (what the registers hold beside the weights).
template <class T, bool Shrink, long long N>
void phasedColumn(T* dst, long long rows, const T* const* at, const long long* off, const T* w, const T* wsum,
                  long long nTaps, long long active, bool transposed) {
    constexpr long long perPhase = kTileRows / N / Lanes<T>::n;  // lane groups of one phase
    constexpr long long G = perPhase * N > 8 ? 8 / N : perPhase;
    static_assert(perPhase == G || perPhase == 2 * G);
    // The first run, and the second where there is one; each run's position
    // is a constant of its loads.
    auto run = [&](auto first) {
        constexpr long long v0 = decltype(first)::value;
        if (v0 >= active) return;
        if (v0 + G <= active)
            phasedGroups<T, Shrink, N, G, v0, true>(dst, rows, at, off, w, wsum, nTaps, active, transposed);
        else
            phasedGroups<T, Shrink, N, G, v0, false>(dst, rows, at, off, w, wsum, nTaps, active, transposed);
    };
    run(std::integral_constant<long long, 0>());
    if constexpr (perPhase == 2 * G) run(std::integral_constant<long long, G>());
}

// Rows rowLo + q + S i (i < len) of a source column into stream q of `to`
// (len elements each), the border replicated.
template <class T>
void splitRows(T* to, const T* column, long long rowLo, long long S, long long len, long long lastRow) {
    using L = Lanes<T>;
    constexpr long long n = L::n;
    long long i = 0;
    if (S == 1) {  // the rows within the column copied as they are, the border replicated
        const long long a = std::clamp<long long>(-rowLo, 0, len), b = std::clamp<long long>(lastRow + 1 - rowLo, a, len);
        std::fill(to, to + a, column[0]);
        if (b > a) std::copy(column + rowLo + a, column + rowLo + b, to + a);
        std::fill(to + b, to + len, column[lastRow]);
        return;
    }
    if (S == 2 && rowLo >= 0)  // whole vectors of rows within the column: split with shuffles
        for (; i + n <= len && rowLo + 2 * (i + n) - 1 <= lastRow; i += n)
            L::split(column + rowLo + 2 * i, to + i, to + len + i);
    for (long long q = 0; q < S; ++q)
        for (long long j = i; j < len; ++j) to[q * len + j] = column[clampIndex(rowLo + q + S * j, lastRow)];
}

// The call's row phases, checked over every output row, and the column taps
// and weight products of every output column (computed once per call rather
// than once per tile; left empty when the table would be large, and each
// tile then computes its own columns').
template <class T> struct PhasePlan {
    long long phases = 0;  // 0: the rows do not repeat; no tile takes this path
    long long stride = 0;
    long long lo = 0, nTaps = 0;
    long long iu[2] = {0, 0};  // position of rows 0 and 1 (phases 0 and 1)
    T wx[2][kMaxPhasedTaps] = {};
    std::vector<long long> colOf;  // [y * nTaps + m]: source column of column tap m
    std::vector<T> w;              // [((y * N + ph) * nTaps + m) * nTaps + k]
    std::vector<T> wsum;           // [y * N + ph], shrinking
};

constexpr long long kMaxPlannedWeights = 1 << 22;

// Column taps and weight products of columns y0 .. y0 + cols - 1.
template <class T, bool Shrink>
void planColumns(const PhasePlan<T>& plan, const zoomix_param_t& p, long long y0, long long cols, long long* colOf,
                 T* w, T* wsum) {
    const long long N = plan.phases, nTaps = plan.nTaps, lo = plan.lo;
    const long long lastCol = static_cast<long long>(p.inCols) - 1;
    T wy[kMaxPhasedTaps];
    for (long long yy = 0; yy < cols; ++yy) {
        const long long iv = taps<T, Shrink>(y0 + yy, p, lo, lo + nTaps - 1, wy);
        for (long long m = 0; m < nTaps; ++m) colOf[yy * nTaps + m] = clampIndex(iv + lo + m, lastCol);
        for (long long ph = 0; ph < N; ++ph) {
            T* wp = w + (yy * N + ph) * nTaps * nTaps;
            for (long long m = 0; m < nTaps; ++m)
                for (long long k = 0; k < nTaps; ++k) wp[m * nTaps + k] = plan.wx[ph][k] * wy[m];
            if constexpr (Shrink) {  // the weight sum in the order of the terms
                T sum = T(0);
                for (long long a = 0; a < nTaps; ++a)
                    for (long long b = 0; b < nTaps; ++b) {
                        const T wk = p.transposed ? wp[b * nTaps + a] : wp[a * nTaps + b];
                        if (wk != T(0)) sum += wk;
                    }
                wsum[yy * N + ph] = sum;
            }
        }
    }
}

// The plan of a call: phases 0 when the scale has no period or a row does
// not repeat its phase's taps bit for bit, S source rows further per period.
template <class T, bool Shrink> void planPhases(PhasePlan<T>& plan, const zoomix_param_t& p) {
    const Period period = periodOf(p);
    const long long N = period.phases, S = period.stride;
    const long long lo = Shrink ? static_cast<long long>(std::floor(-2.0 * p.invScale)) : -1;
    const long long hi = Shrink ? static_cast<long long>(std::ceil(2.0 * p.invScale)) : 2;
    const long long nTaps = hi - lo + 1;
    if (N == 0 || nTaps > kMaxPhasedTaps || p.outRows < N || kTileRows % N != 0) return;
    for (long long ph = 0; ph < N; ++ph) plan.iu[ph] = taps<T, Shrink>(ph, p, lo, hi, plan.wx[ph]);
    T wr[kMaxPhasedTaps];
    for (long long x = N; x < static_cast<long long>(p.outRows); ++x) {
        const long long ph = x % N;
        if (taps<T, Shrink>(x, p, lo, hi, wr) != plan.iu[ph] + S * (x / N)) return;
        for (long long k = 0; k < nTaps; ++k)
            if (std::bit_cast<Bits<T>>(wr[k]) != std::bit_cast<Bits<T>>(plan.wx[ph][k])) return;
    }
    plan.phases = N;
    plan.stride = S;
    plan.lo = lo;
    plan.nTaps = nTaps;
    const long long cols = static_cast<long long>(p.outCols);
    if (cols * N * nTaps * nTaps > kMaxPlannedWeights) return;
    plan.colOf.resize(size_t(cols * nTaps));
    plan.w.resize(size_t(cols * N * nTaps * nTaps));
    plan.wsum.resize(size_t(cols * N));
    planColumns<T, Shrink>(plan, p, 0, cols, plan.colOf.data(), plan.w.data(), plan.wsum.data());
}

// The tile of rows x0 .. x0 + rows - 1 and columns y0 .. y0 + cols - 1 by
// the call's row phases.
template <class T, bool Shrink>
void resizeTileByPhases(T* out, const T* in, const zoomix_param_t& p, const PhasePlan<T>& plan, long long x0,
                        long long y0, long long rows, long long cols) {
    using L = Lanes<T>;
    constexpr long long n = L::n;
    const long long N = plan.phases, S = plan.stride, lo = plan.lo, nTaps = plan.nTaps;
    long long iu[2] = {0, 0};  // x0 is a whole number of periods: the tile's phases are the call's
    for (long long ph = 0; ph < N; ++ph) iu[ph] = plan.iu[ph] + S * (x0 / N);

    // Source rows the lanes read (lanes past the tile's rows included: they
    // are computed and not stored), as S streams of len rows each.
    const long long active = ((rows + N - 1) / N + n - 1) / n;
    long long rowLo = iu[0], rowHi = iu[0];
    for (long long ph = 1; ph < N; ++ph) rowLo = std::min(rowLo, iu[ph]), rowHi = std::max(rowHi, iu[ph]);
    rowLo += lo;
    rowHi += lo + nTaps - 1 + S * (active * n - 1);
    const long long len = (rowHi - rowLo) / S + 1;
    const long long lastRow = static_cast<long long>(p.inRows) - 1;
    // Interior tiles of a stride-1 scale read the source itself; the others
    // read a copy with the border replicated (and the rows split in streams).
    const bool direct = S == 1 && rowLo >= 0 && rowHi <= lastRow;
    long long off[2 * kMaxPhasedTaps];
    for (long long ph = 0; ph < N; ++ph)
        for (long long k = 0; k < nTaps; ++k) {
            const long long d = iu[ph] + lo + k - rowLo;
            off[ph * nTaps + k] = (d % S) * len + d / S;
        }

    // Column taps and weight products: the call's, or the tile's own.
    const long long* colOf;
    const T *w, *wsum;
    std::vector<long long> ownColOf;
    std::vector<T> ownW, ownWsum;
    if (!plan.colOf.empty()) {
        colOf = plan.colOf.data() + y0 * nTaps;
        w = plan.w.data() + y0 * N * nTaps * nTaps;
        wsum = plan.wsum.data() + y0 * N;
    } else {
        ownColOf.resize(size_t(cols * nTaps));
        ownW.resize(size_t(cols * N * nTaps * nTaps));
        ownWsum.resize(size_t(cols * N));
        planColumns<T, Shrink>(plan, p, y0, cols, ownColOf.data(), ownW.data(), ownWsum.data());
        colOf = ownColOf.data();
        w = ownW.data();
        wsum = ownWsum.data();
    }
    const long long cLo = colOf[0], cHi = colOf[cols * nTaps - 1];
    // Left uninitialised: splitRows writes every element the sums read.
    const std::unique_ptr<T[]> copy(direct ? nullptr : new T[size_t((cHi - cLo + 1) * S * len)]);

    const size_t inPlane = size_t(p.inRows) * p.inCols;
    const size_t outPlane = size_t(p.outRows) * p.outCols;
    const T* at[2 * kMaxPhasedTaps];
    // A worker runs the tiles of a column strip downwards (the device's
    // blocks go row tile first): the source rows the next tile adds below
    // this one's are fetched ahead, spread over this tile's output columns,
    // so that the next tile's copy finds them in the cache.
    const long long aheadLo = rowHi + 1, aheadHi = std::min(rowHi + S * (kTileRows / N), lastRow);
    // A source plane the caches hold (up to kFetchAheadBytes) needs none.
    const bool fetch = inPlane * sizeof(T) > kFetchAheadBytes && x0 + kTileRows < static_cast<long long>(p.outRows) &&
                       aheadLo <= aheadHi;
    const long long aheadCols = fetch ? cHi - cLo + 1 : 0;
    const long long aheadPerColumn = (aheadCols + cols - 1) / cols;
    for (size_t plane = 0; plane < p.planes; ++plane) {
        const T* src = in + plane * inPlane;
        if (!direct)
            for (long long c = cLo; c <= cHi; ++c)
                splitRows<T>(copy.get() + size_t((c - cLo) * S * len), src + size_t(c) * p.inRows, rowLo, S, len,
                             lastRow);
        long long ahead = cLo;  // the next source column to fetch ahead
        for (long long yy = 0; yy < cols; ++yy) {
            for (const long long e = std::min(ahead + aheadPerColumn, cLo + aheadCols); ahead < e; ++ahead) {
                const T* column = src + size_t(ahead) * p.inRows;
                for (long long r = aheadLo; r <= aheadHi; r += kLineElements<T>)
                    __builtin_prefetch(column + r, 0, 2);
                __builtin_prefetch(column + aheadHi, 0, 2);
            }
            for (long long m = 0; m < nTaps; ++m) {
                const long long c = colOf[yy * nTaps + m];
                const T* col = direct ? src + size_t(c) * p.inRows + size_t(rowLo) : copy.get() + size_t((c - cLo) * S * len);
                for (long long ph = 0; ph < N; ++ph) at[m * N + ph] = Shrink ? col : col + off[ph * nTaps];
            }
            T* dst = out + plane * outPlane + size_t(y0 + yy) * p.outRows + size_t(x0);
            const T* wp = w + yy * N * nTaps * nTaps;
            const T* ws = wsum + yy * N;
            if (N == 1)
                phasedColumn<T, Shrink, 1>(dst, rows, at, off, wp, ws, nTaps, active, p.transposed);
            else
                phasedColumn<T, Shrink, 2>(dst, rows, at, off, wp, ws, nTaps, active, p.transposed);
        }
    }
}

}  // namespace
}  // namespace pixo::zoomixgpu
