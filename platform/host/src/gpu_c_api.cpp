// The C interface of the GPU array library and the GPU input checks.
#include <cuda_runtime.h>

#include "device_controls.h"

#include "internal.h"

extern "C" {

const hxGPUArray* hxGPUCreateFromHxArray(const hxArray* a) { return hxGPUArray::createFromHxArray(a); }

size_t hxGPUGetNumberOfDimensions(const hxGPUArray* a) { return a->getNumberOfDimensions(); }
const size_t* hxGPUGetDimensions(const hxGPUArray* a) { return a->getDimensions().data(); }
hxClassID hxGPUGetClassID(const hxGPUArray* a) { return a->getClassID(); }

hxGPUArray* hxGPUCreateGPUArray(size_t ndims, const size_t* dims, hxClassID cls, hxComplexity cx, int initialise) {
    std::vector<size_t> d = dims ? std::vector<size_t>(dims, dims + ndims) : std::vector<size_t>(ndims, 0);
    return hxGPUArray::create(d, cls, cx, initialise != 0);
}

// The object may be released afterwards; the host array keeps the data alive.
hxArray* hxGPUCreateHxArrayOnGPU(const hxGPUArray* a) {
    boost::shared_ptr<const hxGPUArray> holder(a, [](const hxGPUArray*) {});
    return hxGPUArray::wrapAsOutput(holder);
}

const void* hxGPUGetDataReadOnly(const hxGPUArray* a) { return a->getUntypedPointer(); }
void* hxGPUGetData(hxGPUArray* a) { return a->getUntypedPointer(); }
void hxGPUDestroyGPUArray(const hxGPUArray* a) { delete a; }

bool hxIsGPUArray(const hxArray* a) { return a && a->onDevice; }

// The CPU device completes every launch before returning; the wait is kept so
// that queued work would be finished under any device.
// Waits for the calling thread's own device work only: a call on another
// thread is not held up (on the CPU device nothing is ever pending). A failure
// is left to the module's status rule, which reads it first.
void hxGPUWaitIfNeeded() { (void)pixo::device::finishCallingThreadWork(); }

void vekLock() {
    if (pixo::host::detail::CallState* s = pixo::host::detail::currentCall())
        pixo::host::detail::lockModule(s->module);
}

}  // extern "C"
