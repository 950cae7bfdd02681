// The first kernel: each block labels its strip on its own.
//
// Down each column the foreground runs get consecutive run numbers; a run
// joins every run of the column before that touches it (rows overlapping, or
// one apart diagonally for 8-connectivity) in a union-find over the strip's run
// numbers (`local`, owned by the block: no atomics). Afterwards one pass in
// order points every run straight at its set's smallest run number (a run's
// entry only names smaller numbers, already resolved), the strip's own first
// run of the component.
#pragma once

#include <cstdint>

#include <cuda_runtime.h>

#include "column_runs.h"
#include "label_writer.h"
#include "row_major_numbering.h"
#include "strip_layout.h"
#include "union_find.h"

namespace pixo::ccmark {

// Finds and joins the runs of strip s; returns one past its last run number.
// False (nothing more to trust) once an interrupt is pending.
template <class T, bool Eight>
inline bool joinStripRuns(const T* image, const StripLayout& L, const Scratch& w, uint32_t s, uint32_t& endRun) {
    constexpr uint32_t E = Eight ? 1 : 0;
    Run* runs = w.runs;
    uint32_t* local = w.local;
    uint32_t id = L.firstRun(s);
    uint32_t prevBegin = id, prevEnd = id;
    for (uint32_t c = L.firstColumn(s), ce = L.endColumn(s); c < ce; ++c) {
        if (pixo::device::interruptPending()) return false;
        w.columnBegin[c] = id;
        uint32_t k = prevBegin;  // the first run of the column before that may touch the next run here
        forEachRun(image + uint64_t(c) * L.R, L.R, [&](uint32_t first, uint32_t end) {
            runs[id] = {first, end};
            // The joins without branches on their outcome (random images
            // have a few short runs touching each run, in any pattern): the
            // larger of the two roots goes under the smaller, even where they
            // are the same or the larger is the new run itself.
            uint32_t root = id;
            while (k < prevEnd && runs[k].end + E <= first) ++k;
            for (uint32_t q = k; q < prevEnd && runs[q].first < end + E; ++q) {
                const uint32_t a = findOwned(local, q);
                const uint32_t low = a < root ? a : root;
                local[a ^ root ^ low] = low;
                root = low;
            }
            local[id] = root;
            ++id;
        });
        w.columnEnd[c] = id;
        prevBegin = w.columnBegin[c];
        prevEnd = id;
    }
    endRun = id;
    return true;
}

// Strips of an image of several: runs joined and resolved; each strip root
// starts its own set of the union-find across strips (`parent`) and is listed
// (in the strip's part of `number`, so that the passes after the border merge
// visit the roots only). For the row-major numbering each strip root also
// gets the smallest key of its runs.
template <class T, bool Eight>
__global__ void scanStrips(const pixo::device::Block& blk, const T* image, StripLayout L, Scratch w) {
    const uint32_t s = blk.blockIdx.x;
    uint32_t end = 0;
    if (!joinStripRuns<T, Eight>(image, L, w, s, end)) return;
    uint32_t* roots = w.number + L.firstRun(s);
    uint32_t count = 0;
    if (w.key != nullptr) {
        bool ok = true;
        count = resolveStripWithKeys(L, w, s, roots, ok);
        if (!ok) return;
        for (uint32_t k = 0; k < count; ++k) w.parent[roots[k]] = roots[k];
    } else {
        for (uint32_t j = L.firstRun(s); j < end; ++j) {
            const uint32_t root = w.local[w.local[j]];
            w.local[j] = root;
            if (root == j) {
                w.parent[j] = j;
                roots[count++] = j;
            }
        }
    }
    w.stripLocalRoots[s] = count;
}

// An image of one strip, all in one block: runs joined, then (column-major
// numbering) one pass in order resolves each run, numbers each component at
// its first run (reached first) and writes the labels.
template <class T, bool Eight>
__global__ void labelOneStrip(const pixo::device::Block&, const T* image, StripLayout L, Scratch w, double* labels,
                              double* count) {
    uint32_t end = 0;
    if (!joinStripRuns<T, Eight>(image, L, w, 0, end)) return;
    if (w.key != nullptr) {
        finishOneStripRowMajor(L, w, labels, count);
        return;
    }
    uint32_t components = 0;
    uint32_t* local = w.local;
    uint32_t* number = w.number;
    for (uint32_t c = 0; c < L.C; ++c) {
        if (pixo::device::interruptPending()) return;
        writeColumn(labels + uint64_t(c) * L.R, L.R, w.runs, w.columnBegin[c], w.columnEnd[c], [&](uint32_t j) {
            // Without branches on the content: every run's entry is written
            // (only a root's is read again).
            const uint32_t root = local[local[j]];
            local[j] = root;
            components += uint32_t(root == j);
            number[j] = components;
            return number[root];
        });
    }
    *count = double(components);
}

}  // namespace pixo::ccmark
