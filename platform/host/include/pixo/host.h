// The calling API of the host: build arrays, call modules by name, read results,
// errors and warnings, and check that calls leaked nothing.
#pragma once

#include <complex>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "hx/array.h"
#include "hx/error.h"

namespace pixo::host {

// Element type <-> class code.
template <class T> constexpr hxClassID classOf() {
    if constexpr (std::is_same_v<T, bool>) return hxLOGICAL_CLASS;
    else if constexpr (std::is_same_v<T, double>) return hxDOUBLE_CLASS;
    else if constexpr (std::is_same_v<T, float>) return hxSINGLE_CLASS;
    else if constexpr (std::is_same_v<T, int8_t>) return hxINT8_CLASS;
    else if constexpr (std::is_same_v<T, uint8_t>) return hxUINT8_CLASS;
    else if constexpr (std::is_same_v<T, int16_t>) return hxINT16_CLASS;
    else if constexpr (std::is_same_v<T, uint16_t>) return hxUINT16_CLASS;
    else if constexpr (std::is_same_v<T, int32_t>) return hxINT32_CLASS;
    else if constexpr (std::is_same_v<T, uint32_t>) return hxUINT32_CLASS;
    else if constexpr (std::is_same_v<T, int64_t>) return hxINT64_CLASS;
    else if constexpr (std::is_same_v<T, uint64_t>) return hxUINT64_CLASS;
    else if constexpr (std::is_same_v<T, char>) return hxCHAR_CLASS;
    else static_assert(sizeof(T) == 0, "no class for this element type");
}

// An owned host array (host- or device-resident). Move-only.
class HX_API Array {
public:
    Array() = default;
    explicit Array(hxArray* a) : a_(a) {}
    ~Array();
    Array(Array&& o) noexcept : a_(o.a_) { o.a_ = nullptr; }
    Array& operator=(Array&& o) noexcept;
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;

    hxArray* get() const { return a_; }
    hxArray* release() { hxArray* a = a_; a_ = nullptr; return a; }
    explicit operator bool() const { return a_ != nullptr; }

    hxClassID classID() const { return a_->classID; }
    const std::vector<size_t>& dims() const { return a_->dims; }
    size_t numel() const;
    bool isComplex() const { return a_->complex; }
    bool isGPU() const { return a_->onDevice; }
    bool isSparse() const { return a_->sparse; }

    // A copy of the data as T (the array's own element type; device data are
    // gathered). Imaginary parts of a real array are empty.
    template <class T> std::vector<T> real() const {
        std::vector<T> v(numel());
        copyOut(v.data(), sizeof(T), false);
        return v;
    }
    template <class T> std::vector<T> imag() const {
        if (!isComplex()) return {};
        std::vector<T> v(numel());
        copyOut(v.data(), sizeof(T), true);
        return v;
    }
    std::string text() const;                 // a char array's characters
    const hxArray* cell(size_t i) const;      // an element of a cell array

private:
    void copyOut(void* dst, size_t elemSize, bool imaginary) const;
    hxArray* a_ = nullptr;
};

// Builders. `re`/`im` hold numel elements in column-major order.
HX_API Array makeArray(hxClassID cls, const std::vector<size_t>& dims, const void* re, const void* im = nullptr);
template <class T> Array makeArray(const std::vector<size_t>& dims, const std::vector<T>& re) {
    if constexpr (std::is_same_v<T, bool>) {
        std::vector<uint8_t> bytes(re.begin(), re.end());
        return makeArray(hxLOGICAL_CLASS, dims, bytes.data());
    } else {
        return makeArray(classOf<T>(), dims, re.data());
    }
}
template <class T>
Array makeComplex(const std::vector<size_t>& dims, const std::vector<T>& re, const std::vector<T>& im) {
    return makeArray(classOf<T>(), dims, re.data(), im.data());
}
HX_API Array makeScalar(double v);
template <class T> Array makeScalarOf(T v) { return makeArray<T>({1, 1}, std::vector<T>{v}); }
HX_API Array makeString(const std::string& text);   // a 1-by-n char array
// The 1-by-n char array of `text`, held by the host for the process's life and
// shared by every caller passing the same text (the option words of a calling
// layer: building one per call costs more than some calls' work). Its
// characters lie in read-only memory, so no module can change them; it is not
// counted in accounting().arrays. Null for an empty text, a text of more than
// 64 bytes, or once 256 texts are held: the caller then builds its own.
HX_API const hxArray* sharedText(std::string_view text);
HX_API Array makeCell(const std::vector<size_t>& dims, std::vector<Array> elements);
HX_API Array makeEmpty(hxClassID cls, const std::vector<size_t>& dims);  // zero-filled
HX_API Array markSparse(Array a);   // the same array flagged sparse
HX_API Array toGPU(const Array& a);  // a device-resident copy
HX_API Array toHost(const Array& a); // a host-resident copy

// One argument of a message.
using MsgArg = resource_core::BaseMsgID::Arg;
HX_API std::string argToString(const MsgArg& a);

// An error raised by a module or by the host during a call.
class HX_API HostError : public std::runtime_error {
public:
    HostError(std::string identifier, std::vector<MsgArg> arguments, std::string text);
    ~HostError() override;
    std::string identifier;          // "pixo:gpugeneric:cudaError"
    std::vector<MsgArg> arguments;
    std::string text;                // the catalog text with the arguments substituted
};

struct Warning {
    std::string identifier;
    std::vector<MsgArg> arguments;
    std::string text;
};

// Loads the module `<name>.so` from the module directory on first use, calls its
// vekFunction and returns the outputs (max(nOut, 1) slots; a slot the module left
// empty is a null Array). Memory the module left from hxMalloc/hxCalloc is freed;
// on error, outputs already stored are destroyed and HostError is thrown.
HX_API std::vector<Array> call(const std::string& name, int nOut, const std::vector<const hxArray*>& inputs);
HX_API std::vector<Array> call(const std::string& name, int nOut, const std::vector<const Array*>& inputs);
// The natural form `call(name, nOut, {&a, &b})`.
HX_API std::vector<Array> call(const std::string& name, int nOut, std::initializer_list<const Array*> inputs);
// Every input must be set (an unset Array or a null pointer raises
// pixo:host:unsetInput) and nOut at most kMaxOutputs (pixo:host:tooManyOutputs).
// A call that starts while no other call runs withdraws a pending interrupt
// (hx/interrupt.h); calls may run concurrently from several threads.
inline constexpr int kMaxOutputs = 64;

// Warnings issued by the calls of this thread since its last take.
HX_API std::vector<Warning> takeWarnings();

// Module directory (default: $PIXO_MODULE_PATH when set, else the modules
// directory found from the host library's own location: <libdir>/pixo/modules
// in an installed tree, pixo/modules in the Python package, "modules" beside
// the library's directory in a build tree).
HX_API void setModulePath(const std::string& dir);
HX_API std::string modulePath();
// Unloads every module that did not lock itself.
HX_API void unloadModules();
HX_API bool isLoaded(const std::string& name);
HX_API bool isLocked(const std::string& name);

// When true, the host's error report returns instead of unwinding the call, so
// the raising routine must throw by itself (for tests of that path).
HX_API void setLegacyErrorReturns(bool returns);

// Live resources, for leak checks: compare before and after a call.
struct Accounting {
    long arrays = 0;           // live host arrays (all residencies, cells' elements included)
    long gpuArrayObjects = 0;  // live hxGPUArray objects
    long hostBlocks = 0;       // live hxMalloc/hxCalloc blocks
    size_t deviceBytes = 0;    // live device bytes
    size_t deviceAllocations = 0;
    bool operator==(const Accounting&) const = default;
};
HX_API Accounting accounting();

}  // namespace pixo::host
