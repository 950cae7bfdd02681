// Pieces shared by the translation units of the CPU device. Not installed;
// modules see only cuda_runtime.h.
#pragma once

#include "cuda_runtime.h"
#include "device_controls.h"
#include "device_parallel.h"

namespace pixo::device::detail {

// Records `status` as the calling thread's last error (unless it is
// cudaSuccess) and returns it, so that a failing call can end with
// `return fail(status);`.
cudaError_t fail(cudaError_t status);

// Counts one call of kind `op`. Returns cudaSuccess, or the injected status
// when this is the call an armed fault was waiting for.
cudaError_t countCall(Op op);

// The worker-thread count actually in effect (the setting, or the number of
// cores when the setting is 0).
unsigned effectiveWorkers();

// True when [p, p + bytes) (at least one byte) overlaps a live allocation or
// starts right at its end; such a range is device memory for cudaMemcpyDefault
// and must then lie inside that allocation.
bool touchesDevice(const void* p, size_t bytes);

// Calls chunk(context, begin, end) for disjoint chunks covering [0, total),
// in parallel on an arena of `workers` threads (0: all cores), and returns
// when all have returned, with the hand-over annotated for ThreadSanitizer
// (device_parallel.h). `chunk` must not throw.
using ChunkFn = pixo::device::ChunkFn;
void runParallel(size_t total, unsigned workers, ChunkFn chunk, void* context);

}  // namespace pixo::device::detail
