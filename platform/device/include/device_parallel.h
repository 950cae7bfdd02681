// The one parallel loop over TBB, type-erased behind a plain function so that
// all TBB task code lives in one translation unit of the device library
// (dispatch.cpp). ThreadSanitizer builds compile that unit uninstrumented,
// like the TBB library itself, and annotate the hand-over there, while the
// callers' bodies stay instrumented. Kernel launches and large memory sets and
// copies run on it; host-side modules use it for their own parallel loops
// instead of calling TBB's loops themselves.
#pragma once

#include <cstddef>

namespace pixo::device {

// Calls fn(context, begin, end) for disjoint chunks covering [0, n), in
// parallel in the calling thread's task arena (a host-side module's own
// threads; tbb::this_task_arena describes them inside fn), and returns when
// all have returned. Kernel launches use the same loop in the device's arena
// of setWorkerThreads workers. fn should not throw. Everything the caller wrote before is visible to every
// chunk, and everything the chunks wrote is visible to the caller after.
using ChunkFn = void (*)(void* context, size_t begin, size_t end);
void parallelChunks(size_t n, ChunkFn fn, void* context);

// parallelChunks with a callable body(begin, end).
template <class Body> void parallelFor(size_t n, const Body& body) {
    parallelChunks(
        n, [](void* context, size_t begin, size_t end) { (*static_cast<const Body*>(context))(begin, end); },
        const_cast<Body*>(&body));
}

// parallelChunks on the device's own workers (the arena that setWorkerThreads
// sizes, as kernel launches use), for host-side work done for the device's
// users, such as the layout copies of the Python package.
void workerChunks(size_t n, ChunkFn fn, void* context);

// workerChunks with a callable body(begin, end).
template <class Body> void onWorkers(size_t n, const Body& body) {
    workerChunks(
        n, [](void* context, size_t begin, size_t end) { (*static_cast<const Body*>(context))(begin, end); },
        const_cast<Body*>(&body));
}

}  // namespace pixo::device
