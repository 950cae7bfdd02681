// Arithmetic of the one-dimensional resize: conversion of a weighted sum back
// to the element class, and the two work bodies handed to the parallel loop.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <tbb/blocked_range.h>

namespace pixo::zoomix {

// A weighted sum s (accumulated in double) converted to the output class.
// Floating classes: s itself, rounded once to single precision for float.
// Unsigned classes round halves up, signed classes halves away from zero; the
// result saturates at the class limits (lower bound tested first). A NaN sum
// gives 0, except for int32 where it gives the class minimum.
template <class T> inline T convertSum(double s) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(s);
    } else {
        constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
        constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
        double v;
        if constexpr (std::is_unsigned_v<T>) {
            v = s + 0.5;
        } else {
            v = s < 0 ? s - 0.5 : s + 0.5;
        }
        if (v < lo) return std::numeric_limits<T>::min();
        if (v > hi) return std::numeric_limits<T>::max();
        if (v != v) {
            if constexpr (std::is_same_v<T, int32_t>) return std::numeric_limits<T>::min();
            return T(0);
        }
        return static_cast<T>(v);  // truncation toward zero; v lies within the class
    }
}

// Dimension 1: the image is C*L columns of R contiguous elements; column c
// starts at input element c*R and yields output elements c*N .. c*N + N - 1.
// Offsets are element offsets within a column.
template <class TIn, class TOut> class ResizeCols {
public:
    ResizeCols(const TIn* in, TOut* out, const double* weights, const uint64_t* offsets, size_t R,
               size_t N, size_t P)
        : in_(in), out_(out), weights_(weights), offsets_(offsets), R_(R), N_(N), P_(P) {}

    void operator()(const tbb::blocked_range<size_t>& range) const {
        size_t c = range.begin();
        // Columns in groups: one output position of several columns at once
        // shares its weights and offsets; every sum keeps its own order k = 0..P-1.
        constexpr size_t G = 8;
        for (; c + G <= range.end(); c += G) {
            const TIn* col = in_ + c * R_;
            TOut* o = out_ + c * N_;
            for (size_t j = 0; j < N_; ++j) {
                const double* w = weights_ + j * P_;
                const uint64_t* off = offsets_ + j * P_;
                double s[G];
                for (size_t g = 0; g < G; ++g) s[g] = 0.0;
                for (size_t k = 0; k < P_; ++k) {
                    const TIn* src = col + off[k];
                    const double wk = w[k];
                    for (size_t g = 0; g < G; ++g) s[g] += static_cast<double>(src[g * R_]) * wk;
                }
                for (size_t g = 0; g < G; ++g) o[g * N_ + j] = convertSum<TOut>(s[g]);
            }
        }
        for (; c < range.end(); ++c) column(c);
    }

private:
    void column(size_t c) const {
        const TIn* col = in_ + c * R_;
        TOut* o = out_ + c * N_;
        for (size_t j = 0; j < N_; ++j) {
            const double* w = weights_ + j * P_;
            const uint64_t* off = offsets_ + j * P_;
            double s = 0.0;
            for (size_t k = 0; k < P_; ++k) s += static_cast<double>(col[off[k]]) * w[k];
            o[j] = convertSum<TOut>(s);
        }
    }

    const TIn* in_;
    TOut* out_;
    const double* weights_;
    const uint64_t* offsets_;
    size_t R_;  // input column length
    size_t N_;  // output column length
    size_t P_;  // contributions per output
};

// Dimension 2: output columns in blocks of BlockWidth; block b covers output
// columns b*BlockWidth .. b*BlockWidth + BlockWidth - 1 over all planes and
// rows. Offsets are element distances between column 1 and the addressed
// column (already multiplied by R).
template <class TIn, class TOut> class ResizeRows {
public:
    static constexpr size_t BlockWidth = 8;

    ResizeRows(const TIn* in, TOut* out, const double* weights, const uint64_t* offsets, size_t C,
               size_t N, size_t P, size_t R, size_t L)
        : in_(in), out_(out), weights_(weights), offsets_(offsets), C_(C), N_(N), P_(P), R_(R), L_(L),
          blockWidth_(BlockWidth) {}

    // One range element is one block of output columns.
    void operator()(const tbb::blocked_range<size_t>& range) const {
        for (size_t b = range.begin(); b != range.end(); ++b) columns(b * blockWidth_, b * blockWidth_ + blockWidth_);
    }

    // Output columns j0 .. j1 - 1 over all planes and rows (also the serial
    // remainder after the parallel loop).
    void columns(size_t j0, size_t j1) const {
        constexpr size_t Strip = 256;  // rows accumulated together
        double acc[Strip];
        for (size_t p = 0; p < L_; ++p) {
            const TIn* plane = in_ + p * R_ * C_;
            TOut* oplane = out_ + p * R_ * N_;
            for (size_t r0 = 0; r0 < R_; r0 += Strip) {
                const size_t n = R_ - r0 < Strip ? R_ - r0 : Strip;
                for (size_t j = j0; j < j1; ++j) {
                    const double* w = weights_ + j * P_;
                    const uint64_t* off = offsets_ + j * P_;
                    for (size_t r = 0; r < n; ++r) acc[r] = 0.0;
                    // Each element's sum still runs k = 0..P-1 in order.
                    for (size_t k = 0; k < P_; ++k) {
                        const TIn* src = plane + off[k] + r0;
                        const double wk = w[k];
                        for (size_t r = 0; r < n; ++r) acc[r] += static_cast<double>(src[r]) * wk;
                    }
                    TOut* o = oplane + j * R_ + r0;
                    for (size_t r = 0; r < n; ++r) o[r] = convertSum<TOut>(acc[r]);
                }
            }
        }
    }

private:
    const TIn* in_;
    TOut* out_;
    const double* weights_;
    const uint64_t* offsets_;
    size_t C_;  // input number of columns
    size_t N_;  // output number of columns
    size_t P_;  // contributions per output
    size_t R_;  // number of rows
    size_t L_;  // number of planes
    size_t blockWidth_;
};

}  // namespace pixo::zoomix
