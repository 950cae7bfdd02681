// GPU array objects: factories, output wrapping and gathering.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include <cuda_runtime.h>

#include "device_controls.h"
#include "hx/interrupt.h"
#include "internal.h"

using namespace pixo::host::detail;

std::atomic<long> pixo::host::detail::liveGpuObjects{0};

hxGPUArray::hxGPUArray() { liveGpuObjects.fetch_add(1, std::memory_order_relaxed); }
hxGPUArray::~hxGPUArray() { liveGpuObjects.fetch_sub(1, std::memory_order_relaxed); }

size_t hxGPUArray::getNumberOfElements() const {
    size_t n = 1;
    for (size_t d : dims_) n *= d;
    return n;
}

size_t hxGPUArray::getDataBytes() const {
    return getNumberOfElements() * hxElementSize(classID_) * (complexity_ == hxCOMPLEX ? 2 : 1);
}

namespace {
// A device array is accepted for any class with element storage; complex
// only for numeric classes.
void checkDeviceClass(hxClassID cls, hxComplexity cx) {
    if (!isDataClass(cls)) raise(hxgpu::array::unsupportedClass(hxClassName(cls)));
    if (cx == hxCOMPLEX && !(cls >= hxDOUBLE_CLASS && cls <= hxUINT64_CLASS))
        raise(hxgpu::array::unsupportedClass(std::string("complex ") + hxClassName(cls)));
}
}  // namespace

hxGPUArray* hxGPUArray::extractFromInput(const hxArray* a) {
    if (!a || !a->onDevice) raise(hxgpu::array::notOnDevice());
    auto* g = new hxGPUArray;
    g->classID_ = a->classID;
    g->complexity_ = a->complex ? hxCOMPLEX : hxREAL;
    g->dims_ = a->dims;
    g->block_ = a->device;
    g->data_ = a->realData;
    return g;
}

hxGPUArray* hxGPUArray::createFromHxArray(const hxArray* a) {
    if (!a) raise(hxgpu::array::notOnDevice());
    if (a->onDevice) return extractFromInput(a);
    checkDeviceClass(a->classID, a->complex ? hxCOMPLEX : hxREAL);
    const size_t bytes = dataBytes(a->dims, a->classID, a->complex);
    std::shared_ptr<DeviceBlock> block = allocateDevice(bytes);
    if (bytes) {
        if (a->complex)
            interleaveToDevice(block->ptr, a->realData, a->imagData, elementCount(a->dims), hxElementSize(a->classID));
        else
            copyDeviceBytes(block->ptr, a->realData, bytes);
    }
    auto* g = new hxGPUArray;
    g->classID_ = a->classID;
    g->complexity_ = a->complex ? hxCOMPLEX : hxREAL;
    g->dims_ = a->dims;
    g->data_ = block ? block->ptr : nullptr;
    g->block_ = std::move(block);
    return g;
}

// With `initialise` false the memory is handed out as the device allocator
// gives it: modules ask for false only when their kernels write every element,
// and skipping the fill keeps large outputs from costing a second pass.
hxGPUArray* hxGPUArray::create(const std::vector<size_t>& dims, hxClassID cls, hxComplexity cx, bool initialise) {
    checkDeviceClass(cls, cx);
    std::vector<size_t> d = normalisedDims(dims);
    const size_t bytes = dataBytes(d, cls, cx == hxCOMPLEX);
    std::shared_ptr<DeviceBlock> block = allocateDevice(bytes);
    if (initialise && bytes) pixo::device::hostSideFill(block->ptr, 0, bytes);
    auto* g = new hxGPUArray;
    g->classID_ = cls;
    g->complexity_ = cx;
    g->dims_ = std::move(d);
    g->data_ = block ? block->ptr : nullptr;
    g->block_ = std::move(block);
    return g;
}

// Arrays made between two looks at the interrupt word.
constexpr size_t kArraysPerInterruptCheck = size_t(1) << 16;

std::vector<void*> hxGPUArray::createOutputsInCell(hxArray* cell, const std::vector<size_t>& rows, size_t cols,
                                                   hxClassID cls, hxComplexity cx, bool initialise) {
    checkDeviceClass(cls, cx);
    if (!cell || cell->classID != hxCELL_CLASS || rows.size() > cell->cells.size()) {
        const long size = cell && cell->classID == hxCELL_CLASS ? static_cast<long>(cell->cells.size()) : 0;
        raise(pixo::host::cellIndexOutOfRange(static_cast<long>(std::min<size_t>(rows.size(), LONG_MAX)), size));
    }
    constexpr size_t kAlign = 16;
    // Offsets of every array in the shared block, each rounded up to the
    // alignment (sizes and their sum checked for overflow like any array's).
    std::vector<void*> data(rows.size(), nullptr);
    std::vector<size_t> offsets(rows.size());
    size_t total = 0;
    for (size_t k = 0; k < rows.size(); ++k) {
        const size_t bytes = dataBytes({rows[k], cols}, cls, cx == hxCOMPLEX);
        offsets[k] = total;
        if (bytes > SIZE_MAX - total - kAlign) raise(pixo::host::outOfMemory());
        total += (bytes + kAlign - 1) & ~(kAlign - 1);
    }
    std::shared_ptr<DeviceBlock> block = allocateDevice(total);
    if (initialise && total) pixo::device::hostSideFill(block->ptr, 0, total);
    for (size_t k = 0; k < rows.size(); ++k) {
        // Millions of arrays take a while: a pending interrupt stops the
        // making of them (the cell owns those made so far; its owner frees them).
        if (k % kArraysPerInterruptCheck == 0 && k != 0 && hxIsInterruptPending()) raise(pixo::frame::interrupted());
        const bool empty = rows[k] == 0 || cols == 0;
        if (!empty) data[k] = static_cast<char*>(block->ptr) + offsets[k];
        hxSetCell(cell, k, newDeviceArray(cls, {rows[k], cols}, cx == hxCOMPLEX, empty ? nullptr : block, data[k]));
    }
    return data;
}

hxArray* hxGPUArray::wrap(const hxGPUArray& a) {
    return newDeviceArray(a.classID_, a.dims_, a.complexity_ == hxCOMPLEX, a.block_, a.data_);
}

hxArray* hxGPUArray::gather() const {
    hxArray* out = newHostArray(classID_, dims_, complexity_ == hxCOMPLEX);
    const size_t n = getNumberOfElements();
    if (n && data_) {
        if (complexity_ == hxCOMPLEX)
            deinterleaveFromDevice(out->realData, out->imagData, data_, n, hxElementSize(classID_));
        else copyDeviceBytes(out->realData, data_, getDataBytes());
    }
    return out;
}
