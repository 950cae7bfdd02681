// Element data between host memory and device memory. The CPU device's memory
// is host memory: the data move directly, as they always did. Elsewhere (the
// CUDA device) every move goes through the runtime, and the complex layouts
// are converted in a host buffer on the way.
#include <cstring>
#include <vector>

#include "device_controls.h"
#include "internal.h"

namespace pixo::host::detail {

void copyDeviceBytes(void* dst, const void* src, size_t bytes) { pixo::device::hostSideCopy(dst, src, bytes); }

void interleaveToDevice(void* dev, const void* re, const void* im, size_t count, size_t elemSize) {
    if (pixo::device::hostAddressable()) return interleave(dev, re, im, count, elemSize);
    std::vector<unsigned char> staged(2 * count * elemSize);
    interleave(staged.data(), re, im, count, elemSize);
    copyDeviceBytes(dev, staged.data(), staged.size());
}

void deinterleaveFromDevice(void* re, void* im, const void* dev, size_t count, size_t elemSize) {
    if (pixo::device::hostAddressable()) return deinterleave(re, im, dev, count, elemSize);
    std::vector<unsigned char> staged(2 * count * elemSize);
    copyDeviceBytes(staged.data(), dev, staged.size());
    deinterleave(re, im, staged.data(), count, elemSize);
}

void planeFromDevice(void* dst, const void* dev, size_t count, size_t elemSize, bool imaginary) {
    std::vector<unsigned char> staged;
    const auto* src = static_cast<const unsigned char*>(dev);
    if (!pixo::device::hostAddressable()) {
        staged.resize(2 * count * elemSize);
        copyDeviceBytes(staged.data(), dev, staged.size());
        src = staged.data();
    }
    src += imaginary ? elemSize : 0;
    auto* d = static_cast<unsigned char*>(dst);
    for (size_t k = 0; k < count; ++k) std::memcpy(d + k * elemSize, src + 2 * k * elemSize, elemSize);
}

}  // namespace pixo::host::detail
