// Kernel-side atomics of the CPU device, with the runtime's names and
// signatures: each returns the old value and is a relaxed read-modify-write,
// as on the device (no ordering with other addresses is implied). Relaxed
// plain loads and stores are for memory that other blocks of the same launch
// may write concurrently (halo pixels, flag words): they make such accesses
// well-defined and race-free under ThreadSanitizer.
//
// A floating-point atomicAdd makes the result depend on the order of the
// additions. Use it only where every partial sum is exact (integer-valued
// counts below 2^53); otherwise add in a fixed order.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace pixo::device {

template <class T> inline std::atomic_ref<T> atomicRef(T* address) {
    static_assert(std::atomic_ref<T>::is_always_lock_free, "device atomics must be lock-free");
    return std::atomic_ref<T>(*address);
}

template <class T> inline T loadRelaxed(const T* address) {
    return atomicRef(const_cast<T*>(address)).load(std::memory_order_relaxed);
}
template <class T> inline void storeRelaxed(T* address, T value) {
    atomicRef(address).store(value, std::memory_order_relaxed);
}

}  // namespace pixo::device

#define PIXO_DEVICE_ATOMIC_INT(T)                                                                 \
    inline T atomicAdd(T* a, T v) { return pixo::device::atomicRef(a).fetch_add(v, std::memory_order_relaxed); } \
    inline T atomicSub(T* a, T v) { return pixo::device::atomicRef(a).fetch_sub(v, std::memory_order_relaxed); } \
    inline T atomicOr(T* a, T v) { return pixo::device::atomicRef(a).fetch_or(v, std::memory_order_relaxed); }   \
    inline T atomicAnd(T* a, T v) { return pixo::device::atomicRef(a).fetch_and(v, std::memory_order_relaxed); } \
    inline T atomicXor(T* a, T v) { return pixo::device::atomicRef(a).fetch_xor(v, std::memory_order_relaxed); } \
    inline T atomicExch(T* a, T v) { return pixo::device::atomicRef(a).exchange(v, std::memory_order_relaxed); } \
    inline T atomicCAS(T* a, T compare, T v) {                                                    \
        pixo::device::atomicRef(a).compare_exchange_strong(compare, v, std::memory_order_relaxed); \
        return compare;                                                                           \
    }                                                                                             \
    inline T atomicMin(T* a, T v) {                                                               \
        auto r = pixo::device::atomicRef(a);                                                      \
        T old = r.load(std::memory_order_relaxed);                                                \
        while (v < old && !r.compare_exchange_weak(old, v, std::memory_order_relaxed)) {}         \
        return old;                                                                               \
    }                                                                                             \
    inline T atomicMax(T* a, T v) {                                                               \
        auto r = pixo::device::atomicRef(a);                                                      \
        T old = r.load(std::memory_order_relaxed);                                                \
        while (v > old && !r.compare_exchange_weak(old, v, std::memory_order_relaxed)) {}         \
        return old;                                                                               \
    }

PIXO_DEVICE_ATOMIC_INT(int)
PIXO_DEVICE_ATOMIC_INT(unsigned int)
PIXO_DEVICE_ATOMIC_INT(unsigned long long)
#undef PIXO_DEVICE_ATOMIC_INT

inline float atomicAdd(float* a, float v) { return pixo::device::atomicRef(a).fetch_add(v, std::memory_order_relaxed); }
inline double atomicAdd(double* a, double v) {
    return pixo::device::atomicRef(a).fetch_add(v, std::memory_order_relaxed);
}
inline float atomicExch(float* a, float v) { return pixo::device::atomicRef(a).exchange(v, std::memory_order_relaxed); }
