// The device status rules shared by the GPU modules.
//
// The one rule for a call's status: a typed routine (the launcher or driver
// behind a vekFunction) either returns void, leaving its failures in the
// runtime's sticky last error (a refused configuration or launch records one),
// or returns the cudaError_t of its first failed runtime call and stops there.
// The entry then ends with raiseStatusOrLastError(status) (checkLastError() for
// a void routine): the returned status wins, since it names the call that
// failed; otherwise the last error is raised. The last error is read, and so
// cleared, on every path, so a failure of one call never surfaces in the next
// (and raising any identifier clears it too: frame/raise.h).
// On both backends the calling thread's kernels have finished before the
// status is read: a kernel that fails while it runs (asynchronously, on a GPU)
// fails its own call.
//
// A failure while an interrupt is pending is the interrupt's doing (a launch
// cut short, or a later step of the call that met its incomplete results): it
// raises pixo:frame:interrupted instead (frame/interrupt.h).
#pragma once

#include <string>

#include <cuda_runtime.h>

#include "device_controls.h"
#include "frame/interrupt.h"
#include "frame/raise.h"

namespace pixo::framework {

// A non-zero status raises pixo:gpugeneric:cudaError with the runtime's text,
// or pixo:frame:interrupted while an interrupt is pending. (Raising clears the
// last error, which records the same failure: see hxErrMsgId.)
inline void raiseIfFailed(cudaError_t status) {
    if (status != cudaSuccess) {
        raiseIfInterrupted();
        pixo::gpugeneric::cudaError id(std::string(cudaGetErrorString(status)));
        hxErrMsgId(id);
    }
}

// The end of a call whose typed routine returned `status`: that status if it is
// a failure, else the last error the device recorded, else a failure of the
// call's kernels while they ran (the last error is read and cleared either
// way).
inline void raiseStatusOrLastError(cudaError_t status) {
    const cudaError_t finished = pixo::device::finishCallingThreadWork();
    const cudaError_t last = cudaGetLastError();
    raiseIfFailed(status != cudaSuccess ? status : last != cudaSuccess ? last : finished);
}

// The end of a call whose typed routine returns void: the last error.
inline void checkLastError() { raiseStatusOrLastError(cudaSuccess); }

}  // namespace pixo::framework
