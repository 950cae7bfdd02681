// GPU arrays: device-resident arrays of the host, their object and C interfaces,
// and the input checks of the GPU library.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "hx/array.h"

namespace pixo::host::detail { struct DeviceBlock; }

class HX_API hxGPUArray {
public:
    // A read-only GPU array for a device-resident input (host arrays are refused
    // with the host error "hxgpu:array:notOnDevice").
    static hxGPUArray* extractFromInput(const hxArray* a);
    // A GPU array holding the argument's data, copied to the device when needed.
    static hxGPUArray* createFromHxArray(const hxArray* a);
    // A new device array; `initialise` zero-fills it.
    static hxGPUArray* create(const std::vector<size_t>& dims, hxClassID cls, hxComplexity cx, bool initialise);
    template <class P> static hxArray* wrapAsOutput(P holder) { return wrap(*holder); }
    // Many small device output arrays at once, stored straight into a cell
    // array: cell k (k < rows.size(), replacing what it held) becomes a
    // rows[k]-by-cols device array of class `cls`, as wrapAsOutput of a
    // created array would give it (`initialise` zero-fills them); returns the
    // device data of each (null for an empty one). The arrays share one device
    // allocation, released when the last of them is gone; each behaves as an
    // array of its own (its data 16-byte aligned). Saves an allocation and a
    // GPU array object per array where a module hands out thousands of small
    // lists. A cell too small raises pixo:host:cellIndexOutOfRange, out of
    // device capacity hxgpu:array:outOfMemory, before any cell is changed; a
    // pending interrupt, pixo:frame:interrupted, with the arrays made so far
    // left in the cell.
    static std::vector<void*> createOutputsInCell(hxArray* cell, const std::vector<size_t>& rows, size_t cols,
                                                  hxClassID cls, hxComplexity cx, bool initialise);

    hxClassID getClassID() const { return classID_; }
    const std::vector<size_t>& getDimensions() const { return dims_; }
    size_t getNumberOfDimensions() const { return dims_.size(); }
    size_t getNumberOfElements() const;
    hxComplexity getComplexity() const { return complexity_; }
    template <class T> T* getData() { return static_cast<T*>(data_); }
    template <class T> const T* getData() const { return static_cast<const T*>(data_); }
    void* getUntypedPointer() { return data_; }
    const void* getUntypedPointer() const { return data_; }
    hxArray* gather() const;  // a host copy of the data
    size_t getDataBytes() const;

    ~hxGPUArray();
    hxGPUArray(const hxGPUArray&) = delete;
    hxGPUArray& operator=(const hxGPUArray&) = delete;

private:
    hxGPUArray();
    static hxArray* wrap(const hxGPUArray& a);
    hxClassID classID_ = hxDOUBLE_CLASS;
    hxComplexity complexity_ = hxREAL;
    std::vector<size_t> dims_;
    std::shared_ptr<pixo::host::detail::DeviceBlock> block_;
    void* data_ = nullptr;
};

// C interface.
extern "C" {
HX_API const hxGPUArray* hxGPUCreateFromHxArray(const hxArray* a);
HX_API size_t hxGPUGetNumberOfDimensions(const hxGPUArray* a);
HX_API const size_t* hxGPUGetDimensions(const hxGPUArray* a);
HX_API hxClassID hxGPUGetClassID(const hxGPUArray* a);
HX_API hxGPUArray* hxGPUCreateGPUArray(size_t ndims, const size_t* dims, hxClassID cls, hxComplexity cx,
                                       int initialise);
HX_API hxArray* hxGPUCreateHxArrayOnGPU(const hxGPUArray* a);
HX_API const void* hxGPUGetDataReadOnly(const hxGPUArray* a);
HX_API void* hxGPUGetData(hxGPUArray* a);
HX_API void hxGPUDestroyGPUArray(const hxGPUArray* a);

// True when the argument's data live on the device.
HX_API bool hxIsGPUArray(const hxArray* a);
// Returns once the host's synchronisation policy is met. The CPU device finishes
// every launch before returning, so there is nothing left to wait for.
HX_API void hxGPUWaitIfNeeded();
// From this call on the host keeps the calling module loaded.
HX_API void vekLock();
}

namespace gpuattribute {
// Attribute requirements of hxgpu::validateAttributes.
enum AttributeEnum {
    real = 0,        // not complex
    nonsparse = 1,   // not flagged sparse
    twoD = 2,        // at most two dimensions
    nonempty = 3,    // at least one element
};
}  // namespace gpuattribute

namespace hxgpu {
// Raise the host errors "hxgpu:validate:badClass" / "hxgpu:validate:badAttribute",
// naming the function, the variable and the argument position.
HX_API void validateClass(const hxArray* a, const std::vector<hxClassID>& allowed, const std::string& functionName,
                          const std::string& variableName, size_t argumentIndex);
HX_API void validateAttributes(const hxArray* a, const std::vector<gpuattribute::AttributeEnum>& attributes,
                               const std::string& functionName, const std::string& variableName,
                               size_t argumentIndex);
}  // namespace hxgpu
