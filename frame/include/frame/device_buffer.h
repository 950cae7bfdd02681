// An owner of one cudaMalloc'd scratch buffer: freed on every exit of its scope.
#pragma once

#include <cstddef>

#include <cuda_runtime.h>

namespace pixo::framework {

class DeviceBuffer {
public:
    DeviceBuffer() = default;
    ~DeviceBuffer() {
        if (p_ != nullptr) cudaFree(p_);
    }
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;

    // cudaMalloc's status; the buffer is owned only when it succeeded.
    cudaError_t allocate(size_t bytes) {
        void* p = nullptr;
        const cudaError_t status = cudaMalloc(&p, bytes);
        if (status == cudaSuccess) p_ = p;
        return status;
    }
    template <class U> U* get() const { return static_cast<U*>(p_); }

private:
    void* p_ = nullptr;
};

}  // namespace pixo::framework
