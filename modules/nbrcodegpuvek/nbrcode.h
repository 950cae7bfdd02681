// The typed launcher of the binary 3x3 lookup.
#pragma once

#include <cstddef>

namespace pixo::nbrcode {

// Replaces every element of the M-by-N binary image by table[code], the code
// being the 9-bit number its 3x3 neighbourhood forms (neighbours outside the
// image count as 0). `table` holds 512 entries. A refused launch configuration
// shows in cudaGetLastError().
template <class T> void nbrcode3x3(const unsigned char* image, const T* table, T* out, size_t M, size_t N);

}  // namespace pixo::nbrcode
