// The typed median filter of rankwingpuvek.
#pragma once

#include <cstddef>

#include <cuda_runtime.h>

namespace pixo::rankwin {

struct FilterFlags {
    bool infinity = false;
    bool nan = false;
};

// Median over (2E+1)-square zero-padded windows of the R-by-C image `in` into
// `out`, E in 1..7. The call's flag word `d_Inf_NaN` (bit 0: some image pixel
// was NaN; bit 16: some image pixel was infinite) is device memory of its own,
// cleared before the launch, set by the float and double kernels with an
// atomic OR and read back after it. Returns the first failing status of the
// word's allocation, its clear, the launch or its read-back (0 when all
// succeeded); `flags` holds what the kernel found.
template <class T> cudaError_t rankwinFilter(T* out, const T* in, size_t R, size_t C, int E, FilterFlags& flags);

}  // namespace pixo::rankwin
