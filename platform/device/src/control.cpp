// Test and host controls: fault injection and the worker-thread setting.
#include <atomic>
#include <tbb/info.h>

#include "fault_table.h"
#include "internal.h"

namespace pixo::device {
namespace {

constexpr size_t kOps = static_cast<size_t>(Op::Texture) + 1;

// Initialised before any code runs: calls made from other static initialisers
// (module loading) find it ready.
constinit FaultTable<cudaError_t, kOps, cudaSuccess> faults;

std::atomic<unsigned> workerSetting{0};

}  // namespace

void injectFault(Op op, unsigned long nth, cudaError_t status) { faults.inject(static_cast<size_t>(op), nth, status); }
void clearFaults() { faults.clear(); }
unsigned long callCount(Op op) { return faults.calls(static_cast<size_t>(op)); }

void setWorkerThreads(unsigned n) { workerSetting.store(n); }
unsigned workerThreads() { return workerSetting.load(); }

namespace detail {

cudaError_t countCall(Op op) { return faults.count(static_cast<size_t>(op)); }

unsigned effectiveWorkers() {
    unsigned n = workerSetting.load();
    if (n != 0) return n;
    int cores = tbb::info::default_concurrency();   // what an automatic arena uses
    return cores > 0 ? static_cast<unsigned>(cores) : 1u;
}

}  // namespace detail
}  // namespace pixo::device
