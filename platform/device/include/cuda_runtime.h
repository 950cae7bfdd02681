// The CPU device: the subset of the CUDA runtime that the modules use, with the
// runtime's contract (status codes and texts, sticky last error, refused launch
// configurations), executing kernels on the host's cores.
//
// Execution model. A kernel is an ordinary function whose first parameter is a
// `const pixo::device::Block&`; it is the work of ONE thread block. Inside it, the
// block's threads are loop iterations, a barrier (__syncthreads) is the boundary
// between two loops, and __shared__ memory is block-local storage (a local array,
// or Block::shared<T>() for the dynamic part). A launch runs the blocks of the
// grid in parallel on TBB worker threads and returns when all have finished; the
// default stream is therefore always idle after a call returns.
//
//   if (cudaConfigureCall(grid, block, shmem, 0) != cudaSuccess) return;
//   cudaLaunch(myKernel<T>, in, out, n);   // arguments travel with the launch
//
// Device memory lives in host memory but is reached only through kernels and
// the runtime calls below; memsets and copies check that every device byte they
// touch lies inside one live allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "device_atomics.h"

enum cudaError {
    cudaSuccess = 0,
    cudaErrorMissingConfiguration = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorLaunchFailure = 4,
    cudaErrorLaunchTimeout = 6,
    cudaErrorLaunchOutOfResources = 7,
    cudaErrorInvalidDeviceFunction = 8,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidDevice = 10,
    cudaErrorInvalidValue = 11,
    cudaErrorInvalidSymbol = 13,
    cudaErrorInvalidDevicePointer = 17,
    cudaErrorInvalidTexture = 18,
    cudaErrorInvalidTextureBinding = 19,
    cudaErrorInvalidChannelDescriptor = 20,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorUnknown = 30,
    cudaErrorInvalidResourceHandle = 33,
    cudaErrorNotReady = 34,
    cudaErrorHostMemoryAlreadyRegistered = 712,
    cudaErrorHostMemoryNotRegistered = 713,
};
typedef enum cudaError cudaError_t;

enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,
};

// Flags of cudaHostRegister (the CPU device maps every registration: its
// device memory is host memory).
enum : unsigned {
    cudaHostRegisterDefault = 0,
    cudaHostRegisterPortable = 1,
    cudaHostRegisterMapped = 2,
    cudaHostRegisterIoMemory = 4,
    cudaHostRegisterReadOnly = 8,
};

enum cudaMemoryType {
    cudaMemoryTypeUnregistered = 0,
    cudaMemoryTypeHost = 1,
    cudaMemoryTypeDevice = 2,
    cudaMemoryTypeManaged = 3,
};

struct cudaPointerAttributes {
    cudaMemoryType type;
    int device;
    void* devicePointer;
    void* hostPointer;
};

enum cudaFuncCache {
    cudaFuncCachePreferNone = 0,
    cudaFuncCachePreferShared = 1,
    cudaFuncCachePreferL1 = 2,
    cudaFuncCachePreferEqual = 3,
};

enum cudaDeviceAttr {
    cudaDevAttrMaxThreadsPerBlock = 1,
    cudaDevAttrMaxBlockDimX = 2,
    cudaDevAttrMaxBlockDimY = 3,
    cudaDevAttrMaxBlockDimZ = 4,
    cudaDevAttrMaxGridDimX = 5,
    cudaDevAttrMaxGridDimY = 6,
    cudaDevAttrMaxGridDimZ = 7,
    cudaDevAttrMaxSharedMemoryPerBlock = 8,
    cudaDevAttrWarpSize = 10,
    cudaDevAttrMultiProcessorCount = 16,
    cudaDevAttrComputeCapabilityMajor = 75,
    cudaDevAttrComputeCapabilityMinor = 76,
};

struct CUstream_st;
typedef CUstream_st* cudaStream_t;

struct dim3 {
    unsigned int x, y, z;
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
};

struct float2 { float x, y; };
struct double2 { double x, y; };

// Kernel-side spellings. They carry no meaning on the CPU device; kernels keep
// them so that a reader sees which functions and variables are device code.
#define __global__
#define __device__
#define __host__
#define __shared__
#define __forceinline__ inline

// Tells the frame and the tests which backend they are built against.
#define PIXO_CPU_DEVICE 1

// The controls every device backend offers (limits, accounting, host-side
// memory, the CPU device's fault injection and workers).
#include "device_controls.h"

namespace pixo::device {

// What one block of a launch sees.
struct Block {
    dim3 blockIdx;
    dim3 blockDim;
    dim3 gridDim;
    void* dynamicShared;        // `extern __shared__` storage, dynamicSharedBytes long
    size_t dynamicSharedBytes;
    template <class T> T* shared() const { return static_cast<T*>(dynamicShared); }
};

using BlockBody = std::function<void(const Block&)>;

// Runs the pending configuration's grid with `body` as every block.
cudaError_t launchConfigured(const BlockBody& body);

cudaError_t symbolCopy(void* symbol, size_t symbolSize, void* hostBuf, size_t count, size_t offset,
                       cudaMemcpyKind kind, bool toSymbol);

}  // namespace pixo::device

// ---- the runtime ----
const char* cudaGetErrorString(cudaError_t error);
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();

cudaError_t cudaMalloc(void** devPtr, size_t size);
template <class T> inline cudaError_t cudaMalloc(T** devPtr, size_t size) {
    return cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}
cudaError_t cudaFree(void* devPtr);
// Mapped host memory. cudaHostRegister makes [ptr, ptr + size) device memory
// for the runtime's checks until cudaHostUnregister(ptr): kernels may read and
// write it, copies and sets accept it, and cudaHostGetDevicePointer of any
// address inside gives the same address (one address space). A range that
// overlaps an allocation or another registration is refused with
// cudaErrorHostMemoryAlreadyRegistered; unregistering anything but the start
// of a registration gives cudaErrorHostMemoryNotRegistered. Registered memory
// stays the caller's: cudaFree refuses it and it takes none of the capacity.
cudaError_t cudaHostRegister(void* ptr, size_t size, unsigned int flags);
cudaError_t cudaHostUnregister(void* ptr);
cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags);
// What `ptr` points into: an allocation (cudaMemoryTypeDevice), registered
// host memory (cudaMemoryTypeHost) or neither (cudaMemoryTypeUnregistered,
// still cudaSuccess, as the runtime reports plain host memory).
cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr);
// Free and total device memory: the capacity less the live bytes, and the
// capacity.
cudaError_t cudaMemGetInfo(size_t* free, size_t* total);
cudaError_t cudaMemset(void* devPtr, int value, size_t count);
cudaError_t cudaMemsetAsync(void* devPtr, int value, size_t count, cudaStream_t stream = 0);
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind, cudaStream_t stream = 0);
cudaError_t cudaMemset2DAsync(void* devPtr, size_t pitch, int value, size_t width, size_t height,
                              cudaStream_t stream = 0);
cudaError_t cudaMemcpy2DAsync(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width,
                              size_t height, cudaMemcpyKind kind, cudaStream_t stream = 0);
cudaError_t cudaMemset2D(void* devPtr, size_t pitch, int value, size_t width, size_t height);
cudaError_t cudaMemcpy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t height,
                         cudaMemcpyKind kind);

// Device variables are ordinary globals of the module; the symbol copies check
// that [offset, offset + count) lies inside the variable.
template <class T>
inline cudaError_t cudaMemcpyToSymbol(T& symbol, const void* src, size_t count, size_t offset = 0,
                                      cudaMemcpyKind kind = cudaMemcpyHostToDevice) {
    return pixo::device::symbolCopy(const_cast<std::remove_cv_t<T>*>(&symbol), sizeof(T), const_cast<void*>(src),
                                    count, offset, kind, true);
}
template <class T>
inline cudaError_t cudaMemcpyFromSymbol(void* dst, const T& symbol, size_t count, size_t offset = 0,
                                        cudaMemcpyKind kind = cudaMemcpyDeviceToHost) {
    return pixo::device::symbolCopy(const_cast<std::remove_cv_t<T>*>(&symbol), sizeof(T), dst, count, offset, kind,
                                    false);
}

cudaError_t cudaGetDevice(int* device);
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device);
cudaError_t cudaDeviceSynchronize();
// The CPU device has no cache to split; the preference is checked and kept
// for nothing. A null function or an unknown preference: cudaErrorInvalidValue
// (recorded as the last error).
cudaError_t cudaFuncSetCacheConfig(const void* func, cudaFuncCache cfg);
template <class F> inline cudaError_t cudaFuncSetCacheConfig(F* func, cudaFuncCache cfg) {
    return cudaFuncSetCacheConfig(reinterpret_cast<const void*>(func), cfg);
}

// Accepts or refuses an execution configuration. A refused one (a zero or
// oversize grid extent, a zero or oversize block, too much shared memory) sets
// the last error, returns cudaErrorInvalidConfiguration and leaves nothing
// pending, so the following cudaLaunch fails with cudaErrorMissingConfiguration.
cudaError_t cudaConfigureCall(dim3 gridDim, dim3 blockDim, size_t sharedMem = 0, cudaStream_t stream = 0);

// Launches `kernel` with the pending configuration; the arguments are copied as
// the kernel's parameters (by value, like a real launch).
template <class... P, class... A>
inline cudaError_t cudaLaunch(void (*kernel)(const pixo::device::Block&, P...), A&&... args) {
    static_assert(sizeof...(P) == sizeof...(A), "kernel argument count");
    std::tuple<std::decay_t<P>...> params(std::forward<A>(args)...);
    return pixo::device::launchConfigured([kernel, &params](const pixo::device::Block& b) {
        std::apply([&](const auto&... p) { kernel(b, p...); }, params);
    });
}
