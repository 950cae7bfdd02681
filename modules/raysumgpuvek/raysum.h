// The device Radon transform: projection launches for every image class and
// the radial coordinates of the sinogram rows.
#pragma once

#include <cstddef>

#include <cuda_runtime.h>

namespace pixo::raysumgpu {

// The projection problem as the launcher receives it. The image is M x N,
// column-major; the sinogram has B rows (bins) and one column per angle.
struct Projection {
    long long M = 0, N = 0;    // image rows and columns
    long long xc = 0, yc = 0;  // centre pixel (0-based)
    long long rFirst = 0;      // radius of bin 0
    long long B = 0;           // bins per projection
    long long A = 0;           // angles (columns of the sinogram)
};

// Projects `image` (element type TIn, complex images as interleaved pairs) at
// the angles `theta` in degrees (A of them), or at 0, 1, ..., A - 1 degrees
// when theta is null, adding into `out` (B x A, zero at the start; TOut is
// double or double2). Returns cudaGetLastError() after the launch.
template <class TOut, class TIn>
cudaError_t project(TOut* out, const TIn* image, const double* theta, const Projection& p);

// Writes the bin radii rFirst, rFirst + 1, ... into xp (B doubles).
cudaError_t binRadii(double* xp, long long rFirst, long long B);

}  // namespace pixo::raysumgpu
