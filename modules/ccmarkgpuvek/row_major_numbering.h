// Numbering the components in row-major order of their first pixels (the
// smallest row they reach, and in it the leftmost column) instead of the
// column-major order the strips give.
//
// Every run knows the pixel it starts at, so each component's first pixel in
// row-major order has the smallest key (row * C + column) over its runs:
//   scanStrips          each strip root gets the smallest key of its runs
//   resolveStripRoots   ... and hands it to its component's root (an atomic
//                       minimum: the same for any schedule)
//   orderGroupKeys      block q: the strip roots of its group of strips whose
//                       key is their component's own (its first pixel lies in
//                       the strip), counted per row and listed by column
//   sumGroupRowTallies  one block: the components before each row, and before
//                       each group within the row
//   numberGroupKeys     block q: its components numbered along each row
// The strips are taken in about 4 + 4C/R groups (StripLayout::Q), so that the
// groups' row tallies come to a few times R + C however thin the strips: the
// whole is linear in the components, rows and columns, with no pass over the
// pixels. Every count is made by one block in a fixed order, so no number
// depends on the schedule. The per-run arrays live in the labels' storage
// until the labels are written (strip_layout.h).
//
// Labelling the transpose of an image in this order gives, pixel for pixel,
// the image's labels in column-major order: a C-order array is labelled
// through its transpose without reordering its pixels or its labels.
#pragma once

#include <cstdint>

#include <cuda_runtime.h>

#include "label_writer.h"
#include "strip_layout.h"

namespace pixo::ccmark {

// Points every run of strip s at its strip root (the roots' entries are
// already resolved when a run reaches them: they only name smaller run
// numbers), lists the roots after `roots` and gives each root the smallest
// key of its runs; a root is its set's first run, so its key is set before
// any other run of the set is seen. Returns the number of roots; false from
// `ok` once an interrupt is pending.
inline uint32_t resolveStripWithKeys(const StripLayout& L, const Scratch& w, uint32_t s, uint32_t* roots, bool& ok) {
    uint32_t count = 0;
    ok = true;
    for (uint32_t c = L.firstColumn(s), ce = L.endColumn(s); c < ce; ++c) {
        if (pixo::device::interruptPending()) {
            ok = false;
            return count;
        }
        for (uint32_t j = w.columnBegin[c], je = w.columnEnd[c]; j < je; ++j) {
            // Without branches on the content (random images make them
            // unpredictable): a new root's key is its own, any other run's
            // lowers its root's.
            const uint32_t root = w.local[w.local[j]];
            w.local[j] = root;
            const uint32_t key = w.runs[j].first * L.C + c;  // below R * C < 2^32
            const bool isRoot = root == j;
            const uint32_t before = isRoot ? ~0u : w.key[root];
            w.key[root] = key < before ? key : before;
            roots[count] = j;
            count += uint32_t(isRoot);
        }
    }
    for (uint32_t k = 0; k < count; ++k) w.firstKey[roots[k]] = w.key[roots[k]];
    return count;
}

// The row of a key (row * C + column) by a multiplication with C's reciprocal
// in 64-bit fixed point, exact for every 32-bit key and C > 1 (Lemire, Kaser
// and Kurz, "Faster remainder by direct computation", 2019): the divisions
// took a third of the numbering's time.
struct KeyRows {
    uint32_t C;
    uint64_t reciprocal;  // ceil(2^64 / C); unused for C = 1
    explicit KeyRows(uint32_t columns) : C(columns), reciprocal(~uint64_t(0) / columns + 1) {}
    uint32_t rowOf(uint32_t key) const {
        if (C == 1) return key;
#if defined(__CUDA_ARCH__)
        return uint32_t(__umul64hi(reciprocal, key));
#else
        return uint32_t((static_cast<unsigned __int128>(reciprocal) * key) >> 64);
#endif
    }
};

// Strip group q's part of the row tallies: per row, its components' first
// pixels.
inline uint32_t* rowTallyOf(const StripLayout& L, const Scratch& w, uint32_t q) {
    return w.rowTally + uint64_t(q) * L.R;
}

// Of the strip roots of group q (listed from each strip's first run on;
// overwritten), those whose key is their component's first pixel (isFirst)
// are counted per row and listed in order of their column at w.order +
// firstRun(first strip of q); returns how many.
template <class IsFirst>
inline uint32_t orderKeysOfGroup(const StripLayout& L, const Scratch& w, uint32_t q, IsFirst&& isFirst) {
    const uint32_t s0 = L.firstStripOfGroup(q), se = L.endStripOfGroup(q);
    const uint32_t c0 = L.firstColumn(s0), width = L.endColumn(se - 1) - c0;
    uint32_t* const rows = rowTallyOf(L, w, q);
    uint32_t* const columns = w.columnTally + c0 + q;  // width + 1 counters
    for (uint32_t r = 0; r < L.R; ++r) rows[r] = 0;
    for (uint32_t c = 0; c <= width; ++c) columns[c] = 0;
    const KeyRows split(L.C);
    uint32_t kept = 0;
    for (uint32_t s = s0; s < se; ++s) {
        uint32_t* const list = w.number + L.firstRun(s);
        uint32_t keptHere = 0;
        for (uint32_t k = 0, n = w.stripLocalRoots[s]; k < n; ++k) {
            const uint32_t j = list[k];
            if (!isFirst(j)) continue;
            list[keptHere++] = j;  // k >= keptHere: read before
            const uint32_t key = w.key[j];
            const uint32_t row = split.rowOf(key);
            ++rows[row];
            ++columns[key - row * L.C - c0 + 1];
        }
        w.stripBase[s] = keptHere;
        kept += keptHere;
    }
    for (uint32_t c = 0; c < width; ++c) columns[c + 1] += columns[c];
    uint32_t* const ordered = w.order + L.firstRun(s0);  // room: the group's strips' run numbers
    for (uint32_t s = s0; s < se; ++s) {
        const uint32_t* const list = w.number + L.firstRun(s);
        for (uint32_t k = 0, n = w.stripBase[s]; k < n; ++k) {
            const uint32_t j = list[k];
            const uint32_t key = w.key[j];
            ordered[columns[key - split.rowOf(key) * L.C - c0]++] = j;
        }
    }
    return kept;
}

// Numbers group q's `kept` components (listed by column): along each row,
// after the components of the rows above and of the groups to the left.
template <class RootOf>
inline void numberKeysOfGroup(const StripLayout& L, const Scratch& w, uint32_t q, uint32_t kept, RootOf&& rootOf) {
    uint32_t* const rows = rowTallyOf(L, w, q);
    const uint32_t* const ordered = w.order + L.firstRun(L.firstStripOfGroup(q));
    const KeyRows split(L.C);
    for (uint32_t k = 0; k < kept; ++k) {
        const uint32_t j = ordered[k];
        const uint32_t row = split.rowOf(w.key[j]);
        w.number[rootOf(j)] = w.rowBase[row] + ++rows[row];
    }
}

// The row tallies turned into the components before each group within its
// row, rowBase into the components before each row; returns the total. The
// groups' tallies are read a few rows at a time (one cache line of each).
inline uint32_t sumRowTallies(const StripLayout& L, const Scratch& w, bool& ok) {
    constexpr uint32_t kRows = 16;
    uint32_t total = 0;
    ok = true;
    for (uint32_t r0 = 0; r0 < L.R; r0 += kRows) {
        if (pixo::device::interruptPending()) {
            ok = false;
            return total;
        }
        const uint32_t rows = L.R - r0 < kRows ? L.R - r0 : kRows;
        uint32_t before[kRows] = {};
        for (uint32_t q = 0; q < L.Q; ++q) {
            uint32_t* const tally = rowTallyOf(L, w, q) + r0;
            for (uint32_t k = 0; k < rows; ++k) {
                const uint32_t v = tally[k];
                tally[k] = before[k];
                before[k] += v;
            }
        }
        for (uint32_t k = 0; k < rows; ++k) {
            w.rowBase[r0 + k] = total;
            total += before[k];
        }
    }
    return total;
}

// Block q, after resolveStripRoots: the strip roots of its strips holding
// their component's first pixel, counted per row and listed by column. The
// count of them is kept in stripRoots[q].
__global__ void orderGroupKeys(const pixo::device::Block& blk, StripLayout L, Scratch w) {
    const uint32_t q = blk.blockIdx.x;
    if (pixo::device::interruptPending()) return;
    w.stripRoots[q] =
        orderKeysOfGroup(L, w, q, [&](uint32_t j) { return w.key[j] == w.firstKey[w.parent[j]]; });
}

// One block: the components before each row and group, and their total.
__global__ void sumGroupRowTallies(const pixo::device::Block&, StripLayout L, Scratch w, double* count) {
    bool ok = true;
    const uint32_t total = sumRowTallies(L, w, ok);
    if (ok) *count = double(total);
}

// Block q: the numbers of the components whose first pixel its strips hold.
__global__ void numberGroupKeys(const pixo::device::Block& blk, StripLayout L, Scratch w) {
    const uint32_t q = blk.blockIdx.x;
    if (pixo::device::interruptPending()) return;
    numberKeysOfGroup(L, w, q, w.stripRoots[q], [&](uint32_t j) { return w.parent[j]; });
}

// An image of one strip after its runs are joined: resolved with their keys,
// its components (every root's key its own) numbered, the labels written.
inline void finishOneStripRowMajor(const StripLayout& L, const Scratch& w, double* labels, double* count) {
    bool ok = true;
    w.stripLocalRoots[0] = resolveStripWithKeys(L, w, 0, w.number, ok);
    if (!ok) return;
    const uint32_t kept = orderKeysOfGroup(L, w, 0, [](uint32_t) { return true; });
    const uint32_t total = sumRowTallies(L, w, ok);
    if (!ok) return;
    *count = double(total);
    numberKeysOfGroup(L, w, 0, kept, [](uint32_t j) { return j; });
    for (uint32_t c = 0; c < L.C; ++c) {
        if (pixo::device::interruptPending()) return;
        writeColumn(labels + uint64_t(c) * L.R, L.R, w.runs, w.columnBegin[c], w.columnEnd[c],
                    [&](uint32_t j) { return w.number[w.local[j]]; });
    }
}

}  // namespace pixo::ccmark
