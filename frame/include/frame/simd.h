// The vector instructions the copy being compiled may use. A module's sources
// are compiled once per instruction set (cmake/cpu_targets.cmake), and the
// compiler's macros describe the copy: PIXO_SIMD_AVX512 in the x86-64-v4 copy
// (AVX-512 F, CD, BW, DQ, VL), PIXO_SIMD_AVX2 in it and in the x86-64-v3 copy
// (AVX2, FMA, BMI2). Paths chosen by these give the same bits as the scalar
// ones, which every copy keeps for the tails.
#pragma once

#if defined(__AVX512F__) && defined(__AVX512CD__) && defined(__AVX512BW__) && defined(__AVX512DQ__) && \
    defined(__AVX512VL__)
#define PIXO_SIMD_AVX512 1
#endif

#if defined(__AVX2__) && defined(__FMA__) && defined(__BMI2__)
#define PIXO_SIMD_AVX2 1
#endif

#if defined(PIXO_SIMD_AVX512) || defined(PIXO_SIMD_AVX2)
#include <immintrin.h>
#endif
