// The kernels after the border merge: every strip root is pointed straight at
// its component's root (the component's first run, in the leftmost strip it
// touches), the components are counted per strip, numbered in strip order,
// and each strip writes its labels.
#pragma once

#include <cstdint>

#include <cuda_runtime.h>

#include "label_writer.h"
#include "strip_layout.h"
#include "union_find.h"

namespace pixo::ccmark {

// Block s: its strip roots point at their component's root, and the roots
// among them are counted. Other blocks read these entries on their way up
// meanwhile; the entries only ever move straight to the root, so they find
// the same root.
__global__ void resolveStripRoots(const pixo::device::Block& blk, StripLayout L, Scratch w) {
    const uint32_t s = blk.blockIdx.x;
    const uint32_t* list = w.number + L.firstRun(s);
    uint32_t roots = 0;
    for (uint32_t k = 0, count = w.stripLocalRoots[s]; k < count; ++k) {
        const uint32_t j = list[k];
        const uint32_t root = findReadOnly(w.parent, j);
        if (root != j) {
            pixo::device::storeRelaxed(w.parent + j, root);
            // Numbered in row-major order: the component's first pixel is the
            // smallest of its strip roots' (the same whichever comes first).
            if (w.firstKey != nullptr) atomicMin(w.firstKey + root, w.key[j]);
        } else {
            ++roots;
        }
    }
    w.stripRoots[s] = roots;
}

// One block: the components before each strip, and their total.
__global__ void countStripRoots(const pixo::device::Block&, StripLayout L, Scratch w, double* count) {
    uint32_t total = 0;
    for (uint32_t s = 0; s < L.S; ++s) {
        w.stripBase[s] = total;
        total += w.stripRoots[s];
    }
    *count = double(total);
}

// Block s: its components numbered in the order of their first runs. The
// list of strip roots is read from its end, as the numbers overwrite it: the
// k-th root of the strip has a run number at least k past the strip's first,
// so its number lands on an entry already read.
__global__ void numberStripRoots(const pixo::device::Block& blk, StripLayout L, Scratch w) {
    const uint32_t s = blk.blockIdx.x;
    const uint32_t* list = w.number + L.firstRun(s);
    uint32_t next = w.stripBase[s] + w.stripRoots[s];
    for (uint32_t k = w.stripLocalRoots[s]; k-- > 0;) {
        const uint32_t j = list[k];
        if (w.parent[j] == j) w.number[j] = next--;
    }
}

// Block s: the labels of its columns.
__global__ void writeStripLabels(const pixo::device::Block& blk, StripLayout L, Scratch w, double* labels) {
    const uint32_t s = blk.blockIdx.x;
    for (uint32_t c = L.firstColumn(s), ce = L.endColumn(s); c < ce; ++c) {
        if (pixo::device::interruptPending()) return;
        writeColumn(labels + uint64_t(c) * L.R, L.R, w.runs, w.columnBegin[c], w.columnEnd[c],
                    [&](uint32_t j) { return w.number[w.parent[w.local[j]]]; });
    }
}

}  // namespace pixo::ccmark
