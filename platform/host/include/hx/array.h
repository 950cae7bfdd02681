// Host arrays: the host's own column-major arrays, the inline "direct reads" of
// their header, and the non-inline array functions of the host library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define HX_API __attribute__((visibility("default")))

enum hxClassID : int {
    hxUNKNOWN_CLASS = 0,
    hxCELL_CLASS = 1,
    hxSTRUCT_CLASS = 2,
    hxLOGICAL_CLASS = 3,
    hxCHAR_CLASS = 4,
    hxVOID_CLASS = 5,
    hxDOUBLE_CLASS = 6,
    hxSINGLE_CLASS = 7,
    hxINT8_CLASS = 8,
    hxUINT8_CLASS = 9,
    hxINT16_CLASS = 10,
    hxUINT16_CLASS = 11,
    hxINT32_CLASS = 12,
    hxUINT32_CLASS = 13,
    hxINT64_CLASS = 14,
    hxUINT64_CLASS = 15,
};

enum hxComplexity : int { hxREAL = 0, hxCOMPLEX = 1 };

namespace pixo::host::detail { struct DeviceBlock; }

// The array header. Modules treat it as opaque and use the accessors below;
// only the host library creates, changes and destroys arrays.
struct HX_API hxArray_tag {
    hxClassID classID = hxDOUBLE_CLASS;
    bool complex = false;
    bool sparse = false;    // flag only: the data are stored full
    bool onDevice = false;  // data live in device memory (a GPU array)
    std::vector<size_t> dims{0, 0};
    void* realData = nullptr;   // host memory, or device memory when onDevice
    void* imagData = nullptr;   // host arrays only: second plane when complex
    std::shared_ptr<pixo::host::detail::DeviceBlock> device;  // owner of device data
    std::vector<hxArray_tag*> cells;                          // cell arrays: owned elements

    // Number of rows, through the library (the dimension list may be incomplete).
    size_t get_M() const;
    void _complete_opaque_dimensions() const;
    hxClassID _get_class_id_non_trivial() const;
};
typedef hxArray_tag hxArray;

// ---- direct reads (inline; no call into the host library) ----
inline hxClassID hxGetClassID(const hxArray* a) { return a->classID; }
inline size_t hxGetNumberOfDimensions(const hxArray* a) { return a->dims.size(); }
inline const size_t* hxGetDimensions(const hxArray* a) { return a->dims.data(); }
inline size_t hxGetM(const hxArray* a) { return a->dims[0]; }
inline void* hxGetData(const hxArray* a) { return a->realData; }
inline void* hxGetImagData(const hxArray* a) { return a->complex ? a->imagData : nullptr; }
inline bool hxIsSparse(const hxArray* a) { return a->sparse; }
inline bool hxIsComplex(const hxArray* a) { return a->complex; }
inline bool hxIsNumeric(const hxArray* a) {
    return a->classID >= hxDOUBLE_CLASS && a->classID <= hxUINT64_CLASS;
}
inline bool hxIsChar(const hxArray* a) { return a->classID == hxCHAR_CLASS; }
inline bool hxIsCell(const hxArray* a) { return a->classID == hxCELL_CLASS; }
inline bool hxIsLogical(const hxArray* a) { return a->classID == hxLOGICAL_CLASS; }
inline bool hxIsDouble(const hxArray* a) { return a->classID == hxDOUBLE_CLASS; }
inline bool hxIsSingle(const hxArray* a) { return a->classID == hxSINGLE_CLASS; }

// Bytes of one element of a class (0 for cell and unknown classes).
HX_API size_t hxElementSize(hxClassID cls);
// The host's spelling of a class ("double", "uint8", ...).
HX_API const char* hxClassName(hxClassID cls);

namespace matrix::detail::noninlined::hx_array_api {
HX_API char* hxArrayToString(const hxArray* a);             // host-managed memory
HX_API std::string hxArrayToStdString(const hxArray* a);
HX_API double hxGetScalar(const hxArray* a);                // first element as double (0 when empty)
HX_API bool hxIsScalar(const hxArray* a);
HX_API bool hxIsEmpty(const hxArray* a);
HX_API bool hxIsLogicalScalarTrue(const hxArray* a);
HX_API int hxGetString(const hxArray* a, char* buf, size_t len);  // 0 on success, 1 if truncated or not char
HX_API void* hxMalloc(size_t n);
HX_API void* hxCalloc(size_t n, size_t size);
HX_API void hxFree(void* p);
HX_API hxArray* hxCreateNumericMatrix(size_t m, size_t n, hxClassID cls, hxComplexity cx);
HX_API hxArray* hxCreateDoubleMatrix(size_t m, size_t n, hxComplexity cx);
HX_API hxArray* hxCreateNumericArray(size_t ndim, const size_t* dims, hxClassID cls, hxComplexity cx);
HX_API hxArray* hxCreateUninitNumericArray(size_t ndim, size_t* dims, hxClassID cls, hxComplexity cx);
HX_API hxArray* hxCreateString(const char* text);
HX_API hxArray* hxCreateCellMatrix(size_t m, size_t n);
HX_API void hxSetCell(hxArray* cell, size_t index, hxArray* value);
HX_API const hxArray* hxGetCell(const hxArray* cell, size_t index);
HX_API size_t hxGetNumberOfElements(const hxArray* a);
HX_API size_t hxGetN(const hxArray* a);
HX_API void hxDestroyArray(hxArray* a);
}  // namespace matrix::detail::noninlined::hx_array_api

// Modules call the array functions unqualified.
using namespace matrix::detail::noninlined::hx_array_api;
