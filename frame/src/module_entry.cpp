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

#if PIXO_CPU_TARGET_MAX >= 1
#define PIXO_COPY_AVX2 &vekFunction_avx2
#else
#define PIXO_COPY_AVX2 nullptr
#endif
#if PIXO_CPU_TARGET_MAX >= 2
#define PIXO_COPY_AVX512 &vekFunction_avx512
#else
#define PIXO_COPY_AVX512 nullptr
#endif

PIXO_MODULE_ENTRY {
    static const auto entry = pixo::cpu::select<decltype(&vekFunction_baseline)>(
        &vekFunction_baseline, PIXO_COPY_AVX2, PIXO_COPY_AVX512);
    entry(nOut, outArgs, nIn, inArgs);
}
