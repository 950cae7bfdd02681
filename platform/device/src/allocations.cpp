// The allocation table: device memory, registered host memory, the capacity
// and the range checks.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>

#include <sys/mman.h>

#include "internal.h"

namespace pixo::device {
namespace {

constexpr size_t kAlignment = 256;

struct Allocation {
    size_t bytes;     // as requested; what counts against the capacity
    void* block;      // what calloc returned (the allocation is aligned inside it)
    bool hostSide;    // made for a host GPU array through hostSideAlloc
    bool registered = false;  // the caller's memory, mapped by cudaHostRegister: never freed here
};

std::mutex tableMutex;
std::map<uintptr_t, Allocation> table;   // keyed by the aligned address
size_t inUse = 0;
size_t limit = size_t(8) << 30;

// Freed blocks are kept for reuse: an operator called again and again
// on images of one size then gets its output and scratch memory without the
// page faults and clearing of fresh memory, as a device's caching allocator
// does. Like cudaMalloc memory, a reused block holds what it last held; arrays
// that must start at zero are cleared by their creator. Sanitizer builds keep
// no blocks, so that a use after free is still reported.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kDefaultReuseLimit = 0;
#else
constexpr size_t kDefaultReuseLimit = size_t(1) << 30;  // bytes kept for reuse at most
#endif
size_t reuseLimit = kDefaultReuseLimit;  // guarded by tableMutex; setCacheLimit changes it
// From 64 KiB (a 256x256 image of bytes) up, calloc would clear the block on
// every call, and past its mmap threshold (128 KiB at first) hand out fresh
// pages that fault on first touch.
constexpr size_t kReuseMin = size_t(64) << 10;
// Smaller blocks (a small image's output, a filter's coefficients) are kept
// too, but only a few: calloc would clear each one again, a cost that small
// calls feel. At most this many of them, and this many bytes, within the
// limit above; beyond that they go back to the C library.
constexpr size_t kSmallKeptMax = 256;
constexpr size_t kSmallKeptBytesMax = size_t(4) << 20;

std::multimap<size_t, void*> kept;  // requested size -> block, guarded by tableMutex
size_t keptBytes = 0;
size_t smallKept = 0, smallKeptBytes = 0;  // the blocks under kReuseMin among them

bool isSmall(size_t bytes) { return bytes < kReuseMin; }

// Books a block taken out of (or, with `sign` 1, put into) the kept list.
void countKept(size_t bytes, int sign) {
    if (sign > 0) keptBytes += bytes;
    else keptBytes -= bytes;
    if (!isSmall(bytes)) return;
    if (sign > 0) {
        ++smallKept;
        smallKeptBytes += bytes;
    } else {
        --smallKept;
        smallKeptBytes -= bytes;
    }
}

void* newBlock(size_t bytes) {
    if (bytes > SIZE_MAX - (kAlignment - 1)) return nullptr;
    void* block = std::calloc(1, bytes + kAlignment - 1);
    if (block == nullptr) {
        // Give the kept blocks back and try once more.
        std::multimap<size_t, void*> drop;
        {
            std::lock_guard lock(tableMutex);
            drop.swap(kept);
            keptBytes = smallKept = smallKeptBytes = 0;
        }
        for (auto& [size, b] : drop) std::free(b);
        block = std::calloc(1, bytes + kAlignment - 1);
    }
#ifdef MADV_HUGEPAGE
    if (block != nullptr && bytes >= (size_t(4) << 20)) {
        // Fewer, larger pages for big images: far fewer faults on first touch.
        const uintptr_t page = 4096;
        uintptr_t first = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
        uintptr_t last = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#endif
    return block;
}

// Returns a block of a freed allocation of `bytes` to the reuse list or to the
// C library. Called without the table lock held.
void releaseBlock(void* block, size_t bytes) {
    {
        std::lock_guard lock(tableMutex);
        const bool room = keptBytes + bytes <= reuseLimit &&
                          (!isSmall(bytes) || (smallKept < kSmallKeptMax && smallKeptBytes + bytes <= kSmallKeptBytesMax));
        if (room) {
            kept.emplace(bytes, block);
            countKept(bytes, 1);
            return;
        }
    }
    std::free(block);
}

// Makes an allocation of `bytes` (> 0). The capacity is reserved under the
// lock, the memory itself is obtained outside it. Fresh memory comes zeroed;
// a reused block holds its previous contents (see above).
void* allocate(size_t bytes, bool hostSide) {
    void* block = nullptr;
    {
        std::lock_guard lock(tableMutex);
        if (inUse > limit || bytes > limit - inUse) return nullptr;
        inUse += bytes;
        auto it = kept.find(bytes);
        if (it != kept.end()) {
            block = it->second;
            countKept(bytes, -1);
            kept.erase(it);
        }
    }
    if (block == nullptr) block = newBlock(bytes);
    std::lock_guard lock(tableMutex);
    if (block == nullptr) {
        inUse -= bytes;
        return nullptr;
    }
    uintptr_t addr = (reinterpret_cast<uintptr_t>(block) + kAlignment - 1) & ~uintptr_t(kAlignment - 1);
    table.emplace(addr, Allocation{bytes, block, hostSide});
    return reinterpret_cast<void*>(addr);
}

// The allocation that contains address `addr` or ends right at it.
std::map<uintptr_t, Allocation>::const_iterator around(uintptr_t addr) {
    auto it = table.upper_bound(addr);
    if (it == table.begin()) return table.end();
    --it;
    return addr - it->first <= it->second.bytes ? it : table.end();
}

// Takes kept blocks out of the list, largest first, until at most `keep` bytes
// remain; the caller frees them without the lock held.
std::multimap<size_t, void*> takeKeptBeyond(size_t keep) {
    std::multimap<size_t, void*> drop;
    while (keptBytes > keep && !kept.empty()) {
        auto last = std::prev(kept.end());
        countKept(last->first, -1);
        drop.insert(*last);
        kept.erase(last);
    }
    return drop;
}

size_t freeBlocks(const std::multimap<size_t, void*>& drop) {
    size_t bytes = 0;
    for (const auto& [size, block] : drop) {
        std::free(block);
        bytes += size;
    }
    return bytes;
}

}  // namespace

void setCacheLimit(size_t bytes) {
    std::multimap<size_t, void*> drop;
    {
        std::lock_guard lock(tableMutex);
        // Sanitizer builds keep nothing whatever the setting (see above).
        reuseLimit = kDefaultReuseLimit == 0 ? 0 : bytes;
        drop = takeKeptBeyond(reuseLimit);
    }
    freeBlocks(drop);
}

size_t cacheLimit() {
    std::lock_guard lock(tableMutex);
    return reuseLimit;
}

size_t cachedBytes() {
    std::lock_guard lock(tableMutex);
    return keptBytes;
}

size_t releaseCachedBlocks() {
    std::multimap<size_t, void*> drop;
    {
        std::lock_guard lock(tableMutex);
        drop = takeKeptBeyond(0);
    }
    return freeBlocks(drop);
}

void setCapacity(size_t bytes) {
    std::lock_guard lock(tableMutex);
    limit = bytes;
}

size_t capacity() {
    std::lock_guard lock(tableMutex);
    return limit;
}

size_t bytesInUse() {
    std::lock_guard lock(tableMutex);
    return inUse;
}

size_t liveAllocations() {
    std::lock_guard lock(tableMutex);
    return table.size();
}

void* hostSideAlloc(size_t bytes, bool& ok) {
    if (bytes == 0) {
        ok = true;
        return nullptr;
    }
    void* p = allocate(bytes, true);
    ok = p != nullptr;
    return p;
}

// Frees any live allocation given (the host may adopt device memory into an
// array); null and unknown pointers are ignored.
void hostSideFree(void* p) {
    if (p == nullptr) return;
    void* block = nullptr;
    size_t bytes = 0;
    {
        std::lock_guard lock(tableMutex);
        auto it = table.find(reinterpret_cast<uintptr_t>(p));
        if (it == table.end() || it->second.registered) return;
        inUse -= it->second.bytes;
        bytes = it->second.bytes;
        block = it->second.block;
        table.erase(it);
    }
    releaseBlock(block, bytes);
}

bool isDeviceRange(const void* p, size_t bytes) {
    uintptr_t addr = reinterpret_cast<uintptr_t>(p);
    std::lock_guard lock(tableMutex);
    auto it = around(addr);
    return it != table.end() && bytes <= it->second.bytes - (addr - it->first);
}

namespace detail {

bool touchesDevice(const void* p, size_t bytes) {
    uintptr_t first = reinterpret_cast<uintptr_t>(p);
    uintptr_t last = bytes == 0 ? first : (bytes - 1 > UINTPTR_MAX - first ? UINTPTR_MAX : first + (bytes - 1));
    std::lock_guard lock(tableMutex);
    if (around(first) != table.end()) return true;
    // Any allocation starting inside (first, last]?
    auto it = table.upper_bound(first);
    return it != table.end() && it->first <= last;
}

}  // namespace detail
}  // namespace pixo::device

using namespace pixo::device;

// A failing call sets *devPtr to null, so that a caller who frees it on the
// error path frees nothing.
cudaError_t cudaMalloc(void** devPtr, size_t size) {
    if (cudaError_t s = detail::countCall(Op::Malloc)) {
        if (devPtr != nullptr) *devPtr = nullptr;
        return detail::fail(s);
    }
    if (devPtr == nullptr) return detail::fail(cudaErrorInvalidValue);
    *devPtr = nullptr;
    if (size == 0) return cudaSuccess;
    void* p = allocate(size, false);
    if (p == nullptr) return detail::fail(cudaErrorMemoryAllocation);
    *devPtr = p;
    return cudaSuccess;
}

cudaError_t cudaMemGetInfo(size_t* free, size_t* total) {
    if (free == nullptr || total == nullptr) return detail::fail(cudaErrorInvalidValue);
    std::lock_guard lock(tableMutex);
    *total = limit;
    *free = inUse < limit ? limit - inUse : 0;
    return cudaSuccess;
}

// Registration keeps the caller's memory in the table, so that every range
// check of copies, sets and isDeviceRange sees it as device memory while it is
// lent. Its bytes take none of the capacity (the memory is not the device's),
// but it is a live allocation, so a registration left behind shows in the
// leak checks' count.
cudaError_t cudaHostRegister(void* ptr, size_t size, unsigned int flags) {
    constexpr unsigned kKnown =
        cudaHostRegisterPortable | cudaHostRegisterMapped | cudaHostRegisterIoMemory | cudaHostRegisterReadOnly;
    if (ptr == nullptr || size == 0 || (flags & ~kKnown) != 0 || (flags & cudaHostRegisterIoMemory) != 0)
        return detail::fail(cudaErrorInvalidValue);
    const uintptr_t first = reinterpret_cast<uintptr_t>(ptr);
    if (size - 1 > UINTPTR_MAX - first) return detail::fail(cudaErrorInvalidValue);
    const uintptr_t last = first + (size - 1);
    std::lock_guard lock(tableMutex);
    // Entries never overlap, so only the last one starting at or before
    // `last` can reach into the range.
    auto it = table.upper_bound(last);
    if (it != table.begin()) {
        --it;
        if (it->first + it->second.bytes > first) return detail::fail(cudaErrorHostMemoryAlreadyRegistered);
    }
    Allocation a{size, nullptr, false};
    a.registered = true;
    table.emplace(first, a);
    return cudaSuccess;
}

cudaError_t cudaHostUnregister(void* ptr) {
    std::lock_guard lock(tableMutex);
    auto it = table.find(reinterpret_cast<uintptr_t>(ptr));
    if (ptr == nullptr || it == table.end() || !it->second.registered)
        return detail::fail(cudaErrorHostMemoryNotRegistered);
    table.erase(it);
    return cudaSuccess;
}

cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags) {
    if (pDevice == nullptr || flags != 0) return detail::fail(cudaErrorInvalidValue);
    *pDevice = nullptr;
    const uintptr_t addr = reinterpret_cast<uintptr_t>(pHost);
    std::lock_guard lock(tableMutex);
    auto it = around(addr);
    if (it == table.end() || !it->second.registered || addr - it->first >= it->second.bytes)
        return detail::fail(cudaErrorInvalidValue);
    *pDevice = pHost;  // one address space: the device sees the memory where it is
    return cudaSuccess;
}

cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr) {
    if (attributes == nullptr) return detail::fail(cudaErrorInvalidValue);
    *attributes = cudaPointerAttributes{cudaMemoryTypeUnregistered, -2, nullptr, nullptr};
    const uintptr_t addr = reinterpret_cast<uintptr_t>(ptr);
    std::lock_guard lock(tableMutex);
    auto it = around(addr);
    if (it == table.end() || addr - it->first >= it->second.bytes) return cudaSuccess;
    void* p = const_cast<void*>(ptr);
    attributes->device = 0;
    attributes->devicePointer = p;
    if (it->second.registered) {
        attributes->type = cudaMemoryTypeHost;
        attributes->hostPointer = p;
    } else {
        attributes->type = cudaMemoryTypeDevice;
    }
    return cudaSuccess;
}

// Memory of the host's arrays is not the caller's to free: cudaFree refuses it
// like any other pointer it did not hand out.
cudaError_t cudaFree(void* devPtr) {
    if (devPtr == nullptr) return cudaSuccess;
    void* block = nullptr;
    size_t bytes = 0;
    {
        std::lock_guard lock(tableMutex);
        auto it = table.find(reinterpret_cast<uintptr_t>(devPtr));
        if (it == table.end() || it->second.hostSide || it->second.registered)
            return detail::fail(cudaErrorInvalidDevicePointer);
        inUse -= it->second.bytes;
        bytes = it->second.bytes;
        block = it->second.block;
        table.erase(it);
    }
    releaseBlock(block, bytes);
    return cudaSuccess;
}
