// Temporary storage of Thrust algorithms (and CUB's, through the same
// allocate/deallocate pair) on either device backend. Pass an allocator to the
// execution policy, `thrust::device(alloc)` (`thrust::cuda::par(alloc)` on the
// CUDA device), and every buffer the algorithm needs for itself is device
// memory from pixo::device::deviceAlloc: the leak accounting sees it like any
// other device memory, and on the CPU device so do the capacity limit and
// fault injection.
//
//   pixo::framework::ThrustDeviceAllocator alloc;
//   const cudaError_t status = pixo::framework::runThrust([&] {
//       thrust::sort_by_key(thrust::device(alloc), keys, keys + n, values);
//   });
//
// A failed allocation throws (Thrust unwinds through its own owners, so every
// buffer it already had is freed); runThrust turns what the algorithm throws
// into a status for the module's usual device-status path.
#pragma once

#include <cstddef>
#include <exception>
#include <new>

#include <cuda_runtime.h>

#include "device_controls.h"

namespace pixo::framework {

// Thrown by ThrustDeviceAllocator when the allocation is refused; carries the status.
class DeviceAllocationFailure : public std::bad_alloc {
public:
    explicit DeviceAllocationFailure(cudaError_t status) : status_(status) {}
    cudaError_t status() const noexcept { return status_; }
    const char* what() const noexcept override { return "device allocation for temporary storage failed"; }

private:
    cudaError_t status_;
};

// The allocator Thrust's execution policies take (bytes as `char`).
class ThrustDeviceAllocator {
public:
    using value_type = char;

    char* allocate(std::ptrdiff_t bytes) {
        void* p = nullptr;
        const cudaError_t status = pixo::device::deviceAlloc(&p, static_cast<size_t>(bytes));
        if (status != cudaSuccess) throw DeviceAllocationFailure(status);
        return static_cast<char*>(p);
    }
    void deallocate(char* p, size_t) noexcept { pixo::device::deviceFree(p); }
};

// Runs a Thrust call; returns cudaSuccess, the status of a failed temporary
// allocation, cudaErrorMemoryAllocation for any other allocation failure and
// cudaErrorUnknown for any other exception.
template <class F> cudaError_t runThrust(F&& f) noexcept {
    try {
        f();
        return cudaSuccess;
    } catch (const DeviceAllocationFailure& e) {
        return e.status();  // the runtime recorded it already
    } catch (const std::bad_alloc&) {
        return cudaErrorMemoryAllocation;
    } catch (...) {
        return cudaErrorUnknown;
    }
}

}  // namespace pixo::framework
