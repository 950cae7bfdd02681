// RGB <-> YCbCr (ITU-R BT.601, studio range) of 8-bit images, as three planes
// or as packed pixels.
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
//
// Packed pixels (R G B R G B ...) take the same sums: a byte shuffle builds
// the word pairs of four pixels per 16-byte lane straight from the packed
// bytes, and another puts the three results of each pixel side by side again.
// The sums are exact integers, so both layouts give the same bits.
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
    static I orBits(I a, I b) { return _mm256_or_si256(a, b); }
    static I quotient(I m) {
        return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(m), _mm256_set1_ps(0.001f)));
    }
    static I packWords(I lo, I hi) { return _mm256_packs_epi32(lo, hi); }
    // Two blocks of 16 words (pixels 0-15, 16-31) to 32 bytes in order.
    static void storeBytes(uint8_t* p, I w0, I w1) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute4x64_epi64(_mm256_packus_epi16(w0, w1), 0xD8));
    }

    // Packed pixels: four per 16-byte lane, groups of four numbered g = 0..3
    // in a block of 16 pixels (48 bytes). Register r holds groups 2r (low
    // lane) and 2r + 1 (high lane); the odd group is loaded four bytes early
    // so that no load reaches past the block, and its shuffle reads four
    // bytes further on.
    static constexpr int kGroups = 2;
    static I loadGroups(const uint8_t* block, int r) {
        const uint8_t* p = block + 24 * r;
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
    }
    struct Shuffle {
        I both;
        Shuffle(__m128i even, __m128i odd) : both(_mm256_setr_m128i(even, odd)) {}
    };
    static I spread(I v, const Shuffle& s, int) { return _mm256_shuffle_epi8(v, s.both); }
    static I shuffleLanes(I v, __m128i m) { return _mm256_shuffle_epi8(v, _mm256_broadcastsi128_si256(m)); }
    static I packBytes(I lo, I hi) { return _mm256_packus_epi16(lo, hi); }
    static void groupsOut(I v, __m128i* g) {
        g[0] = _mm256_castsi256_si128(v);
        g[1] = _mm256_extracti128_si256(v, 1);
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
    static I orBits(I a, I b) { return _mm_or_si128(a, b); }
    static I quotient(I m) { return _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(m), _mm_set1_ps(0.001f))); }
    static I packWords(I lo, I hi) { return _mm_packs_epi32(lo, hi); }
    static void storeBytes(uint8_t* p, I w0, I w1) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w0, w1));
    }

    // Packed pixels: register r holds group r of four pixels; an odd group is
    // loaded four bytes early so that no load reaches past the block of 16
    // pixels, and its shuffle reads four bytes further on.
    static constexpr int kGroups = 1;
    static I loadGroups(const uint8_t* block, int r) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 12 * r - 4 * (r & 1)));
    }
    struct Shuffle {
        I even, odd;
        Shuffle(__m128i e, __m128i o) : even(e), odd(o) {}
    };
    static I spread(I v, const Shuffle& s, int r) { return _mm_shuffle_epi8(v, (r & 1) ? s.odd : s.even); }
    static I shuffleLanes(I v, __m128i m) { return _mm_shuffle_epi8(v, m); }
    static I packBytes(I lo, I hi) { return _mm_packus_epi16(lo, hi); }
    static void groupsOut(I v, __m128i* g) { g[0] = v; }
};
#endif
constexpr int kHalf = kVector / 2;   // pixels per block of words

// One output plane for a block of pixels: sum = a.ca + b.cb (+ k), as words.
struct Plane {
    Lanes::I ca, cb, k;
};
// The rounded quotient of one plane's sum for the pixels of the word pairs a, b.
inline Lanes::I planeQuotient(const Plane& c, Lanes::I a, Lanes::I b) {
    using L = Lanes;
    return L::quotient(L::add(L::add(L::madd(a, c.ca), L::madd(b, c.cb)), c.k));
}
inline Lanes::I planeWords(const Plane& c, Lanes::I aLo, Lanes::I aHi, Lanes::I bLo, Lanes::I bHi) {
    return Lanes::packWords(planeQuotient(c, aLo, bLo), planeQuotient(c, aHi, bHi));
}

// The coefficients of each direction, one home for both layouts.
struct Planes {
    Plane c[3];
};
inline Planes forwardPlanes() {
    using L = Lanes;
    return {{{L::splat(pair(257, 504)), L::splat(pair(98, 33)), L::splat(0)},
             {L::splat(pair(-148, -291)), L::splat(pair(439, 257)), L::splat(0)},
             {L::splat(pair(439, -368)), L::splat(pair(-71, 257)), L::splat(0)}}};
}
// R = 1164 Y + 1596 Cr - 222412, G = 1164 Y - 813 Cr - 392 Cb + 136116,
// B = 1164 Y + 2017 Cb - 276300 (the offsets 16 and 128 and the 500 of the
// rounding folded into the constants), from the pairs (Y, Cr) and (Y, Cb).
inline Planes inversePlanes() {
    using L = Lanes;
    return {{{L::splat(pair(1164, 1596)), L::splat(0), L::splat(-222412)},
             {L::splat(pair(582, -813)), L::splat(pair(582, -392)), L::splat(136116)},
             {L::splat(0), L::splat(pair(1164, 2017)), L::splat(-276300)}}};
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
    const Planes planes = forwardPlanes();
    const Plane(&c)[3] = planes.c;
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
    const Planes planes = inversePlanes();
    const Plane(&c)[3] = planes.c;
    const ptrdiff_t n = w - w % kVector;
    vectorLine(c, r, g, b, n, [&](ptrdiff_t x, L::I& aLo, L::I& aHi, L::I& bLo, L::I& bHi) {
        const L::I Y = L::words(yp + x), Cb = L::words(cbp + x), Cr = L::words(crp + x);
        aLo = L::lo16(Y, Cr), aHi = L::hi16(Y, Cr);
        bLo = L::lo16(Y, Cb), bHi = L::hi16(Y, Cb);
    });
    return n;
}

// A byte shuffle of one 16-byte lane of packed pixels (four pixels, 12
// bytes), given for an even group; the odd group's reads four bytes further
// on. Entries of -1 give zero bytes.
inline Lanes::Shuffle packedShuffle(const int8_t (&even)[16]) {
    int8_t odd[16];
    for (int i = 0; i < 16; ++i) odd[i] = even[i] < 0 ? even[i] : int8_t(even[i] + 4);
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(even)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(odd))};
}
// The word pairs (channel a, channel b) of four pixels, one per 32-bit lane;
// b < 0 leaves the high word zero.
inline Lanes::Shuffle pairsOf(int a, int b) {
    int8_t m[16];
    for (int i = 0; i < 4; ++i) {
        m[4 * i] = int8_t(3 * i + a);
        m[4 * i + 1] = -1;
        m[4 * i + 2] = b < 0 ? int8_t(-1) : int8_t(3 * i + b);
        m[4 * i + 3] = -1;
    }
    return packedShuffle(m);
}

// Whole blocks of 16 packed pixels: the word pairs of each register come from
// pairs(v, r, a, b), the three results of its pixels go back side by side.
// Each block is read before it is written (in place is fine) and nothing
// outside the block is read or written. Returns the pixels converted.
template <class Pairs>
ptrdiff_t packedVector(const Plane (&c)[3], const uint8_t* s, uint8_t* d, ptrdiff_t w, Pairs pairs) {
    using L = Lanes;
    // Bytes (q0 0-3, q1 0-3, q2 0-3, q2 0-3) of a lane to q0 q1 q2 of each pixel.
    const __m128i sideBySide = _mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
    const ptrdiff_t n = w - w % 16;
    for (ptrdiff_t x = 0; x < n; x += 16) {
        const uint8_t* block = s + 3 * x;
        __m128i g[4];
        for (int r = 0; r < 4 / L::kGroups; ++r) {
            L::I a, b;
            pairs(L::loadGroups(block, r), r, a, b);
            const L::I q0 = planeQuotient(c[0], a, b), q1 = planeQuotient(c[1], a, b), q2 = planeQuotient(c[2], a, b);
            const L::I bytes = L::packBytes(L::packWords(q0, q1), L::packWords(q2, q2));
            L::groupsOut(L::shuffleLanes(bytes, sideBySide), g + r * L::kGroups);
        }
        // Four groups of 12 bytes to three stores of 16.
        __m128i* o = reinterpret_cast<__m128i*>(d + 3 * x);
        _mm_storeu_si128(o, _mm_or_si128(g[0], _mm_slli_si128(g[1], 12)));
        _mm_storeu_si128(o + 1, _mm_or_si128(_mm_srli_si128(g[1], 4), _mm_slli_si128(g[2], 8)));
        _mm_storeu_si128(o + 2, _mm_or_si128(_mm_srli_si128(g[2], 8), _mm_slli_si128(g[3], 4)));
    }
    return n;
}

ptrdiff_t forwardPackedVector(const uint8_t* s, uint8_t* d, ptrdiff_t w) {
    using L = Lanes;
    const Planes planes = forwardPlanes();
    const L::Shuffle rg = pairsOf(0, 1), b0 = pairsOf(2, -1);
    const L::I fiveHundred = L::splat(pair(0, 500));
    return packedVector(planes.c, s, d, w, [&](L::I v, int r, L::I& a, L::I& b) {
        a = L::spread(v, rg, r);
        b = L::orBits(L::spread(v, b0, r), fiveHundred);
    });
}

ptrdiff_t inversePackedVector(const uint8_t* s, uint8_t* d, ptrdiff_t w) {
    using L = Lanes;
    const Planes planes = inversePlanes();
    const L::Shuffle ycr = pairsOf(0, 2), ycb = pairsOf(0, 1);
    return packedVector(planes.c, s, d, w, [&](L::I v, int r, L::I& a, L::I& b) {
        a = L::spread(v, ycr, r);
        b = L::spread(v, ycb, r);
    });
}

#else

ptrdiff_t forwardPackedVector(const uint8_t*, uint8_t*, ptrdiff_t) { return 0; }
ptrdiff_t inversePackedVector(const uint8_t*, uint8_t*, ptrdiff_t) { return 0; }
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

// Packed lines: pixel x's channels at 3x, 3x + 1, 3x + 2.
void forwardPackedLine(const uint8_t* s, uint8_t* d, ptrdiff_t w) {
    for (ptrdiff_t x = forwardPackedVector(s, d, w); x < w; ++x)
        forwardPixel(s[3 * x], s[3 * x + 1], s[3 * x + 2], d[3 * x], d[3 * x + 1], d[3 * x + 2]);
}

void inversePackedLine(const uint8_t* s, uint8_t* d, ptrdiff_t w) {
    for (ptrdiff_t x = inversePackedVector(s, d, w); x < w; ++x)
        inversePixel(s[3 * x], s[3 * x + 1], s[3 * x + 2], d[3 * x], d[3 * x + 1], d[3 * x + 2]);
}

// The size and step checks of both layouts, then run(srcOffset, dstOffset,
// pixels) over runs of pixels covering the region, as one launch; offsets in
// bytes from the image starts, `pixelBytes` bytes per pixel in one plane.
template <class Run>
NppStatus forEachRun(int pixelBytes, int nSrcStep, int nDstStep, NppiSize roi, Run run) {
    using namespace pixo::npp::detail;
    if (roi.width < 0 || roi.height < 0) return NPP_SIZE_ERROR;
    const long long line = (long long)pixelBytes * roi.width;
    if (nSrcStep <= 0 || nDstStep <= 0 || nSrcStep < line || nDstStep < line) return NPP_STEP_ERROR;
    if (roi.width == 0 || roi.height == 0) return NPP_NO_ERROR;

    const int w = roi.width;
    if (nSrcStep == line && nDstStep == line) {
        // Lines without gaps: one run of width * height pixels, cut into
        // pieces of whole vectors.
        const long long total = (long long)w * roi.height;
        const long long piece = std::max<long long>(64 * 1024, (total >> 30) + 1) & ~127LL;
        const long long pieces = (total - 1) / piece + 1;
        return forEachBand(int(pieces), 1, [=](int first, int last) {
            for (long long k = first; k < last; ++k) {
                const ptrdiff_t o = ptrdiff_t(k * piece) * pixelBytes;
                run(o, o, ptrdiff_t(std::min(piece, total - k * piece)));
            }
        });
    }
    return forEachBand(roi.height, linesPerBandFor(3LL * w), [=](int first, int last) {
        for (int yy = first; yy < last; ++yy) run(ptrdiff_t(yy) * nSrcStep, ptrdiff_t(yy) * nDstStep, w);
    });
}

using LineFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, ptrdiff_t);

NppStatus convert(pixo::npp::Primitive p, LineFn line, const Npp8u* const pSrc[3], int nSrcStep, Npp8u* pDst[3],
                  int nDstStep, NppiSize roi) {
    if (NppStatus s = pixo::npp::detail::countCall(p)) return s;
    if (pSrc == nullptr || pDst == nullptr) return NPP_NULL_POINTER_ERROR;
    for (int k = 0; k < 3; ++k)
        if (pSrc[k] == nullptr || pDst[k] == nullptr) return NPP_NULL_POINTER_ERROR;
    const Npp8u* s0 = pSrc[0];
    const Npp8u* s1 = pSrc[1];
    const Npp8u* s2 = pSrc[2];
    Npp8u* d0 = pDst[0];
    Npp8u* d1 = pDst[1];
    Npp8u* d2 = pDst[2];
    return forEachRun(1, nSrcStep, nDstStep, roi, [=](ptrdiff_t so, ptrdiff_t dof, ptrdiff_t n) {
        line(s0 + so, s1 + so, s2 + so, d0 + dof, d1 + dof, d2 + dof, n);
    });
}

using PackedLineFn = void (*)(const uint8_t*, uint8_t*, ptrdiff_t);

// A step need not be a multiple of three: the lines are read byte by byte.
NppStatus convertPacked(pixo::npp::Primitive p, PackedLineFn line, const Npp8u* pSrc, int nSrcStep, Npp8u* pDst,
                        int nDstStep, NppiSize roi) {
    if (NppStatus s = pixo::npp::detail::countCall(p)) return s;
    if (pSrc == nullptr || pDst == nullptr) return NPP_NULL_POINTER_ERROR;
    return forEachRun(3, nSrcStep, nDstStep, roi,
                      [=](ptrdiff_t so, ptrdiff_t dof, ptrdiff_t n) { line(pSrc + so, pDst + dof, n); });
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

NppStatus nppiRGBToYCbCr_8u_C3R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI) {
    return convertPacked(pixo::npp::Primitive::RGBToYCbCrPacked, forwardPackedLine, pSrc, nSrcStep, pDst, nDstStep,
                         oSizeROI);
}

NppStatus nppiYCbCrToRGB_8u_C3R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI) {
    return convertPacked(pixo::npp::Primitive::YCbCrToRGBPacked, inversePackedLine, pSrc, nSrcStep, pDst, nDstStep,
                         oSizeROI);
}

}  // extern "C"
