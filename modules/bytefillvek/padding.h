// The one pass of the constant padding: every output byte written once, the
// fill around each input page and the input's columns between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <cuda_runtime.h>

namespace pixo::bytefill {

// Where the input lies in the output. Dimensions past the second are pages:
// inputPageOf[p] is the input page that output page p holds, or -1 for a page
// of fill only.
struct Placement {
    size_t outM = 0, outN = 0, pages = 0;      // output rows, columns, pages
    size_t M = 0, N = 0;                       // input rows and columns
    size_t rowsBefore = 0, colsBefore = 0;     // the input's offset within a page
    std::vector<int64_t> inputPageOf;
};

// Writes the padded image into `out` (outM * outN * pages bytes) in one
// launch. Returns the launch's status (the runtime records a failure as its
// last error too).
cudaError_t padBytes(unsigned char* out, const unsigned char* in, const Placement& where, unsigned char fill);

}  // namespace pixo::bytefill
