// Morphological reconstruction by dilation: the typed routine called by the
// entry for each of the nine image classes.
#pragma once

#include <cstddef>
#include <vector>

#include <cuda_runtime.h>

namespace pixo::georebuild {

// Reconstructs `marker` under `mask` into `out` (all three device arrays of
// the mask's dimensions `dims`; every M-by-N page is reconstructed on its own)
// with connectivity 4 or 8; any other connectivity copies the marker. Returns
// cudaSuccess or the first failing status; the device buffers of the routine
// are released on every exit.
template <class T>
cudaError_t georebuild(const T* marker, const T* mask, const std::vector<size_t>& dims, T* out, double conn);

}  // namespace pixo::georebuild
