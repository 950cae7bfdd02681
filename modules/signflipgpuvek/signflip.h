// The typed launcher of the zero-crossing detection.
#pragma once

#include <cstddef>

namespace pixo::zerocrossing {

// Marks in `out` (one byte per element, 0 or 1) the elements of the M-by-N
// image where the sign changes towards a direct neighbour by more than `t`
// (see the kernel). A refused launch configuration shows in cudaGetLastError().
template <class T> void zeroCrossing(const T* image, unsigned char* out, double t, size_t M, size_t N);

}  // namespace pixo::zerocrossing
