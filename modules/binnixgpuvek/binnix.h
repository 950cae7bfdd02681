// The typed histogram of binnixgpuvek: counting, widening and bin centres.
#pragma once

#include <cstddef>
#include <cstdint>

#include <cuda_runtime.h>

namespace pixo::binnix {

// Counts the n > 0 elements of `data` into B bins and widens them into
// `counts` (double). The working counters (uint32, B entries) and the call's
// flag word `d_NaN` are device memory of the call's own, one allocation
// cleared before the counting; the flag is set to 1 by any kernel thread that
// meets a NaN, and read back after it (floating classes only: other classes
// hold no NaN). Returns the first failing status of the allocation, its clear,
// the launches and the flag read (0 when all succeeded); `sawNaN` is the flag
// read back.
template <class T> cudaError_t histogram(double* counts, uint32_t B, const T* data, size_t n, bool& sawNaN);

// Launches the bin-centre kernel for B bins (the status shows in cudaGetLastError()).
template <class T> void binCentres(double* centres, size_t B);

}  // namespace pixo::binnix
