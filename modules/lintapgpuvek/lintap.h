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

// How the M-by-N array `in` holds the image. Plain: it is the image. Transposed:
// it is the image's transpose (the image is N-by-M), and `out` receives the
// transpose of the filtered image. Every element's sum takes the image's
// neighbours in the same order either way, so a transposed call gives the same
// bits as a plain call on the image itself: a row-major image is filtered
// where it lies, without reordering.
enum class Layout { Plain, Transposed };

// Filters the image held by the M-by-N array `in` with the 3x3 coefficients
// `k` (column-major, applied as a true convolution) into `out`. A refused
// launch configuration (an empty image) shows in cudaGetLastError().
template <class T>
void lintap3x3(const T* in, size_t M, size_t N, const double* k, T* out, Border border, T fill, Layout layout);

}  // namespace pixo::lintap
