// Execution configuration and kernel launches: the blocks of a grid run in
// parallel on TBB worker threads; the launching thread waits for all of them.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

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

// Grids of at most this many blocks run on the launching thread.
constexpr size_t kInlineBlocks = 2;

bool acceptable(const dim3& grid, const dim3& block, size_t sharedBytes) {
    if (grid.x == 0 || grid.y == 0 || grid.z == 0) return false;
    if (grid.x > kMaxGridDimX || grid.y > kMaxGridDimYZ || grid.z > kMaxGridDimYZ) return false;
    if (block.x == 0 || block.y == 0 || block.z == 0) return false;
    if (block.x > kMaxThreadsPerBlock || block.y > kMaxThreadsPerBlock || block.z > kMaxBlockDimZ) return false;
    if (uint64_t(block.x) * block.y * block.z > kMaxThreadsPerBlock) return false;
    return sharedBytes <= kMaxSharedMemoryPerBlock;
}

// One running launch, shared by the chunks of its grid.
struct Launch {
    Config config;
    const BlockBody* body;
    std::atomic<bool> failed{false};
};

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
// failure anywhere in the launch, or once an interrupt is pending, the
// remaining blocks are skipped.
void runBlocks(void* context, size_t begin, size_t end) {
    auto& launch = *static_cast<Launch*>(context);
    const Config& c = launch.config;
    try {
        SharedBuffer shared(c.sharedBytes);
        Block b{dim3(), c.block, c.grid, shared.p, c.sharedBytes};
        unsigned x = unsigned(begin % c.grid.x);
        size_t rest = begin / c.grid.x;
        unsigned y = unsigned(rest % c.grid.y);
        unsigned z = unsigned(rest / c.grid.y);
        for (size_t i = begin; i < end; ++i) {
            if (launch.failed.load(std::memory_order_relaxed) || interruptPending()) break;
            b.blockIdx = dim3(x, y, z);
            if (c.sharedBytes != 0) std::memset(shared.p, 0, c.sharedBytes);
            (*launch.body)(b);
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
        launch.failed.store(true);
    }
}

}  // namespace

unsigned long launchCount() { return launches.load(); }

cudaError_t launchConfigured(const BlockBody& body) {
    if (!pending) return detail::fail(cudaErrorMissingConfiguration);
    Launch launch;
    launch.config = *pending;
    launch.body = &body;
    pending.reset();
    if (cudaError_t s = detail::countCall(Op::Launch)) return detail::fail(s);
    if (!body) return detail::fail(cudaErrorInvalidDeviceFunction);
    launches.fetch_add(1);

    const Config& c = launch.config;
    size_t total = size_t(c.grid.x) * c.grid.y * c.grid.z;   // < 2^63
    try {
        // A grid of a few blocks runs on the launching thread: waking the
        // workers for it costs more than the blocks themselves. Blocks never
        // depend on which thread runs them or in which order, so the results
        // are the same.
        if (total <= kInlineBlocks || detail::effectiveWorkers() <= 1) runBlocks(&launch, 0, total);
        else detail::runParallel(total, workerThreads(), runBlocks, &launch);
    } catch (...) {
        launch.failed.store(true);   // the scheduler itself failed (out of memory)
    }
    if (launch.failed.load()) return detail::fail(cudaErrorLaunchFailure);
    // Blocks may have been skipped, or have returned early, for an interrupt:
    // the launch is not reported as done. (A request, once made, stays pending
    // while the calls that see it run: the host withdraws it only when a call
    // starts with no other call running.)
    return interruptPending() ? detail::fail(cudaErrorLaunchTimeout) : cudaSuccess;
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
