// Device-resident arrays without a second copy of their data: built in one
// copy (the caller writes the data), over memory the caller lends for the
// length of a call, and the test whether an array's device data are its own.
#pragma once

#include <vector>

#include "pixo/host.h"

namespace pixo::host {

// A device array of class `cls` and `dims`; `*data` receives its data pointer
// (numel elements in column-major order, complex ones interleaved re, im; null
// when empty). Raises HostError (hxgpu:array:outOfMemory,
// hxgpu:array:unsupportedClass) like toGPU.
HX_API Array makeUninitialisedDeviceArray(hxClassID cls, const std::vector<size_t>& dims, bool complex, void** data);

// Memory of the caller's lent to calls as a device array, without copying it:
// `data` holds numel elements in column-major order (complex ones interleaved
// re, im). Host memory is registered with the device (mapped, as
// cudaHostRegister does) and unregistered when the LentArray goes; memory that
// is already a device allocation is used as it is. The array never frees the
// memory, modules only read their inputs, and a call's output that would keep
// it is returned as a copy (see call). The caller keeps `data` alive and
// unchanged while the LentArray lives, and drops the LentArray at the end of
// the call, so the memory is not reachable from pixo after it.
//
// `lend` gives an empty LentArray (get() null), and the caller copies as
// before, when lending does not pay or cannot be done: a device whose memory
// the host cannot address (a GPU, where mapped host memory would cross the bus
// on every access), data not aligned to 16 bytes (what the device's smallest
// blocks guarantee kernels), no data, or a range the device refuses (already
// registered, e.g. lent to a call running on another thread).
class HX_API LentArray {
public:
    static LentArray lend(hxClassID cls, const std::vector<size_t>& dims, bool complex, const void* data);
    LentArray() = default;
    ~LentArray();
    LentArray(LentArray&& o) noexcept;
    LentArray& operator=(LentArray&& o) noexcept;
    LentArray(const LentArray&) = delete;
    LentArray& operator=(const LentArray&) = delete;
    const hxArray* get() const { return array_.get(); }

private:
    void reset();
    Array array_;
    void* registered_ = nullptr;  // the start of the registration to undo, if one was made
};

// True when the device data of `a` may become host memory of a new owner
// with the array, without a copy: the host addresses device memory directly
// (the CPU device), and the data block is one pixo allocated (not lent memory)
// that no other array or GPU array object shares.
HX_API bool canHandOverDeviceData(const hxArray* a);

}  // namespace pixo::host
