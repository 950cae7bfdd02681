// Connected-component labelling: the typed routine the entry calls for each
// image class, and the size of the working memory it needs.
#pragma once

#include <cstdint>

#include <cuda_runtime.h>

namespace pixo::ccmark {

// Largest pixel count the 32-bit numbering allows (exclusive).
inline constexpr uint64_t kPixelLimit = (uint64_t(1) << 32) - 4096;

// The order components are numbered in: that of their first pixels in
// column-major order (down each column, left to right), or in row-major order
// (along each row, top to bottom).
enum class Numbering { columnMajor, rowMajor };

// 32-bit words of working memory labelComponents needs for an R-by-C image.
uint64_t scratchWords(uint32_t R, uint32_t C, Numbering numbering);

// Labels the components of the R-by-C image (nonzero = foreground, NaN
// included) with 4- or 8-connectivity: labels[i] = the number of the
// component of pixel i (components numbered 1, 2, ... by the position of their
// first pixel in the order `numbering` names), 0.0 for background; *count = the
// number of components. `scratch` holds scratchWords(R, C, numbering) words
// (the labels' storage serves as working memory too before the labels are
// written); R*C must be below kPixelLimit and nonzero. Returns cudaSuccess or
// the first failing status.
template <class T>
cudaError_t labelComponents(double* labels, double* count, uint32_t* scratch, const T* image, int connectivity,
                            Numbering numbering, uint32_t R, uint32_t C);

}  // namespace pixo::ccmark
