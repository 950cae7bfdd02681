// The CPU device's own controls on the CUDA device. The GPU's scheduling,
// capacity and failures belong to the driver: there is nothing to set or
// inject, so these refuse loudly (a test that drives them skips itself when
// isCpuDevice() is false) instead of pretending to work. Queries answer for
// the GPU.
#include <atomic>
#include <stdexcept>
#include <string>

#include "device_controls.h"

namespace pixo::device {
namespace {
[[noreturn]] void cpuOnly(const char* control) {
    throw std::logic_error(std::string(control) + " is a control of the CPU device; the CUDA device has none");
}
}  // namespace

void injectFault(Op, unsigned long, cudaError_t) { cpuOnly("injectFault"); }
void clearFaults() {}  // nothing can be armed
unsigned long callCount(Op) { return 0; }  // nothing can be armed at a call either

void setCapacity(size_t) { cpuOnly("setCapacity"); }
size_t capacity() {
    size_t free = 0, total = 0;
    if (cudaMemGetInfo(&free, &total) != cudaSuccess) (void)cudaGetLastError();
    return total;
}

// Freed memory goes straight back to the runtime: no blocks are kept.
void setCacheLimit(size_t) {}
size_t cacheLimit() { return 0; }
size_t cachedBytes() { return 0; }
size_t releaseCachedBlocks() { return 0; }

void setWorkerThreads(unsigned) { cpuOnly("setWorkerThreads"); }
// The GPU's multiprocessors run the blocks.
unsigned workerThreads() {
    int device = 0, count = 0;
    if (cudaGetDevice(&device) != cudaSuccess ||
        cudaDeviceGetAttribute(&count, cudaDevAttrMultiProcessorCount, device) != cudaSuccess) {
        (void)cudaGetLastError();
        return 0;
    }
    return unsigned(count);
}

unsigned long launchCount() { cpuOnly("launchCount"); }

// The pending-interrupt word: the host's requests; the GPU's launches do not
// look at it, host loops and the frame's status rule do.
std::atomic<bool> interruptWord{false};
void requestInterrupt() { interruptWord.store(true, std::memory_order_relaxed); }
void clearInterrupt() { interruptWord.store(false, std::memory_order_relaxed); }

}  // namespace pixo::device
