// The work bodies of byte images whose weights have an integer form
// (fixed_point.h): sixteen outputs per vector of 16-bit lanes. Both give the
// double path's bits (see fixed_point.h); outputs they cannot take in vectors
// go through the double path's scalar arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <tbb/blocked_range.h>

#include "fixed_point.h"
#include "frame/simd.h"
#include "resize_kernels.h"

namespace pixo::resizedim {

#ifdef PIXO_SIMD_AVX2
namespace fixed {

// The rounding of 16 sums S (modulo 2^16) to T's values, in 16-bit lanes.
template <class T> class Rounding {
public:
    explicit Rounding(const FixedPoint& fp)
        : bias_(_mm256_set1_epi16(static_cast<int16_t>(fp.bias))),
          biasLess1_(_mm256_set1_epi16(static_cast<int16_t>(fp.bias - 1))),
          half_(_mm256_set1_epi16(static_cast<int16_t>(1 << (fp.shift - 1)))),
          units_(_mm256_set1_epi16(static_cast<int16_t>(fp.bias >> fp.shift))),
          shift_(_mm_cvtsi32_si128(fp.shift)) {}

    __m256i operator()(__m256i sum) const {
        __m256i u = _mm256_add_epi16(sum, bias_);  // S + B, within 0..65535
        if constexpr (std::is_signed_v<T>) {
            // S < 0 exactly where S + B < B: 1 less there (all-ones lanes).
            const __m256i negative = _mm256_cmpeq_epi16(_mm256_min_epu16(u, biasLess1_), u);
            u = _mm256_add_epi16(u, negative);
        }
        u = _mm256_add_epi16(u, half_);
        return _mm256_sub_epi16(_mm256_srl_epi16(u, shift_), units_);
    }

private:
    __m256i bias_, biasLess1_, half_, units_;
    __m128i shift_;
};

// Sixteen bytes of class T widened to 16-bit lanes.
template <class T> inline __m256i widen(__m128i bytes) {
    return std::is_signed_v<T> ? _mm256_cvtepi8_epi16(bytes) : _mm256_cvtepu8_epi16(bytes);
}

// Sixteen rounded values packed into bytes with the class's saturation.
template <class T> inline __m128i narrow(__m256i v) {
    const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
    return std::is_signed_v<T> ? _mm_packs_epi16(lo, hi) : _mm_packus_epi16(lo, hi);
}

}  // namespace fixed
#endif

// Per block of 16 consecutive outputs along dimension 1 and per tap: where the
// 16 inputs of the tap lie within 16 bytes of the column, the load's start and
// the byte shuffle that puts each output's input in its lane, and the 16
// outputs' multiples. One cache line per block and tap (the table's storage
// comes from hxMalloc: loads need no alignment).
struct WindowTap {
    uint64_t start;       // first byte loaded; kNoWindow: the block is done by the scalar path
    uint64_t unused;
    uint8_t lanes[16];    // shuffle control: input byte of each output
    int16_t multiples[16];
};
inline constexpr uint64_t kNoWindow = ~uint64_t{0};
inline constexpr size_t kWindowOutputs = 16;

// Fills the table of `N / 16` blocks by P taps (offsets within a column of R
// elements, multiples from fixedPointOf). A block whose taps do not fit
// 16-byte windows (shrinking by more than 16/15, scattered indices) or a
// column shorter than a window is left to the scalar path.
inline void buildWindows(WindowTap* table, const uint64_t* offsets, const int16_t* multiples, size_t R, size_t P,
                         size_t N) {
    const size_t blocks = N / kWindowOutputs;
    for (size_t b = 0; b < blocks; ++b) {
        WindowTap* taps = table + b * P;
        bool fits = R >= kWindowOutputs;
        for (size_t k = 0; k < P && fits; ++k) {
            uint64_t lo = ~uint64_t{0}, hi = 0;
            for (size_t i = 0; i < kWindowOutputs; ++i) {
                const uint64_t off = offsets[(b * kWindowOutputs + i) * P + k];
                lo = std::min(lo, off);
                hi = std::max(hi, off);
            }
            if (hi - lo >= kWindowOutputs) {
                fits = false;
                break;
            }
            // Kept within the column: started earlier where the column ends.
            taps[k].start = std::min<uint64_t>(lo, R - kWindowOutputs);
            taps[k].unused = 0;
            for (size_t i = 0; i < kWindowOutputs; ++i) {
                const size_t e = (b * kWindowOutputs + i) * P + k;
                taps[k].lanes[i] = static_cast<uint8_t>(offsets[e] - taps[k].start);
                taps[k].multiples[i] = multiples[e];
            }
        }
        if (!fits) taps[0].start = kNoWindow;
    }
}

// Dimension 1 in integer lanes: as ResizeCols, one range element per image
// column; each block of 16 outputs sums its taps' shuffled windows.
template <class T> class FixedCols {
public:
    FixedCols(const T* in, T* out, const double* weights, const uint64_t* offsets, const WindowTap* windows,
              const FixedPoint& fp, size_t R, size_t N, size_t P)
        : in_(in), out_(out), weights_(weights), offsets_(offsets), windows_(windows), fp_(fp), R_(R), N_(N),
          P_(P) {}

    void operator()(const tbb::blocked_range<size_t>& range) const {
        for (size_t c = range.begin(); c != range.end(); ++c) column(c);
    }

private:
    void column(size_t c) const {
        const T* col = in_ + c * R_;
        T* o = out_ + c * N_;
        size_t j = 0;
#ifdef PIXO_SIMD_AVX2
        const fixed::Rounding<T> round(fp_);
        // Two blocks per step where both have windows: their sums overlap.
        for (; j + 2 * kWindowOutputs <= N_; j += 2 * kWindowOutputs) {
            const WindowTap* taps = windows_ + (j / kWindowOutputs) * P_;
            const WindowTap* next = taps + P_;
            if (taps[0].start == kNoWindow || next[0].start == kNoWindow) break;
            __m256i sum = _mm256_setzero_si256(), sum2 = sum;
            for (size_t k = 0; k < P_; ++k) {
                sum = _mm256_add_epi16(sum, tapTerm(col, taps[k]));
                sum2 = _mm256_add_epi16(sum2, tapTerm(col, next[k]));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + j), fixed::narrow<T>(round(sum)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + j + kWindowOutputs), fixed::narrow<T>(round(sum2)));
        }
        for (; j + kWindowOutputs <= N_; j += kWindowOutputs) {
            const WindowTap* taps = windows_ + (j / kWindowOutputs) * P_;
            if (taps[0].start == kNoWindow) {
                scalar(col, o, j, j + kWindowOutputs);
                continue;
            }
            __m256i sum = _mm256_setzero_si256();
            for (size_t k = 0; k < P_; ++k) sum = _mm256_add_epi16(sum, tapTerm(col, taps[k]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + j), fixed::narrow<T>(round(sum)));
        }
#endif
        scalar(col, o, j, N_);
    }

#ifdef PIXO_SIMD_AVX2
    // One tap's 16 products: its window's bytes shuffled into the outputs'
    // lanes, widened and multiplied (modulo 2^16).
    static __m256i tapTerm(const T* col, const WindowTap& tap) {
        const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col + tap.start));
        const __m128i picked = _mm_shuffle_epi8(window, _mm_loadu_si128(reinterpret_cast<const __m128i*>(tap.lanes)));
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tap.multiples));
        return _mm256_mullo_epi16(fixed::widen<T>(picked), m);
    }
#endif

    // Outputs j0..j1-1 of one column by the double path's arithmetic.
    void scalar(const T* col, T* o, size_t j0, size_t j1) const {
        for (size_t j = j0; j < j1; ++j) {
            const double* w = weights_ + j * P_;
            const uint64_t* off = offsets_ + j * P_;
            double s = 0.0;
            for (size_t k = 0; k < P_; ++k) s += static_cast<double>(col[off[k]]) * w[k];
            o[j] = convertSum<T>(s);
        }
    }

    const T* in_;
    T* out_;
    const double* weights_;
    const uint64_t* offsets_;
    const WindowTap* windows_;
    FixedPoint fp_;
    size_t R_, N_, P_;
};

// Dimension 2 in integer lanes: as ResizeRows (blocks of 8 output columns,
// planes, then columns), each output column summing whole input columns
// 32 rows at a time with one multiple per tap.
template <class T> class FixedRows {
public:
    static constexpr size_t BlockWidth = ResizeRows<T, T>::BlockWidth;

    FixedRows(const T* in, T* out, const double* weights, const uint64_t* offsets, const int16_t* multiples,
              const FixedPoint& fp, size_t C, size_t N, size_t P, size_t R, size_t L)
        : in_(in), out_(out), weights_(weights), offsets_(offsets), multiples_(multiples), fp_(fp), C_(C), N_(N),
          P_(P), R_(R), L_(L) {}

    void operator()(const tbb::blocked_range<size_t>& range) const {
        for (size_t b = range.begin(); b != range.end(); ++b) columns(b * BlockWidth, b * BlockWidth + BlockWidth);
    }

    void columns(size_t j0, size_t j1) const {
        for (size_t p = 0; p < L_; ++p) {
            const T* plane = in_ + p * R_ * C_;
            T* oplane = out_ + p * R_ * N_;
            for (size_t j = j0; j < j1; ++j) column(plane, oplane + j * R_, j);
        }
    }

private:
    void column(const T* plane, T* o, size_t j) const {
        const double* w = weights_ + j * P_;
        const uint64_t* off = offsets_ + j * P_;
        size_t r = 0;
#ifdef PIXO_SIMD_AVX2
        const int16_t* m = multiples_ + j * P_;
        const fixed::Rounding<T> round(fp_);
        for (; r + 32 <= R_; r += 32) {
            __m256i a = _mm256_setzero_si256(), b = a;
            for (size_t k = 0; k < P_; ++k) {
                const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane + off[k] + r));
                const __m256i mk = _mm256_set1_epi16(m[k]);
                a = _mm256_add_epi16(a, _mm256_mullo_epi16(fixed::widen<T>(_mm256_castsi256_si128(x)), mk));
                b = _mm256_add_epi16(b, _mm256_mullo_epi16(fixed::widen<T>(_mm256_extracti128_si256(x, 1)), mk));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + r), fixed::narrow<T>(round(a)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + r + 16), fixed::narrow<T>(round(b)));
        }
        for (; r + 16 <= R_; r += 16) {
            __m256i a = _mm256_setzero_si256();
            for (size_t k = 0; k < P_; ++k) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + off[k] + r));
                a = _mm256_add_epi16(a, _mm256_mullo_epi16(fixed::widen<T>(x), _mm256_set1_epi16(m[k])));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + r), fixed::narrow<T>(round(a)));
        }
#endif
        for (; r < R_; ++r) {
            double s = 0.0;
            for (size_t k = 0; k < P_; ++k) s += static_cast<double>(plane[off[k] + r]) * w[k];
            o[r] = convertSum<T>(s);
        }
    }

    const T* in_;
    T* out_;
    const double* weights_;
    const uint64_t* offsets_;
    const int16_t* multiples_;
    FixedPoint fp_;
    size_t C_, N_, P_, R_, L_;
};

}  // namespace pixo::resizedim
