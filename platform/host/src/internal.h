// Internal interfaces shared by the host library's sources. Nothing here is
// visible to modules or users.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "hx/array.h"
#include "hx/error.h"
#include "hx/gpu.h"
#include "pixo/host.h"

namespace pixo::host::detail {

// ---- accounting (live objects) ----
extern std::atomic<long> liveArrays;
extern std::atomic<long> liveGpuObjects;
extern std::atomic<long> liveHostBlocks;

// ---- device memory ----
// One allocation of device memory, shared by every hxArray and hxGPUArray that
// refers to it; freed when the last owner lets go.
// A block over memory lent by its owner (`owned` false: mapped host memory, or
// device memory another array owns) is never freed by the host, and no output
// of a call may keep it (call.cpp copies such outputs).
struct DeviceBlock {
    void* ptr = nullptr;
    size_t bytes = 0;
    bool owned = true;
    DeviceBlock(void* p, size_t n, bool own = true) : ptr(p), bytes(n), owned(own) {}
    ~DeviceBlock();
    DeviceBlock(const DeviceBlock&) = delete;
    DeviceBlock& operator=(const DeviceBlock&) = delete;
};

// A new block of `bytes` device bytes (null for 0 bytes). Out of device
// capacity raises hxgpu:array:outOfMemory.
std::shared_ptr<DeviceBlock> allocateDevice(size_t bytes);

// ---- shapes ----
// The dimensions as the host keeps them: at least two entries (missing ones
// are 1) and no trailing singleton dimensions beyond the second.
std::vector<size_t> normalisedDims(const std::vector<size_t>& dims);
size_t elementCount(const std::vector<size_t>& dims);       // raises pixo:host:outOfMemory on overflow
size_t dataBytes(const std::vector<size_t>& dims, hxClassID cls, bool complex);  // bytes of one plane x planes
bool isDataClass(hxClassID cls);  // logical, char or numeric: classes with element storage

// ---- host arrays ----
// A new host-resident array with zero-filled planes. Raises
// pixo:host:unsupportedClass for classes without element storage (use
// newCellArray for cells) and pixo:host:outOfMemory when memory runs out.
hxArray* newHostArray(hxClassID cls, const std::vector<size_t>& dims, bool complex);
hxArray* newCellArray(const std::vector<size_t>& dims);
// A new device-resident array referring to `data` inside `block`.
hxArray* newDeviceArray(hxClassID cls, const std::vector<size_t>& dims, bool complex,
                        std::shared_ptr<DeviceBlock> block, void* data);
void destroyArray(hxArray* a);
// Copies element data between planar host storage and interleaved device storage.
void interleave(void* dst, const void* re, const void* im, size_t count, size_t elemSize);
void deinterleave(void* re, void* im, const void* src, size_t count, size_t elemSize);

// Moves of element data where one side (or both) is device memory
// (device_copies.cpp): direct on the CPU device, through the runtime on the
// CUDA device. Done when they return.
void copyDeviceBytes(void* dst, const void* src, size_t bytes);
void interleaveToDevice(void* dev, const void* re, const void* im, size_t count, size_t elemSize);
void deinterleaveFromDevice(void* re, void* im, const void* dev, size_t count, size_t elemSize);
// One plane (real or imaginary) of interleaved complex device data.
void planeFromDevice(void* dst, const void* dev, size_t count, size_t elemSize, bool imaginary);
// A deep copy that lives on the device (`toDevice`) or on the host.
hxArray* copyArray(const hxArray* a, bool toDevice);

// ---- raising ----
// The host's own errors (out of device memory, bad arguments to the array
// API): the identifier thrown as the host's exception type. The host raises
// through its own path, not through the modules' frame, so it never compiles
// against the frame's headers.
class RaisedId final : public fl::except::IMsgIDException, public std::exception {
public:
    explicit RaisedId(const resource_core::BaseMsgID& id) : id_(id) {}
    RaisedId* clone() const override { return new RaisedId(*this); }
    [[noreturn]] void rethrow() const override { throw RaisedId(*this); }
    const char* what() const noexcept override { return IMsgIDException::what(); }
    std::string GetID() const override { return id_.identifier(); }
    const resource_core::BaseMsgID* GetBaseMsgIDObj() const override { return &id_; }

private:
    resource_core::BaseMsgID id_;
};
template <class Id> [[noreturn]] void raise(const Id& id) { throw RaisedId(id); }

// ---- errors for the calling API ----
// The host error a raised identifier stands for.
pixo::host::HostError hostErrorFrom(const resource_core::BaseMsgID& id);
// Runs f; an identifier raised inside it leaves as HostError.
template <class F> decltype(auto) translatingErrors(F&& f) {
    try {
        return f();
    } catch (const fl::except::IMsgIDException& e) {
        throw hostErrorFrom(*e.GetBaseMsgIDObj());
    }
}

// ---- modules ----
using Entry = void (*)(int, hxArray*[], int, const hxArray*[]);
struct Module {
    std::string name;
    void* handle = nullptr;
    Entry entry = nullptr;
    bool locked = false;  // called vekLock: never unloaded
    int activeCalls = 0;  // calls running now: not unloaded meanwhile
};
// Loads `name` on first use and counts a running call on it; throws HostError
// (pixo:host:badModuleName, pixo:host:moduleNotFound).
Module* acquireModule(const std::string& name);
void releaseModule(Module* m);

// ---- per-call state ----
struct CallState {
    Module* module = nullptr;
    std::string moduleName;
    CallState* outer = nullptr;  // a call made while another runs on this thread
};
CallState* currentCall();
void enterCall(CallState* s);
void leaveCall(CallState* s);
// Frees the hxMalloc/hxCalloc blocks still owned by the call.
void releaseCallBlocks(const CallState* s);
// Marks the module of the current call as locked.
void lockModule(Module* m);

// ---- text ----
std::u16string toUtf16(const std::string& s);
std::string toUtf8(const std::u16string& s);

// ---- warnings ----
void recordWarning(const resource_core::BaseMsgID& id);

}  // namespace pixo::host::detail
