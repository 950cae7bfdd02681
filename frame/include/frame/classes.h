// Class codes and their element types on host and device. The image classes
// themselves are listed once, in pixo/image_classes.h (PIXO_IMAGE_CLASSES);
// everything here is expanded from that list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "hx/array.h"
#include "pixo/image_classes.h"

namespace pixo::framework {

// True for the nine real image classes (a complex array still has to be
// refused by its complexity).
using pixo::host::isImageClass;

// True for the eight image classes other than logical.
constexpr bool isNumericImageClass(hxClassID cls) { return cls != hxLOGICAL_CLASS && isImageClass(cls); }

// The element type a kernel reads and writes for class T: logical pixels are
// the bytes 0 and 1, handled as unsigned bytes (compared, summed and loaded
// into vectors as small integers).
template <class T> using StoredElement = std::conditional_t<std::is_same_v<T, bool>, uint8_t, T>;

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

// Calls f(T{}) with the element type of a class code among the eight numeric
// image classes (never instantiating f for bool); returns false (and calls
// nothing) for any other code, logical included.
template <class F> bool dispatchNumericImageClass(hxClassID cls, F&& f) {
    switch (cls) {
#define PIXO_DISPATCH_CASE(T, ID, NAME) \
    case ID: f(static_cast<T>(0)); return true;
        PIXO_NUMERIC_IMAGE_CLASSES(PIXO_DISPATCH_CASE)
#undef PIXO_DISPATCH_CASE
    default: return false;
    }
}

// Calls f(T{}) with the element type of a real class code among the nine image
// classes; returns false (and calls nothing) for any other code.
template <class F> bool dispatchImageClass(hxClassID cls, F&& f) {
    if (cls != hxLOGICAL_CLASS) return dispatchNumericImageClass(cls, f);
    f(false);
    return true;
}

// The number of image classes, and the NumPy name and element type of the
// i-th (0-based, in the order of the list), for code compiled once per class.
#define PIXO_CLASS_NAME_ITEM(T, ID, NAME) std::string_view(NAME),
inline constexpr std::string_view kImageClassNames[] = {PIXO_IMAGE_CLASSES(PIXO_CLASS_NAME_ITEM)};
#undef PIXO_CLASS_NAME_ITEM
inline constexpr size_t kImageClassCount = std::size(kImageClassNames);
namespace detail {
#define PIXO_CLASS_TYPE_ITEM(T, ID, NAME) , T
using ImageElementTuple = std::tuple<void PIXO_IMAGE_CLASSES(PIXO_CLASS_TYPE_ITEM)>;  // void: the list's leading comma
#undef PIXO_CLASS_TYPE_ITEM
}  // namespace detail
template <size_t I> using ImageElementAt = std::tuple_element_t<I + 1, detail::ImageElementTuple>;

}  // namespace pixo::framework

// Explicit instantiation of a typed routine for every image class: give the
// list a macro that takes the type first and ignores the rest,
//   #define MY_INSTANCE(T, ...) template void myRoutine<T>(const T*, T*, size_t);
//   PIXO_IMAGE_CLASSES(MY_INSTANCE)
//   #undef MY_INSTANCE
// (PIXO_NUMERIC_IMAGE_CLASSES for a routine of the numeric classes only). A
// module whose instantiations are heavy compiles one source per class:
// pixo_sources_per_class (frame/CMakeLists.txt) writes them, each
// instantiating ImageElementAt<i>.
