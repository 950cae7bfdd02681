// The typed routine of the exact Euclidean distance transform.
#pragma once

#include <cstddef>
#include <cstdint>

#include <cuda_runtime.h>

namespace pixo::nearfg {

// For every pixel of the R-by-C image (column-major, nonzero = foreground, NaN
// included): D, the distance to the nearest foreground pixel (single, +inf when
// there is none), and when I is not null, the 1-based linear index of that
// pixel (0 when there is none). Among pixels at the same distance the one with
// the smallest linear index is chosen. With rowMajorIndex the image is held as
// its transpose: indices (and the order of ties) are row-major in the stored
// array, so D and I are the transposes of the image's own. H is R*C words of
// scratch for the row pass. Returns the first failing CUDA status (0 on
// success).
template <class T>
cudaError_t distanceTransform(const T* image, uint32_t* H, float* D, uint32_t* I, size_t R, size_t C,
                              bool rowMajorIndex);

}  // namespace pixo::nearfg
