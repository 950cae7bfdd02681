// An owner of one scratch buffer of device memory (counted by the device's
// accounting on both backends): freed on every exit of its scope.
#pragma once

#include <cstddef>

#include <cuda_runtime.h>

#include "device_controls.h"

namespace pixo::framework {

class DeviceBuffer {
public:
    DeviceBuffer() = default;
    ~DeviceBuffer() {
        if (p_ != nullptr) pixo::device::deviceFree(p_);
    }
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;

    // The allocation's status (cudaMalloc's); the buffer is owned only when it succeeded.
    cudaError_t allocate(size_t bytes) {
        void* p = nullptr;
        const cudaError_t status = pixo::device::deviceAlloc(&p, bytes);
        if (status == cudaSuccess) p_ = p;
        return status;
    }
    template <class U> U* get() const { return static_cast<U*>(p_); }

private:
    void* p_ = nullptr;
};

}  // namespace pixo::framework
