// Host-managed memory: hxMalloc/hxCalloc/hxFree. Every block is registered with
// the call that allocated it (on the calling thread); blocks a module leaves
// behind are freed by the host when that call ends.
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "internal.h"

namespace pixo::host::detail {

std::atomic<long> liveHostBlocks{0};

namespace {
std::mutex registryMutex;
// Block -> the call that owns it (null: allocated outside any call; such
// blocks live until hxFree).
std::unordered_map<void*, const CallState*>& registry() {
    static auto* r = new std::unordered_map<void*, const CallState*>;
    return *r;
}

void* track(void* p) {
    if (!p) raise(pixo::host::outOfMemory());
    try {
        std::lock_guard<std::mutex> lock(registryMutex);
        registry().emplace(p, currentCall());
    } catch (...) {
        std::free(p);
        raise(pixo::host::outOfMemory());
    }
    liveHostBlocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}
}  // namespace

void releaseCallBlocks(const CallState* s) {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto& r = registry();
    for (auto it = r.begin(); it != r.end();) {
        if (it->second == s) {
            std::free(it->first);
            it = r.erase(it);
            liveHostBlocks.fetch_sub(1, std::memory_order_relaxed);
        } else {
            ++it;
        }
    }
}

}  // namespace pixo::host::detail

namespace matrix::detail::noninlined::hx_array_api {

using namespace pixo::host::detail;

// A request for 0 bytes still returns a distinct block that hxFree accepts.
// Running out of memory raises pixo:host:outOfMemory; these never return null.
void* hxMalloc(size_t n) { return track(std::malloc(n ? n : 1)); }

void* hxCalloc(size_t n, size_t size) {
    size_t bytes;
    if (__builtin_mul_overflow(n, size, &bytes)) raise(pixo::host::outOfMemory());
    return track(std::calloc(bytes ? bytes : 1, 1));
}

// hxFree(nullptr) does nothing; a pointer the host did not hand out is ignored.
void hxFree(void* p) {
    if (!p) return;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        auto it = registry().find(p);
        if (it == registry().end()) return;
        registry().erase(it);
    }
    std::free(p);
    liveHostBlocks.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace matrix::detail::noninlined::hx_array_api
