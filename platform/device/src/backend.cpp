// The controls every device backend offers (device_controls.h), as the CPU
// device provides them: its memory is host memory, and a launch has finished
// when it returns.
#include <cstring>

#include "internal.h"

namespace pixo::device {

bool isCpuDevice() { return true; }

cudaError_t deviceAlloc(void** devPtr, size_t bytes) { return cudaMalloc(devPtr, bytes); }
cudaError_t deviceFree(void* devPtr) { return cudaFree(devPtr); }

void hostSideCopy(void* dst, const void* src, size_t bytes) {
    if (bytes) std::memcpy(dst, src, bytes);
}

bool hostAddressable() { return true; }

cudaError_t finishCallingThreadWork() { return cudaSuccess; }

}  // namespace pixo::device
