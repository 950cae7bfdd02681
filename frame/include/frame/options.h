// Scalar options read from host arguments.
#pragma once

#include <cstring>
#include <memory>

#include "hx/array.h"
#include "hx/gpu.h"

namespace pixo::framework {

// The first element of an option argument as T. The calling layer passes it
// in class `cls` (T's class) and it is then read directly; an argument of
// another class, an empty or a device-resident one is converted from its value
// by `convert(double)` instead (0 for an empty or non-numeric one), so that no
// more bytes are read than the array holds.
template <class T, class Convert> T readOption(const hxArray* a, hxClassID cls, Convert convert) {
    if (hxGetClassID(a) == cls && !hxIsEmpty(a) && !hxIsGPUArray(a)) return *static_cast<const T*>(hxGetData(a));
    if (hxIsEmpty(a) || !(hxIsNumeric(a) || hxIsLogical(a))) return T{};
    return convert(hxGetScalar(a));
}

inline double readDoubleOption(const hxArray* a) {
    return readOption<double>(a, hxDOUBLE_CLASS, [](double v) { return v; });
}

// True when `a` is a character array holding exactly `text`: compared byte
// for byte, its length included, so that a text with a zero character or
// anything else after the word does not pass.
inline bool isText(const hxArray* a, const char* text) {
    if (!hxIsChar(a) || hxGetNumberOfElements(a) != std::strlen(text)) return false;
    std::unique_ptr<char, void (*)(void*)> held(hxArrayToString(a), hxFree);
    return held && std::strcmp(held.get(), text) == 0;
}

}  // namespace pixo::framework
