// RGB <-> YCbCr (ITU-R BT.601, studio range) on three 8-bit planes.
//
// The coefficients are decimal numbers with three places, so every result is
// an exact rational n / 1000 with an integer n. We compute n in integers and
// round n / 1000 to the nearest integer, halves away from zero, then saturate
// to [0, 255]: the exact value of the formulas, never a last-bit accident of
// binary coefficients (a binary double 0.257 would round some exact halves
// down). With m = n + 500 the result is floor(m / 1000) for m > 0 and 0
// otherwise. The quotient goes through single precision: m stays below 2^19
// here, exact in a float, and the product with 0.001f lands in [k, k + 1) for
// the true floor k over the whole range (the product first fails above 10^7;
// the tests check all 2^24 triples both ways).
//
// Vector form: each sum is two 16-bit dot products of pixel pairs (pmaddwd):
// forward (R, G) and (B, 500) -- every constant of the forward formulas is a
// multiple of 500 -- and inverse (Y, Cr) and (Y, Cb) plus a 32-bit constant.
// The float quotient truncates toward zero and the two saturating packs clamp
// to [0, 255] (negative sums give 0), so the vector lanes equal the scalar
// rule below bit for bit.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__SSE4_1__)
#include <immintrin.h>
#endif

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

inline void forwardPixel(int32_t R, int32_t G, int32_t B, uint8_t& y, uint8_t& cb, uint8_t& cr) {
    y = roundSaturate(257 * R + 504 * G + 98 * B + 16000);
    cb = roundSaturate(-148 * R - 291 * G + 439 * B + 128000);
    cr = roundSaturate(439 * R - 368 * G - 71 * B + 128000);
}

inline void inversePixel(int32_t Yv, int32_t Cbv, int32_t Crv, uint8_t& r, uint8_t& g, uint8_t& b) {
    const int32_t Y = 1164 * (Yv - 16), Cb = Cbv - 128, Cr = Crv - 128;
    r = roundSaturate(Y + 1596 * Cr);
    g = roundSaturate(Y - 813 * Cr - 392 * Cb);
    b = roundSaturate(Y + 2017 * Cb);
}

#if defined(__SSE4_1__)

// Coefficient pairs (low word first) for pmaddwd.
inline int32_t pair(int lo, int hi) { return int32_t(uint32_t(uint16_t(int16_t(lo))) | (uint32_t(uint16_t(int16_t(hi))) << 16)); }

#if defined(__AVX2__)
constexpr int kVector = 32;   // pixels per step
struct Lanes {
    using I = __m256i;
    static I splat(int32_t v) { return _mm256_set1_epi32(v); }
    static I words(const uint8_t* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
    static I lo16(I a, I b) { return _mm256_unpacklo_epi16(a, b); }
    static I hi16(I a, I b) { return _mm256_unpackhi_epi16(a, b); }
    static I madd(I a, I b) { return _mm256_madd_epi16(a, b); }
    static I add(I a, I b) { return _mm256_add_epi32(a, b); }
    static I quotient(I m) {
        return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(m), _mm256_set1_ps(0.001f)));
    }
    static I packWords(I lo, I hi) { return _mm256_packs_epi32(lo, hi); }
    // Two blocks of 16 words (pixels 0-15, 16-31) to 32 bytes in order.
    static void storeBytes(uint8_t* p, I w0, I w1) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute4x64_epi64(_mm256_packus_epi16(w0, w1), 0xD8));
    }
};
#else
constexpr int kVector = 16;
struct Lanes {
    using I = __m128i;
    static I splat(int32_t v) { return _mm_set1_epi32(v); }
    static I words(const uint8_t* p) { return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
    static I lo16(I a, I b) { return _mm_unpacklo_epi16(a, b); }
    static I hi16(I a, I b) { return _mm_unpackhi_epi16(a, b); }
    static I madd(I a, I b) { return _mm_madd_epi16(a, b); }
    static I add(I a, I b) { return _mm_add_epi32(a, b); }
    static I quotient(I m) { return _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(m), _mm_set1_ps(0.001f))); }
    static I packWords(I lo, I hi) { return _mm_packs_epi32(lo, hi); }
    static void storeBytes(uint8_t* p, I w0, I w1) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w0, w1));
    }
};
#endif
constexpr int kHalf = kVector / 2;   // pixels per block of words

// One output plane for a block of pixels: sum = a.ca + b.cb (+ k), as words.
struct Plane {
    Lanes::I ca, cb, k;
};
inline Lanes::I planeWords(const Plane& c, Lanes::I aLo, Lanes::I aHi, Lanes::I bLo, Lanes::I bHi) {
    using L = Lanes;
    const L::I lo = L::quotient(L::add(L::add(L::madd(aLo, c.ca), L::madd(bLo, c.cb)), c.k));
    const L::I hi = L::quotient(L::add(L::add(L::madd(aHi, c.ca), L::madd(bHi, c.cb)), c.k));
    return L::packWords(lo, hi);
}

// Three output planes from pairs (p0, p1) and (p2, p3) of input words, where
// the inputs are given per pixel by the callables; `n` is a multiple of kVector.
template <class Pairs>
void vectorLine(const Plane (&c)[3], uint8_t* o0, uint8_t* o1, uint8_t* o2, ptrdiff_t n, Pairs pairs) {
    using L = Lanes;
    for (ptrdiff_t x = 0; x < n; x += kVector) {
        L::I w[3][2];
        for (int h = 0; h < 2; ++h) {
            L::I aLo, aHi, bLo, bHi;
            pairs(x + h * kHalf, aLo, aHi, bLo, bHi);
            for (int k = 0; k < 3; ++k) w[k][h] = planeWords(c[k], aLo, aHi, bLo, bHi);
        }
        L::storeBytes(o0 + x, w[0][0], w[0][1]);
        L::storeBytes(o1 + x, w[1][0], w[1][1]);
        L::storeBytes(o2 + x, w[2][0], w[2][1]);
    }
}

ptrdiff_t forwardVector(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, uint8_t* cb, uint8_t* cr,
                        ptrdiff_t w) {
    using L = Lanes;
    const Plane c[3] = {{L::splat(pair(257, 504)), L::splat(pair(98, 33)), L::splat(0)},
                        {L::splat(pair(-148, -291)), L::splat(pair(439, 257)), L::splat(0)},
                        {L::splat(pair(439, -368)), L::splat(pair(-71, 257)), L::splat(0)}};
    const L::I fiveHundred = L::splat(pair(500, 500));
    const ptrdiff_t n = w - w % kVector;
    vectorLine(c, y, cb, cr, n, [&](ptrdiff_t x, L::I& aLo, L::I& aHi, L::I& bLo, L::I& bHi) {
        const L::I R = L::words(r + x), G = L::words(g + x), B = L::words(b + x);
        aLo = L::lo16(R, G), aHi = L::hi16(R, G);
        bLo = L::lo16(B, fiveHundred), bHi = L::hi16(B, fiveHundred);
    });
    return n;
}

ptrdiff_t inverseVector(const uint8_t* yp, const uint8_t* cbp, const uint8_t* crp, uint8_t* r, uint8_t* g, uint8_t* b,
                        ptrdiff_t w) {
    using L = Lanes;
    // R = 1164 Y + 1596 Cr - 222412, G = 1164 Y - 813 Cr - 392 Cb + 136116,
    // B = 1164 Y + 2017 Cb - 276300 (the offsets 16 and 128 and the 500 of
    // the rounding folded into the constants).
    const Plane c[3] = {{L::splat(pair(1164, 1596)), L::splat(0), L::splat(-222412)},
                        {L::splat(pair(582, -813)), L::splat(pair(582, -392)), L::splat(136116)},
                        {L::splat(0), L::splat(pair(1164, 2017)), L::splat(-276300)}};
    const ptrdiff_t n = w - w % kVector;
    vectorLine(c, r, g, b, n, [&](ptrdiff_t x, L::I& aLo, L::I& aHi, L::I& bLo, L::I& bHi) {
        const L::I Y = L::words(yp + x), Cb = L::words(cbp + x), Cr = L::words(crp + x);
        aLo = L::lo16(Y, Cr), aHi = L::hi16(Y, Cr);
        bLo = L::lo16(Y, Cb), bHi = L::hi16(Y, Cb);
    });
    return n;
}

#else

ptrdiff_t forwardVector(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, ptrdiff_t) {
    return 0;
}
ptrdiff_t inverseVector(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, ptrdiff_t) {
    return 0;
}

#endif

// Each pixel's three inputs are read before its outputs are written, so the
// planes may be converted in place.
void forwardLine(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, uint8_t* cb, uint8_t* cr,
                 ptrdiff_t w) {
    for (ptrdiff_t x = forwardVector(r, g, b, y, cb, cr, w); x < w; ++x) forwardPixel(r[x], g[x], b[x], y[x], cb[x], cr[x]);
}

void inverseLine(const uint8_t* yp, const uint8_t* cbp, const uint8_t* crp, uint8_t* r, uint8_t* g, uint8_t* b,
                 ptrdiff_t w) {
    for (ptrdiff_t x = inverseVector(yp, cbp, crp, r, g, b, w); x < w; ++x)
        inversePixel(yp[x], cbp[x], crp[x], r[x], g[x], b[x]);
}

using LineFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, ptrdiff_t);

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
    if (nSrcStep == w && nDstStep == w) {
        // Lines without gaps: one run of width * height pixels, cut into
        // pieces of whole vectors.
        const long long total = (long long)w * roi.height;
        const long long piece = std::max<long long>(64 * 1024, (total >> 30) + 1) & ~127LL;
        const long long pieces = (total - 1) / piece + 1;
        return forEachBand(int(pieces), 1, [=](int first, int last) {
            for (long long k = first; k < last; ++k) {
                const ptrdiff_t o = ptrdiff_t(k * piece);
                line(s0 + o, s1 + o, s2 + o, d0 + o, d1 + o, d2 + o, ptrdiff_t(std::min(piece, total - k * piece)));
            }
        });
    }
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
