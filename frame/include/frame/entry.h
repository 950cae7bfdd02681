// The one exported entry of a module. Everything else a module defines stays
// inside it (the build hides all other symbols).
#pragma once

#include "hx/array.h"

#define PIXO_MODULE_ENTRY \
    extern "C" __attribute__((visibility("default"))) void vekFunction( \
        int nOut, hxArray* outArgs[], int nIn, const hxArray* inArgs[])
