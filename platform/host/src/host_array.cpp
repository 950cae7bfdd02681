// Creation, copying and destruction of host arrays, and the count of live arrays.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include <sys/mman.h>

#include "internal.h"

namespace pixo::host::detail {

std::atomic<long> liveArrays{0};

std::vector<size_t> normalisedDims(const std::vector<size_t>& dims) {
    std::vector<size_t> d = dims;
    while (d.size() < 2) d.push_back(1);
    while (d.size() > 2 && d.back() == 1) d.pop_back();
    return d;
}

size_t elementCount(const std::vector<size_t>& dims) {
    size_t n = 1;
    for (size_t d : dims)
        if (__builtin_mul_overflow(n, d, &n)) raise(pixo::host::outOfMemory());
    return n;
}

size_t dataBytes(const std::vector<size_t>& dims, hxClassID cls, bool complex) {
    size_t bytes;
    if (__builtin_mul_overflow(elementCount(dims), hxElementSize(cls), &bytes) ||
        __builtin_mul_overflow(bytes, complex ? size_t{2} : size_t{1}, &bytes))
        raise(pixo::host::outOfMemory());
    return bytes;
}

bool isDataClass(hxClassID cls) { return hxElementSize(cls) != 0; }

namespace {

// Large planes ask for huge pages before anything touches them: a fresh large
// block is mapped zero pages, and faulting it in 4 KiB at a time costs many
// times the writing itself (calloc's fresh mappings do not get huge pages
// here, so large planes are allocated, advised and then cleared).
constexpr size_t kLargePlane = size_t(4) << 20;

void adviseHugePages(void* block, size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (bytes < kLargePlane) return;
    const uintptr_t page = 4096;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

// A zero-filled plane. Empty arrays still get one zeroed element, so that a
// direct read of "the first element" never leaves the allocation.
void* zeroedBlock(size_t bytes) {
    if (bytes < kLargePlane) return std::calloc(bytes, 1);
    void* p = std::malloc(bytes);
    if (p) {
        adviseHugePages(p, bytes);
        std::memset(p, 0, bytes);
    }
    return p;
}

void* newPlane(size_t bytes, size_t elemSize) {
    void* p = zeroedBlock(bytes ? bytes : elemSize);
    if (!p) raise(pixo::host::outOfMemory());
    return p;
}

// Array headers are recycled: a call that hands out hundreds of thousands of
// small arrays (lists in a cell) would otherwise spend most of its time in the
// C library's allocator and in page faults of a heap that grows anew in every
// call. A destroyed header keeps its storage and its dimension list's capacity
// in a free list (at most kKeptHeaders of them, about 100 MiB; further ones go
// back to the C library) and is handed out again, reset. Sanitizer builds keep
// none, so that a use after free is still reported.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kKeptHeaders = 0;
#else
constexpr size_t kKeptHeaders = size_t(1) << 20;
#endif
struct HeaderPool {
    std::mutex mutex;
    std::vector<hxArray*> kept;  // reset headers, guarded by mutex
};
// Never destroyed: arrays may still be destroyed while the program's statics
// are (the kept headers then stay with the process, like the C library's heap).
HeaderPool& headerPool() {
    static HeaderPool* pool = new HeaderPool;
    return *pool;
}

hxArray* newHeader(hxClassID cls, const std::vector<size_t>& dims, bool complex) {
    hxArray* a = nullptr;
    if (kKeptHeaders != 0) {
        HeaderPool& pool = headerPool();
        std::lock_guard lock(pool.mutex);
        if (!pool.kept.empty()) {
            a = pool.kept.back();
            pool.kept.pop_back();
        }
    }
    if (a == nullptr) a = new hxArray_tag;
    try {
        // The normalised dimensions, written into the list's own storage.
        size_t used = dims.size();
        while (used > 2 && dims[used - 1] == 1) --used;
        a->dims.assign(dims.begin(), dims.begin() + std::ptrdiff_t(used));
        while (a->dims.size() < 2) a->dims.push_back(1);
    } catch (...) {
        delete a;
        throw;
    }
    a->classID = cls;
    a->complex = complex;
    liveArrays.fetch_add(1, std::memory_order_relaxed);
    return a;
}

// Releases what a header holds (its share of a device block, its cell list)
// and keeps it for newHeader, or deletes it.
void recycleHeader(hxArray* a) {
    a->device.reset();
    std::vector<hxArray_tag*>().swap(a->cells);
    if (a->dims.capacity() > 4) std::vector<size_t>().swap(a->dims);
    a->classID = hxDOUBLE_CLASS;
    a->complex = a->sparse = a->onDevice = false;
    a->realData = a->imagData = nullptr;
    if (kKeptHeaders != 0) {
        HeaderPool& pool = headerPool();
        std::lock_guard lock(pool.mutex);
        if (pool.kept.size() < kKeptHeaders) {
            try {
                pool.kept.push_back(a);
                return;
            } catch (...) {
            }
        }
    }
    delete a;
}

}  // namespace

hxArray* newHostArray(hxClassID cls, const std::vector<size_t>& dims, bool complex) {
    if (!isDataClass(cls)) raise(pixo::host::unsupportedClass(hxClassName(cls)));
    std::vector<size_t> d = normalisedDims(dims);
    size_t plane = dataBytes(d, cls, false);
    size_t elem = hxElementSize(cls);
    void* re = newPlane(plane, elem);
    void* im = nullptr;
    if (complex) {
        im = zeroedBlock(plane ? plane : elem);
        if (!im) {
            std::free(re);
            raise(pixo::host::outOfMemory());
        }
    }
    hxArray* a = newHeader(cls, d, complex);
    a->realData = re;
    a->imagData = im;
    return a;
}

hxArray* newCellArray(const std::vector<size_t>& dims) {
    std::vector<size_t> d = normalisedDims(dims);
    size_t n = elementCount(d);
    hxArray* a = newHeader(hxCELL_CLASS, d, false);
    try {
        a->cells.assign(n, nullptr);
    } catch (...) {
        destroyArray(a);
        raise(pixo::host::outOfMemory());
    }
    return a;
}

hxArray* newDeviceArray(hxClassID cls, const std::vector<size_t>& dims, bool complex,
                        std::shared_ptr<DeviceBlock> block, void* data) {
    hxArray* a = newHeader(cls, dims, complex);
    a->onDevice = true;
    a->device = std::move(block);
    a->realData = data;
    return a;
}

void destroyArray(hxArray* a) {
    if (!a) return;
    for (hxArray* c : a->cells) destroyArray(c);
    if (!a->onDevice) {
        std::free(a->realData);
        std::free(a->imagData);
    }
    recycleHeader(a);  // releases the share of the device block
    liveArrays.fetch_sub(1, std::memory_order_relaxed);
}

void interleave(void* dst, const void* re, const void* im, size_t count, size_t elemSize) {
    auto* d = static_cast<unsigned char*>(dst);
    auto* r = static_cast<const unsigned char*>(re);
    auto* i = static_cast<const unsigned char*>(im);
    for (size_t k = 0; k < count; ++k) {
        std::memcpy(d + 2 * k * elemSize, r + k * elemSize, elemSize);
        std::memcpy(d + (2 * k + 1) * elemSize, i + k * elemSize, elemSize);
    }
}

void deinterleave(void* re, void* im, const void* src, size_t count, size_t elemSize) {
    auto* s = static_cast<const unsigned char*>(src);
    auto* r = static_cast<unsigned char*>(re);
    auto* i = static_cast<unsigned char*>(im);
    for (size_t k = 0; k < count; ++k) {
        std::memcpy(r + k * elemSize, s + 2 * k * elemSize, elemSize);
        std::memcpy(i + k * elemSize, s + (2 * k + 1) * elemSize, elemSize);
    }
}

hxArray* copyArray(const hxArray* a, bool toDevice) {
    if (a->classID == hxCELL_CLASS) {
        if (toDevice) raise(hxgpu::array::unsupportedClass(hxClassName(a->classID)));
        hxArray* c = newCellArray(a->dims);
        try {
            for (size_t k = 0; k < a->cells.size(); ++k)
                if (a->cells[k]) c->cells[k] = copyArray(a->cells[k], a->cells[k]->onDevice);
        } catch (...) {
            destroyArray(c);
            throw;
        }
        return c;
    }
    if (!isDataClass(a->classID))
        raise(hxgpu::array::unsupportedClass(hxClassName(a->classID)));
    const size_t n = elementCount(a->dims);
    const size_t elem = hxElementSize(a->classID);
    hxArray* out;
    if (toDevice) {
        size_t bytes = dataBytes(a->dims, a->classID, a->complex);
        std::shared_ptr<DeviceBlock> block = allocateDevice(bytes);
        void* data = block ? block->ptr : nullptr;
        if (bytes) {
            if (a->onDevice) copyDeviceBytes(data, a->realData, bytes);
            else if (a->complex) interleaveToDevice(data, a->realData, a->imagData, n, elem);
            else copyDeviceBytes(data, a->realData, bytes);
        }
        out = newDeviceArray(a->classID, a->dims, a->complex, std::move(block), data);
    } else {
        out = newHostArray(a->classID, a->dims, a->complex);
        if (n) {
            if (a->onDevice && a->complex) deinterleaveFromDevice(out->realData, out->imagData, a->realData, n, elem);
            else if (a->onDevice) copyDeviceBytes(out->realData, a->realData, n * elem);
            else {
                std::memcpy(out->realData, a->realData, n * elem);
                if (a->complex) std::memcpy(out->imagData, a->imagData, n * elem);
            }
        }
    }
    out->sparse = a->sparse;
    return out;
}

}  // namespace pixo::host::detail

// ---- members of the array header ----
size_t hxArray_tag::get_M() const { return dims.empty() ? 0 : dims[0]; }

void hxArray_tag::_complete_opaque_dimensions() const {
    // Headers made by this library always hold at least two dimensions.
    auto& d = const_cast<std::vector<size_t>&>(dims);
    while (d.size() < 2) d.push_back(d.empty() ? 0 : 1);
}

hxClassID hxArray_tag::_get_class_id_non_trivial() const { return classID; }
