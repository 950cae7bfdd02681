// Fault injection and the band launch shared by the primitives.
#include <algorithm>

#include <cuda_runtime.h>

#include "fault_table.h"
#include "internal.h"

namespace pixo::npp {
namespace {

// One slot per Primitive value from zero up to YCbCrToRGBPacked, so a primitive with a larger
// value would fall outside the table.
constexpr size_t kPrimitives = static_cast<size_t>(Primitive::YCbCrToRGBPacked) + 1;

// Being constinit, the table is set up at compile time, so counting and injecting work even from
// code that runs during dynamic initialisation.
constinit pixo::device::FaultTable<NppStatus, kPrimitives, NPP_NO_ERROR> faults;

}  // namespace

void injectFault(Primitive p, unsigned long nth, NppStatus status) { faults.inject(static_cast<size_t>(p), nth, status); }

void clearFaults() { faults.clear(); }

unsigned long callCount(Primitive p) { return faults.calls(static_cast<size_t>(p)); }

namespace detail {

NppStatus countCall(Primitive p) { return faults.count(static_cast<size_t>(p)); }

int linesPerBandFor(long long lineBytes, long long bytesPerBand) {
    if (lineBytes <= 0) return 1;
    // The width is divided by the line size, then clamped to [1, 1 << 20]. For example, with
    // 3000-byte lines and the default of 65536, this gives 21 lines per band; a line wider than
    // the budget still gets one.
    return static_cast<int>(std::clamp<long long>(bytesPerBand / lineBytes, 1, 1 << 20));
}

NppStatus forEachBand(int lines, int linesPerBand, const std::function<void(int, int)>& body) {
    if (lines <= 0) return NPP_NO_ERROR;
    // Ceiling division, which needs linesPerBand >= 1. For example, 100 lines at 21 per band give
    // 5 bands, the last holding 16 lines.
    const int bands = (lines - 1) / linesPerBand + 1;
    // The grid has one block per band, each of one thread.
    if (cudaConfigureCall(dim3(static_cast<unsigned>(bands)), dim3(1)) != cudaSuccess)
        return NPP_CUDA_KERNEL_EXECUTION_ERROR;
    const cudaError_t s = pixo::device::launchConfigured([&](const pixo::device::Block& b) {
        // The product is taken in long long so a large block index times the band size cannot
        // overflow int. The last band is then cut off at `lines`.
        const long long first = static_cast<long long>(b.blockIdx.x) * linesPerBand;
        const long long last = std::min<long long>(first + linesPerBand, lines);
        body(static_cast<int>(first), static_cast<int>(last));
    });
    return s == cudaSuccess ? NPP_NO_ERROR : NPP_CUDA_KERNEL_EXECUTION_ERROR;
}

}  // namespace detail
}  // namespace pixo::npp
