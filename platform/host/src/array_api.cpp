// The non-inline array functions of the host library.
#include <climits>
#include <cstring>
#include <string>

#include "internal.h"

namespace matrix::detail::noninlined::hx_array_api {

using namespace pixo::host::detail;

namespace {

size_t numel(const hxArray* a) {
    if (!a) return 0;
    size_t n = 1;
    for (size_t d : a->dims)
        if (__builtin_mul_overflow(n, d, &n)) return SIZE_MAX;
    return n;
}

template <class T> double firstAs(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return static_cast<double>(v);
}

// Complex arrays are allowed for the numeric classes only.
void checkComplexity(hxClassID cls, hxComplexity cx) {
    if (cx == hxCOMPLEX && !(cls >= hxDOUBLE_CLASS && cls <= hxUINT64_CLASS))
        raise(pixo::host::unsupportedClass(std::string("complex ") + hxClassName(cls)));
}

std::vector<size_t> dimsOf(size_t ndim, const size_t* dims) {
    return dims ? std::vector<size_t>(dims, dims + ndim) : std::vector<size_t>(ndim, 0);
}

}  // namespace

// The characters of a char array in storage (column-major) order, in memory
// from hxMalloc. Any other class gives an empty string, never a null pointer.
char* hxArrayToString(const hxArray* a) {
    std::string s = hxArrayToStdString(a);
    char* out = static_cast<char*>(hxMalloc(s.size() + 1));
    std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

std::string hxArrayToStdString(const hxArray* a) {
    if (!a || a->classID != hxCHAR_CLASS) return {};
    if (!a->onDevice) return std::string(static_cast<const char*>(a->realData), numel(a));
    std::string s(numel(a), '\0');
    copyDeviceBytes(s.data(), a->realData, s.size());
    return s;
}

// The first element as double (the real part of a complex array); 0.0 for an
// empty array, a cell array or any class without numeric elements. Device
// data are read from device memory.
double hxGetScalar(const hxArray* a) {
    if (!a || numel(a) == 0 || !a->realData) return 0.0;
    const void* p = a->realData;
    alignas(8) unsigned char first[8];  // a device array's first element, brought to the host
    if (a->onDevice && isDataClass(a->classID)) {
        copyDeviceBytes(first, p, hxElementSize(a->classID));
        p = first;
    }
    switch (a->classID) {
    case hxLOGICAL_CLASS: return firstAs<uint8_t>(p) != 0 ? 1.0 : 0.0;
    case hxCHAR_CLASS: return firstAs<unsigned char>(p);
    case hxDOUBLE_CLASS: return firstAs<double>(p);
    case hxSINGLE_CLASS: return firstAs<float>(p);
    case hxINT8_CLASS: return firstAs<int8_t>(p);
    case hxUINT8_CLASS: return firstAs<uint8_t>(p);
    case hxINT16_CLASS: return firstAs<int16_t>(p);
    case hxUINT16_CLASS: return firstAs<uint16_t>(p);
    case hxINT32_CLASS: return firstAs<int32_t>(p);
    case hxUINT32_CLASS: return firstAs<uint32_t>(p);
    case hxINT64_CLASS: return firstAs<int64_t>(p);
    case hxUINT64_CLASS: return firstAs<uint64_t>(p);
    default: return 0.0;
    }
}

bool hxIsScalar(const hxArray* a) { return a && numel(a) == 1; }
bool hxIsEmpty(const hxArray* a) { return !a || numel(a) == 0; }
bool hxIsLogicalScalarTrue(const hxArray* a) {
    return a && a->classID == hxLOGICAL_CLASS && numel(a) == 1 && hxGetScalar(a) != 0.0;
}

int hxGetString(const hxArray* a, char* buf, size_t len) {
    if (!buf || len == 0) return 1;
    buf[0] = '\0';
    if (!a || a->classID != hxCHAR_CLASS) return 1;
    std::string s = hxArrayToStdString(a);
    size_t n = s.size() < len - 1 ? s.size() : len - 1;
    std::memcpy(buf, s.data(), n);
    buf[n] = '\0';
    return n == s.size() ? 0 : 1;
}

hxArray* hxCreateNumericMatrix(size_t m, size_t n, hxClassID cls, hxComplexity cx) {
    checkComplexity(cls, cx);
    return newHostArray(cls, {m, n}, cx == hxCOMPLEX);
}

hxArray* hxCreateDoubleMatrix(size_t m, size_t n, hxComplexity cx) {
    return hxCreateNumericMatrix(m, n, hxDOUBLE_CLASS, cx);
}

hxArray* hxCreateNumericArray(size_t ndim, const size_t* dims, hxClassID cls, hxComplexity cx) {
    checkComplexity(cls, cx);
    return newHostArray(cls, dimsOf(ndim, dims), cx == hxCOMPLEX);
}

// The contents need not be initialised; they are zero all the same, so no
// array ever shows memory left by earlier use.
hxArray* hxCreateUninitNumericArray(size_t ndim, size_t* dims, hxClassID cls, hxComplexity cx) {
    return hxCreateNumericArray(ndim, dims, cls, cx);
}

// A 1-by-n char array; the empty text gives a 0-by-0 char array.
hxArray* hxCreateString(const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    hxArray* a = newHostArray(hxCHAR_CLASS, n ? std::vector<size_t>{1, n} : std::vector<size_t>{0, 0}, false);
    if (n) std::memcpy(a->realData, text, n);
    return a;
}

hxArray* hxCreateCellMatrix(size_t m, size_t n) { return newCellArray({m, n}); }

// The cell takes ownership of `value` and destroys the element it replaces.
// An index outside the cell (or a target that is not a cell array) writes
// nothing: the value is destroyed, since ownership was handed over, and the
// host error pixo:host:cellIndexOutOfRange is raised.
void hxSetCell(hxArray* cell, size_t index, hxArray* value) {
    if (!cell || cell->classID != hxCELL_CLASS || index >= cell->cells.size()) {
        if (value != cell) destroyArray(value);
        long size = cell && cell->classID == hxCELL_CLASS ? static_cast<long>(cell->cells.size()) : 0;
        raise(pixo::host::cellIndexOutOfRange(index > static_cast<size_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(index),
                                              size));
    }
    if (cell->cells[index] == value) return;
    hxArray* old = cell->cells[index];
    cell->cells[index] = value;
    destroyArray(old);
}

// Null for an index outside the cell or an element never set.
const hxArray* hxGetCell(const hxArray* cell, size_t index) {
    if (!cell || cell->classID != hxCELL_CLASS || index >= cell->cells.size()) return nullptr;
    return cell->cells[index];
}

size_t hxGetNumberOfElements(const hxArray* a) { return numel(a); }

size_t hxGetN(const hxArray* a) {
    if (!a || a->dims.size() < 2) return a && !a->dims.empty() ? 1 : 0;
    size_t n = 1;
    for (size_t k = 1; k < a->dims.size(); ++k)
        if (__builtin_mul_overflow(n, a->dims[k], &n)) return SIZE_MAX;
    return n;
}

void hxDestroyArray(hxArray* a) { destroyArray(a); }

}  // namespace matrix::detail::noninlined::hx_array_api
