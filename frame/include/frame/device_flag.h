// A call's device flag words (a change flag, a "found NaN" flag): cleared by
// the host before a launch, set by kernels with an atomic OR or a relaxed
// store, and read back by the host after it.
//
// They live in device memory the call allocates and owns, never in a
// module-wide device variable: calls of one module may run at the same time
// on several host threads, and a variable of the module would be one word
// for all of them (one call's clear would wipe another's flag, one call's NaN
// would be reported by another). A struct of the call's words (its kernels
// take a pointer to it) costs one small allocation per call.
#pragma once

#include <cuda_runtime.h>

#include "frame/device_buffer.h"

namespace pixo::framework {

// The call's own device words, `Words` a plain struct of them (or one word),
// freed on every exit of the owner's scope. Their contents start undefined:
// the call clears what it reads.
template <class Words> class DeviceWords {
public:
    cudaError_t allocate() { return buffer_.allocate(sizeof(Words)); }
    Words* get() const { return buffer_.get<Words>(); }

private:
    DeviceBuffer buffer_;
};

// Sets a device word to zero (cudaMemset); returns the status.
template <class T> inline cudaError_t clearDeviceFlag(T* word) { return cudaMemset(word, 0, sizeof(T)); }

// Reads a device word into `value` (cudaMemcpy); returns the status.
template <class T> inline cudaError_t readDeviceFlag(const T* word, T& value) {
    return cudaMemcpy(&value, word, sizeof(T), cudaMemcpyDeviceToHost);
}

}  // namespace pixo::framework
