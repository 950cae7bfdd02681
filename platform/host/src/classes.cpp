// Class codes: element sizes and the host's spelling of each class.
#include "hx/array.h"

// Bytes in one component of one element: complex arrays store two components, which getDataBytes
// covers by doubling, so 10 complex uint16 elements take 10 * 2 * 2 = 40 bytes.
size_t hxElementSize(hxClassID cls) {
    switch (cls) {
    case hxLOGICAL_CLASS:
    case hxCHAR_CLASS:
    case hxINT8_CLASS:
    case hxUINT8_CLASS: return 1;
    case hxINT16_CLASS:
    case hxUINT16_CLASS: return 2;
    case hxSINGLE_CLASS:
    case hxINT32_CLASS:
    case hxUINT32_CLASS: return 4;
    case hxDOUBLE_CLASS:
    case hxINT64_CLASS:
    case hxUINT64_CLASS: return 8;
    // Cell, struct, void and unrecognised codes have no element storage of their own and get 0.
    default: return 0;
    }
}

// Returns a string literal, valid for the whole program, so callers may keep the pointer; unlisted
// codes give "unknown".
const char* hxClassName(hxClassID cls) {
    switch (cls) {
    case hxCELL_CLASS: return "cell";
    case hxSTRUCT_CLASS: return "struct";
    case hxLOGICAL_CLASS: return "logical";
    case hxCHAR_CLASS: return "char";
    case hxVOID_CLASS: return "void";
    case hxDOUBLE_CLASS: return "double";
    case hxSINGLE_CLASS: return "single";
    case hxINT8_CLASS: return "int8";
    case hxUINT8_CLASS: return "uint8";
    case hxINT16_CLASS: return "int16";
    case hxUINT16_CLASS: return "uint16";
    case hxINT32_CLASS: return "int32";
    case hxUINT32_CLASS: return "uint32";
    case hxINT64_CLASS: return "int64";
    case hxUINT64_CLASS: return "uint64";
    default: return "unknown";
    }
}
