// Spreads the chunks of a launch over TBB worker threads.
//
// This file holds all of the device's TBB task code. In a ThreadSanitizer
// build it is compiled without instrumentation, like the TBB library itself:
// the hand-over of tasks between TBB threads happens inside the library where
// the sanitizer cannot see it. The callers state the ordering TBB guarantees
// (launch start before every chunk, every chunk before the launch returns)
// with explicit annotations; see launch.cpp.
#include <climits>
#include <memory>
#include <mutex>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "internal.h"

namespace pixo::device::detail {
namespace {

// The arena, rebuilt when the worker-thread setting changes. A launch holds a
// reference, so a change never pulls the arena from under a running launch.
std::mutex arenaMutex;
std::shared_ptr<tbb::task_arena> arena;
unsigned arenaWorkers = 0;

std::shared_ptr<tbb::task_arena> arenaFor(unsigned workers) {
    std::lock_guard lock(arenaMutex);
    if (!arena || arenaWorkers != workers) {
        int concurrency = workers == 0 ? int(tbb::task_arena::automatic) : int(workers > INT_MAX ? INT_MAX : workers);
        arena = std::make_shared<tbb::task_arena>(concurrency);
        arenaWorkers = workers;
    }
    return arena;
}

}  // namespace

// Many launches have thousands of tiny blocks: the auto partitioner hands out
// ranges of blocks, and each range runs as a plain loop in `chunk`.
void runParallel(size_t total, unsigned workers, ChunkFn chunk, void* context) {
    arenaFor(workers)->execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<size_t>(0, total),
            [chunk, context](const tbb::blocked_range<size_t>& r) { chunk(context, r.begin(), r.end()); },
            tbb::auto_partitioner());
    });
}

}  // namespace pixo::device::detail
