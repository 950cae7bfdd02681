// The padded copy of what an unpadded image's result reads.
#pragma once

#include <cuda_runtime.h>

namespace pixo::shapeop {

// Fills the Pm x Pn column-major `copy` with image pixel (firstRow + i,
// firstCol + j) at (i, j) where that lies in the Mp x Np column-major `page`,
// and with `identity` elsewhere. One launch over bands of columns; returns its
// status.
cudaError_t padCopy(unsigned char* copy, long long Pm, long long Pn, const unsigned char* page, long long Mp,
                    long long Np, long long firstRow, long long firstCol, unsigned char identity);

}  // namespace pixo::shapeop
