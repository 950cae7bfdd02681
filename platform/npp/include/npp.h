// The image primitives of the device's vendor library that the modules call,
// with that library's C signatures and status codes, running on the CPU
// device's memory (pointers are device pointers of platform/device) on all of
// the device's workers.
//
// Conventions shared by every primitive:
// - Images are row-major in this library's view: x runs along a line
//   (contiguous bytes), y across lines; a step is the distance in bytes between
//   the starts of two lines. Pixels are points at integer coordinates.
// - Status: 0 success, negative errors, positive warnings (a caller that treats
//   any non-zero status as failure sees warnings as failures too).
// - A null image pointer gives NPP_NULL_POINTER_ERROR; a step that is not
//   positive, smaller than a line, or not a multiple of the pixel size gives
//   NPP_STEP_ERROR; a negative width or height gives NPP_SIZE_ERROR; a region
//   of zero size does nothing and returns NPP_NO_ERROR.
// - The work runs as one launch on the CPU device, so an injected launch fault
//   of the device (pixo::device::injectFault(Op::Launch, ...)) makes a
//   primitive fail with NPP_CUDA_KERNEL_EXECUTION_ERROR and leaves the
//   runtime's last error set, as a failed kernel would.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char Npp8u;
typedef unsigned short Npp16u;
typedef float Npp32f;
typedef double Npp64f;

typedef struct { int width; int height; } NppiSize;
typedef struct { int x; int y; int width; int height; } NppiRect;
typedef struct { int x; int y; } NppiPoint;

typedef int NppStatus;
enum {
    NPP_NO_ERROR = 0,
    NPP_ERROR = -1,
    NPP_CUDA_KERNEL_EXECUTION_ERROR = -3,
    NPP_NULL_POINTER_ERROR = -4,
    NPP_SIZE_ERROR = -6,
    NPP_STEP_ERROR = -7,
    NPP_INTERPOLATION_ERROR = -18,
    NPP_WRONG_INTERSECTION_ROI_ERROR = -20,
    NPP_RECT_ERROR = -22,
    NPP_TEXTURE_BIND_ERROR = -24,
    NPP_BAD_ARG_ERROR = -26,
    NPP_NOT_SUPPORTED_MODE_ERROR = -9999,
    NPP_WARNING = 1,
    NPP_WRONG_INTERSECTION_QUAD_WARNING = 2,
};

// Interpolation codes of the rotation.
enum {
    NPPI_INTER_NN = 1,
    NPPI_INTER_LINEAR = 2,
    NPPI_INTER_CUBIC = 4,
};

// Border types of the bordered primitives.
typedef enum {
    NPP_BORDER_UNDEFINED = 0,
    NPP_BORDER_CONSTANT = 1,
    NPP_BORDER_REPLICATE = 2,
    NPP_BORDER_WRAP = 3,
    NPP_BORDER_MIRROR = 4,
} NppiBorderType;

// The per-instruction-set copies of the primitives are built with an empty
// PIXO_NPP_API (hidden); only the forwarders of src/dispatch.cpp are exported.
#ifndef PIXO_NPP_API
#define PIXO_NPP_API __attribute__((visibility("default")))
#endif

// ---- colour conversion (ITU-R BT.601, studio range), three planes ----
// Planes R, G, B and Y, Cb, Cr; one step for all three planes.
PIXO_NPP_API NppStatus nppiRGBToYCbCr_8u_P3R(const Npp8u* const pSrc[3], int nSrcStep, Npp8u* pDst[3], int nDstStep,
                                             NppiSize oSizeROI);
PIXO_NPP_API NppStatus nppiYCbCrToRGB_8u_P3R(const Npp8u* const pSrc[3], int nSrcStep, Npp8u* pDst[3], int nDstStep,
                                             NppiSize oSizeROI);
// The same conversions of packed pixels: each pixel's three channels side by
// side (R, G, B and Y, Cb, Cr), three bytes per pixel; every pixel converts to
// the same bits as in the planar form.
PIXO_NPP_API NppStatus nppiRGBToYCbCr_8u_C3R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep,
                                             NppiSize oSizeROI);
PIXO_NPP_API NppStatus nppiYCbCrToRGB_8u_C3R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep,
                                             NppiSize oSizeROI);

// ---- rotation about the origin, then a shift ----
// A source point (x, y) goes to (x cos t + y sin t + shiftX, -x sin t + y cos t
// + shiftY), t = nAngle degrees. Destination pixels of oDstROI whose source
// point lies outside the source ROI are left untouched.
PIXO_NPP_API NppStatus nppiRotate_8u_C1R(const Npp8u* pSrc, NppiSize oSrcSize, int nSrcStep, NppiRect oSrcROI,
                                         Npp8u* pDst, int nDstStep, NppiRect oDstROI, double nAngle, double nShiftX,
                                         double nShiftY, int eInterpolation);
PIXO_NPP_API NppStatus nppiRotate_16u_C1R(const Npp16u* pSrc, NppiSize oSrcSize, int nSrcStep, NppiRect oSrcROI,
                                          Npp16u* pDst, int nDstStep, NppiRect oDstROI, double nAngle,
                                          double nShiftX, double nShiftY, int eInterpolation);
PIXO_NPP_API NppStatus nppiRotate_32f_C1R(const Npp32f* pSrc, NppiSize oSrcSize, int nSrcStep, NppiRect oSrcROI,
                                          Npp32f* pDst, int nDstStep, NppiRect oDstROI, double nAngle,
                                          double nShiftX, double nShiftY, int eInterpolation);
// pixo's own variants (not the vendor library's): the same rotations of images
// held as their transposes, in the source and the destination alike: pixel
// (x, y) at x * step + y * elem, so a step separates x neighbours and a stored
// line runs along y (nSrcStep >= oSrcSize.height * elem, nDstStep >=
// (oDstROI.y + oDstROI.height) * elem). Every other argument and every pixel's
// value are those of the plain primitive on the image itself.
PIXO_NPP_API NppStatus pixoRotateTransposed_8u_C1R(const Npp8u* pSrc, NppiSize oSrcSize, int nSrcStep,
                                                   NppiRect oSrcROI, Npp8u* pDst, int nDstStep, NppiRect oDstROI,
                                                   double nAngle, double nShiftX, double nShiftY, int eInterpolation);
PIXO_NPP_API NppStatus pixoRotateTransposed_16u_C1R(const Npp16u* pSrc, NppiSize oSrcSize, int nSrcStep,
                                                    NppiRect oSrcROI, Npp16u* pDst, int nDstStep, NppiRect oDstROI,
                                                    double nAngle, double nShiftX, double nShiftY,
                                                    int eInterpolation);
PIXO_NPP_API NppStatus pixoRotateTransposed_32f_C1R(const Npp32f* pSrc, NppiSize oSrcSize, int nSrcStep,
                                                    NppiRect oSrcROI, Npp32f* pDst, int nDstStep, NppiRect oDstROI,
                                                    double nAngle, double nShiftX, double nShiftY,
                                                    int eInterpolation);
// The images of the ROI's corners (x, y), (x+w-1, y), (x+w-1, y+h-1),
// (x, y+h-1) under the transform; corners 0 and 2 are opposite.
PIXO_NPP_API NppStatus nppiGetRotateQuad(NppiRect oSrcROI, double quad[4][2], double nAngle, double nShiftX,
                                         double nShiftY);

// ---- flat 8-bit morphology ----
// dst(x, y) = max (dilate) / min (erode) of src(x - anchor.x + i, y - anchor.y + j)
// over the non-zero mask entries (i, j); addresses are relative to pSrc and
// the caller keeps every read inside its image.
PIXO_NPP_API NppStatus nppiDilate_8u_C1R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep,
                                         NppiSize oSizeROI, const Npp8u* pMask, NppiSize oMaskSize,
                                         NppiPoint oAnchor);
PIXO_NPP_API NppStatus nppiErode_8u_C1R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep,
                                        NppiSize oSizeROI, const Npp8u* pMask, NppiSize oMaskSize,
                                        NppiPoint oAnchor);
// The same over a whole image of oSrcSize pixels: dst(x, y) reads
// src(oSrcOffset.x + x - anchor.x + i, oSrcOffset.y + y - anchor.y + j), pSrc
// being the image's first pixel; pixels outside the image are its nearest
// border pixel. Only NPP_BORDER_REPLICATE is supported (any other type:
// NPP_NOT_SUPPORTED_MODE_ERROR). An empty image gives NPP_SIZE_ERROR; an
// offset outside the image NPP_BAD_ARG_ERROR; a source step below the image's
// width NPP_STEP_ERROR.
PIXO_NPP_API NppStatus nppiDilateBorder_8u_C1R(const Npp8u* pSrc, int nSrcStep, NppiSize oSrcSize,
                                               NppiPoint oSrcOffset, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                                               const Npp8u* pMask, NppiSize oMaskSize, NppiPoint oAnchor,
                                               NppiBorderType eBorderType);
PIXO_NPP_API NppStatus nppiErodeBorder_8u_C1R(const Npp8u* pSrc, int nSrcStep, NppiSize oSrcSize,
                                              NppiPoint oSrcOffset, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                                              const Npp8u* pMask, NppiSize oMaskSize, NppiPoint oAnchor,
                                              NppiBorderType eBorderType);

#ifdef __cplusplus
}  // extern "C"

// ---- controls for tests (not part of the library's interface) ----
namespace pixo::npp {

enum class Primitive {
    RGBToYCbCr,
    YCbCrToRGB,
    Rotate8u,
    Rotate16u,
    Rotate32f,
    GetRotateQuad,
    Erode,
    Dilate,
    ErodeBorder,
    DilateBorder,
    RGBToYCbCrPacked,
    YCbCrToRGBPacked,   // the last one (platform/npp/src/control.cpp counts them)
};

// Makes the nth (1-based, counted from now) call of `p` return `status`
// without doing anything else; nth 0 disarms. One armed fault per primitive.
PIXO_NPP_API void injectFault(Primitive p, unsigned long nth, NppStatus status);
PIXO_NPP_API void clearFaults();
// Calls of `p` since the process started (faulted calls included).
PIXO_NPP_API unsigned long callCount(Primitive p);

}  // namespace pixo::npp
#endif
