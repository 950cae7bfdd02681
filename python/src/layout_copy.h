// Copies between NumPy's strided layouts and the host's column-major order at
// memory speed: the transposing cases (C order and other layouts whose first
// axis is not the innermost) run as cache-blocked tiles, transposed in vector
// registers, on the device's workers when the array is large.
#pragma once

#include <cstddef>
#include <vector>

namespace pixo::python {

// An array as NumPy describes it: element size, extents, byte strides (any
// sign) and the address of element (0, ..., 0).
struct StridedLayout {
    size_t elemBytes = 0;
    std::vector<size_t> shape;
    std::vector<ptrdiff_t> strides;
};

// Copies every element of the array at `src` (layout `layout`) into `dst`, a
// column-major buffer of the same shape (first index fastest).
void copyToColumnMajor(const char* src, const StridedLayout& layout, char* dst);

// Copies the column-major buffer `src` into the array at `dst` (layout
// `layout`, whose elements must not overlap one another).
void copyFromColumnMajor(const char* src, char* dst, const StridedLayout& layout);

// Copies the column-major array `src` (rows x cols x pages, elements of
// `elemBytes` bytes) into the middle of the column-major array `dst` of
// (before.rows + rows + after.rows) x (before.cols + cols + after.cols) x
// pages elements, and sets every element around it to the one-byte value
// `fill` (elements of one byte only).
struct Margins {
    size_t rows = 0, cols = 0;
};
void copyIntoPadded(const char* src, size_t rows, size_t cols, size_t pages, char* dst, Margins before, Margins after,
                    unsigned char fill);

}  // namespace pixo::python
