// Building a device-resident array in one copy: the caller gets the array and
// a pointer to its (uninitialised) device data and writes every element before
// handing the array anywhere.
#pragma once

#include <vector>

#include "pixo/host.h"

namespace pixo::host {

// A device array of class `cls` and `dims`; `*data` receives its data pointer
// (numel elements in column-major order, complex ones interleaved re, im; null
// when empty). Raises HostError (hxgpu:array:outOfMemory,
// hxgpu:array:unsupportedClass) like toGPU.
HX_API Array makeUninitialisedDeviceArray(hxClassID cls, const std::vector<size_t>& dims, bool complex, void** data);

}  // namespace pixo::host
