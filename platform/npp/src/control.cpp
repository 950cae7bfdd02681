// Fault injection and the band launch shared by the primitives.
#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include <cuda_runtime.h>

#include "internal.h"

namespace pixo::npp {
namespace {

constexpr size_t kPrimitives = static_cast<size_t>(Primitive::YCbCrToRGBPacked) + 1;

struct Fault {
    unsigned long remaining = 0;   // 0 = disarmed
    NppStatus status = NPP_NO_ERROR;
};

std::mutex faultMutex;
std::array<Fault, kPrimitives> faults;
std::atomic<unsigned> armedCount{0};
std::array<std::atomic<unsigned long>, kPrimitives> calls{};

}  // namespace

void injectFault(Primitive p, unsigned long nth, NppStatus status) {
    std::lock_guard lock(faultMutex);
    Fault& f = faults[static_cast<size_t>(p)];
    if (f.remaining != 0) armedCount.fetch_sub(1);
    f.remaining = nth;
    f.status = status;
    if (nth != 0) armedCount.fetch_add(1);
}

void clearFaults() {
    std::lock_guard lock(faultMutex);
    faults = {};
    armedCount.store(0);
}

unsigned long callCount(Primitive p) { return calls[static_cast<size_t>(p)].load(); }

namespace detail {

NppStatus countCall(Primitive p) {
    calls[static_cast<size_t>(p)].fetch_add(1);
    if (armedCount.load() == 0) return NPP_NO_ERROR;
    std::lock_guard lock(faultMutex);
    Fault& f = faults[static_cast<size_t>(p)];
    if (f.remaining == 0 || --f.remaining != 0) return NPP_NO_ERROR;
    armedCount.fetch_sub(1);
    return f.status;
}

int linesPerBandFor(long long lineBytes, long long bytesPerBand) {
    if (lineBytes <= 0) return 1;
    return static_cast<int>(std::clamp<long long>(bytesPerBand / lineBytes, 1, 1 << 20));
}

NppStatus forEachBand(int lines, int linesPerBand, const std::function<void(int, int)>& body) {
    if (lines <= 0) return NPP_NO_ERROR;
    const int bands = (lines - 1) / linesPerBand + 1;
    if (cudaConfigureCall(dim3(static_cast<unsigned>(bands)), dim3(1)) != cudaSuccess)
        return NPP_CUDA_KERNEL_EXECUTION_ERROR;
    const cudaError_t s = pixo::device::launchConfigured([&](const pixo::device::Block& b) {
        const long long first = static_cast<long long>(b.blockIdx.x) * linesPerBand;
        const long long last = std::min<long long>(first + linesPerBand, lines);
        body(static_cast<int>(first), static_cast<int>(last));
    });
    return s == cudaSuccess ? NPP_NO_ERROR : NPP_CUDA_KERNEL_EXECUTION_ERROR;
}

}  // namespace detail
}  // namespace pixo::npp
