// Execution configuration and kernel launches: the blocks of a grid run in
// parallel on TBB worker threads; the launching thread waits for all of them.
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "internal.h"

namespace pixo::device {
namespace {

struct Config {
    dim3 grid;
    dim3 block;
    size_t sharedBytes;
};

// Configured but not yet launched, per host thread like the runtime's.
thread_local std::optional<Config> pending;

std::atomic<unsigned long> launches{0};

// The arena the blocks run in, rebuilt when the worker-thread setting changes.
// Launches hold a reference, so a change never pulls the arena from under a
// running launch.
std::mutex arenaMutex;
std::shared_ptr<tbb::task_arena> arena;
unsigned arenaSetting = 0;

std::shared_ptr<tbb::task_arena> currentArena() {
    unsigned setting = workerThreads();
    std::lock_guard lock(arenaMutex);
    if (!arena || arenaSetting != setting) {
        int concurrency = setting == 0 ? int(tbb::task_arena::automatic) : int(setting > INT_MAX ? INT_MAX : setting);
        arena = std::make_shared<tbb::task_arena>(concurrency);
        arenaSetting = setting;
    }
    return arena;
}

bool acceptable(const dim3& grid, const dim3& block, size_t sharedBytes) {
    if (grid.x == 0 || grid.y == 0 || grid.z == 0) return false;
    if (grid.x > kMaxGridDimX || grid.y > kMaxGridDimYZ || grid.z > kMaxGridDimYZ) return false;
    if (block.x == 0 || block.y == 0 || block.z == 0) return false;
    if (block.x > kMaxThreadsPerBlock || block.y > kMaxThreadsPerBlock || block.z > kMaxBlockDimZ) return false;
    if (uint64_t(block.x) * block.y * block.z > kMaxThreadsPerBlock) return false;
    return sharedBytes <= kMaxSharedMemoryPerBlock;
}

struct SharedBuffer {
    static constexpr std::align_val_t kAlign{64};
    void* p = nullptr;
    explicit SharedBuffer(size_t bytes) {
        if (bytes != 0) p = ::operator new(bytes, kAlign);
    }
    ~SharedBuffer() {
        if (p != nullptr) ::operator delete(p, kAlign);
    }
    SharedBuffer(const SharedBuffer&) = delete;
    SharedBuffer& operator=(const SharedBuffer&) = delete;
};

// Runs blocks [begin, end) of the grid (x fastest, then y, then z) one after
// the other on the calling worker. Each block starts with zeroed dynamic
// shared memory, so nothing of one block is visible to the next. After a
// failure anywhere in the launch the remaining blocks are skipped.
void runBlocks(const Config& c, const BlockBody& body, size_t begin, size_t end, std::atomic<bool>& failed) noexcept {
    try {
        SharedBuffer shared(c.sharedBytes);
        Block b{dim3(), c.block, c.grid, shared.p, c.sharedBytes};
        unsigned x = unsigned(begin % c.grid.x);
        size_t rest = begin / c.grid.x;
        unsigned y = unsigned(rest % c.grid.y);
        unsigned z = unsigned(rest / c.grid.y);
        for (size_t i = begin; i < end; ++i) {
            if (failed.load(std::memory_order_relaxed)) return;
            b.blockIdx = dim3(x, y, z);
            if (c.sharedBytes != 0) std::memset(shared.p, 0, c.sharedBytes);
            body(b);
            if (++x == c.grid.x) {
                x = 0;
                if (++y == c.grid.y) {
                    y = 0;
                    ++z;
                }
            }
        }
    } catch (...) {
        // A kernel has no way to report an exception; it becomes the
        // runtime's launch failure.
        failed.store(true);
    }
}

}  // namespace

unsigned long launchCount() { return launches.load(); }

cudaError_t launchConfigured(const BlockBody& body) {
    if (!pending) return detail::fail(cudaErrorMissingConfiguration);
    Config c = *pending;
    pending.reset();
    if (cudaError_t s = detail::countCall(Op::Launch)) return detail::fail(s);
    if (!body) return detail::fail(cudaErrorInvalidDeviceFunction);
    launches.fetch_add(1);

    size_t total = size_t(c.grid.x) * c.grid.y * c.grid.z;   // < 2^63
    std::atomic<bool> failed{false};
    try {
        currentArena()->execute([&] {
            tbb::parallel_for(
                tbb::blocked_range<size_t>(0, total),
                [&](const tbb::blocked_range<size_t>& r) { runBlocks(c, body, r.begin(), r.end(), failed); },
                tbb::auto_partitioner());
        });
    } catch (...) {
        failed.store(true);
    }
    return failed.load() ? detail::fail(cudaErrorLaunchFailure) : cudaSuccess;
}

}  // namespace pixo::device

// Only the default stream exists, so any other handle is refused.
cudaError_t cudaConfigureCall(dim3 gridDim, dim3 blockDim, size_t sharedMem, cudaStream_t stream) {
    using namespace pixo::device;
    pending.reset();
    if (stream != nullptr) return detail::fail(cudaErrorInvalidResourceHandle);
    if (!acceptable(gridDim, blockDim, sharedMem)) return detail::fail(cudaErrorInvalidConfiguration);
    pending = Config{gridDim, blockDim, sharedMem};
    return cudaSuccess;
}
