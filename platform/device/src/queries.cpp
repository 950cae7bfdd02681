// Device queries and synchronisation.
#include <algorithm>
#include <climits>

#include "internal.h"

using namespace pixo::device;

// The one device is device 0.
cudaError_t cudaGetDevice(int* device) {
    // A null pointer is refused and also recorded as the calling thread's last error.
    if (device == nullptr) return detail::fail(cudaErrorInvalidValue);
    *device = 0;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
    // The pointer is checked before the ordinal, so a null value with device 3 yields
    // cudaErrorInvalidValue.
    if (value == nullptr) return detail::fail(cudaErrorInvalidValue);
    if (device != 0) return detail::fail(cudaErrorInvalidDevice);
    // The result is built here first, so *value stays unchanged when the attribute is refused.
    int v;
    switch (attr) {
    case cudaDevAttrMaxThreadsPerBlock: v = int(kMaxThreadsPerBlock); break;
    case cudaDevAttrMaxBlockDimX: v = int(kMaxThreadsPerBlock); break;
    case cudaDevAttrMaxBlockDimY: v = int(kMaxThreadsPerBlock); break;
    case cudaDevAttrMaxBlockDimZ: v = int(kMaxBlockDimZ); break;
    case cudaDevAttrMaxGridDimX: v = int(kMaxGridDimX); break;
    case cudaDevAttrMaxGridDimY: v = int(kMaxGridDimYZ); break;
    case cudaDevAttrMaxGridDimZ: v = int(kMaxGridDimYZ); break;
    case cudaDevAttrMaxSharedMemoryPerBlock: v = int(kMaxSharedMemoryPerBlock); break;
    case cudaDevAttrWarpSize: v = 32; break;
    // Reports the worker count in effect. With a setting of 0 on an 8-core machine this gives 8,
    // clamped to INT_MAX to fit the int result.
    case cudaDevAttrMultiProcessorCount: v = int(std::min(detail::effectiveWorkers(), unsigned(INT_MAX))); break;
    case cudaDevAttrComputeCapabilityMajor: v = 3; break;
    case cudaDevAttrComputeCapabilityMinor: v = 5; break;
    default: return detail::fail(cudaErrorInvalidValue);
    }
    *value = v;
    return cudaSuccess;
}

// Launches and copies complete before they return: there is never anything to
// wait for, and earlier errors stay recorded.
cudaError_t cudaDeviceSynchronize() { return cudaSuccess; }

cudaError_t cudaFuncSetCacheConfig(const void* func, cudaFuncCache cfg) {
    // The range test relies on the enumerators lying in order from PreferNone to PreferEqual.
    // Nothing is stored for an accepted preference.
    if (func == nullptr || cfg < cudaFuncCachePreferNone || cfg > cudaFuncCachePreferEqual)
        return pixo::device::detail::fail(cudaErrorInvalidValue);
    return cudaSuccess;
}
