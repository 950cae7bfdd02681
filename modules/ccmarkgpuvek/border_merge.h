// The second kernel: block b joins, across the border between strips b and
// b + 1, every pair of touching runs of the two columns there, at the roots of
// their strips' components (concurrent with the other borders: the shared
// union-find's compare-and-swaps).
#pragma once

#include <cstdint>

#include <cuda_runtime.h>

#include "strip_layout.h"
#include "union_find.h"

namespace pixo::ccmark {

template <bool Eight> __global__ void mergeBorders(const pixo::device::Block& blk, StripLayout L, Scratch w) {
    constexpr uint32_t E = Eight ? 1 : 0;
    const uint32_t right = L.endColumn(blk.blockIdx.x);  // first column of strip b + 1
    const uint32_t left = right - 1;
    const Run* runs = w.runs;
    uint32_t k = w.columnBegin[left];
    const uint32_t leftEnd = w.columnEnd[left];
    uint32_t lastA = ~0u, lastB = ~0u;  // the pair joined last: runs along one border mostly repeat it
    for (uint32_t j = w.columnBegin[right], je = w.columnEnd[right]; j < je; ++j) {
        const Run run = runs[j];
        while (k < leftEnd && runs[k].end + E <= run.first) ++k;
        for (uint32_t q = k; q < leftEnd && runs[q].first < run.end + E; ++q) {
            const uint32_t a = w.local[q], b = w.local[j];
            if (a == lastA && b == lastB) continue;
            lastA = a;
            lastB = b;
            uniteShared(w.parent, a, b);
        }
    }
}

}  // namespace pixo::ccmark
