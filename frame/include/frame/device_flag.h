// Device variables used as flag words (a change flag, a "found NaN" flag):
// cleared by the host before a launch, set by kernels with an atomic OR or a
// relaxed store, and read back by the host after it.
#pragma once

#include <cuda_runtime.h>

namespace pixo::framework {

// Sets the device variable to zero (cudaMemcpyToSymbol); returns the status.
template <class T> inline cudaError_t clearDeviceFlag(T& symbol) {
    const T zero{};
    return cudaMemcpyToSymbol(symbol, &zero, sizeof(T));
}

// Reads the device variable into `value` (cudaMemcpyFromSymbol); returns the status.
template <class T> inline cudaError_t readDeviceFlag(const T& symbol, T& value) {
    return cudaMemcpyFromSymbol(&value, symbol, sizeof(T));
}

}  // namespace pixo::framework
