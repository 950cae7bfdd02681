// Pieces shared by the primitives of the stand-in library.
#pragma once

#include <cstddef>
#include <functional>

#include "npp.h"

namespace pixo::npp::detail {

// Counts one call of `p`; returns NPP_NO_ERROR or the injected status when an
// armed fault was waiting for this call.
NppStatus countCall(Primitive p);

// Runs body(first, last) over disjoint bands of lines covering [0, lines), as
// one launch on the CPU device (its blocks run on the device's workers).
// `linesPerBand` >= 1. Returns NPP_NO_ERROR, or NPP_CUDA_KERNEL_EXECUTION_ERROR
// when the device refused or failed the launch (its last error is then set).
NppStatus forEachBand(int lines, int linesPerBand, const std::function<void(int first, int last)>& body);

// Lines per band so that one band handles about `bytesPerBand` bytes of
// output lines of `lineBytes` each.
int linesPerBandFor(long long lineBytes, long long bytesPerBand = 64 * 1024);

}  // namespace pixo::npp::detail
