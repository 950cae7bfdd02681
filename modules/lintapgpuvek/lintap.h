// The typed launcher of the 3x3 linear filter, one per backend: lintap.cpp
// (CPU device) and lintap.cu (CUDA device), chosen at build time. Both form
// every output with the same operations in the same order, so the two give
// the same bits.
#pragma once

#include <cstddef>

namespace pixo::lintap {

// Neighbours outside the image take the fill value (Constant) or the nearest
// image element (Replicate: row and column clamped).
enum class Border { Constant, Replicate };

// Filters the M-by-N image `in` with the 3x3 coefficients `k` (column-major,
// applied as a true convolution) into `out`. A refused launch configuration
// (an empty image) shows in cudaGetLastError().
template <class T>
void lintap3x3(const T* in, size_t M, size_t N, const double* k, T* out, Border border, T fill);

}  // namespace pixo::lintap
