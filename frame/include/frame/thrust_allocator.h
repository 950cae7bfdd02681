// Temporary storage of Thrust algorithms on the CPU device. Pass an allocator
// to the execution policy, `thrust::device(alloc)`, and every buffer the
// algorithm needs for itself is a cudaMalloc of the device: the capacity limit,
// fault injection and the leak accounting see it like any other device memory.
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

namespace pixo::framework {

// Thrown by ThrustDeviceAllocator when cudaMalloc refuses; carries the status.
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
        const cudaError_t status = cudaMalloc(&p, static_cast<size_t>(bytes));
        if (status != cudaSuccess) throw DeviceAllocationFailure(status);
        return static_cast<char*>(p);
    }
    void deallocate(char* p, size_t) noexcept { cudaFree(p); }
};

// Runs a Thrust call; returns cudaSuccess, the status of a failed temporary
// allocation, cudaErrorMemoryAllocation for any other allocation failure and
// cudaErrorUnknown for any other exception.
template <class F> cudaError_t runThrust(F&& f) noexcept {
    try {
        f();
        return cudaSuccess;
    } catch (const DeviceAllocationFailure& e) {
        return e.status();  // cudaMalloc recorded it already
    } catch (const std::bad_alloc&) {
        return cudaErrorMemoryAllocation;
    } catch (...) {
        return cudaErrorUnknown;
    }
}

}  // namespace pixo::framework
