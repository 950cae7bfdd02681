// Rotation about the origin followed by a shift, with nearest, linear and
// cubic (Keys, a = -0.5) interpolation.
//
// Every destination pixel of the destination region is mapped back to the
// source by the inverse transform, in double precision:
//   x = c (x' - shiftX) - s (y' - shiftY),  y = s (x' - shiftX) + c (y' - shiftY)
// and written only when (x, y) lies in the source box (the source region
// intersected with the source image, closed, widened by 1e-6 so that the
// rounding of sine and cosine never drops the border of a quarter or half
// turn). Interpolation taps outside the box take the nearest pixel inside it.
// Per destination line, the interval of x' that can reach the box is solved
// from the line's linear coordinates and widened by two pixels; only that
// interval is tested pixel by pixel, so the result is exactly the per-pixel
// rule while the rest of the line costs nothing.
//
// The pixo-internal variants (pixoRotateTransposed_*) take images held as
// their transposes: pixel (x, y) at x step + y elem instead of y step + x elem,
// in the source and the destination alike. They run the same arithmetic per
// pixel in the same order, only the addressing differs, and they walk the
// destination in its own memory order (a stored line is one x', along y'), so
// every pixel gets the same bits as the plain primitive on the image itself.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include <cuda_runtime.h>

#include "device_controls.h"

#include "internal.h"

namespace {

constexpr double kInsideTolerance = 1e-6;

struct Box {
    long long x0, x1, y0, y1;   // closed
};

struct Transform {
    double c, s, shiftX, shiftY;
};

// Where pixel (x, y) of an image lies: Plain at y step + x elem (a stored line
// runs along x), Transposed at x step + y elem (a stored line runs along y).
enum class Layout { Plain, Transposed };

// The source coordinates of the destination pixels along one stored line of
// the destination: the line is y' (Plain) or x' (Transposed), the run
// coordinate u the other one. Exactly x = c dx - s dy and y = s dx + c dy of
// the per-pixel rule, with the line's own products computed once.
template <Layout L> struct LineMap {
    double c, s, shiftRun, lineS, lineC;   // lineS, lineC: s and c times the line's offset
    LineMap(const Transform& tf, double line) {
        c = tf.c, s = tf.s;
        const double d = line - (L == Layout::Plain ? tf.shiftY : tf.shiftX);
        shiftRun = L == Layout::Plain ? tf.shiftX : tf.shiftY;
        lineS = tf.s * d, lineC = tf.c * d;
    }
    void at(double u, double& x, double& y) const {
        const double d = u - shiftRun;
        if constexpr (L == Layout::Plain) {
            x = c * d - lineS, y = s * d + lineC;   // d = dx, lineS = s dy, lineC = c dy
        } else {
            x = lineC - s * d, y = lineS + c * d;   // d = dy, lineC = c dx, lineS = s dx
        }
    }
};

Transform transformFor(double angle, double shiftX, double shiftY) {
    const double t = angle * 3.14159265358979323846 / 180.0;
    return {std::cos(t), std::sin(t), shiftX, shiftY};
}

// Keys' cubic convolution kernel with a = -0.5, for 0 <= t <= 1 and 1 <= t <= 2.
inline double keysNear(double t) { return (1.5 * t - 2.5) * t * t + 1.0; }
inline double keysFar(double t) { return ((-0.5 * t + 2.5) * t - 4.0) * t + 2.0; }

// Integer results: halves away from zero, saturated to T's range, in a
// branch-free form the vectoriser takes (for v > 0, trunc(v) = floor(v), and
// v - floor(v) is exact); float results as computed.
// v clamped to [lo, hi] with plain comparisons (std::min and std::max keep
// the loops from vectorising).
inline double clampTo(double v, double lo, double hi) {
    v = v < lo ? lo : v;
    return v > hi ? hi : v;
}

template <class T> inline T store(double v) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        constexpr double hi = double(std::numeric_limits<T>::max());
        // Rounded, then saturated: the same as saturating first (hi is an
        // integer, and a value below 0 rounds to at most 0), and the
        // vectoriser keeps the saturation as two min/max instructions.
        const double t = std::floor(v);
        const double rounded = t + ((v - t) >= 0.5 ? 1.0 : 0.0);
        return static_cast<T>(static_cast<int32_t>(clampTo(rounded, 0.0, hi)));
    }
}

template <class T, Layout L> struct Source {
    const unsigned char* base;
    ptrdiff_t step;
    Box box;
    bool narrow;   // every byte offset in the box fits 32 bits
    // Byte offset of pixel (x, y).
    template <class I> I offset(I x, I y, I stepI) const {
        if constexpr (L == Layout::Plain) return y * stepI + x * I(sizeof(T));
        else return x * stepI + y * I(sizeof(T));
    }
};

// The interval [lo, hi] of x' for which a linear coordinate a + slope * x' can
// lie in [from, to], widened by `margin`; empty (lo > hi) when none can.
void reach(double a, double slope, double from, double to, double margin, double& lo, double& hi) {
    if (std::fabs(slope) < 1e-12) {
        if (a < from - margin || a > to + margin) lo = 1, hi = 0;
        return;
    }
    double p = (from - a) / slope, q = (to - a) / slope;
    if (p > q) std::swap(p, q);
    const double widen = margin / std::fabs(slope) + 2.0;
    lo = std::max(lo, p - widen);
    hi = std::min(hi, q + widen);
}

// Per destination line, the pixels whose source point lies in the box form
// one interval (each coordinate is a monotone function of x', rounding
// included, and the box is convex). The interval is found by the exact test
// from the ends of a widened analytic estimate. Inside it, pixels go in chunks
// through three loops written for the compiler's vectoriser:
//  1. source coordinates, exactly x = c dx - s dy and y = s dx + c dy per
//     pixel as in the per-pixel rule (no accumulated increments, so no drift),
//     the interpolation weights' arguments and the byte offset of the first
//     tap, all in vector lanes;
//  2. the taps' loads (scalar): where every tap of every pixel of the chunk
//     lies inside the box, one load per tap line fetches the line's K taps as
//     one little-endian word (integer types); near the box's border each tap
//     is clamped to the box on its own;
//  3. the weights, the weighted sums and the conversion, in vector lanes.
// Every sum keeps the one fixed order of the per-pixel rule, so the result is
// the same bit for bit as evaluating each pixel on its own.
constexpr int kChunk = 128;
// Destination lines per band and columns per tile (see rotateTyped): tall
// bands let a source pixel that several lines read stay cached between them,
// narrow tiles keep the strip of source a tile reads small. Interpolating
// pixels costs enough that a tile's fixed cost per line decides: tiles pay
// only where a destination line crosses a stored source line at nearly every
// pixel (within about 25 degrees of a quarter turn), so that a line's taps lie
// on as many source lines as it has pixels, and only a narrow tile keeps them
// cached for the band's next line; at other angles each line's run is walked
// whole. Nearest pixels cost so little that the cache decides: tiles, except
// where the lines run along the source's (a whole band's source then stays
// cached).
constexpr long long kBandLines = 128;
constexpr long long kTile = 64;
// Source lines crossed per destination pixel (|sin|) from which to tile.
constexpr double kTiledCrossing = 0.9, kTiledCrossingNearest = 0.01;

// How far from a half a single-precision estimate of a linear byte sum must
// lie to round as the double sum does. The estimate's error: the fractions
// rounded to float (2^-25), 1 - f rounded (2^-25), each product and sum of
// values below 256 rounded by at most half a unit in the last place (2^-17),
// with taps at most 255 and weights summing to 1, stays below 1e-4; the
// double sum's is far smaller. The margin is five times that.
constexpr float kEstimateMargin = 1.0f / 2048.0f;

// Keys weights of the four taps at offsets -1, 0, 1, 2 for a fraction f.
inline void keysWeights(double f, double& w0, double& w1, double& w2, double& w3) {
    w0 = keysFar(1.0 + f), w1 = keysNear(f), w2 = keysNear(1.0 - f), w3 = keysFar(2.0 - f);
}

// Integer taps of one tap line are loaded together into one word; tap i is
// then bits [8 sizeof(T) i, 8 sizeof(T) (i + 1)) of it. Where all the taps of
// a pixel fit 32 bits (bytes, linear), the lines' words are joined into one,
// line j above line j - 1: one store per pixel, and the weighting loop takes
// the taps apart in 32-bit lanes.
static_assert(std::endian::native == std::endian::little, "tap words assume little-endian memory");
template <class T, int K> struct TapWord {
    using type = std::conditional_t<sizeof(T) * K <= 2, uint16_t,
                                    std::conditional_t<sizeof(T) * K <= 4, uint32_t, uint64_t>>;
};

template <class T, int Interp> struct Chunk {
    static constexpr int K = Interp == NPPI_INTER_NN ? 1 : Interp == NPPI_INTER_LINEAR ? 2 : 4;
    static constexpr bool kPacked = std::is_integral_v<T> && K > 1;
    using LineWord = typename TapWord<T, K>::type;
    static constexpr bool kOneWord = kPacked && sizeof(T) * K * K <= 4;
    using Word = std::conditional_t<kOneWord, uint32_t, LineWord>;
    static constexpr int kWordRows = kOneWord ? 1 : K;
    // Linear bytes: the rounding is decided in single precision where it can be.
    static constexpr bool kEstimated = Interp == NPPI_INTER_LINEAR && std::is_same_v<T, uint8_t> && kOneWord;
    // Word row and bit position of tap i of line j.
    static constexpr int rowOf(int j) { return kOneWord ? 0 : j; }
    static constexpr unsigned shiftOf(int j, int i) {
        return unsigned(8 * sizeof(T)) * unsigned(kOneWord ? K * j + i : i);
    }
    // The same for tap (i, j) (i along x, j along y) of an image in layout L:
    // a stored line of taps runs along x (Plain) or along y (Transposed).
    template <Layout L> static constexpr int rowOfTap(int j, int i) { return rowOf(L == Layout::Plain ? j : i); }
    template <Layout L> static constexpr unsigned shiftOfTap(int j, int i) {
        return L == Layout::Plain ? shiftOf(j, i) : shiftOf(i, j);
    }
    alignas(64) double fx[kChunk];
    alignas(64) double fy[kChunk];
    // Column and line of the first tap (when inside). Kept as 32-bit integers:
    // the conversion from double to a 64-bit integer has no vector form
    // before avx512, and would leave the coordinate loop scalar.
    alignas(64) int32_t tx[kChunk];
    alignas(64) int32_t ty[kChunk];
    alignas(64) int32_t off[kChunk];   // byte offset of the first tap, where it fits 32 bits
    alignas(64) Word words[kPacked ? kWordRows : 1][kChunk];
    alignas(64) T taps[kPacked ? 1 : K * K][kChunk];           // taps[j * K + i]
};

template <class T> inline T loadAt(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// The pixels [uBegin, uEnd] of one stored destination line (`out` is the
// line's first pixel, `map` its coordinates).
template <class T, int Interp, Layout L>
void interpolateChunks(const Source<T, L>& src, const LineMap<L>& map, long long uBegin, long long uEnd, T* out,
                       Chunk<T, Interp>& ch) {
    using C = Chunk<T, Interp>;
    constexpr int K = C::K;
    constexpr int lead = K == 4 ? 1 : 0;   // taps start this many pixels before the floor
    const ptrdiff_t step = src.step;
    const double bx0 = double(src.box.x0), bx1 = double(src.box.x1), by0 = double(src.box.y0), by1 = double(src.box.y1);
    const LineMap<L> m = map;
    const unsigned char* const base = src.base;
    // The box lies within an image of int-sized extents, so a clamped tap
    // coordinate fits 32 bits; its byte offset is formed in 64.
    auto tapOffset = [&](int32_t x, int32_t y) { return src.template offset<ptrdiff_t>(x, y, step); };
    for (long long first = uBegin; first <= uEnd; first += kChunk) {
        const int n = int(std::min<long long>(kChunk, uEnd - first + 1));
        const double dFirst = double(first);
        T* const o = out + first;
        if constexpr (Interp == NPPI_INTER_NN) {
            int32_t* __restrict txs = ch.tx;
            int32_t* __restrict tys = ch.ty;
            for (int k = 0; k < n; ++k) {
                double x, y;
                m.at(dFirst + double(k), x, y);
                txs[k] = int32_t(clampTo(std::floor(x + 0.5), bx0, bx1));
                tys[k] = int32_t(clampTo(std::floor(y + 0.5), by0, by1));
            }
            for (int k = 0; k < n; ++k) o[k] = loadAt<T>(base + tapOffset(txs[k], tys[k]));
            continue;
        } else {
            // 1. Coordinates, fractions, first taps (clamped into the box only
            // so that the conversion stays in range; they are used only when
            // nothing was clamped). Where every tap is inside and offsets fit
            // 32 bits, the first tap's byte offset is formed in vector lanes.
            double* __restrict fxs = ch.fx;
            double* __restrict fys = ch.fy;
            int32_t* __restrict txs = ch.tx;
            int32_t* __restrict tys = ch.ty;
            int32_t* __restrict offs = ch.off;
            for (int k = 0; k < n; ++k) {
                double x, y;
                m.at(dFirst + double(k), x, y);
                const double x0 = std::floor(x), y0 = std::floor(y);
                fxs[k] = x - x0;
                fys[k] = y - y0;
                txs[k] = int32_t(clampTo(x0 - double(lead), bx0, bx1));
                tys[k] = int32_t(clampTo(y0 - double(lead), by0, by1));
            }
            // Each coordinate is a monotone function of the pixel (rounding
            // included), so the chunk's extreme taps are those of its ends.
            auto firstTap = [&](int k, double& tx, double& ty) {
                double x, y;
                m.at(dFirst + double(k), x, y);
                tx = std::floor(x) - double(lead);
                ty = std::floor(y) - double(lead);
            };
            double ax, ay, zx, zy;
            firstTap(0, ax, ay);
            firstTap(n - 1, zx, zy);
            const double loX = std::min(ax, zx), hiX = std::max(ax, zx), loY = std::min(ay, zy), hiY = std::max(ay, zy);
            const bool inside = loX >= bx0 && hiX + (K - 1) <= bx1 && loY >= by0 && hiY + (K - 1) <= by1;
            const bool direct = inside && src.narrow;
            if (direct) {
                const int32_t step32 = int32_t(step);
                for (int k = 0; k < n; ++k) offs[k] = src.template offset<int32_t>(txs[k], tys[k], step32);
            }
            // 2. Taps. A stored line of taps (along x for Plain, along y for
            // Transposed) is one load of K neighbours.
            if (inside) {
                for (int k = 0; k < n; ++k) {
                    const unsigned char* p = base + (direct ? ptrdiff_t(offs[k]) : tapOffset(txs[k], tys[k]));
                    // Scalar loads: the vectoriser would turn this loop into
                    // gathers, which are slower here than one load per line.
                    asm("" : "+r"(p));
                    if constexpr (C::kOneWord) {
                        typename C::Word word = 0;
                        for (int r = 0; r < K; ++r)
                            word |= typename C::Word(loadAt<typename C::LineWord>(p + r * step)) << C::shiftOf(r, 0);
                        ch.words[0][k] = word;
                    } else {
                        for (int r = 0; r < K; ++r) {
                            if constexpr (C::kPacked) {
                                ch.words[r][k] = loadAt<typename C::Word>(p + r * step);
                            } else {
                                for (int i = 0; i < K; ++i) {
                                    // r is the tap line of the stored layout: j for Plain, i for Transposed.
                                    const int tj = L == Layout::Plain ? r : i, ti = L == Layout::Plain ? i : r;
                                    ch.taps[tj * K + ti][k] = loadAt<T>(p + r * step + i * ptrdiff_t(sizeof(T)));
                                }
                            }
                        }
                    }
                }
            } else {
                // Near the border: recompute each pixel's first tap from its
                // coordinates and clamp every tap on its own.
                for (int k = 0; k < n; ++k) {
                    double x, y;
                    m.at(dFirst + double(k), x, y);
                    const long long tx = (long long)std::floor(x) - lead, ty = (long long)std::floor(y) - lead;
                    if constexpr (C::kPacked) {
                        for (int r = 0; r < C::kWordRows; ++r) ch.words[r][k] = 0;
                    }
                    for (int j = 0; j < K; ++j) {
                        const long long yy = std::clamp<long long>(ty + j, src.box.y0, src.box.y1);
                        for (int i = 0; i < K; ++i) {
                            const long long xx = std::clamp<long long>(tx + i, src.box.x0, src.box.x1);
                            const T v = loadAt<T>(base + src.template offset<ptrdiff_t>(xx, yy, step));
                            if constexpr (C::kPacked)
                                ch.words[C::template rowOfTap<L>(j, i)][k] |= typename C::Word(v)
                                                                              << C::template shiftOfTap<L>(j, i);
                            else ch.taps[j * K + i][k] = v;
                        }
                    }
                }
            }
            // 3. Weights, sums, conversion. A pixel's tap words are read once
            // (a transposed image's row of taps takes one byte of each word).
            auto tapOf = [&](const typename C::Word* w, int j, int i, int k) -> double {
                if constexpr (C::kPacked) {
                    // Masked in 32-bit lanes: a cast to T would have the
                    // vectoriser narrow the lanes to T and widen them again.
                    constexpr uint32_t mask = std::numeric_limits<T>::max();
                    return double(
                        int32_t(uint32_t(w[C::template rowOfTap<L>(j, i)] >> C::template shiftOfTap<L>(j, i)) & mask));
                } else {
                    (void)w;
                    return double(ch.taps[j * K + i][k]);
                }
            };
            // The value of pixel k, in double, in the one order of the per-pixel rule.
            auto valueOf = [&](int k) -> double {
                typename C::Word w[C::kPacked ? C::kWordRows : 1] = {};
                if constexpr (C::kPacked)
                    for (int r = 0; r < C::kWordRows; ++r) w[r] = ch.words[r][k];
                auto tap = [&](int j, int i) { return tapOf(w, j, i, k); };
                const double fx = fxs[k], fy = fys[k];
                double v;
                if constexpr (Interp == NPPI_INTER_LINEAR) {
                    const double wx0 = 1.0 - fx, wx1 = fx, wy0 = 1.0 - fy, wy1 = fy;
                    const double row0 = tap(0, 0) * wx0 + tap(0, 1) * wx1;
                    const double row1 = tap(1, 0) * wx0 + tap(1, 1) * wx1;
                    v = row0 * wy0 + row1 * wy1;
                } else {
                    double wx[4], wy[4];
                    keysWeights(fx, wx[0], wx[1], wx[2], wx[3]);
                    keysWeights(fy, wy[0], wy[1], wy[2], wy[3]);
                    v = 0.0;
                    for (int j = 0; j < 4; ++j) {
                        double row = 0.0;
                        for (int i = 0; i < 4; ++i) row += wx[i] * tap(j, i);
                        v += wy[j] * row;
                    }
                }
                return v;
            };
            if constexpr (C::kEstimated) {
                // Bytes, linear: the same weighted sum in single precision,
                // twice as many lanes, decides the rounding wherever it lies
                // clearly off a half (below, kEstimateMargin); the few pixels
                // near one are computed in double as above. Either way each
                // pixel gets the double sum's rounding: the two sums differ
                // by less than the margin.
                alignas(64) int32_t nearHalf[kChunk];
                int32_t anyNearHalf = 0;
                for (int k = 0; k < n; ++k) {
                    const uint32_t w = ch.words[0][k];
                    auto tap = [&](int j, int i) {
                        return float(int32_t((w >> C::template shiftOfTap<L>(j, i)) & 0xFFu));
                    };
                    const float fx = float(fxs[k]), fy = float(fys[k]);
                    const float wx0 = 1.0f - fx, wy0 = 1.0f - fy;
                    const float row0 = tap(0, 0) * wx0 + tap(0, 1) * fx;
                    const float row1 = tap(1, 0) * wx0 + tap(1, 1) * fx;
                    const float v = row0 * wy0 + row1 * fy;
                    const float whole = std::floor(v), part = v - whole;
                    nearHalf[k] = std::fabs(part - 0.5f) < kEstimateMargin ? 1 : 0;
                    anyNearHalf |= nearHalf[k];
                    const float rounded = whole + (part >= 0.5f ? 1.0f : 0.0f);
                    const float clamped = rounded < 0.0f ? 0.0f : (rounded > 255.0f ? 255.0f : rounded);
                    o[k] = T(int32_t(clamped));
                }
                if (anyNearHalf)  // a chunk in about ten (random bytes)
                    for (int k = 0; k < n; ++k)
                        if (nearHalf[k]) o[k] = store<T>(valueOf(k));
            } else {
                for (int k = 0; k < n; ++k) o[k] = store<T>(valueOf(k));
            }
        }
    }
}

// A run of pixels (cubic): the pixels all of whose taps lie inside the box form one
// interval (each tap coordinate is a monotone function of the pixel), found by
// testing from both ends; it goes through the chunks' in-box path, and only
// the pixels before and after it through the per-tap clamping. Without this a
// whole chunk would take the clamping path for a single pixel at the border.
template <class T, int Interp, Layout L>
void interpolateRun(const Source<T, L>& src, const LineMap<L>& map, long long uBegin, long long uEnd, T* out,
                    Chunk<T, Interp>& ch) {
    using C = Chunk<T, Interp>;
    if constexpr (Interp != NPPI_INTER_CUBIC) {
        // Nearest has no in-box path; for linear taps the clamping path of a
        // border chunk costs less than splitting the run (measured).
        interpolateChunks<T, Interp, L>(src, map, uBegin, uEnd, out, ch);
    } else {
        constexpr int K = C::K;
        constexpr int lead = K == 4 ? 1 : 0;
        const double bx0 = double(src.box.x0), bx1 = double(src.box.x1), by0 = double(src.box.y0), by1 = double(src.box.y1);
        // The same expressions as the chunks' own test of their end pixels.
        auto tapsInside = [&](long long u) {
            double x, y;
            map.at(double(u), x, y);
            const double tx = std::floor(x) - double(lead), ty = std::floor(y) - double(lead);
            return tx >= bx0 && tx + (K - 1) <= bx1 && ty >= by0 && ty + (K - 1) <= by1;
        };
        long long a = uBegin, b = uEnd;
        while (a <= b && !tapsInside(a)) ++a;
        while (b >= a && !tapsInside(b)) --b;
        if (a > uBegin) interpolateChunks<T, Interp, L>(src, map, uBegin, std::min(a - 1, uEnd), out, ch);
        if (a <= b) interpolateChunks<T, Interp, L>(src, map, a, b, out, ch);
        if (a <= b && b < uEnd) interpolateChunks<T, Interp, L>(src, map, b + 1, uEnd, out, ch);
    }
}

template <class T, int Interp, Layout L>
NppStatus rotateTyped(const T* pSrc, int nSrcStep, const Box& box, T* pDst, int nDstStep, NppiRect dstRoi,
                      const Transform& tf) {
    using namespace pixo::npp::detail;
    constexpr bool plain = L == Layout::Plain;
    // The last stored line of the box starts below 2^31 bytes: every offset fits 32 bits.
    const bool narrow = ((plain ? box.y1 : box.x1) + 1) * (long long)nSrcStep <= std::numeric_limits<int32_t>::max();
    const Source<T, L> src{reinterpret_cast<const unsigned char*>(pSrc), nSrcStep, box, narrow};
    const double bx0 = double(box.x0) - kInsideTolerance, bx1 = double(box.x1) + kInsideTolerance;
    const double by0 = double(box.y0) - kInsideTolerance, by1 = double(box.y1) + kInsideTolerance;
    // Stored destination lines and the run along each: y' and x' (Plain), x'
    // and y' (Transposed).
    const int lines = plain ? dstRoi.height : dstRoi.width, lineOrigin = plain ? dstRoi.y : dstRoi.x;
    const int runOrigin = plain ? dstRoi.x : dstRoi.y, runLength = plain ? dstRoi.width : dstRoi.height;
    std::atomic<long long> written{0};
    const NppStatus s = forEachBand(
        lines, int(std::clamp<long long>(lines / 8, 1, kBandLines)),
        [&](int first, int last) {
            long long count = 0;
            std::unique_ptr<Chunk<T, Interp>> chunk(new Chunk<T, Interp>);
            // Each line's run of written pixels first; where tiles pay (see
            // kTiledCrossing) the runs are then walked in tiles of kTile
            // destination pixels across all the band's lines, so that the
            // source pixels a tile reads (a tilted strip) stay in the cache
            // from one line to the next.
            struct Span {
                long long line, uBegin, uEnd;
                LineMap<L> map;
            };
            std::vector<Span> spans;
            spans.reserve(size_t(last - first));
            long long lowest = std::numeric_limits<long long>::max(), highest = std::numeric_limits<long long>::min();
            for (int index = first; index < last; ++index) {
                const long long line = (long long)lineOrigin + index;
                const LineMap<L> map(tf, double(line));
                // Along the line x = ax + sx u, y = ay + sy u.
                double ax, sx, ay, sy;
                if constexpr (plain) {
                    const double dy = double(line) - tf.shiftY;
                    ax = -tf.c * tf.shiftX - tf.s * dy, sx = tf.c, ay = -tf.s * tf.shiftX + tf.c * dy, sy = tf.s;
                } else {
                    const double dx = double(line) - tf.shiftX;
                    ax = tf.c * dx + tf.s * tf.shiftY, sx = -tf.s, ay = tf.s * dx - tf.c * tf.shiftY, sy = tf.c;
                }
                double lo = double(runOrigin), hi = double(runOrigin) + runLength - 1.0;
                reach(ax, sx, bx0, bx1, 1.0, lo, hi);
                reach(ay, sy, by0, by1, 1.0, lo, hi);
                if (lo > hi) continue;
                long long uBegin = (long long)std::ceil(lo), uEnd = (long long)std::floor(hi);
                auto inside = [&](long long u) {
                    double x, y;
                    map.at(double(u), x, y);
                    return x >= bx0 && x <= bx1 && y >= by0 && y <= by1;
                };
                while (uBegin <= uEnd && !inside(uBegin)) ++uBegin;
                while (uEnd >= uBegin && !inside(uEnd)) --uEnd;
                if (uBegin > uEnd) continue;
                spans.push_back({line, uBegin, uEnd, map});
                lowest = std::min(lowest, uBegin);
                highest = std::max(highest, uEnd);
                count += uEnd - uBegin + 1;
            }
            // A transposed image's pixels are met in the memory order of the
            // plain rotation of the image itself mirrored across the source's
            // stored lines only when the destination's lines are walked
            // backwards; in the other order its runs cross the source's lines
            // in the opposite sense to its walk across lines, which costs up
            // to 15% (2048x2048 at 30 degrees, measured).
            if constexpr (!plain) std::reverse(spans.begin(), spans.end());
            // Both layouts cross |sin| stored source lines per destination pixel.
            const double tiledFrom = Interp == NPPI_INTER_NN ? kTiledCrossingNearest : kTiledCrossing;
            // A band that meets no source pixel has no spans (and no range:
            // lowest > highest), so its width is never worked out.
            const long long tileWidth =
                spans.empty() || std::fabs(tf.s) >= tiledFrom ? kTile : highest - lowest + 1;
            for (long long tile = lowest; tile <= highest; tile += tileWidth) {
                const long long tileEnd = std::min(highest, tile + tileWidth - 1);
                for (const Span& sp : spans) {
                    if (pixo::device::interruptPending()) return;  // the launch reports it cut short
                    const long long b = std::max(sp.uBegin, tile), e = std::min(sp.uEnd, tileEnd);
                    if (b > e) continue;
                    T* out = reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(pDst) + ptrdiff_t(sp.line) * nDstStep);
                    interpolateRun<T, Interp, L>(src, sp.map, b, e, out, *chunk);
                }
            }
            written.fetch_add(count, std::memory_order_relaxed);
        });
    if (s != NPP_NO_ERROR) return s;
    return written.load() == 0 ? NPP_WRONG_INTERSECTION_QUAD_WARNING : NPP_NO_ERROR;
}

template <Layout L, class T>
NppStatus rotate(pixo::npp::Primitive p, const T* pSrc, NppiSize srcSize, int nSrcStep, NppiRect srcRoi, T* pDst,
                 int nDstStep, NppiRect dstRoi, double angle, double shiftX, double shiftY, int interpolation) {
    using namespace pixo::npp::detail;
    if (NppStatus s = countCall(p)) return s;
    const long long E = sizeof(T);
    if (pSrc == nullptr || pDst == nullptr) return NPP_NULL_POINTER_ERROR;
    if (srcSize.width < 0 || srcSize.height < 0 || srcRoi.width < 0 || srcRoi.height < 0 || dstRoi.width < 0 ||
        dstRoi.height < 0)
        return NPP_SIZE_ERROR;
    if (interpolation != NPPI_INTER_NN && interpolation != NPPI_INTER_LINEAR && interpolation != NPPI_INTER_CUBIC)
        return NPP_INTERPOLATION_ERROR;
    // The destination has no size argument: its region must start inside it
    // and a stored line of the region must fit in one step. A stored line runs
    // along x (Plain) or along y (Transposed).
    constexpr bool plain = L == Layout::Plain;
    if (dstRoi.x < 0 || dstRoi.y < 0) return NPP_RECT_ERROR;
    const long long srcLine = plain ? srcSize.width : srcSize.height;
    const long long dstLine = plain ? (long long)dstRoi.x + dstRoi.width : (long long)dstRoi.y + dstRoi.height;
    if (nSrcStep <= 0 || nSrcStep < srcLine * E || nSrcStep % E != 0) return NPP_STEP_ERROR;
    if (nDstStep <= 0 || nDstStep < dstLine * E || nDstStep % E != 0) return NPP_STEP_ERROR;
    if (srcSize.width == 0 || srcSize.height == 0 || srcRoi.width == 0 || srcRoi.height == 0 || dstRoi.width == 0 ||
        dstRoi.height == 0)
        return NPP_NO_ERROR;
    const Box box{std::max<long long>(srcRoi.x, 0), std::min<long long>((long long)srcRoi.x + srcRoi.width, srcSize.width) - 1,
                  std::max<long long>(srcRoi.y, 0),
                  std::min<long long>((long long)srcRoi.y + srcRoi.height, srcSize.height) - 1};
    if (box.x0 > box.x1 || box.y0 > box.y1) return NPP_WRONG_INTERSECTION_ROI_ERROR;
    if (!std::isfinite(angle) || !std::isfinite(shiftX) || !std::isfinite(shiftY)) return NPP_BAD_ARG_ERROR;

    const Transform tf = transformFor(angle, shiftX, shiftY);
    switch (interpolation) {
    case NPPI_INTER_NN: return rotateTyped<T, NPPI_INTER_NN, L>(pSrc, nSrcStep, box, pDst, nDstStep, dstRoi, tf);
    case NPPI_INTER_LINEAR:
        return rotateTyped<T, NPPI_INTER_LINEAR, L>(pSrc, nSrcStep, box, pDst, nDstStep, dstRoi, tf);
    default: return rotateTyped<T, NPPI_INTER_CUBIC, L>(pSrc, nSrcStep, box, pDst, nDstStep, dstRoi, tf);
    }
}

}  // namespace

extern "C" {

NppStatus nppiRotate_8u_C1R(const Npp8u* pSrc, NppiSize oSrcSize, int nSrcStep, NppiRect oSrcROI, Npp8u* pDst,
                            int nDstStep, NppiRect oDstROI, double nAngle, double nShiftX, double nShiftY,
                            int eInterpolation) {
    return rotate<Layout::Plain>(pixo::npp::Primitive::Rotate8u, pSrc, oSrcSize, nSrcStep, oSrcROI, pDst, nDstStep, oDstROI, nAngle,
                  nShiftX, nShiftY, eInterpolation);
}

NppStatus nppiRotate_16u_C1R(const Npp16u* pSrc, NppiSize oSrcSize, int nSrcStep, NppiRect oSrcROI, Npp16u* pDst,
                             int nDstStep, NppiRect oDstROI, double nAngle, double nShiftX, double nShiftY,
                             int eInterpolation) {
    return rotate<Layout::Plain>(pixo::npp::Primitive::Rotate16u, pSrc, oSrcSize, nSrcStep, oSrcROI, pDst, nDstStep, oDstROI,
                  nAngle, nShiftX, nShiftY, eInterpolation);
}

NppStatus nppiRotate_32f_C1R(const Npp32f* pSrc, NppiSize oSrcSize, int nSrcStep, NppiRect oSrcROI, Npp32f* pDst,
                             int nDstStep, NppiRect oDstROI, double nAngle, double nShiftX, double nShiftY,
                             int eInterpolation) {
    return rotate<Layout::Plain>(pixo::npp::Primitive::Rotate32f, pSrc, oSrcSize, nSrcStep, oSrcROI, pDst, nDstStep, oDstROI,
                  nAngle, nShiftX, nShiftY, eInterpolation);
}

// The same rotations of images held as their transposes (npp.h); they count
// and fail as the plain ones do.
NppStatus pixoRotateTransposed_8u_C1R(const Npp8u* pSrc, NppiSize oSrcSize, int nSrcStep, NppiRect oSrcROI,
                                      Npp8u* pDst, int nDstStep, NppiRect oDstROI, double nAngle, double nShiftX,
                                      double nShiftY, int eInterpolation) {
    return rotate<Layout::Transposed>(pixo::npp::Primitive::Rotate8u, pSrc, oSrcSize, nSrcStep, oSrcROI, pDst,
                                      nDstStep, oDstROI, nAngle, nShiftX, nShiftY, eInterpolation);
}

NppStatus pixoRotateTransposed_16u_C1R(const Npp16u* pSrc, NppiSize oSrcSize, int nSrcStep, NppiRect oSrcROI,
                                       Npp16u* pDst, int nDstStep, NppiRect oDstROI, double nAngle, double nShiftX,
                                       double nShiftY, int eInterpolation) {
    return rotate<Layout::Transposed>(pixo::npp::Primitive::Rotate16u, pSrc, oSrcSize, nSrcStep, oSrcROI, pDst,
                                      nDstStep, oDstROI, nAngle, nShiftX, nShiftY, eInterpolation);
}

NppStatus pixoRotateTransposed_32f_C1R(const Npp32f* pSrc, NppiSize oSrcSize, int nSrcStep, NppiRect oSrcROI,
                                       Npp32f* pDst, int nDstStep, NppiRect oDstROI, double nAngle, double nShiftX,
                                       double nShiftY, int eInterpolation) {
    return rotate<Layout::Transposed>(pixo::npp::Primitive::Rotate32f, pSrc, oSrcSize, nSrcStep, oSrcROI, pDst,
                                      nDstStep, oDstROI, nAngle, nShiftX, nShiftY, eInterpolation);
}

NppStatus nppiGetRotateQuad(NppiRect oSrcROI, double quad[4][2], double nAngle, double nShiftX, double nShiftY) {
    if (NppStatus s = pixo::npp::detail::countCall(pixo::npp::Primitive::GetRotateQuad)) return s;
    if (quad == nullptr) return NPP_NULL_POINTER_ERROR;
    if (oSrcROI.width < 0 || oSrcROI.height < 0) return NPP_SIZE_ERROR;
    const Transform tf = transformFor(nAngle, nShiftX, nShiftY);
    const double x0 = oSrcROI.x, y0 = oSrcROI.y;
    const double x1 = double(oSrcROI.x) + oSrcROI.width - 1.0, y1 = double(oSrcROI.y) + oSrcROI.height - 1.0;
    const double corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (int k = 0; k < 4; ++k) {
        const double x = corners[k][0], y = corners[k][1];
        quad[k][0] = x * tf.c + y * tf.s + tf.shiftX;
        quad[k][1] = -x * tf.s + y * tf.c + tf.shiftY;
    }
    return NPP_NO_ERROR;
}

}  // extern "C"
