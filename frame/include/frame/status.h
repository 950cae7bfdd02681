// The device status rules shared by the GPU modules.
#pragma once

#include <string>

#include <cuda_runtime.h>

#include "frame/raise.h"

namespace pixo::frame {

// A non-zero status raises pixo:gpugeneric:cudaError with the runtime's text.
inline void raiseIfFailed(cudaError_t status) {
    if (status != cudaSuccess) {
        pixo::gpugeneric::cudaError id(std::string(cudaGetErrorString(status)));
        hxErrMsgId(id);
    }
}

// The read of the last error after the launches of a call.
inline void checkLastError() { raiseIfFailed(cudaGetLastError()); }

}  // namespace pixo::frame
