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
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>

#include "internal.h"

namespace {

constexpr double kInsideTolerance = 1e-6;

struct Box {
    long long x0, x1, y0, y1;   // closed
};

struct Transform {
    double c, s, shiftX, shiftY;
};

Transform transformFor(double angle, double shiftX, double shiftY) {
    const double t = angle * 3.14159265358979323846 / 180.0;
    return {std::cos(t), std::sin(t), shiftX, shiftY};
}

// Keys' cubic convolution kernel with a = -0.5, for 0 <= t <= 1 and 1 <= t <= 2.
inline double keysNear(double t) { return (1.5 * t - 2.5) * t * t + 1.0; }
inline double keysFar(double t) { return ((-0.5 * t + 2.5) * t - 4.0) * t + 2.0; }

// Halves away from zero, saturated to T's range (integer T); float as is.
template <class T> inline T store(double v) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        constexpr double hi = double(std::numeric_limits<T>::max());
        if (!(v > 0.0)) return T(0);
        if (v >= hi) return std::numeric_limits<T>::max();
        double t = std::trunc(v);
        if (v - t >= 0.5) t += 1.0;
        return static_cast<T>(t);
    }
}

template <class T> struct Source {
    const unsigned char* base;
    ptrdiff_t step;
    Box box;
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
// from the ends of a widened analytic estimate; inside it, pixels go in
// chunks through three loops: coordinates, weights and clamped tap offsets
// (vector arithmetic), the taps' loads (scalar), then the weighted sums and
// the conversion (vector arithmetic again). The sums keep one fixed order,
// so the result is the same as a pixel-by-pixel evaluation.
constexpr int kChunk = 256;

template <class T, int Interp> struct Chunk {
    static constexpr int kTaps = Interp == NPPI_INTER_NN ? 1 : Interp == NPPI_INTER_LINEAR ? 2 : 4;
    alignas(64) double wx[kTaps][kChunk];
    alignas(64) double wy[kTaps][kChunk];
    alignas(64) long long ox[kTaps][kChunk];   // byte offsets of the tap columns
    alignas(64) long long oy[kTaps][kChunk];   // byte offsets of the tap lines
    alignas(64) double p[kTaps][kTaps][kChunk];  // p[j][i]: tap (i, j)
};

template <class T, int Interp>
void interpolateRun(const Source<T>& src, const Transform& tf, double dy, long long xBegin, long long xEnd, T* out,
                    Chunk<T, Interp>& ch) {
    constexpr int K = Chunk<T, Interp>::kTaps;
    const long long E = sizeof(T);
    const double bx0 = double(src.box.x0), bx1 = double(src.box.x1), by0 = double(src.box.y0), by1 = double(src.box.y1);
    const double sdy = tf.s * dy, cdy = tf.c * dy;
    for (long long base = xBegin; base <= xEnd; base += kChunk) {
        const int n = int(std::min<long long>(kChunk, xEnd - base + 1));
        for (int k = 0; k < n; ++k) {
            const double dx = double(base + k) - tf.shiftX;
            const double x = tf.c * dx - sdy, y = tf.s * dx + cdy;
            if constexpr (Interp == NPPI_INTER_NN) {
                const double rx = std::min(std::max(std::floor(x + 0.5), bx0), bx1);
                const double ry = std::min(std::max(std::floor(y + 0.5), by0), by1);
                ch.ox[0][k] = (long long)rx * E;
                ch.oy[0][k] = (long long)ry * src.step;
            } else {
                const double fx0 = std::floor(x), fy0 = std::floor(y);
                const double fx = x - fx0, fy = y - fy0;
                for (int i = 0; i < K; ++i) {
                    const double tapOffset = double(i - (K == 4 ? 1 : 0));
                    ch.ox[i][k] = (long long)std::min(std::max(fx0 + tapOffset, bx0), bx1) * E;
                    ch.oy[i][k] = (long long)std::min(std::max(fy0 + tapOffset, by0), by1) * src.step;
                }
                if constexpr (Interp == NPPI_INTER_LINEAR) {
                    ch.wx[0][k] = 1.0 - fx, ch.wx[1][k] = fx;
                    ch.wy[0][k] = 1.0 - fy, ch.wy[1][k] = fy;
                } else {
                    ch.wx[0][k] = keysFar(1.0 + fx), ch.wx[1][k] = keysNear(fx);
                    ch.wx[2][k] = keysNear(1.0 - fx), ch.wx[3][k] = keysFar(2.0 - fx);
                    ch.wy[0][k] = keysFar(1.0 + fy), ch.wy[1][k] = keysNear(fy);
                    ch.wy[2][k] = keysNear(1.0 - fy), ch.wy[3][k] = keysFar(2.0 - fy);
                }
            }
        }
        T* o = out + base;
        if constexpr (Interp == NPPI_INTER_NN) {
            for (int k = 0; k < n; ++k)
                o[k] = *reinterpret_cast<const T*>(src.base + ch.oy[0][k] + ch.ox[0][k]);
        } else {
            for (int j = 0; j < K; ++j)
                for (int i = 0; i < K; ++i)
                    for (int k = 0; k < n; ++k)
                        ch.p[j][i][k] = double(*reinterpret_cast<const T*>(src.base + ch.oy[j][k] + ch.ox[i][k]));
            for (int k = 0; k < n; ++k) {
                double v;
                if constexpr (Interp == NPPI_INTER_LINEAR) {
                    const double row0 = ch.p[0][0][k] * ch.wx[0][k] + ch.p[0][1][k] * ch.wx[1][k];
                    const double row1 = ch.p[1][0][k] * ch.wx[0][k] + ch.p[1][1][k] * ch.wx[1][k];
                    v = row0 * ch.wy[0][k] + row1 * ch.wy[1][k];
                } else {
                    v = 0.0;
                    for (int j = 0; j < 4; ++j) {
                        double row = 0.0;
                        for (int i = 0; i < 4; ++i) row += ch.wx[i][k] * ch.p[j][i][k];
                        v += ch.wy[j][k] * row;
                    }
                }
                o[k] = store<T>(v);
            }
        }
    }
}

template <class T, int Interp>
NppStatus rotateTyped(const T* pSrc, int nSrcStep, const Box& box, T* pDst, int nDstStep, NppiRect dstRoi,
                      const Transform& tf) {
    using namespace pixo::npp::detail;
    const Source<T> src{reinterpret_cast<const unsigned char*>(pSrc), nSrcStep, box};
    const double bx0 = double(box.x0) - kInsideTolerance, bx1 = double(box.x1) + kInsideTolerance;
    const double by0 = double(box.y0) - kInsideTolerance, by1 = double(box.y1) + kInsideTolerance;
    std::atomic<long long> written{0};
    const NppStatus s = forEachBand(
        dstRoi.height, linesPerBandFor((long long)dstRoi.width * (long long)sizeof(T), 32 * 1024),
        [&](int first, int last) {
            long long count = 0;
            std::unique_ptr<Chunk<T, Interp>> chunk(new Chunk<T, Interp>);
            for (int line = first; line < last; ++line) {
                const long long yd = (long long)dstRoi.y + line;
                const double dy = double(yd) - tf.shiftY;
                // Along the line x = ax + c x', y = ay + s x'.
                const double ax = -tf.c * tf.shiftX - tf.s * dy, ay = -tf.s * tf.shiftX + tf.c * dy;
                double lo = double(dstRoi.x), hi = double(dstRoi.x) + dstRoi.width - 1.0;
                reach(ax, tf.c, bx0, bx1, 1.0, lo, hi);
                reach(ay, tf.s, by0, by1, 1.0, lo, hi);
                if (lo > hi) continue;
                long long xBegin = (long long)std::ceil(lo), xEnd = (long long)std::floor(hi);
                auto inside = [&](long long xd) {
                    const double dx = double(xd) - tf.shiftX;
                    const double x = tf.c * dx - tf.s * dy, y = tf.s * dx + tf.c * dy;
                    return x >= bx0 && x <= bx1 && y >= by0 && y <= by1;
                };
                while (xBegin <= xEnd && !inside(xBegin)) ++xBegin;
                while (xEnd >= xBegin && !inside(xEnd)) --xEnd;
                if (xBegin > xEnd) continue;
                T* out = reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(pDst) + ptrdiff_t(yd) * nDstStep);
                interpolateRun<T, Interp>(src, tf, dy, xBegin, xEnd, out, *chunk);
                count += xEnd - xBegin + 1;
            }
            written.fetch_add(count, std::memory_order_relaxed);
        });
    if (s != NPP_NO_ERROR) return s;
    return written.load() == 0 ? NPP_WRONG_INTERSECTION_QUAD_WARNING : NPP_NO_ERROR;
}

template <class T>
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
    // and a line of the region must fit in one step.
    if (dstRoi.x < 0 || dstRoi.y < 0) return NPP_RECT_ERROR;
    if (nSrcStep <= 0 || nSrcStep < srcSize.width * E || nSrcStep % E != 0) return NPP_STEP_ERROR;
    if (nDstStep <= 0 || nDstStep < ((long long)dstRoi.x + dstRoi.width) * E || nDstStep % E != 0)
        return NPP_STEP_ERROR;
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
    case NPPI_INTER_NN: return rotateTyped<T, NPPI_INTER_NN>(pSrc, nSrcStep, box, pDst, nDstStep, dstRoi, tf);
    case NPPI_INTER_LINEAR:
        return rotateTyped<T, NPPI_INTER_LINEAR>(pSrc, nSrcStep, box, pDst, nDstStep, dstRoi, tf);
    default: return rotateTyped<T, NPPI_INTER_CUBIC>(pSrc, nSrcStep, box, pDst, nDstStep, dstRoi, tf);
    }
}

}  // namespace

extern "C" {

NppStatus nppiRotate_8u_C1R(const Npp8u* pSrc, NppiSize oSrcSize, int nSrcStep, NppiRect oSrcROI, Npp8u* pDst,
                            int nDstStep, NppiRect oDstROI, double nAngle, double nShiftX, double nShiftY,
                            int eInterpolation) {
    return rotate(pixo::npp::Primitive::Rotate8u, pSrc, oSrcSize, nSrcStep, oSrcROI, pDst, nDstStep, oDstROI, nAngle,
                  nShiftX, nShiftY, eInterpolation);
}

NppStatus nppiRotate_16u_C1R(const Npp16u* pSrc, NppiSize oSrcSize, int nSrcStep, NppiRect oSrcROI, Npp16u* pDst,
                             int nDstStep, NppiRect oDstROI, double nAngle, double nShiftX, double nShiftY,
                             int eInterpolation) {
    return rotate(pixo::npp::Primitive::Rotate16u, pSrc, oSrcSize, nSrcStep, oSrcROI, pDst, nDstStep, oDstROI,
                  nAngle, nShiftX, nShiftY, eInterpolation);
}

NppStatus nppiRotate_32f_C1R(const Npp32f* pSrc, NppiSize oSrcSize, int nSrcStep, NppiRect oSrcROI, Npp32f* pDst,
                             int nDstStep, NppiRect oDstROI, double nAngle, double nShiftX, double nShiftY,
                             int eInterpolation) {
    return rotate(pixo::npp::Primitive::Rotate32f, pSrc, oSrcSize, nSrcStep, oSrcROI, pDst, nDstStep, oDstROI,
                  nAngle, nShiftX, nShiftY, eInterpolation);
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
