// Numbering the components in row-major order of their first pixels (the
// smallest row they reach, and in it the leftmost column) instead of the
// column-major order the strips give.
//
// Every run knows the pixel it starts at, so each component's first pixel in
// row-major order is the smallest key (row * C + column) over its runs: within
// a strip while its runs are resolved, then across strips at the component's
// root. The roots are then ordered by their keys with two stable counting
// passes (by column, then by row): linear in the components, rows and
// columns, with no pass over the pixels. Everything after the strips' own
// scans runs in one block, in an order fixed by the image alone.
//
// Labelling the transpose of an image in this order gives, pixel for pixel,
// the image's labels in column-major order: a C-order array is labelled
// through its transpose without reordering its pixels or its labels.
#pragma once

#include <algorithm>
#include <cstdint>

#include <cuda_runtime.h>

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
            const uint32_t root = w.local[w.local[j]];
            w.local[j] = root;
            const uint32_t key = w.runs[j].first * L.C + c;  // below R * C < 2^32
            if (root == j) {
                w.key[j] = key;
                roots[count++] = j;
            } else if (key < w.key[root]) {
                w.key[root] = key;
            }
        }
    }
    return count;
}

// Numbers the `total` roots listed in w.number[0 .. total) 1, 2, ... by their
// keys: number[root] = its rank. The list is read before any number is
// written, so numbers may land on it.
inline void numberByKeys(const StripLayout& L, const Scratch& w, uint32_t total) {
    uint32_t* const perRow = w.tally;               // R + 1: roots before each row, once summed
    uint32_t* const perColumn = w.tally + L.R + 1;  // C + 1: the same per column
    std::fill(w.tally, w.tally + L.R + L.C + 2, 0u);
    const uint32_t* const roots = w.number;
    for (uint32_t i = 0; i < total; ++i) {
        const uint32_t key = w.key[roots[i]];
        const uint32_t row = key / L.C;
        ++perRow[row + 1];
        ++perColumn[key - row * L.C + 1];
    }
    for (uint32_t r = 0; r < L.R; ++r) perRow[r + 1] += perRow[r];
    for (uint32_t c = 0; c < L.C; ++c) perColumn[c + 1] += perColumn[c];
    for (uint32_t i = 0; i < total; ++i) {
        const uint32_t j = roots[i];
        w.order[perColumn[w.key[j] % L.C]++] = j;
    }
    // Stable by row over the column order: the rank in row-major order.
    for (uint32_t i = 0; i < total; ++i) {
        const uint32_t j = w.order[i];
        w.number[j] = ++perRow[w.key[j] / L.C];
    }
}

// One block, after resolveStripRoots: the strip roots hand their keys to their
// component's root, the components' roots are gathered (in place at the start
// of `number`: the k-th one gathered was listed at least k entries in), counted
// and numbered in row-major order of their first pixels.
__global__ void numberRootsRowMajor(const pixo::device::Block&, StripLayout L, Scratch w, double* count) {
    uint32_t total = 0;
    for (uint32_t s = 0; s < L.S; ++s) {
        if (pixo::device::interruptPending()) return;
        const uint32_t* list = w.number + L.firstRun(s);
        for (uint32_t k = 0, n = w.stripLocalRoots[s]; k < n; ++k) {
            const uint32_t j = list[k];
            const uint32_t root = w.parent[j];
            if (root == j) w.number[total++] = j;
            else if (w.key[j] < w.key[root]) w.key[root] = w.key[j];
        }
    }
    *count = double(total);
    if (pixo::device::interruptPending()) return;
    numberByKeys(L, w, total);
}

}  // namespace pixo::ccmark
