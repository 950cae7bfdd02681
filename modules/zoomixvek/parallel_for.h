// The resize's parallel loop over columns: the device library's one
// type-erased TBB loop (grain 1, auto partitioner, the calling thread's arena),
// which keeps TBB's task code and the ThreadSanitizer annotations out of the
// module while the bodies stay instrumented.
#pragma once

#include <cstddef>

#include <tbb/blocked_range.h>

#include "device_parallel.h"

namespace pixo::resizedim {

// tbb::parallel_for(blocked_range<size_t>(0, n, 1), body, auto_partitioner()).
template <class Body> void parallelColumns(size_t n, const Body& body) {
    pixo::device::parallelFor(
        n, [&body](size_t begin, size_t end) { body(tbb::blocked_range<size_t>(begin, end, 1)); });
}

}  // namespace pixo::resizedim
