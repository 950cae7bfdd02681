// Class codes and their element types on host and device. The image classes
// themselves are listed once, in pixo/image_classes.h (PIXO_IMAGE_CLASSES);
// everything here is expanded from that list.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "hx/array.h"
#include "pixo/image_classes.h"

namespace pixo::framework {

// True for the nine real image classes (a complex array still has to be
// refused by its complexity).
using pixo::host::isImageClass;

// The class code of an element type of the dispatch table.
template <class T> constexpr hxClassID classIdOf() {
#define PIXO_CLASS_ID_OF(U, ID, NAME) \
    if constexpr (std::is_same_v<T, U>) return ID; \
    else
    PIXO_IMAGE_CLASSES(PIXO_CLASS_ID_OF)
#undef PIXO_CLASS_ID_OF
    static_assert(sizeof(T) == 0, "not an image element type");
}

// The number of M-by-N pages of an array: the product of its dimensions from
// the third on (1 for a matrix).
inline size_t pagesOf(const std::vector<size_t>& dims) {
    size_t pages = 1;
    for (size_t d = 2; d < dims.size(); ++d) pages *= dims[d];
    return pages;
}

// Calls f(T{}) with the element type of a real class code among the nine image
// classes; returns false (and calls nothing) for any other code.
template <class F> bool dispatchImageClass(hxClassID cls, F&& f) {
    switch (cls) {
#define PIXO_DISPATCH_CASE(T, ID, NAME) \
    case ID: f(static_cast<T>(0)); return true;
        PIXO_IMAGE_CLASSES(PIXO_DISPATCH_CASE)
#undef PIXO_DISPATCH_CASE
    default: return false;
    }
}

}  // namespace pixo::framework

// Explicit instantiation of a typed routine for every image class: give the
// list a macro that takes the type first and ignores the rest,
//   #define MY_INSTANCE(T, ...) template void myRoutine<T>(const T*, T*, size_t);
//   PIXO_IMAGE_CLASSES(MY_INSTANCE)
//   #undef MY_INSTANCE
