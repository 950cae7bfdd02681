// The device's controls beside the runtime: what the host, the frame and the
// tests need of a device that the runtime itself does not offer. Both device
// backends provide them with one meaning:
//
//   - the CPU device (platform/device): kernels on the host's cores, every
//     control available;
//   - the CUDA device (platform/device/cuda): the real runtime on a GPU; the
//     controls of the CPU device's own machinery (fault injection, worker
//     threads, capacity, launch count) throw std::logic_error there, and the
//     tests that drive them skip themselves when isCpuDevice() is false.
//
// Device memory that the platform and the frame allocate (the host's GPU
// arrays, scratch buffers, temporary storage of Thrust and CUB) goes through
// hostSideAlloc or deviceAlloc, which count it: bytesInUse and
// liveAllocations are the leak checks' view on both backends.
#pragma once

#include <atomic>
#include <cstddef>

#include <cuda_runtime.h>

namespace pixo::device {

// Launch limits of every device pixo runs on (compute capability 3.0 and
// later; the CPU device refuses configurations beyond them like a GPU).
inline constexpr unsigned kMaxThreadsPerBlock = 1024;
inline constexpr unsigned kMaxBlockDimZ = 64;
inline constexpr unsigned kMaxGridDimX = 2147483647u;
inline constexpr unsigned kMaxGridDimYZ = 65535u;
inline constexpr size_t kMaxSharedMemoryPerBlock = 48 * 1024;

// True on the CPU device, whose own controls below are available.
bool isCpuDevice();

// ---- memory of the platform and the frame (both backends) ----

// Device memory counted by bytesInUse/liveAllocations; the CPU device also
// applies its capacity and fault injection (cudaMalloc/cudaFree there).
cudaError_t deviceAlloc(void** devPtr, size_t bytes);
cudaError_t deviceFree(void* devPtr);

size_t bytesInUse();       // live device bytes, host-made arrays included
size_t liveAllocations();  // live device allocations
// True when [p, p + bytes) lies inside one live device allocation.
bool isDeviceRange(const void* p, size_t bytes);

// Allocation used by the host's GPU arrays: counted like deviceAlloc but
// outside fault injection. Returns nullptr when out of memory (and for 0
// bytes); `ok` tells which.
void* hostSideAlloc(size_t bytes, bool& ok);
void hostSideFree(void* p);
// Fills device memory for the host (zero-initialised arrays); done when it
// returns.
void hostSideFill(void* p, int value, size_t bytes);
// Copies bytes between host and device memory in any direction; done when it
// returns. Throws std::runtime_error with the runtime's text if the device
// refuses.
void hostSideCopy(void* dst, const void* src, size_t bytes);
// True when the host may read and write device memory directly (the CPU
// device); otherwise the host goes through hostSideCopy.
bool hostAddressable();

// Waits until the calling host thread's launches and copies have finished and
// returns the first failure among them (cudaSuccess on the CPU device, whose
// launches finish before they return). The frame's status rules call it so
// that a call's status includes its kernels' execution on both backends.
cudaError_t finishCallingThreadWork();

// ---- the CPU device's own controls ----

// Runtime calls whose n-th occurrence can be made to fail.
enum class Op { Malloc, Memset, Memcpy, Symbol, Launch, Texture };
// Makes the nth (1-based, counted from now) call of kind `op` fail with `status`.
// A failing call does nothing but set the last error and return `status`.
void injectFault(Op op, unsigned long nth, cudaError_t status);
// Disarms every fault (nothing to disarm on the CUDA device: a no-op there).
void clearFaults();
// Calls of kind `op` since the process started, faulted ones included (the
// count fault injection goes by: a test can arm a fault at each call a
// module makes). The CUDA device counts nothing: 0 there.
unsigned long callCount(Op op);

// Device capacity in bytes (CPU default: 8 GiB). Allocations beyond it fail
// with cudaErrorMemoryAllocation. The CUDA device reports the GPU's memory
// and cannot be set.
void setCapacity(size_t bytes);
size_t capacity();

// The cache of freed blocks: large freed allocations are kept for reuse (no
// page faults on repeated calls) up to a limit (default 1 GiB; 0 keeps none).
// Lowering the limit releases blocks beyond it; releaseCachedBlocks() gives
// every kept block back to the system and returns the bytes released. Kept
// blocks do not count against the capacity. Safe from any thread. The CUDA
// device keeps no blocks: its limit is 0 whatever is set.
void setCacheLimit(size_t bytes);
size_t cacheLimit();
size_t cachedBytes();
size_t releaseCachedBlocks();

// Worker threads that run the blocks of a launch (0 = all cores).
void setWorkerThreads(unsigned n);
unsigned workerThreads();

// Number of kernel launches that ran since the process started.
unsigned long launchCount();

// Interrupts: a request to stop the running work (the host's pending-interrupt
// word lives here so that launches can see it). On the CPU device, once one is
// pending a launch hands out no further block, and a launch during which one
// is pending returns cudaErrorLaunchTimeout (recorded as the last error): its
// outputs may be incomplete. A kernel whose blocks may each run long (a block
// walking a whole image) polls interruptPending() in an outer loop and returns
// early; its launch is reported the same way. requestInterrupt is
// async-signal-safe.
void requestInterrupt();
void clearInterrupt();
extern std::atomic<bool> interruptWord;
inline bool interruptPending() { return interruptWord.load(std::memory_order_relaxed); }

}  // namespace pixo::device
