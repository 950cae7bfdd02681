// The device back-projection: the angle table and the per-pixel sums.
#pragma once

#include <cuda_runtime.h>

namespace pixo::backproj {

struct Problem {
    long long N = 0;  // output size (N x N)
    long long A = 0;  // angles
    long long C = 0;  // samples per projection
};

// Back-projects the projections P (C x at least A, column-major) at the angles
// theta (radians, A of them) into out (N x N): out(i, j) is the sum over the
// angles of P at radius x cos + y sin (x = j - c0, y = c0 - i), read by linear
// or nearest interpolation, times pi / (2A). Samples outside a projection
// count as zero. Returns the first failing status (allocation or launch).
template <class T> cudaError_t backproject(T* out, const T* P, const double* theta, const Problem& p, bool linear);

}  // namespace pixo::backproj
