// Device memory of the CUDA device: every allocation the platform and the
// frame make goes through the runtime's cudaMalloc and is recorded here, so
// the accounting (live bytes and allocations, device ranges) is that of the
// runtime's live allocations, exactly, whatever the driver reserves for itself.
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "device_controls.h"

namespace pixo::device {
namespace {

struct Table {
    std::mutex mutex;
    std::map<const char*, size_t> sizes;  // start -> bytes, ordered for range queries
    size_t bytes = 0;
};

Table& table() {
    static Table* t = new Table;  // never destroyed: arrays may be freed during exit
    return *t;
}

void record(void* p, size_t bytes) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    t.sizes.emplace(static_cast<const char*>(p), bytes);
    t.bytes += bytes;
}

// Forgets p; false when p is not a recorded allocation.
bool forget(void* p) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.sizes.find(static_cast<const char*>(p));
    if (it == t.sizes.end()) return false;
    t.bytes -= it->second;
    t.sizes.erase(it);
    return true;
}

}  // namespace

bool isCpuDevice() { return false; }
bool hostAddressable() { return false; }

cudaError_t deviceAlloc(void** devPtr, size_t bytes) {
    if (devPtr == nullptr) return cudaMalloc(devPtr, bytes);  // the runtime's refusal and last error
    *devPtr = nullptr;
    if (bytes == 0) return cudaSuccess;  // as on the CPU device: a null pointer, nothing to account
    const cudaError_t status = cudaMalloc(devPtr, bytes);
    if (status == cudaSuccess) record(*devPtr, bytes);
    else *devPtr = nullptr;
    return status;
}

cudaError_t deviceFree(void* devPtr) {
    if (devPtr == nullptr) return cudaSuccess;
    // Only recorded allocations are given back: anything else is refused as
    // the CPU device refuses it, without touching the runtime.
    if (!forget(devPtr)) return cudaErrorInvalidDevicePointer;
    return cudaFree(devPtr);
}

size_t bytesInUse() {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    return t.bytes;
}

size_t liveAllocations() {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    return t.sizes.size();
}

bool isDeviceRange(const void* p, size_t bytes) {
    if (p == nullptr || bytes == 0) return false;
    const char* first = static_cast<const char*>(p);
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.sizes.upper_bound(first);
    if (it == t.sizes.begin()) return false;
    --it;
    const size_t offset = size_t(first - it->first);
    return offset < it->second && bytes <= it->second - offset;
}

void* hostSideAlloc(size_t bytes, bool& ok) {
    void* p = nullptr;
    // The host reports a failure as its own out-of-memory error: the runtime's
    // last error is not left behind for the next module call to find.
    ok = deviceAlloc(&p, bytes) == cudaSuccess;
    if (!ok) (void)cudaGetLastError();
    return p;
}

void hostSideFree(void* p) {
    if (deviceFree(p) != cudaSuccess) (void)cudaGetLastError();
}

namespace {
[[noreturn]] void refused(const char* what, cudaError_t status) {
    (void)cudaGetLastError();
    throw std::runtime_error(std::string(what) + ": " + cudaGetErrorString(status));
}
}  // namespace

void hostSideFill(void* p, int value, size_t bytes) {
    if (bytes == 0) return;
    cudaError_t status = cudaMemsetAsync(p, value, bytes, cudaStreamPerThread);
    if (status == cudaSuccess) status = cudaStreamSynchronize(cudaStreamPerThread);
    if (status != cudaSuccess) refused("device memory fill", status);
}

void hostSideCopy(void* dst, const void* src, size_t bytes) {
    if (bytes == 0) return;
    // Unified addressing: the runtime tells host from device memory itself.
    cudaError_t status = cudaMemcpyAsync(dst, src, bytes, cudaMemcpyDefault, cudaStreamPerThread);
    if (status == cudaSuccess) status = cudaStreamSynchronize(cudaStreamPerThread);
    if (status != cudaSuccess) refused("device copy", status);
}

cudaError_t finishCallingThreadWork() { return cudaStreamSynchronize(cudaStreamPerThread); }

}  // namespace pixo::device
