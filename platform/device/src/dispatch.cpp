// Spreads the chunks of a launch over TBB worker threads.
//
// This file holds all of the device's TBB task code. In a ThreadSanitizer
// build it is compiled without instrumentation, like the TBB library itself:
// the hand-over of tasks between TBB threads happens inside the library where
// the sanitizer cannot see it. runParallel states the ordering TBB guarantees
// (the caller before every chunk, every chunk before the return) with
// explicit annotations.
#include <climits>
#include <map>
#include <memory>
#include <mutex>

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "device_parallel.h"
#include "device_tsan.h"
#include "internal.h"

namespace pixo::device::detail {
namespace {

// The arenas, rebuilt when the worker-thread setting changes. A launch holds a
// reference, so a change never pulls an arena from under a running launch.
// Work of fewer pieces than there are workers runs in an arena of as many
// slots as pieces (one arena per such size, made on first use): spawning work
// in an arena wakes workers up to its size, and a launch of three blocks has
// no use for more than two helpers, however many cores the machine has.
std::mutex arenaMutex;
std::map<int, std::shared_ptr<tbb::task_arena>> arenas;   // by concurrency
unsigned arenaWorkers = 0;

std::shared_ptr<tbb::task_arena> arenaFor(unsigned workers, size_t pieces) {
    int concurrency = workers == 0 ? tbb::info::default_concurrency() : int(workers > INT_MAX ? INT_MAX : workers);
    if (pieces < size_t(concurrency)) concurrency = int(pieces);
    if (concurrency < 1) concurrency = 1;
    std::lock_guard lock(arenaMutex);
    if (arenaWorkers != workers) {
        arenas.clear();
        arenaWorkers = workers;
    }
    std::shared_ptr<tbb::task_arena>& arena = arenas[concurrency];
    if (!arena) arena = std::make_shared<tbb::task_arena>(concurrency);
    return arena;
}

// Calls chunk over [0, total) in the current task arena. Many launches have
// thousands of tiny blocks: the auto partitioner hands out ranges of blocks,
// and each range runs as a plain loop in `chunk`. The annotations state what
// TBB guarantees: the caller's writes before every chunk, every chunk's writes
// before the return. The two directions use two addresses, so no chunk is
// ordered after another and races between chunks still show.
void forChunks(size_t total, ChunkFn chunk, void* context) {
    char started = 0, finished = 0;
    PIXO_TSAN_RELEASE(&started);
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, total),
        [chunk, context, &started, &finished](const tbb::blocked_range<size_t>& r) {
            PIXO_TSAN_ACQUIRE(&started);
            chunk(context, r.begin(), r.end());
            PIXO_TSAN_RELEASE(&finished);
        },
        tbb::auto_partitioner());
    PIXO_TSAN_ACQUIRE(&finished);
    (void)started;
    (void)finished;
}

}  // namespace

// When every slot of the arena is taken (several host threads launching at
// once), execute() hands the functor to another thread of the arena and
// waits, so the hand-over into and out of the arena is stated as well.
void runParallel(size_t total, unsigned workers, ChunkFn chunk, void* context) {
    char handedIn = 0, handedBack = 0;
    PIXO_TSAN_RELEASE(&handedIn);
    arenaFor(workers, total)->execute([&] {
        PIXO_TSAN_ACQUIRE(&handedIn);
        forChunks(total, chunk, context);
        PIXO_TSAN_RELEASE(&handedBack);
    });
    PIXO_TSAN_ACQUIRE(&handedBack);
    (void)handedIn;
    (void)handedBack;
}

}  // namespace pixo::device::detail

void pixo::device::parallelChunks(size_t n, ChunkFn fn, void* context) {
    if (n != 0) detail::forChunks(n, fn, context);
}

void pixo::device::workerChunks(size_t n, ChunkFn fn, void* context) {
    if (n != 0) detail::runParallel(n, workerThreads(), fn, context);
}
