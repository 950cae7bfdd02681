// Class codes and their element types on host and device.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "hx/array.h"

namespace pixo::frame {

// The class code of an element type of the dispatch table.
template <class T> constexpr hxClassID classIdOf() {
    if constexpr (std::is_same_v<T, bool>) return hxLOGICAL_CLASS;
    else if constexpr (std::is_same_v<T, double>) return hxDOUBLE_CLASS;
    else if constexpr (std::is_same_v<T, float>) return hxSINGLE_CLASS;
    else if constexpr (std::is_same_v<T, signed char>) return hxINT8_CLASS;
    else if constexpr (std::is_same_v<T, unsigned char>) return hxUINT8_CLASS;
    else if constexpr (std::is_same_v<T, short>) return hxINT16_CLASS;
    else if constexpr (std::is_same_v<T, unsigned short>) return hxUINT16_CLASS;
    else if constexpr (std::is_same_v<T, int>) return hxINT32_CLASS;
    else if constexpr (std::is_same_v<T, unsigned int>) return hxUINT32_CLASS;
    else static_assert(sizeof(T) == 0, "not an image element type");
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
    case hxLOGICAL_CLASS: f(bool{}); return true;
    case hxDOUBLE_CLASS: f(double{}); return true;
    case hxSINGLE_CLASS: f(float{}); return true;
    case hxINT8_CLASS: f(static_cast<signed char>(0)); return true;
    case hxUINT8_CLASS: f(static_cast<unsigned char>(0)); return true;
    case hxINT16_CLASS: f(short{}); return true;
    case hxUINT16_CLASS: f(static_cast<unsigned short>(0)); return true;
    case hxINT32_CLASS: f(int{}); return true;
    case hxUINT32_CLASS: f(0u); return true;
    default: return false;
    }
}

}  // namespace pixo::frame
