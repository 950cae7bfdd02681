// Arithmetic of the one-dimensional resize: conversion of a weighted sum back
// to the element class, and the two work bodies handed to the parallel loop.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include <tbb/blocked_range.h>
#include <tbb/task_arena.h>

#include "frame/simd.h"

#ifdef PIXO_SIMD_AVX512
// Some of the compiler's own intrinsics start from an undefined vector and
// then warn about it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

// The code's namespace carries the name of the module's messages
// (pixo:resizeDim:*), spelled in lower case so that it stays apart from the
// identifiers' own namespace pixo::resizeDim.
namespace pixo::resizedim {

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
        // Written without branches so that loops of conversions vectorise;
        // the outcome is that of the tests lower bound, upper bound, NaN.
        double v;
        if constexpr (std::is_unsigned_v<T>) {
            v = s + 0.5;
        } else {
            v = s < 0 ? s - 0.5 : s + 0.5;
        }
        v = v > hi ? hi : v;  // NaN stays NaN
        if constexpr (std::is_same_v<T, int32_t>) {
            v = v >= lo ? v : lo;  // below the range, or NaN: the minimum
        } else {
            v = v < lo ? lo : v;
            v = v == v ? v : 0.0;  // NaN: 0
        }
        return static_cast<T>(static_cast<int64_t>(v));  // truncation toward zero within the class
    }
}

#ifdef PIXO_SIMD_AVX512
namespace vec {

// Eight consecutive elements as doubles.
template <class T> inline __m512d load8(const T* p) {
    if constexpr (std::is_same_v<T, double>) return _mm512_loadu_pd(p);
    else if constexpr (std::is_same_v<T, float>) return _mm512_cvtps_pd(_mm256_loadu_ps(p));
    else if constexpr (std::is_same_v<T, int32_t>) return _mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    else if constexpr (std::is_same_v<T, uint32_t>) return _mm512_cvtepu32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    else if constexpr (std::is_same_v<T, int16_t>) return _mm512_cvtepi32_pd(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    else if constexpr (std::is_same_v<T, uint16_t>) return _mm512_cvtepi32_pd(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    else if constexpr (std::is_same_v<T, int8_t>) return _mm512_cvtepi32_pd(_mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    else return _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// Transposes the 8x8 block held in v (v[a][b] becomes v[b][a]).
inline void transpose8(__m512d v[8]) {
    __m512d t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm512_unpacklo_pd(v[i], v[i + 1]);      // v_i0 v_(i+1)0 v_i2 v_(i+1)2 ...
        t[i + 1] = _mm512_unpackhi_pd(v[i], v[i + 1]);  // v_i1 v_(i+1)1 v_i3 v_(i+1)3 ...
    }
    const __m512i evenPairs = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
    const __m512i oddPairs = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
    for (int h = 0; h < 8; h += 4) {
        u[h + 0] = _mm512_permutex2var_pd(t[h + 0], evenPairs, t[h + 2]);  // elements 0 and 4 of four rows
        u[h + 1] = _mm512_permutex2var_pd(t[h + 0], oddPairs, t[h + 2]);   // elements 2 and 6
        u[h + 2] = _mm512_permutex2var_pd(t[h + 1], evenPairs, t[h + 3]);  // elements 1 and 5
        u[h + 3] = _mm512_permutex2var_pd(t[h + 1], oddPairs, t[h + 3]);   // elements 3 and 7
    }
    const __m512i lowHalves = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0);
    const __m512i highHalves = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
    v[0] = _mm512_permutex2var_pd(u[0], lowHalves, u[4]);
    v[4] = _mm512_permutex2var_pd(u[0], highHalves, u[4]);
    v[2] = _mm512_permutex2var_pd(u[1], lowHalves, u[5]);
    v[6] = _mm512_permutex2var_pd(u[1], highHalves, u[5]);
    v[1] = _mm512_permutex2var_pd(u[2], lowHalves, u[6]);
    v[5] = _mm512_permutex2var_pd(u[2], highHalves, u[6]);
    v[3] = _mm512_permutex2var_pd(u[3], lowHalves, u[7]);
    v[7] = _mm512_permutex2var_pd(u[3], highHalves, u[7]);
}

// Eight sums converted as convertSum does and stored.
template <class T> inline void store8(T* o, __m512d s) {
    if constexpr (std::is_same_v<T, double>) {
        _mm512_storeu_pd(o, s);
    } else if constexpr (std::is_same_v<T, float>) {
        _mm256_storeu_ps(o, _mm512_cvtpd_ps(s));
    } else {
        const __m512d lo = _mm512_set1_pd(static_cast<double>(std::numeric_limits<T>::min()));
        const __m512d hi = _mm512_set1_pd(static_cast<double>(std::numeric_limits<T>::max()));
        const __m512d half = _mm512_set1_pd(0.5);
        __m512d v;
        if constexpr (std::is_unsigned_v<T>) {
            v = _mm512_add_pd(s, half);
        } else {
            const __mmask8 neg = _mm512_cmp_pd_mask(s, _mm512_setzero_pd(), _CMP_LT_OQ);
            v = _mm512_mask_blend_pd(neg, _mm512_add_pd(s, half), _mm512_sub_pd(s, half));
        }
        v = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(v, hi, _CMP_GT_OQ), v, hi);
        v = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(v, lo, _CMP_LT_OQ), v, lo);
        const __mmask8 nan = _mm512_cmp_pd_mask(v, v, _CMP_UNORD_Q);
        v = _mm512_mask_blend_pd(nan, v, std::is_same_v<T, int32_t> ? lo : _mm512_setzero_pd());
        const __m512i q = _mm512_cvttpd_epi64(v);  // within the class: exact truncation
        if constexpr (sizeof(T) == 4) _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm512_cvtepi64_epi32(q));
        else if constexpr (sizeof(T) == 2) _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm512_cvtepi64_epi16(q));
        else _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm512_cvtepi64_epi8(q));
    }
}

}  // namespace vec
#endif

#if defined(PIXO_SIMD_AVX2) && !defined(PIXO_SIMD_AVX512)
namespace vec {

// Four consecutive elements as doubles (exact conversions).
template <class T> inline __m256d load4(const T* p) {
    if constexpr (std::is_same_v<T, double>) {
        return _mm256_loadu_pd(p);
    } else if constexpr (std::is_same_v<T, float>) {
        return _mm256_cvtps_pd(_mm_loadu_ps(p));
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        // As signed after flipping the top bit, then 2^31 added back.
        const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi32(INT32_MIN));
        return _mm256_add_pd(_mm256_cvtepi32_pd(x), _mm256_set1_pd(2147483648.0));
    } else if constexpr (std::is_same_v<T, int16_t>) {
        return _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    } else {
        int32_t bytes;
        std::memcpy(&bytes, p, 4);
        const __m128i x = _mm_cvtsi32_si128(bytes);
        if constexpr (std::is_same_v<T, int8_t>) return _mm256_cvtepi32_pd(_mm_cvtepi8_epi32(x));
        else return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(x));
    }
}

// Transposes the 4x4 block held in v (v[a][b] becomes v[b][a]).
inline void transpose4(__m256d v[4]) {
    const __m256d t0 = _mm256_unpacklo_pd(v[0], v[1]);  // v00 v10 v02 v12
    const __m256d t1 = _mm256_unpackhi_pd(v[0], v[1]);  // v01 v11 v03 v13
    const __m256d t2 = _mm256_unpacklo_pd(v[2], v[3]);  // v20 v30 v22 v32
    const __m256d t3 = _mm256_unpackhi_pd(v[2], v[3]);  // v21 v31 v23 v33
    v[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    v[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    v[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    v[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Four sums of an integer class T converted as convertSum does, as 32-bit
// lanes (uint32: the unsigned bits).
template <class T> inline __m128i convert4(__m256d s) {
    const __m256d lo = _mm256_set1_pd(static_cast<double>(std::numeric_limits<T>::min()));
    const __m256d hi = _mm256_set1_pd(static_cast<double>(std::numeric_limits<T>::max()));
    __m256d v;
    if constexpr (std::is_unsigned_v<T>) {
        v = _mm256_add_pd(s, _mm256_set1_pd(0.5));
    } else {
        // s + 0.5 carrying the sign of s: as convertSum's choice between
        // s - 0.5 and s + 0.5 except for s = -0, where -0.5 and +0.5 both
        // truncate to 0.
        const __m256d sign = _mm256_and_pd(s, _mm256_set1_pd(-0.0));
        v = _mm256_add_pd(s, _mm256_or_pd(_mm256_set1_pd(0.5), sign));
    }
    v = _mm256_min_pd(hi, v);  // hi < v ? hi : v, NaN stays
    if constexpr (std::is_same_v<T, int32_t>) {
        v = _mm256_max_pd(v, lo);  // v > lo ? v : lo: NaN gives the minimum
    } else {
        v = _mm256_max_pd(lo, v);                                  // lo > v ? lo : v, NaN stays
        v = _mm256_and_pd(v, _mm256_cmp_pd(v, v, _CMP_ORD_Q));     // NaN: 0
    }
    if constexpr (std::is_same_v<T, uint32_t>) {
        // v is in 0 .. 2^32 - 1: truncation is the floor there, and the
        // floor less 2^31 is an exact int32 whose top bit flipped back gives
        // the unsigned value.
        const __m256d f = _mm256_sub_pd(_mm256_floor_pd(v), _mm256_set1_pd(2147483648.0));
        return _mm_xor_si128(_mm256_cvttpd_epi32(f), _mm_set1_epi32(INT32_MIN));
    } else {
        return _mm256_cvttpd_epi32(v);  // within the class: exact truncation toward zero
    }
}

// 32-bit lanes holding values of the 16-bit class T, packed into 16 bits
// (exactly: the values lie within the class): a's four in the low half.
template <class T> inline __m128i pack16(__m128i a, __m128i b) {
    return std::is_signed_v<T> ? _mm_packs_epi32(a, b) : _mm_packus_epi32(a, b);
}

// 32-bit lanes holding values of the 8-bit class T, packed into bytes: a's
// four first, then b's, c's and d's.
template <class T> inline __m128i pack8(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i ab = _mm_packs_epi32(a, b);  // within int8 / uint8, hence within int16
    const __m128i cd = _mm_packs_epi32(c, d);
    return std::is_signed_v<T> ? _mm_packs_epi16(ab, cd) : _mm_packus_epi16(ab, cd);
}

// Four sums converted as convertSum does and stored.
template <class T> inline void store4(T* o, __m256d s) {
    if constexpr (std::is_same_v<T, double>) {
        _mm256_storeu_pd(o, s);
    } else if constexpr (std::is_same_v<T, float>) {
        _mm_storeu_ps(o, _mm256_cvtpd_ps(s));
    } else {
        const __m128i q = convert4<T>(s);
        if constexpr (sizeof(T) == 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), q);
        } else if constexpr (sizeof(T) == 2) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), pack16<T>(q, q));
        } else {
            const int32_t bytes = _mm_cvtsi128_si32(pack8<T>(q, q, q, q));
            std::memcpy(o, &bytes, 4);
        }
    }
}

// Four vectors of sums (v[g]: four consecutive outputs of column g)
// converted and stored at o + g * stride.
template <class T> inline void store4x4(T* o, size_t stride, const __m256d v[4]) {
    if constexpr (std::is_integral_v<T> && sizeof(T) == 1) {
        const __m128i b = pack8<T>(convert4<T>(v[0]), convert4<T>(v[1]), convert4<T>(v[2]), convert4<T>(v[3]));
        const int32_t w0 = _mm_cvtsi128_si32(b), w1 = _mm_extract_epi32(b, 1), w2 = _mm_extract_epi32(b, 2),
                      w3 = _mm_extract_epi32(b, 3);
        std::memcpy(o, &w0, 4);
        std::memcpy(o + stride, &w1, 4);
        std::memcpy(o + 2 * stride, &w2, 4);
        std::memcpy(o + 3 * stride, &w3, 4);
    } else if constexpr (std::is_integral_v<T> && sizeof(T) == 2) {
        const __m128i h01 = pack16<T>(convert4<T>(v[0]), convert4<T>(v[1]));
        const __m128i h23 = pack16<T>(convert4<T>(v[2]), convert4<T>(v[3]));
        // 8-byte stores that need no alignment (the columns start anywhere).
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), h01);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + stride), _mm_unpackhi_epi64(h01, h01));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 2 * stride), h23);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 3 * stride), _mm_unpackhi_epi64(h23, h23));
    } else {
        for (size_t g = 0; g < 4; ++g) store4(o + g * stride, v[g]);
    }
}

}  // namespace vec
#endif

// Dimension 1: the image is C*L columns of R contiguous elements; column c
// starts at input element c*R and yields output elements c*N .. c*N + N - 1.
// Offsets are element offsets within a column.
template <class TIn, class TOut> class ResizeCols {
public:
    // Rows of the widest column group tile (kLanes doubles per row) kept per thread.
    static constexpr size_t kMaxTileRows = size_t{1} << 20;

    // tiles: scratch of `R * kLanes` doubles per worker thread (indexed by
    // the thread's arena slot), or null: then every column is done alone.
    ResizeCols(const TIn* in, TOut* out, const double* weights, const uint64_t* offsets, size_t R, size_t N,
               size_t P, double* tiles = nullptr)
        : in_(in), out_(out), weights_(weights), offsets_(offsets), R_(R), N_(N), P_(P), tiles_(tiles) {}

    // Columns resized together, one per vector lane (eight: two vectors of
    // four in the AVX2 copy; 1: no vector path).
#if defined(PIXO_SIMD_AVX512) || defined(PIXO_SIMD_AVX2)
    static constexpr size_t kLanes = 8;
#else
    static constexpr size_t kLanes = 1;
#endif

    // One range element is one image column (all N outputs of it).
    void operator()(const tbb::blocked_range<size_t>& range) const {
        size_t c = range.begin();
#if defined(PIXO_SIMD_AVX512) || defined(PIXO_SIMD_AVX2)
        if (tiles_) {
            double* tile = tiles_ + static_cast<size_t>(tbb::this_task_arena::current_thread_index()) * R_ * kLanes;
            for (; c + kLanes <= range.end(); c += kLanes) group(c, tile);
        }
#endif
        for (; c != range.end(); ++c) column(c);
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

#ifdef PIXO_SIMD_AVX512
    // Columns c..c+7 together, one per vector lane: their elements are first
    // laid out row by row in `tile` (converted to double), so that each tap of
    // an output position is one vector load for all eight columns. Each
    // lane's sum runs k = 0..P-1 in order.
    void group(size_t c, double* tile) const {
        const TIn* col = in_ + c * R_;
        size_t r = 0;
        for (; r + 8 <= R_; r += 8) {
            __m512d v[8];
            for (size_t g = 0; g < 8; ++g) v[g] = vec::load8(col + g * R_ + r);
            vec::transpose8(v);
            for (size_t e = 0; e < 8; ++e) _mm512_storeu_pd(tile + (r + e) * 8, v[e]);
        }
        for (; r < R_; ++r)
            for (size_t g = 0; g < 8; ++g) tile[r * 8 + g] = static_cast<double>(col[g * R_ + r]);

        TOut* o = out_ + c * N_;
        size_t j = 0;
        for (; j + 8 <= N_; j += 8) {
            __m512d acc[8];
            for (size_t e = 0; e < 8; ++e) acc[e] = sumAt(tile, j + e);
            vec::transpose8(acc);  // acc[g]: outputs j..j+7 of column c+g
            for (size_t g = 0; g < 8; ++g) vec::store8(o + g * N_ + j, acc[g]);
        }
        for (; j < N_; ++j) {
            alignas(64) double s[8];
            _mm512_store_pd(s, sumAt(tile, j));
            for (size_t g = 0; g < 8; ++g) o[g * N_ + j] = convertSum<TOut>(s[g]);
        }
    }

    __m512d sumAt(const double* tile, size_t j) const {
        const double* w = weights_ + j * P_;
        const uint64_t* off = offsets_ + j * P_;
        __m512d a = _mm512_setzero_pd();
        for (size_t k = 0; k < P_; ++k)
            a = _mm512_add_pd(a, _mm512_mul_pd(_mm512_loadu_pd(tile + off[k] * 8), _mm512_set1_pd(w[k])));
        return a;
    }
#elif defined(PIXO_SIMD_AVX2)
    // Columns c..c+7 together, as the AVX-512 copy's groups, in two vectors
    // of four lanes: the columns are laid out row by row in `tile` (as
    // doubles), each tap is two vector loads for the eight columns with one
    // weight and offset, and each lane's sum runs k = 0..P-1 in order.
    void group(size_t c, double* tile) const {
        const TIn* col = in_ + c * R_;
        size_t r = 0;
        for (; r + 4 <= R_; r += 4) {
            for (size_t h = 0; h < 8; h += 4) {
                __m256d v[4];
                for (size_t g = 0; g < 4; ++g) v[g] = vec::load4(col + (h + g) * R_ + r);
                vec::transpose4(v);
                for (size_t e = 0; e < 4; ++e) _mm256_storeu_pd(tile + (r + e) * 8 + h, v[e]);
            }
        }
        for (; r < R_; ++r)
            for (size_t g = 0; g < 8; ++g) tile[r * 8 + g] = static_cast<double>(col[g * R_ + r]);

        TOut* o = out_ + c * N_;
        size_t j = 0;
        for (; j + 4 <= N_; j += 4) {
            __m256d lo[4], hi[4];
            for (size_t e = 0; e < 4; ++e) sumAt(tile, j + e, lo[e], hi[e]);
            vec::transpose4(lo);  // lo[g]: outputs j..j+3 of column c+g
            vec::transpose4(hi);  // hi[g]: outputs j..j+3 of column c+4+g
            vec::store4x4(o + j, N_, lo);
            vec::store4x4(o + 4 * N_ + j, N_, hi);
        }
        for (; j < N_; ++j) {
            alignas(32) double s[8];
            __m256d lo, hi;
            sumAt(tile, j, lo, hi);
            _mm256_store_pd(s, lo);
            _mm256_store_pd(s + 4, hi);
            for (size_t g = 0; g < 8; ++g) o[g * N_ + j] = convertSum<TOut>(s[g]);
        }
    }

    void sumAt(const double* tile, size_t j, __m256d& lo, __m256d& hi) const {
        const double* w = weights_ + j * P_;
        const uint64_t* off = offsets_ + j * P_;
        __m256d a = _mm256_setzero_pd(), b = a;
        for (size_t k = 0; k < P_; ++k) {
            const double* row = tile + off[k] * 8;
            const __m256d wk = _mm256_set1_pd(w[k]);
            a = _mm256_add_pd(a, _mm256_mul_pd(_mm256_loadu_pd(row), wk));
            b = _mm256_add_pd(b, _mm256_mul_pd(_mm256_loadu_pd(row + 4), wk));
        }
        lo = a;
        hi = b;
    }
#endif

    const TIn* in_;
    TOut* out_;
    const double* weights_;
    const uint64_t* offsets_;
    size_t R_;  // input column length
    size_t N_;  // output column length
    size_t P_;  // contributions per output
    double* tiles_;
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
        for (size_t p = 0; p < L_; ++p) {
            const TIn* plane = in_ + p * R_ * C_;
            TOut* oplane = out_ + p * R_ * N_;
            for (size_t j = j0; j < j1; ++j) {
                const double* w = weights_ + j * P_;
                const uint64_t* off = offsets_ + j * P_;
                TOut* o = oplane + j * R_;
                size_t r = 0;
#ifdef PIXO_SIMD_AVX512
                // 32 rows per step in four vectors; each element's sum runs
                // k = 0..P-1 in order.
                for (; r + 32 <= R_; r += 32) {
                    __m512d a0 = _mm512_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
                    for (size_t k = 0; k < P_; ++k) {
                        const TIn* src = plane + off[k] + r;
                        const __m512d wk = _mm512_set1_pd(w[k]);
                        a0 = _mm512_add_pd(a0, _mm512_mul_pd(vec::load8(src), wk));
                        a1 = _mm512_add_pd(a1, _mm512_mul_pd(vec::load8(src + 8), wk));
                        a2 = _mm512_add_pd(a2, _mm512_mul_pd(vec::load8(src + 16), wk));
                        a3 = _mm512_add_pd(a3, _mm512_mul_pd(vec::load8(src + 24), wk));
                    }
                    vec::store8(o + r, a0);
                    vec::store8(o + r + 8, a1);
                    vec::store8(o + r + 16, a2);
                    vec::store8(o + r + 24, a3);
                }
                for (; r + 8 <= R_; r += 8) {
                    __m512d a0 = _mm512_setzero_pd();
                    for (size_t k = 0; k < P_; ++k)
                        a0 = _mm512_add_pd(a0, _mm512_mul_pd(vec::load8(plane + off[k] + r), _mm512_set1_pd(w[k])));
                    vec::store8(o + r, a0);
                }
#elif defined(PIXO_SIMD_AVX2)
                // 16 rows per step in four vectors; each element's sum runs
                // k = 0..P-1 in order.
                for (; r + 16 <= R_; r += 16) {
                    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
                    for (size_t k = 0; k < P_; ++k) {
                        const TIn* src = plane + off[k] + r;
                        const __m256d wk = _mm256_set1_pd(w[k]);
                        a0 = _mm256_add_pd(a0, _mm256_mul_pd(vec::load4(src), wk));
                        a1 = _mm256_add_pd(a1, _mm256_mul_pd(vec::load4(src + 4), wk));
                        a2 = _mm256_add_pd(a2, _mm256_mul_pd(vec::load4(src + 8), wk));
                        a3 = _mm256_add_pd(a3, _mm256_mul_pd(vec::load4(src + 12), wk));
                    }
                    vec::store4(o + r, a0);
                    vec::store4(o + r + 4, a1);
                    vec::store4(o + r + 8, a2);
                    vec::store4(o + r + 12, a3);
                }
                for (; r + 4 <= R_; r += 4) {
                    __m256d a0 = _mm256_setzero_pd();
                    for (size_t k = 0; k < P_; ++k)
                        a0 = _mm256_add_pd(a0, _mm256_mul_pd(vec::load4(plane + off[k] + r), _mm256_set1_pd(w[k])));
                    vec::store4(o + r, a0);
                }
#endif
                for (; r < R_; ++r) {
                    double s = 0.0;
                    for (size_t k = 0; k < P_; ++k) s += static_cast<double>(plane[off[k] + r]) * w[k];
                    o[r] = convertSum<TOut>(s);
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

}  // namespace pixo::resizedim

#ifdef PIXO_SIMD_AVX512
#pragma GCC diagnostic pop
#endif
