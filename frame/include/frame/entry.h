// The one exported entry of a module. Everything else a module defines stays
// inside it (the build hides all other symbols).
#pragma once

#include "frame/raise.h"
#include "hx/array.h"

#define PIXO_MODULE_ENTRY \
    extern "C" __attribute__((visibility("default"))) void vekFunction( \
        int nOut, hxArray* outArgs[], int nIn, const hxArray* inArgs[])

namespace pixo::framework {

// The modules that trust their calling layer for the argument count still must
// never read past the argument list: fewer than `needed` inputs raise
// pixo:frame:tooFewInputs instead.
inline void requireInputs(int nIn, int needed) {
    if (nIn < needed) {
        pixo::frame::tooFewInputs id(needed, nIn < 0 ? 0 : nIn);
        hxErrMsgId(id);
    }
}

}  // namespace pixo::framework
