// What a host module (one that computes on host memory) needs beyond the entry:
// owners for the arrays and hxMalloc'd buffers it makes, so that every error path
// releases them, and the residency check that keeps device arrays out of code
// that reads host memory only.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "frame/raise.h"
#include "hx/array.h"
#include "hx/gpu.h"

namespace pixo::hostmod {

// An array the module made and has not yet handed out as an output.
struct ArrayDeleter {
    void operator()(hxArray* a) const { hxDestroyArray(a); }
};
using ArrayOwner = std::unique_ptr<hxArray, ArrayDeleter>;

// A block from hxMalloc/hxCalloc, freed when the owner goes (the host would free
// it at the end of the call anyway; the owner frees it as soon as it is done).
struct HostFree {
    void operator()(void* p) const { hxFree(p); }
};
template <class T> using Buffer = std::unique_ptr<T[], HostFree>;

// `n` elements of uninitialised storage (at least one, so that a zero count
// still gives a valid pointer). Running out of memory raises the host's error.
template <class T> Buffer<T> allocate(size_t n) {
    return Buffer<T>(static_cast<T*>(hxMalloc(sizeof(T) * (n ? n : 1))));
}
// The same, zero-filled.
template <class T> Buffer<T> allocateZeroed(size_t n) {
    return Buffer<T>(static_cast<T*>(hxCalloc(n ? n : 1, sizeof(T))));
}

// Raising an identifier by its type (frame/raise.h).
using pixo::framework::raise;

// True when the array's data live in host memory. A host module reads host
// memory only: a device-resident argument (whose imaginary part, for one, is
// not a separate host plane) must be refused, never read.
inline bool isHostResident(const hxArray* a) { return !hxIsGPUArray(a); }

}  // namespace pixo::hostmod
