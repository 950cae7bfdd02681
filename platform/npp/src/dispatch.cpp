// The exported primitives: colour.cpp, rotate.cpp and morphology.cpp are
// compiled once per instruction set (CMakeLists.txt); each primitive here
// forwards to the copy for the target in use, chosen on its first call.
#include "cpu_target.h"
#include "npp.h"

// Declares the three per-target copies of `fn` with exactly its type, taken by decltype from the
// exported declaration. Inside the extern "C" block below, their names are not mangled, so they
// link to the copies built for each target.
#define PIXO_NPP_COPIES(fn) decltype(::fn) fn##_baseline, fn##_avx2, fn##_avx512;

extern "C" {
// Each `::fn` must already be declared by npp.h for decltype to name it.
PIXO_NPP_COPIES(nppiRGBToYCbCr_8u_P3R)
PIXO_NPP_COPIES(nppiYCbCrToRGB_8u_P3R)
PIXO_NPP_COPIES(nppiRGBToYCbCr_8u_C3R)
PIXO_NPP_COPIES(nppiYCbCrToRGB_8u_C3R)
PIXO_NPP_COPIES(nppiRotate_8u_C1R)
PIXO_NPP_COPIES(nppiRotate_16u_C1R)
PIXO_NPP_COPIES(nppiRotate_32f_C1R)
PIXO_NPP_COPIES(pixoRotateTransposed_8u_C1R)
PIXO_NPP_COPIES(pixoRotateTransposed_16u_C1R)
PIXO_NPP_COPIES(pixoRotateTransposed_32f_C1R)
PIXO_NPP_COPIES(nppiGetRotateQuad)
PIXO_NPP_COPIES(nppiDilate_8u_C1R)
PIXO_NPP_COPIES(nppiErode_8u_C1R)
PIXO_NPP_COPIES(nppiDilateBorder_8u_C1R)
PIXO_NPP_COPIES(nppiErodeBorder_8u_C1R)
}

#if PIXO_CPU_TARGET_MAX >= 1
// The AVX2 copy is referenced only when the build compiles one; otherwise a null pointer is passed
// in its place, so no undefined symbol is named.
#define PIXO_NPP_AVX2(fn) &fn##_avx2
#else
#define PIXO_NPP_AVX2(fn) nullptr
#endif
#if PIXO_CPU_TARGET_MAX >= 2
// The same applies to the AVX-512 copy, which needs a target level of at least 2.
#define PIXO_NPP_AVX512(fn) &fn##_avx512
#else
#define PIXO_NPP_AVX512(fn) nullptr
#endif

// A function-local static, so the selection runs on the first call only. It is initialised once
// even under concurrent first calls, and later calls reuse the stored pointer. Its type is a
// pointer to the baseline copy's type.
#define PIXO_NPP_CHOSEN(fn)                                                         \
    static const auto chosen =                                                      \
        pixo::cpu::select<decltype(&fn##_baseline)>(&fn##_baseline, PIXO_NPP_AVX2(fn), PIXO_NPP_AVX512(fn))

// Colour conversions (planar, packed), rotations and morphology: the same parameters within
// each family.
#define PIXO_NPP_COLOUR(fn)                                                                              \
    NppStatus fn(const Npp8u* const pSrc[3], int nSrcStep, Npp8u* pDst[3], int nDstStep, NppiSize oSizeROI) { \
        PIXO_NPP_CHOSEN(fn);                                                                             \
        return chosen(pSrc, nSrcStep, pDst, nDstStep, oSizeROI);                                         \
    }
// Same as the planar form, but with one pointer per image instead of an array of three plane
// pointers.
#define PIXO_NPP_COLOUR_PACKED(fn)                                                                       \
    NppStatus fn(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI) {         \
        PIXO_NPP_CHOSEN(fn);                                                                             \
        return chosen(pSrc, nSrcStep, pDst, nDstStep, oSizeROI);                                         \
    }
// `T` is the pixel type. The nppiRotate and pixoRotateTransposed primitives share this parameter
// list, so both families expand from it.
#define PIXO_NPP_ROTATE(fn, T)                                                                           \
    NppStatus fn(const T* pSrc, NppiSize oSrcSize, int nSrcStep, NppiRect oSrcROI, T* pDst, int nDstStep,  \
                 NppiRect oDstROI, double nAngle, double nShiftX, double nShiftY, int eInterpolation) {   \
        PIXO_NPP_CHOSEN(fn);                                                                             \
        return chosen(pSrc, oSrcSize, nSrcStep, oSrcROI, pDst, nDstStep, oDstROI, nAngle, nShiftX, nShiftY, \
                      eInterpolation);                                                                   \
    }
// Unbordered morphology reads lines relative to pSrc.
#define PIXO_NPP_MORPHOLOGY(fn)                                                                          \
    NppStatus fn(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,           \
                 const Npp8u* pMask, NppiSize oMaskSize, NppiPoint oAnchor) {                            \
        PIXO_NPP_CHOSEN(fn);                                                                             \
        return chosen(pSrc, nSrcStep, pDst, nDstStep, oSizeROI, pMask, oMaskSize, oAnchor);              \
    }

// The bordered form adds the whole source size, the region's offset in it and the border type.
#define PIXO_NPP_MORPHOLOGY_BORDER(fn)                                                                   \
    NppStatus fn(const Npp8u* pSrc, int nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset, Npp8u* pDst,   \
                 int nDstStep, NppiSize oSizeROI, const Npp8u* pMask, NppiSize oMaskSize, NppiPoint oAnchor, \
                 NppiBorderType eBorderType) {                                                           \
        PIXO_NPP_CHOSEN(fn);                                                                             \
        return chosen(pSrc, nSrcStep, oSrcSize, oSrcOffset, pDst, nDstStep, oSizeROI, pMask, oMaskSize, oAnchor, \
                      eBorderType);                                                                      \
    }

// Each expansion defines one exported primitive with its own `chosen` pointer, so each primitive
// selects its target independently.
PIXO_NPP_COLOUR(nppiRGBToYCbCr_8u_P3R)
PIXO_NPP_COLOUR(nppiYCbCrToRGB_8u_P3R)
PIXO_NPP_COLOUR_PACKED(nppiRGBToYCbCr_8u_C3R)
PIXO_NPP_COLOUR_PACKED(nppiYCbCrToRGB_8u_C3R)
PIXO_NPP_ROTATE(nppiRotate_8u_C1R, Npp8u)
PIXO_NPP_ROTATE(nppiRotate_16u_C1R, Npp16u)
PIXO_NPP_ROTATE(nppiRotate_32f_C1R, Npp32f)
PIXO_NPP_ROTATE(pixoRotateTransposed_8u_C1R, Npp8u)
PIXO_NPP_ROTATE(pixoRotateTransposed_16u_C1R, Npp16u)
PIXO_NPP_ROTATE(pixoRotateTransposed_32f_C1R, Npp32f)
PIXO_NPP_MORPHOLOGY(nppiDilate_8u_C1R)
PIXO_NPP_MORPHOLOGY(nppiErode_8u_C1R)
PIXO_NPP_MORPHOLOGY_BORDER(nppiDilateBorder_8u_C1R)
PIXO_NPP_MORPHOLOGY_BORDER(nppiErodeBorder_8u_C1R)

NppStatus nppiGetRotateQuad(NppiRect oSrcROI, double quad[4][2], double nAngle, double nShiftX, double nShiftY) {
    // Written out by hand because its parameter list matches none of the families above.
    PIXO_NPP_CHOSEN(nppiGetRotateQuad);
    return chosen(oSrcROI, quad, nAngle, nShiftX, nShiftY);
}
