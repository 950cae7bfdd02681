// RGB <-> YCbCr (ITU-R BT.601, studio range) on three 8-bit planes.
//
// The coefficients are decimal numbers with three places, so every result is
// an exact rational n / 1000 with an integer n. We compute n in integers and
// round n / 1000 to the nearest integer, halves away from zero, then saturate
// to [0, 255]: the exact value of the formulas, never a last-bit accident of
// binary coefficients (a binary double 0.257 would round some exact halves
// down). The quotient goes through single precision: n + 500 < 2^24 is exact
// in a float and the product with 0.001f lands in [k, k + 1) for the true
// floor k over the whole range (checked against all 2^24 inputs in the tests),
// which keeps the loop in 8-wide vector arithmetic.
#include <cstdint>

#include "internal.h"

namespace {

// round(n / 1000) with halves away from zero, saturated to [0, 255]. Negative
// quotients saturate to 0 whichever way they round.
inline uint8_t roundSaturate(int32_t n) {
    const int32_t m = n + 500;
    if (m <= 0) return 0;
    const int32_t q = static_cast<int32_t>(static_cast<float>(m) * 0.001f);
    return static_cast<uint8_t>(q > 255 ? 255 : q);
}

void forwardLine(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, uint8_t* cb, uint8_t* cr, int w) {
    for (int x = 0; x < w; ++x) {
        const int32_t R = r[x], G = g[x], B = b[x];
        const uint8_t Y = roundSaturate(257 * R + 504 * G + 98 * B + 16000);
        const uint8_t Cb = roundSaturate(-148 * R - 291 * G + 439 * B + 128000);
        const uint8_t Cr = roundSaturate(439 * R - 368 * G - 71 * B + 128000);
        y[x] = Y;
        cb[x] = Cb;
        cr[x] = Cr;
    }
}

void inverseLine(const uint8_t* yp, const uint8_t* cbp, const uint8_t* crp, uint8_t* r, uint8_t* g, uint8_t* b,
                 int w) {
    for (int x = 0; x < w; ++x) {
        const int32_t Y = 1164 * (int32_t(yp[x]) - 16), Cb = int32_t(cbp[x]) - 128, Cr = int32_t(crp[x]) - 128;
        const uint8_t R = roundSaturate(Y + 1596 * Cr);
        const uint8_t G = roundSaturate(Y - 813 * Cr - 392 * Cb);
        const uint8_t B = roundSaturate(Y + 2017 * Cb);
        r[x] = R;
        g[x] = G;
        b[x] = B;
    }
}

using LineFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int);

NppStatus convert(pixo::npp::Primitive p, LineFn line, const Npp8u* const pSrc[3], int nSrcStep, Npp8u* pDst[3],
                  int nDstStep, NppiSize roi) {
    using namespace pixo::npp::detail;
    if (NppStatus s = countCall(p)) return s;
    if (pSrc == nullptr || pDst == nullptr) return NPP_NULL_POINTER_ERROR;
    for (int k = 0; k < 3; ++k)
        if (pSrc[k] == nullptr || pDst[k] == nullptr) return NPP_NULL_POINTER_ERROR;
    if (roi.width < 0 || roi.height < 0) return NPP_SIZE_ERROR;
    if (nSrcStep <= 0 || nDstStep <= 0 || nSrcStep < roi.width || nDstStep < roi.width) return NPP_STEP_ERROR;
    if (roi.width == 0 || roi.height == 0) return NPP_NO_ERROR;

    const Npp8u* s0 = pSrc[0];
    const Npp8u* s1 = pSrc[1];
    const Npp8u* s2 = pSrc[2];
    Npp8u* d0 = pDst[0];
    Npp8u* d1 = pDst[1];
    Npp8u* d2 = pDst[2];
    const int w = roi.width;
    return forEachBand(roi.height, linesPerBandFor(3LL * w), [=](int first, int last) {
        for (int yy = first; yy < last; ++yy) {
            const ptrdiff_t so = ptrdiff_t(yy) * nSrcStep, dof = ptrdiff_t(yy) * nDstStep;
            line(s0 + so, s1 + so, s2 + so, d0 + dof, d1 + dof, d2 + dof, w);
        }
    });
}

}  // namespace

extern "C" {

NppStatus nppiRGBToYCbCr_8u_P3R(const Npp8u* const pSrc[3], int nSrcStep, Npp8u* pDst[3], int nDstStep,
                                NppiSize oSizeROI) {
    return convert(pixo::npp::Primitive::RGBToYCbCr, forwardLine, pSrc, nSrcStep, pDst, nDstStep, oSizeROI);
}

NppStatus nppiYCbCrToRGB_8u_P3R(const Npp8u* const pSrc[3], int nSrcStep, Npp8u* pDst[3], int nDstStep,
                                NppiSize oSizeROI) {
    return convert(pixo::npp::Primitive::YCbCrToRGB, inverseLine, pSrc, nSrcStep, pDst, nDstStep, oSizeROI);
}

}  // extern "C"
