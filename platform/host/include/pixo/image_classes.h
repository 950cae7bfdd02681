// The nine element classes an image can have, written once. Everything that
// enumerates them (the frame's dispatch and class test, the modules' explicit
// instantiations, the Python layer's dtype list) expands this list, so adding
// or removing a class is one edit here.
#pragma once

#include "hx/array.h"

// PIXO_IMAGE_CLASSES(X) calls X(type, class code, NumPy dtype name) once per
// image class, in dispatch order. The types are the element types of the
// modules' kernels (bool is stored as one byte holding 0 or 1).
// PIXO_NUMERIC_IMAGE_CLASSES(X) is the same list without the logical class,
// for operations defined on numbers only (histograms, label images).
#define PIXO_IMAGE_CLASSES(X)        \
    X(bool, hxLOGICAL_CLASS, "bool") \
    PIXO_NUMERIC_IMAGE_CLASSES(X)

#define PIXO_NUMERIC_IMAGE_CLASSES(X)           \
    X(double, hxDOUBLE_CLASS, "float64")        \
    X(float, hxSINGLE_CLASS, "float32")         \
    X(signed char, hxINT8_CLASS, "int8")        \
    X(unsigned char, hxUINT8_CLASS, "uint8")    \
    X(short, hxINT16_CLASS, "int16")            \
    X(unsigned short, hxUINT16_CLASS, "uint16") \
    X(int, hxINT32_CLASS, "int32")              \
    X(unsigned int, hxUINT32_CLASS, "uint32")

namespace pixo::host {

// True for the class codes of PIXO_IMAGE_CLASSES.
constexpr bool isImageClass(hxClassID cls) {
#define PIXO_IMAGE_CLASS_CASE(T, ID, NAME) if (cls == ID) return true;
    PIXO_IMAGE_CLASSES(PIXO_IMAGE_CLASS_CASE)
#undef PIXO_IMAGE_CLASS_CASE
    return false;
}

}  // namespace pixo::host
