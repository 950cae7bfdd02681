// The typed median filter of rankwingpuvek and its device flag word.
#pragma once

#include <cstddef>

#include <cuda_runtime.h>

namespace pixo::rankwin {

// Bit 0: some image pixel was NaN; bit 16: some image pixel was infinite.
// Set by the float and double kernels with an atomic OR, cleared and read back
// by the host around each launch.
extern unsigned int d_Inf_NaN;

struct FilterFlags {
    bool infinity = false;
    bool nan = false;
};

// Median over (2E+1)-square zero-padded windows of the R-by-C image `in` into
// `out`, E in 1..7. Returns the first failing status of the flag clear, the
// launch or the flag read-back (0 when all succeeded); `flags` holds what the
// kernel found.
template <class T> cudaError_t rankwinFilter(T* out, const T* in, size_t R, size_t C, int E, FilterFlags& flags);

}  // namespace pixo::rankwin
