// The resize's parallel loop over columns: the device library's one
// type-erased TBB loop (grain 1, auto partitioner, the calling thread's arena),
// which keeps TBB's task code and the ThreadSanitizer annotations out of the
// module while the bodies stay instrumented.
#pragma once

#include <algorithm>
#include <cstddef>

#include <tbb/blocked_range.h>

#include "device_parallel.h"
#include "frame/interrupt.h"

namespace pixo::resizedim {

// Columns handed to the body at a time between looks at the interrupt word.
inline constexpr size_t kColumnsPerPoll = 64;

// tbb::parallel_for(blocked_range<size_t>(0, n, 1), body, auto_partitioner()),
// raising pixo:frame:interrupted after the loop when an interrupt came: the
// workers then skip the columns left (the loop cannot be left by raising).
// Every column's result is the same whatever range it is handed in.
// perPoll: range elements handed to the body between looks at the interrupt.
template <class Body> void parallelColumns(size_t n, const Body& body, size_t perPoll = kColumnsPerPoll) {
    pixo::device::parallelFor(n, [&body, perPoll](size_t begin, size_t end) {
        for (size_t b = begin; b < end; b += perPoll) {
            if (hxIsInterruptPending()) return;
            body(tbb::blocked_range<size_t>(b, std::min(end, b + perPoll), 1));
        }
    });
    pixo::framework::raiseIfInterrupted();
}

}  // namespace pixo::resizedim
