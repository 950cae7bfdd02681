// The resize's one use of TBB: tbb::parallel_for over blocked_range<size_t>
// with grain 1 and the auto partitioner, behind a plain function so that
// ThreadSanitizer builds can leave the TBB template code uninstrumented (like
// the TBB library itself) while the bodies stay instrumented.
#pragma once

#include <cstddef>

#include <tbb/blocked_range.h>

#include "frame/tsan.h"

namespace pixo::zoomix {

using RangeFn = void (*)(const void* body, size_t begin, size_t end);

// Calls fn(body, begin, end) over chunks of [0, n) in parallel and returns
// when all have returned.
void parallelFor(size_t n, RangeFn fn, const void* body);

template <class Body> void runRange(const void* body, size_t begin, size_t end) {
    PIXO_TSAN_ACQUIRE(body);
    (*static_cast<const Body*>(body))(tbb::blocked_range<size_t>(begin, end, 1));
    PIXO_TSAN_RELEASE(body);
}

// tbb::parallel_for(blocked_range<size_t>(0, n, 1), body, auto_partitioner()).
template <class Body> void parallelColumns(size_t n, const Body& body) {
    PIXO_TSAN_RELEASE(&body);
    parallelFor(n, runRange<Body>, &body);
    PIXO_TSAN_ACQUIRE(&body);
}

}  // namespace pixo::zoomix
