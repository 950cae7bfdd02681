// The exported entry of every module. The module's own sources are compiled
// once per instruction set (pixo_add_module); this unit, compiled for the
// baseline, calls the copy for the target in use, chosen on the first call.
#include "cpu_target.h"
#include "frame/entry.h"

extern "C" {
void vekFunction_baseline(int nOut, hxArray* outArgs[], int nIn, const hxArray* inArgs[]);
void vekFunction_avx2(int nOut, hxArray* outArgs[], int nIn, const hxArray* inArgs[]);
void vekFunction_avx512(int nOut, hxArray* outArgs[], int nIn, const hxArray* inArgs[]);
}

PIXO_MODULE_ENTRY {
    static const auto entry = pixo::cpu::select(&vekFunction_baseline, &vekFunction_avx2, &vekFunction_avx512);
    entry(nOut, outArgs, nIn, inArgs);
}
