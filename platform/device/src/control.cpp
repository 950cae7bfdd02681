// Test and host controls: fault injection and the worker-thread setting.
#include <array>
#include <atomic>
#include <mutex>
#include <tbb/info.h>

#include "internal.h"

namespace pixo::device {
namespace {

constexpr size_t kOps = static_cast<size_t>(Op::Texture) + 1;

// An armed fault waits for the `remaining`-th call of its kind; 0 = disarmed.
struct Fault {
    unsigned long remaining = 0;
    cudaError_t status = cudaSuccess;
};

std::mutex faultMutex;
std::array<Fault, kOps> faults;
// Fast path: with nothing armed the calls skip the mutex.
std::atomic<unsigned> armedCount{0};

std::atomic<unsigned> workerSetting{0};

// Calls of each kind since the process started, faulted ones included.
std::array<std::atomic<unsigned long>, kOps> calls{};

}  // namespace

void injectFault(Op op, unsigned long nth, cudaError_t status) {
    std::lock_guard lock(faultMutex);
    Fault& f = faults[static_cast<size_t>(op)];
    if (f.remaining != 0) armedCount.fetch_sub(1);
    f.remaining = nth;   // nth == 0 disarms
    f.status = status;
    if (nth != 0) armedCount.fetch_add(1);
}

void clearFaults() {
    std::lock_guard lock(faultMutex);
    faults = {};
    armedCount.store(0);
}

unsigned long callCount(Op op) { return calls[static_cast<size_t>(op)].load(); }

void setWorkerThreads(unsigned n) { workerSetting.store(n); }
unsigned workerThreads() { return workerSetting.load(); }

namespace detail {

cudaError_t countCall(Op op) {
    calls[static_cast<size_t>(op)].fetch_add(1, std::memory_order_relaxed);
    if (armedCount.load() == 0) return cudaSuccess;
    std::lock_guard lock(faultMutex);
    Fault& f = faults[static_cast<size_t>(op)];
    if (f.remaining == 0 || --f.remaining != 0) return cudaSuccess;
    armedCount.fetch_sub(1);
    return f.status;
}

unsigned effectiveWorkers() {
    unsigned n = workerSetting.load();
    if (n != 0) return n;
    int cores = tbb::info::default_concurrency();   // what an automatic arena uses
    return cores > 0 ? static_cast<unsigned>(cores) : 1u;
}

}  // namespace detail
}  // namespace pixo::device
