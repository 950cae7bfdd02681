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
    T at(long long x, long long y) const {
        return *reinterpret_cast<const T*>(base + ptrdiff_t(y) * step + ptrdiff_t(x) * ptrdiff_t(sizeof(T)));
    }
    long long cx(long long x) const { return std::clamp(x, box.x0, box.x1); }
    long long cy(long long y) const { return std::clamp(y, box.y0, box.y1); }
};

template <class T, int Interp> inline T sample(const Source<T>& src, double x, double y) {
    if constexpr (Interp == NPPI_INTER_NN) {
        return src.at(src.cx((long long)std::floor(x + 0.5)), src.cy((long long)std::floor(y + 0.5)));
    } else if constexpr (Interp == NPPI_INTER_LINEAR) {
        const double fx0 = std::floor(x), fy0 = std::floor(y);
        const double fx = x - fx0, fy = y - fy0;
        const long long x0 = (long long)fx0, y0 = (long long)fy0;
        const long long xa = src.cx(x0), xb = src.cx(x0 + 1), ya = src.cy(y0), yb = src.cy(y0 + 1);
        const double row0 = double(src.at(xa, ya)) * (1.0 - fx) + double(src.at(xb, ya)) * fx;
        const double row1 = double(src.at(xa, yb)) * (1.0 - fx) + double(src.at(xb, yb)) * fx;
        return store<T>(row0 * (1.0 - fy) + row1 * fy);
    } else {
        const double fx0 = std::floor(x), fy0 = std::floor(y);
        const double fx = x - fx0, fy = y - fy0;
        const long long x0 = (long long)fx0, y0 = (long long)fy0;
        const double wx[4] = {keysFar(1.0 + fx), keysNear(fx), keysNear(1.0 - fx), keysFar(2.0 - fx)};
        const double wy[4] = {keysFar(1.0 + fy), keysNear(fy), keysNear(1.0 - fy), keysFar(2.0 - fy)};
        long long xs[4];
        for (int i = 0; i < 4; ++i) xs[i] = src.cx(x0 - 1 + i);
        double v = 0.0;
        for (int j = 0; j < 4; ++j) {
            const long long yy = src.cy(y0 - 1 + j);
            double row = 0.0;
            for (int i = 0; i < 4; ++i) row += wx[i] * double(src.at(xs[i], yy));
            v += wy[j] * row;
        }
        return store<T>(v);
    }
}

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
            for (int line = first; line < last; ++line) {
                const long long yd = (long long)dstRoi.y + line;
                const double dy = double(yd) - tf.shiftY;
                // Along the line x = ax + c x', y = ay + s x'.
                const double ax = -tf.c * tf.shiftX - tf.s * dy, ay = -tf.s * tf.shiftX + tf.c * dy;
                double lo = double(dstRoi.x), hi = double(dstRoi.x) + dstRoi.width - 1.0;
                reach(ax, tf.c, bx0, bx1, 1.0, lo, hi);
                reach(ay, tf.s, by0, by1, 1.0, lo, hi);
                if (lo > hi) continue;
                const long long xBegin = (long long)std::ceil(lo), xEnd = (long long)std::floor(hi);
                T* out = reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(pDst) + ptrdiff_t(yd) * nDstStep);
                for (long long xd = xBegin; xd <= xEnd; ++xd) {
                    const double dx = double(xd) - tf.shiftX;
                    const double x = tf.c * dx - tf.s * dy, y = tf.s * dx + tf.c * dy;
                    if (x >= bx0 && x <= bx1 && y >= by0 && y <= by1) {
                        out[xd] = sample<T, Interp>(src, x, y);
                        ++count;
                    }
                }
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
