// Regional maxima: the typed routine called by the entry for each of the nine
// image classes.
#pragma once

#include <cstddef>
#include <vector>

#include <cuda_runtime.h>

namespace pixo::crestfind {

// Marks in `out` (a logical device array of the image's dimensions `dims`) the
// regional maxima of `image` with connectivity 4 or 8; every M-by-N page is an
// image of its own. Any other connectivity marks every pixel. Returns
// cudaSuccess or the first failing status; the device buffers of the routine
// are released on every exit.
template <class T> cudaError_t crestfind(const T* image, const std::vector<size_t>& dims, bool* out, double conn);

}  // namespace pixo::crestfind
