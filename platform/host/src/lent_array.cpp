// Memory lent to calls as device arrays (pixo/device_array.h), and the test
// that lets a caller take an array's device data over.
#include <cstdint>
#include <utility>

#include <cuda_runtime.h>

#include "device_controls.h"

#include "internal.h"
#include "pixo/device_array.h"

namespace pixo::host {

using namespace detail;

namespace {

// The alignment the device's smallest blocks give their data (the arrays of
// hxGPUArray::createOutputsInCell), which modules already take as inputs;
// kernels assume no more of an input (their aligned vector accesses are to
// their own stack and shared memory).
constexpr uintptr_t kLentAlignment = 16;

// True when [p, p + bytes) lies inside one allocation of the device itself
// (not registered host memory, which another call may unregister meanwhile).
bool insideDeviceAllocation(const void* p, size_t bytes) {
    cudaPointerAttributes attributes{};
    if (cudaPointerGetAttributes(&attributes, p) != cudaSuccess) {
        cudaGetLastError();  // a refused query is no error of the caller's next call
        return false;
    }
    return attributes.type == cudaMemoryTypeDevice && pixo::device::isDeviceRange(p, bytes);
}

// The one place that decides whether host memory and device memory may stand
// for each other: only where the host addresses device memory directly (the
// CPU device). On a GPU, kernels reading mapped host memory cross the bus on
// every access, and NumPy cannot read device memory, so both directions copy.
bool zeroCopyPays() { return pixo::device::hostAddressable(); }

}  // namespace

LentArray LentArray::lend(hxClassID cls, const std::vector<size_t>& dims, bool complex, const void* data) {
    LentArray lent;
    if (!zeroCopyPays() || data == nullptr) return lent;
    if (reinterpret_cast<uintptr_t>(data) % kLentAlignment != 0) return lent;
    if (!isDataClass(cls) || cls == hxCHAR_CLASS || (complex && cls == hxLOGICAL_CLASS)) return lent;
    translatingErrors([&] {
        const std::vector<size_t> d = normalisedDims(dims);
        const size_t bytes = dataBytes(d, cls, complex);
        if (bytes == 0) return;
        void* p = const_cast<void*>(data);  // modules only read their inputs
        void* device = nullptr;
        if (insideDeviceAllocation(p, bytes)) {
            // Device memory already (a result handed to NumPy, passed back in):
            // its owner is alive for the call, nothing to register.
            device = p;
        } else {
            if (cudaHostRegister(p, bytes, cudaHostRegisterMapped | cudaHostRegisterReadOnly) != cudaSuccess) {
                cudaGetLastError();  // refused: the caller copies, and the next call starts clean
                return;
            }
            lent.registered_ = p;
            if (cudaHostGetDevicePointer(&device, p, 0) != cudaSuccess) {
                cudaGetLastError();
                return;  // lent.reset() (the destructor) undoes the registration
            }
        }
        auto block = std::make_shared<DeviceBlock>(device, bytes, false);
        lent.array_ = Array(newDeviceArray(cls, d, complex, std::move(block), device));
    });
    if (!lent.array_) lent.reset();
    return lent;
}

void LentArray::reset() {
    // The array first: nothing may refer to the memory once it is unregistered.
    array_ = Array();
    if (registered_ != nullptr) {
        if (cudaHostUnregister(registered_) != cudaSuccess) cudaGetLastError();
        registered_ = nullptr;
    }
}

LentArray::~LentArray() { reset(); }

LentArray::LentArray(LentArray&& o) noexcept
    : array_(std::move(o.array_)), registered_(std::exchange(o.registered_, nullptr)) {}

LentArray& LentArray::operator=(LentArray&& o) noexcept {
    if (this != &o) {
        reset();
        array_ = std::move(o.array_);
        registered_ = std::exchange(o.registered_, nullptr);
    }
    return *this;
}

bool canHandOverDeviceData(const hxArray* a) {
    return zeroCopyPays() && a != nullptr && a->onDevice && a->cells.empty() && a->device && a->device->owned &&
           a->device.use_count() == 1;
}

}  // namespace pixo::host
