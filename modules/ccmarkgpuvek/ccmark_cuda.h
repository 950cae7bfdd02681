// Connected-component labelling: the typed routine called by the entry for
// each of the nine image classes.
#pragma once

#include <cstdint>

#include <cuda_runtime.h>

namespace pixo::ccmark {

// Labels the components of the R-by-C image (nonzero = foreground, NaN
// included) with 4- or 8-connectivity: labels[i] = the number of the
// component of pixel i (components numbered 1, 2, ... by the column-major
// position of their first pixel), 0.0 for background; *count = the number of
// components. L and P are R-by-C working arrays; R*C must be below
// 2^32 - 4096 and nonzero. Returns cudaSuccess or the first failing status.
template <class T>
cudaError_t labelComponents(double* labels, double* count, uint32_t* L, uint32_t* P, const T* image, int connectivity,
                            uint32_t R, uint32_t C);

// Largest pixel count the 32-bit numbering allows (exclusive).
inline constexpr uint64_t kPixelLimit = (uint64_t(1) << 32) - 4096;

}  // namespace pixo::ccmark
