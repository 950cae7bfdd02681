// The typed launcher of the 3x3 linear filter.
#pragma once

#include <cstddef>

namespace pixo::lintap {

// Filters the M-by-N image `in` with the 3x3 coefficients `k` (column-major,
// applied as a true convolution) into `out`. `mode` is compared byte for byte
// with "constant", "replicate" and "symmetric"; any other text launches
// nothing. A refused launch configuration shows in cudaGetLastError().
template <class T>
void lintap3x3(const T* in, size_t M, size_t N, const double* k, T* out, const char* mode, const T* fill);

// True when `mode` is one of the three border mode texts.
bool isKnownBorderMode(const char* mode);

}  // namespace pixo::lintap
