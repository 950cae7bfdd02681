/*
 * Runs the type-erased function fn over 0..n in parallel with TBB, handing it body and each
 * subrange's begin and end.
 */
#include "parallel_for.h"

#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

namespace pixo::zoomix {

void parallelFor(size_t n, RangeFn fn, const void* body) {
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, n, 1),
        [fn, body](const tbb::blocked_range<size_t>& r) { fn(body, r.begin(), r.end()); },
        tbb::auto_partitioner());
}

}  // namespace pixo::zoomix
