// Class codes and their element types on host and device.
#pragma once

#include <cstdint>
#include <type_traits>

#include "hx/array.h"

namespace pixo::frame {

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
