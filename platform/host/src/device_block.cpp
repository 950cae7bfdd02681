// Device memory owned by host arrays and GPU array objects.
#include <climits>

#include <cuda_runtime.h>

#include "device_controls.h"

#include "internal.h"

namespace pixo::host::detail {

// Frees only memory the block owns; memory lent to a block is left to its lender.
DeviceBlock::~DeviceBlock() {
    if (ptr && owned) pixo::device::hostSideFree(ptr);
}

std::shared_ptr<DeviceBlock> allocateDevice(size_t bytes) {
    // Zero bytes yields no block at all, so callers check for null before reading ptr.
    if (bytes == 0) return nullptr;
    bool ok = false;
    void* p = pixo::device::hostSideAlloc(bytes, ok);
    if (!ok || !p) {
        if (p) pixo::device::hostSideFree(p);
        // The size is clamped to LONG_MAX to fit the message's long argument.
        raise(hxgpu::array::outOfMemory(bytes > static_cast<size_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(bytes)));
    }
    try {
        return std::make_shared<DeviceBlock>(p, bytes);
    } catch (...) {
        pixo::device::hostSideFree(p);
        throw;
    }
}

}  // namespace pixo::host::detail
