// Union-find over run numbers whose roots are the smallest number of their
// set: a link always puts the larger root under the smaller, so every entry
// names a smaller (or its own) run number.
#pragma once

#include <cstdint>
#include <utility>

#include <cuda_runtime.h>

namespace pixo::ccmark {

// Within a strip: the block owns the entries, plain accesses. Two steps up
// without a branch (most chains are that short), then path halving.
inline uint32_t findOwned(uint32_t* parent, uint32_t x) {
    x = parent[parent[x]];
    while (parent[x] != x) {
        const uint32_t g = parent[parent[x]];
        parent[x] = g;
        x = g;
    }
    return x;
}

// Across strips, where blocks of one launch join the sets of other strips at
// once: relaxed accesses, and every change a compare-and-swap that either
// points an entry at its grandparent (it only moves up its own chain) or links
// a root that is still a root, so no link is lost and the sets, and their
// smallest members, are the same for any schedule.
inline uint32_t findShared(uint32_t* parent, uint32_t x) {
    for (;;) {
        const uint32_t p = pixo::device::loadRelaxed(parent + x);
        if (p == x) return x;
        const uint32_t g = pixo::device::loadRelaxed(parent + p);
        if (g == p) return p;
        atomicCAS(parent + x, p, g);
        x = g;
    }
}

inline void uniteShared(uint32_t* parent, uint32_t a, uint32_t b) {
    for (;;) {
        a = findShared(parent, a);
        b = findShared(parent, b);
        if (a == b) return;
        if (a < b) std::swap(a, b);
        if (atomicCAS(parent + a, a, b) == a) return;
    }
}

// The root of x without changing anything: for a launch in which other blocks
// only ever point entries straight at their roots.
inline uint32_t findReadOnly(const uint32_t* parent, uint32_t x) {
    for (uint32_t p; (p = pixo::device::loadRelaxed(parent + x)) != x;) x = p;
    return x;
}

}  // namespace pixo::ccmark
