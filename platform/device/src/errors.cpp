// Status texts and the sticky last error.
#include "internal.h"

namespace {

// One per host thread, as the runtime keeps it; block bodies running on
// worker threads never touch it.
thread_local cudaError_t lastError = cudaSuccess;

}  // namespace

namespace pixo::device::detail {

// A later successful call never clears a recorded failure: the last non-success status stays until
// cudaGetLastError reads it.
cudaError_t fail(cudaError_t status) {
    if (status != cudaSuccess) lastError = status;
    return status;
}

}  // namespace pixo::device::detail

// Each text is a string literal, so the pointer stays valid for the whole program and the caller
// must not free it.
const char* cudaGetErrorString(cudaError_t error) {
    switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorMissingConfiguration: return "__global__ function call is not configured";
    case cudaErrorMemoryAllocation: return "out of memory";
    case cudaErrorInitializationError: return "initialization error";
    case cudaErrorLaunchFailure: return "unspecified launch failure";
    case cudaErrorLaunchTimeout: return "the launch timed out and was terminated";
    case cudaErrorLaunchOutOfResources: return "too many resources requested for launch";
    case cudaErrorInvalidDeviceFunction: return "invalid device function";
    case cudaErrorInvalidConfiguration: return "invalid configuration argument";
    case cudaErrorInvalidDevice: return "invalid device ordinal";
    case cudaErrorInvalidValue: return "invalid argument";
    case cudaErrorInvalidSymbol: return "invalid device symbol";
    case cudaErrorInvalidDevicePointer: return "invalid device pointer";
    case cudaErrorInvalidTexture: return "invalid texture reference";
    case cudaErrorInvalidTextureBinding: return "texture is not bound";
    case cudaErrorInvalidChannelDescriptor: return "invalid channel descriptor";
    case cudaErrorInvalidMemcpyDirection: return "invalid copy direction";
    case cudaErrorUnknown: return "unknown error";
    case cudaErrorInvalidResourceHandle: return "invalid resource handle";
    case cudaErrorNotReady: return "device not ready";
    case cudaErrorHostMemoryAlreadyRegistered: return "part or all of the requested memory range is already mapped";
    case cudaErrorHostMemoryNotRegistered: return "pointer does not correspond to a registered memory region";
    }
    // Reached for any value no case names, such as an integer cast to cudaError_t that matches no
    // enumerator.
    return "unrecognized error code";
}

// Reading also resets the calling thread's record. After a failed cudaMemcpy, the first call
// returns cudaErrorInvalidValue and a second returns cudaSuccess. A failure on one host thread is
// never seen by another.
cudaError_t cudaGetLastError() {
    cudaError_t status = lastError;
    lastError = cudaSuccess;
    return status;
}

// Unlike cudaGetLastError, this leaves the record as it is, so repeated calls return the same
// status.
cudaError_t cudaPeekAtLastError() { return lastError; }
