// The device bicubic resize: enlarging with the fixed 4 x 4 cubic kernel,
// shrinking with the kernel widened by 1/scale and normalised (antialiasing).
#pragma once

#include <cstddef>
#include <cstdint>

#include <cuda_runtime.h>

namespace pixo::zoomixgpu {

struct zoomix_param_t {
    uint32_t outRows = 0;   // ceil(inRows * scale)
    uint32_t outCols = 0;   // ceil(inCols * scale)
    uint32_t inRows = 0;
    uint32_t inCols = 0;
    double invScale = 0;    // 1 / scale
    double scale = 0;
    size_t planes = 0;      // planes resized with the same weights
    // The stored array is the transpose of the image resized (a row-major
    // image): each pixel's sum then runs over the stored row taps (outer) and
    // the stored column taps (inner), which are the image's column and row
    // taps, so every element has the bits of resizing the image itself.
    bool transposed = false;
    // The kernels' tables of the call (zoomix.cpp), made by resize(): the
    // launch returns when every block has run, so they outlive it.
    const void* tables = nullptr;
};

// Resizes every plane of `in` into `out`. Returns cudaGetLastError() after
// the launch.
template <class T> cudaError_t resize(T* out, const T* in, const zoomix_param_t& p);

}  // namespace pixo::zoomixgpu
