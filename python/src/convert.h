// Conversions between Python values (NumPy arrays, scalars, strings, lists) and
// the host's column-major arrays.
#pragma once

#include <memory>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "pixo/device_array.h"
#include "pixo/host.h"

namespace pixo::python {

namespace py = pybind11;
namespace host = pixo::host;

// A host array seen from Python. `array` stays valid while `owner` lives: the
// owner is the array itself or, for an element of a cell, the whole cell.
struct ArrayRef {
    std::shared_ptr<host::Array> owner;
    const hxArray* array = nullptr;
};
// Device-resident and host-resident arrays keep their own Python types.
struct DeviceArrayRef : ArrayRef {};
struct HostArrayRef : ArrayRef {};

// A NumPy array whose memory a call may use in place (pixo._pixo.lend): a
// native-order numeric array in column-major order (Fortran-contiguous), so
// that its bytes are the device array's. Each call it is passed to lends it
// for that call alone (or copies it when the device will not take it).
struct LentInput {
    py::array array;
};

// One input of a call: an array built for the call, memory lent to the call,
// or one borrowed from an ArrayRef that the caller keeps alive for the length
// of the call.
struct Argument {
    host::Array built;
    host::LentArray lent;
    const hxArray* array = nullptr;
};

// `a` as an input that calls read in place when it can be lent (LentInput),
// otherwise a device-resident copy (a DeviceArray) as pixo.gpu makes.
py::object lendOrCopy(py::handle a);

// `obj` as the argument `lend(obj)` would make, without the LentInput: a
// lendable NumPy array lent for the call (or copied when the device will not
// take it), a DeviceArray as it is, anything else a device copy.
Argument lentArgument(py::handle obj);
// Any accepted Python value as a host array (see the package documentation for
// the mapping). Raises TypeError for values that have no host class.
Argument toArgument(py::handle obj);
// A device-resident copy of the Fortran-order array `arr` (one-byte elements,
// at least two dimensions) with margins of `fill` before and after its rows
// and columns: the padding a morphology call needs, made in the one copy.
host::Array paddedDeviceCopyOf(const py::array& arr, size_t beforeRows, size_t beforeCols, size_t afterRows,
                               size_t afterCols, unsigned char fill);
// The same, always as a new array that the caller owns (borrowed arrays are
// copied, keeping their residency).
host::Array toOwnedArray(py::handle obj);
// A device-resident copy of any accepted value, made with one copy of the data
// for NumPy arrays and scalars.
host::Array deviceCopyOf(py::handle obj);

// A host array as a Python value. Device-resident arrays become DeviceArray objects
// unless `gather` is set, in which case their data are copied back; host arrays
// become NumPy arrays (char arrays str, cells lists or object arrays).
py::object fromArray(const std::shared_ptr<host::Array>& owner, const hxArray* a, bool gather);

// The data of the device array `r` as a NumPy array in Fortran order. When `r`
// is their only holder (a call's fresh result) and the device's memory is host
// memory, the data become the NumPy array's without a copy: it owns the device
// block (freed through the device when NumPy drops it) and `r` is left an empty
// 0-by-0 array, so nothing else reaches the memory. Otherwise a copy.
py::object takeAsNumpy(DeviceArrayRef& r);
// A call's fresh output as a NumPy array of its own: a device array's data
// handed over as takeAsNumpy does (a copy where they cannot be), a host
// array as fromArray makes it (device elements of a cell copied back). No
// DeviceArray is made on the way.
py::object takenResult(host::Array&& out);

// A numeric array's data as a new NumPy array of its own in C ('C') or
// Fortran ('F') order, copied once from wherever the array lives; None for
// char, cell and sparse arrays. With swapFirstTwo the result has the array's
// first two dimensions exchanged (element (j, i, ...) is the array's (i, j, ...)).
py::object orderedCopy(const ArrayRef& r, char order, bool swapFirstTwo = false);

// The NumPy element type of a class (None for char and cell arrays).
py::object dtypeOf(hxClassID cls, bool complex);
// Dimensions as the user sees them: trailing singleton dimensions beyond the
// second dropped.
std::vector<size_t> visibleDims(const hxArray* a);
// Dimensions as a Python tuple.
py::tuple dimsTuple(const std::vector<size_t>& dims);

// A host array from a borrowed pointer, for calls of the host API that take an
// Array; the pointer is released, never destroyed, when this goes away.
class Borrowed {
public:
    explicit Borrowed(const hxArray* a) : a_(const_cast<hxArray*>(a)) {}
    ~Borrowed() { a_.release(); }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    const host::Array& get() const { return a_; }

private:
    host::Array a_;
};

}  // namespace pixo::python
