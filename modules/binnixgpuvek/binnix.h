// The typed histogram of binnixgpuvek: counting, widening and bin centres.
#pragma once

#include <cstddef>
#include <cstdint>

#include <cuda_runtime.h>

namespace pixo::binnix {

// Counts the n > 0 elements of `data` into B bins of `work` (uint32, B
// entries) and widens them into `counts` (double). The call's flag word
// `d_NaN`, device memory of its own, is cleared before the counting, set to 1
// by any kernel thread that meets a NaN, and read back after it. Returns the
// first failing status of the word's allocation, its clear, the memory set,
// the launches and the flag read (0 when all succeeded); `sawNaN` is the flag
// read back.
template <class T>
cudaError_t histogram(double* counts, uint32_t* work, uint32_t B, const T* data, size_t n, bool& sawNaN);

// Launches the bin-centre kernel for B bins (the status shows in cudaGetLastError()).
template <class T> void binCentres(double* centres, size_t B);

}  // namespace pixo::binnix
