// The calling API's arrays: builders, accessors and copies between host and device.
#include <cstring>
#include <stdexcept>

#include <cuda_runtime.h>

#include "device_controls.h"

#include "internal.h"
#include "pixo/device_array.h"

namespace pixo::host {

using namespace detail;

Array::~Array() { destroyArray(a_); }

// The self-check keeps a self-move from destroying the array it would then keep. The source is
// emptied so the same array is not destroyed twice.
Array& Array::operator=(Array&& o) noexcept {
    if (this != &o) {
        destroyArray(a_);
        a_ = o.a_;
        o.a_ = nullptr;
    }
    return *this;
}

size_t Array::numel() const { return hxGetNumberOfElements(a_); }

std::string Array::text() const {
    // Throws rather than return the empty string that hxArrayToStdString gives for a non-char
    // array.
    if (!a_ || a_->classID != hxCHAR_CLASS) throw std::invalid_argument("Array::text: not a char array");
    return hxArrayToStdString(a_);
}

const hxArray* Array::cell(size_t i) const {
    if (!a_ || a_->classID != hxCELL_CLASS) throw std::invalid_argument("Array::cell: not a cell array");
    // The index runs over the cell's flat element list, and an element never set comes back null.
    if (i >= a_->cells.size()) throw std::out_of_range("Array::cell: index out of range");
    return a_->cells[i];
}

// Copies the real or imaginary plane as elements of `elemSize` bytes, which
// must be the class's own element size; device data are read from device memory.
void Array::copyOut(void* dst, size_t elemSize, bool imaginary) const {
    if (!a_) throw std::invalid_argument("Array: no array");
    // The size check makes real<float>() on a double array (4 bytes against 8) throw instead of
    // reinterpreting its bytes.
    if (!isDataClass(a_->classID) || elemSize != hxElementSize(a_->classID))
        throw std::invalid_argument(std::string("Array: element type does not match class ") +
                                    hxClassName(a_->classID));
    const size_t n = numel();
    // A real array's imaginary plane is left untouched, though imag() already returns empty before
    // getting here.
    if (n == 0 || (imaginary && !a_->complex)) return;
    // Complex device data are interleaved re, im, so one plane has to be picked out element by
    // element. Host data keep separate planes, and real device data are one block.
    if (a_->onDevice && a_->complex) {
        planeFromDevice(dst, a_->realData, n, elemSize, imaginary);
    } else if (a_->onDevice) {
        copyDeviceBytes(dst, a_->realData, n * elemSize);
    } else {
        std::memcpy(dst, imaginary ? a_->imagData : a_->realData, n * elemSize);
    }
}

Array makeArray(hxClassID cls, const std::vector<size_t>& dims, const void* re, const void* im) {
    return translatingErrors([&] {
        // newHostArray makes the array complex only when an imaginary buffer is given. The Array
        // owns it at once, so a later throw frees it.
        Array a(newHostArray(cls, dims, im != nullptr));
        // Dims {2,3} of doubles gives 6 * 8 = 48 bytes. A null re leaves the data as newHostArray
        // made them.
        size_t bytes = elementCount(a.dims()) * hxElementSize(cls);
        if (bytes && re) std::memcpy(a.get()->realData, re, bytes);
        if (bytes && im) std::memcpy(a.get()->imagData, im, bytes);
        return a;
    });
}

Array makeScalar(double v) { return makeArray(hxDOUBLE_CLASS, {1, 1}, &v); }

Array makeString(const std::string& text) {
    return translatingErrors([&] {
        // Empty text gives a 0-by-0 char array, as hxCreateString does, and "ab" gives 1-by-2.
        Array a(newHostArray(hxCHAR_CLASS, text.empty() ? std::vector<size_t>{0, 0} : std::vector<size_t>{1, text.size()},
                             false));
        if (!text.empty()) std::memcpy(a.get()->realData, text.data(), text.size());
        return a;
    });
}

// The cell takes the elements over; their number must match the dimensions.
Array makeCell(const std::vector<size_t>& dims, std::vector<Array> elements) {
    return translatingErrors([&] {
        Array c(newCellArray(dims));
        // Dims {2,2} need four elements. On a mismatch the vector still owns every element and
        // frees them.
        if (c.get()->cells.size() != elements.size())
            throw std::invalid_argument("makeCell: number of elements does not match the dimensions");
        for (size_t k = 0; k < elements.size(); ++k) c.get()->cells[k] = elements[k].release();
        return c;
    });
}

Array makeEmpty(hxClassID cls, const std::vector<size_t>& dims) {
    // Cell classes go to newCellArray, since newHostArray builds data arrays.
    return translatingErrors([&] { return Array(cls == hxCELL_CLASS ? newCellArray(dims) : newHostArray(cls, dims, false)); });
}

Array markSparse(Array a) {
    // Only the flag changes; the data stay dense.
    if (a) a.get()->sparse = true;
    return a;
}

Array toGPU(const Array& a) {
    if (!a) throw std::invalid_argument("toGPU: no array");
    // copyArray's flag picks the copy's residency: true gives the device here, false gives the
    // host in toHost.
    return translatingErrors([&] { return Array(copyArray(a.get(), true)); });
}

Array makeUninitialisedDeviceArray(hxClassID cls, const std::vector<size_t>& dims, bool complex, void** data) {
    return translatingErrors([&] {
        // Logical and char are refused as complex before anything is allocated.
        if (!isDataClass(cls) || (complex && (cls == hxLOGICAL_CLASS || cls == hxCHAR_CLASS)))
            raise(hxgpu::array::unsupportedClass(hxClassName(cls)));
        const std::vector<size_t> d = normalisedDims(dims);
        // With no block the data pointer is null, which the header promises for an empty array.
        std::shared_ptr<DeviceBlock> block = allocateDevice(dataBytes(d, cls, complex));
        void* p = block ? block->ptr : nullptr;
        // The array shares the block, so p stays valid while the array lives.
        Array a(newDeviceArray(cls, d, complex, std::move(block), p));
        *data = p;
        return a;
    });
}

Array toHost(const Array& a) {
    if (!a) throw std::invalid_argument("toHost: no array");
    return translatingErrors([&] { return Array(copyArray(a.get(), false)); });
}

Accounting accounting() {
    Accounting acc;
    // The counters are read one after another, so concurrent calls can move them between reads.
    acc.arrays = liveArrays.load();
    acc.gpuArrayObjects = liveGpuObjects.load();
    acc.hostBlocks = liveHostBlocks.load();
    acc.deviceBytes = pixo::device::bytesInUse();
    acc.deviceAllocations = pixo::device::liveAllocations();
    return acc;
}

}  // namespace pixo::host
