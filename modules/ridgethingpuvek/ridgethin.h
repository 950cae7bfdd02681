// The typed launcher of the gradient edge thinning.
#pragma once

#include <cstddef>

namespace pixo::edgethinning {

// Neighbour geometry: horizontal and vertical neighbours (gradients along rows
// and columns) or the two diagonals (gradients along the diagonals).
enum class Geometry { SobelPrewitt, Roberts };

// Marks in `out` (one byte per element, 0 or 1) the elements of the M-by-N
// magnitude B that exceed t and are local maxima across the direction that the
// gradient components Bx and By select (factors fx, fy, tolerance e). A refused
// launch configuration shows in cudaGetLastError().
template <class T>
void edgeThinning(Geometry geometry, const T* B, const T* Bx, const T* By, unsigned char* out, double fx, double fy,
                  double e, double t, size_t M, size_t N);

}  // namespace pixo::edgethinning
