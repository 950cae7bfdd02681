// Resize kernels `expand<T>` (scale >= 1) and `reduce<T>` (scale < 1).
//
// Output pixel (x, y) takes its source position from u = invScale (x + 0.5)
// - 0.5 (rows) and v = invScale (y + 0.5) - 0.5 (columns), computed in double
// with fused multiply-adds; the taps are the cubic kernel K (a = -0.5) at the
// distances to the neighbouring source rows and columns, the border replicated.
// For each pixel the sum runs over the column taps (outer) and the row taps
// (inner): acc = fma(wx wy, texel, acc); shrinking skips zero weights, sums the
// weights and divides. Single input: positions in double, every kernel
// argument rounded to float, the weights and the sums in float.
//
// A block owns a tile of 64 output rows by 32 output columns. The row taps
// (source rows and weights) of its 64 rows are computed once per block and
// shared by the tile's columns and by every plane of the image; each column's
// taps are computed once and shared by its 64 rows. The innermost loop walks
// the 64 rows of one output column (contiguous output), reading the source
// directly; every pixel's sum has exactly the order above. For a stored
// transpose (p.transposed) the stored row taps are the image's column taps:
// the sums then run over the stored row taps (outer) and column taps
// (inner), the same terms in the same order as for the image itself (each
// weight product wx wy is the same rounded product either way round).
#include "zoomix.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "frame/grid.h"
#include "frame/launch.h"
#include "frame/simd.h"

namespace pixo::zoomixgpu {
namespace {

constexpr long long kTileRows = 64;
constexpr long long kTileCols = 32;

// The cubic kernel with a = -0.5 (weights sum to 1 at any offset).
template <class T> inline T cubic(T d) {
    const T t = std::fabs(d);
    if (t <= T(1)) return std::fma(t * t, std::fma(T(1.5), t, T(-2.5)), T(1));
    if (t <= T(2)) return std::fma(std::fma(std::fma(T(-0.5), t, T(2.5)), t, T(-4)), t, T(2));
    return T(0);
}

// Source index, replicated at the border: negative gives 0, beyond the last
// gives the last.
inline long long clampIndex(long long i, long long last) { return i < 0 ? 0 : (i > last ? last : i); }

// The taps of one output coordinate along one axis: its position's integer
// part and the weights of the tap offsets lo .. hi.
template <class T, bool Shrink>
inline long long taps(long long x, const zoomix_param_t& p, long long lo, long long hi, T* w) {
    const double u = std::fma(p.invScale, static_cast<double>(x) + 0.5, -0.5);
    const double iu = std::floor(u);
    const double fu = u - iu;
    for (long long k = lo; k <= hi; ++k) {
        const double d = Shrink ? (static_cast<double>(k) - fu) * p.scale : static_cast<double>(k) - fu;
        w[k - lo] = cubic<T>(static_cast<T>(d));
    }
    return static_cast<long long>(iu);
}

// The four column taps of an enlarging output column.
template <class T> inline long long taps_of_column(long long y, const zoomix_param_t& p, T* w) {
    return taps<T, false>(y, p, -1, 2, w);
}


// Vectors of one lane group of output rows. The source rows a group's taps
// read lie within a window of 2 * lanes consecutive rows when enlarging, so
// each column tap loads that window once and every row tap picks its texels
// from it with a two-register permute instead of a gather. Copies without a
// specialisation for T (available false) take the per-pixel loop.
template <class T> struct Lanes {
    static constexpr bool available = false;
};
#ifdef PIXO_SIMD_AVX512
template <> struct Lanes<float> {
    static constexpr bool available = true;
    static constexpr long long n = 16;
    using V = __m512;
    using I = __m512i;
    static V zero() { return _mm512_setzero_ps(); }
    static V set1(float v) { return _mm512_set1_ps(v); }
    static V load(const float* p) { return _mm512_loadu_ps(p); }
    static __mmask16 first(long long count) {
        return count >= 16 ? __mmask16(0xFFFF) : count <= 0 ? __mmask16(0) : __mmask16((1u << count) - 1u);
    }
    static V loadSome(const float* p, long long count) { return _mm512_maskz_loadu_ps(first(count), p); }
    static I index(const long long* rows, long long base) {
        alignas(64) int32_t v[16];
        for (int l = 0; l < 16; ++l) v[l] = static_cast<int32_t>(rows[l] - base);
        return _mm512_load_si512(v);
    }
    static V pick(V lo, I idx, V hi) { return _mm512_permutex2var_ps(lo, idx, hi); }
    static V pick1(V lo, I idx) { return _mm512_permutexvar_ps(idx, lo); }
    static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
    static V fma(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
    static void storeSome(float* p, V v, long long count) { _mm512_mask_storeu_ps(p, first(count), v); }
    using M = __mmask16;
    static M nonZero(V v) { return _mm512_cmp_ps_mask(v, zero(), _CMP_NEQ_UQ); }
    static bool none(M m) { return m == 0; }
    static V fmaWhere(M m, V a, V b, V c) { return _mm512_mask3_fmadd_ps(a, b, c, m); }
    static V addWhere(M m, V a, V b) { return _mm512_mask_add_ps(a, m, a, b); }
    static V div(V a, V b) { return _mm512_div_ps(a, b); }
};
template <> struct Lanes<double> {
    static constexpr bool available = true;
    static constexpr long long n = 8;
    using V = __m512d;
    using I = __m512i;
    static V zero() { return _mm512_setzero_pd(); }
    static V set1(double v) { return _mm512_set1_pd(v); }
    static V load(const double* p) { return _mm512_loadu_pd(p); }
    static __mmask8 first(long long count) {
        return count >= 8 ? __mmask8(0xFF) : count <= 0 ? __mmask8(0) : __mmask8((1u << count) - 1u);
    }
    static V loadSome(const double* p, long long count) { return _mm512_maskz_loadu_pd(first(count), p); }
    static I index(const long long* rows, long long base) {
        return _mm512_sub_epi64(_mm512_loadu_si512(rows), _mm512_set1_epi64(base));
    }
    static V pick(V lo, I idx, V hi) { return _mm512_permutex2var_pd(lo, idx, hi); }
    static V pick1(V lo, I idx) { return _mm512_permutexvar_pd(idx, lo); }
    static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static V fma(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
    static void storeSome(double* p, V v, long long count) { _mm512_mask_storeu_pd(p, first(count), v); }
    using M = __mmask8;
    static M nonZero(V v) { return _mm512_cmp_pd_mask(v, zero(), _CMP_NEQ_UQ); }
    static bool none(M m) { return m == 0; }
    static V fmaWhere(M m, V a, V b, V c) { return _mm512_mask3_fmadd_pd(a, b, c, m); }
    static V addWhere(M m, V a, V b) { return _mm512_mask_add_pd(a, m, a, b); }
    static V div(V a, V b) { return _mm512_div_pd(a, b); }
};
#elif defined(PIXO_SIMD_AVX2)
// AVX2 has no two-register permute: each register is permuted by the low
// three bits of the index and bit 3 chooses between them. Masks are vectors
// (all ones in the lanes taken); masked loads leave the other lanes zero and
// never touch their memory.
template <> struct Lanes<float> {
    static constexpr bool available = true;
    static constexpr long long n = 8;
    using V = __m256;
    using I = __m256i;
    static V zero() { return _mm256_setzero_ps(); }
    static V set1(float v) { return _mm256_set1_ps(v); }
    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static __m256i first(long long count) {
        const int c = count <= 0 ? 0 : count >= 8 ? 8 : static_cast<int>(count);
        return _mm256_cmpgt_epi32(_mm256_set1_epi32(c), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    }
    static V loadSome(const float* p, long long count) {
        return count >= 8 ? _mm256_loadu_ps(p) : _mm256_maskload_ps(p, first(count));
    }
    static I index(const long long* rows, long long base) {
        alignas(32) int32_t v[8];
        for (int l = 0; l < 8; ++l) v[l] = static_cast<int32_t>(rows[l] - base);
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(v));
    }
    static V pick(V lo, I idx, V hi) {
        const V a = _mm256_permutevar8x32_ps(lo, idx), b = _mm256_permutevar8x32_ps(hi, idx);
        return _mm256_blendv_ps(a, b, _mm256_castsi256_ps(_mm256_slli_epi32(idx, 28)));
    }
    static V pick1(V lo, I idx) { return _mm256_permutevar8x32_ps(lo, idx); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V fma(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    static void storeSome(float* p, V v, long long count) {
        if (count >= 8) _mm256_storeu_ps(p, v);
        else _mm256_maskstore_ps(p, first(count), v);
    }
    using M = __m256;
    static M nonZero(V v) { return _mm256_cmp_ps(v, zero(), _CMP_NEQ_UQ); }
    static bool none(M m) { return _mm256_movemask_ps(m) == 0; }
    static V fmaWhere(M m, V a, V b, V c) { return _mm256_blendv_ps(c, _mm256_fmadd_ps(a, b, c), m); }
    static V addWhere(M m, V a, V b) { return _mm256_blendv_ps(a, _mm256_add_ps(a, b), m); }
    static V div(V a, V b) { return _mm256_div_ps(a, b); }
};
#endif

// The enlarging tile by permutes; false (nothing written) when a lane group's
// source rows do not fit one window.
template <class T>
bool expandByPermutes(T* out, const T* in, const zoomix_param_t& p, long long x0, long long y0, long long rows,
                      long long cols, const long long* srcRow, const T* wx) {
    using L = Lanes<T>;
    constexpr long long n = L::n;
    constexpr long long groups = kTileRows / n;
    constexpr long long taps = 4;
    long long base[groups];
    bool narrow[groups];  // every tap's rows within the window's first register: one permute each
    typename L::I idx[groups][taps];
    for (long long g = 0; g < groups; ++g) {
        base[g] = srcRow[g * n];  // the lowest row of the group (tap -1 of its first row)
        narrow[g] = true;
        for (long long k = 0; k < taps; ++k) {
            const long long* r = srcRow + k * kTileRows + g * n;
            for (long long l = 0; l < n; ++l) {
                if (r[l] < base[g] || r[l] - base[g] >= 2 * n) return false;
                narrow[g] = narrow[g] && r[l] - base[g] < n;
            }
            idx[g][k] = L::index(r, base[g]);
        }
    }
    const long long active = std::min(groups, (rows + n - 1) / n);
    bool allNarrow = true;
    for (long long g = 0; g < active; ++g) allNarrow = allNarrow && narrow[g];
    const long long lastCol = static_cast<long long>(p.inCols) - 1;
    const size_t inPlane = size_t(p.inRows) * p.inCols;
    const size_t outPlane = size_t(p.outRows) * p.outCols;
    T wy[taps];
    for (long long yy = 0; yy < cols; ++yy) {
        const long long y = y0 + yy;
        const long long iv = taps_of_column(y, p, wy);
        long long c[taps];
        for (long long m = 0; m < taps; ++m) c[m] = clampIndex(iv - 1 + m, lastCol);
        for (size_t plane = 0; plane < p.planes; ++plane) {
            const T* src = in + plane * inPlane;
            T* dst = out + plane * outPlane + size_t(y) * p.outRows + size_t(x0);
            // Every lane group's sum is a chain of dependent fused multiply-adds:
            // the groups are interleaved (column tap, then group, then row tap) so
            // that their chains overlap. Each pixel's sum keeps its order.
            auto sum = [&](auto wide) {
                typename L::V acc[groups];
                for (long long g = 0; g < active; ++g) acc[g] = L::zero();
                if (!p.transposed) {
                    for (long long m = 0; m < taps; ++m) {
                        const T* column = src + size_t(c[m]) * p.inRows;
                        const typename L::V wym = L::set1(wy[m]);
                        for (long long g = 0; g < active; ++g) {
                            const long long avail = static_cast<long long>(p.inRows) - base[g];
                            const typename L::V lo = L::loadSome(column + base[g], avail);
                            typename L::V hi = lo;
                            if constexpr (decltype(wide)::value) hi = L::loadSome(column + base[g] + n, avail - n);
                            for (long long k = 0; k < taps; ++k) {
                                const typename L::V w = L::mul(L::load(wx + k * kTileRows + g * n), wym);
                                if constexpr (decltype(wide)::value)
                                    acc[g] = L::fma(w, L::pick(lo, idx[g][k], hi), acc[g]);
                                else
                                    acc[g] = L::fma(w, L::pick1(lo, idx[g][k]), acc[g]);
                            }
                        }
                    }
                } else {
                    // Row taps outer: the four column windows of two groups at
                    // a time are loaded once, and their chains interleaved.
                    auto groupsAt = [&](long long g0, auto count) {
                        constexpr long long G = decltype(count)::value;
                        typename L::V lo[G][taps], hi[G][taps], wym[taps];
                        for (long long m = 0; m < taps; ++m) wym[m] = L::set1(wy[m]);
                        for (long long j = 0; j < G; ++j)
                            for (long long m = 0; m < taps; ++m) {
                                const T* column = src + size_t(c[m]) * p.inRows;
                                const long long avail = static_cast<long long>(p.inRows) - base[g0 + j];
                                lo[j][m] = L::loadSome(column + base[g0 + j], avail);
                                hi[j][m] = lo[j][m];
                                if constexpr (decltype(wide)::value)
                                    hi[j][m] = L::loadSome(column + base[g0 + j] + n, avail - n);
                            }
                        for (long long k = 0; k < taps; ++k)
                            for (long long m = 0; m < taps; ++m)
                                for (long long j = 0; j < G; ++j) {
                                    const long long g = g0 + j;
                                    const typename L::V w = L::mul(L::load(wx + k * kTileRows + g * n), wym[m]);
                                    if constexpr (decltype(wide)::value)
                                        acc[g] = L::fma(w, L::pick(lo[j][m], idx[g][k], hi[j][m]), acc[g]);
                                    else
                                        acc[g] = L::fma(w, L::pick1(lo[j][m], idx[g][k]), acc[g]);
                                }
                    };
                    long long g = 0;
                    for (; g + 2 <= active; g += 2) groupsAt(g, std::integral_constant<long long, 2>());
                    if (g < active) groupsAt(g, std::integral_constant<long long, 1>());
                }
                for (long long g = 0; g < active; ++g) L::storeSome(dst + g * n, acc[g], rows - g * n);
            };
            if (allNarrow) sum(std::false_type());
            else sum(std::true_type());
        }
    }
    return true;
}

// The shrinking tile by permutes, for scales down to 1/2: the source rows of
// one row tap over a lane group then lie within 2 * lanes consecutive rows,
// loaded once per column tap and tap. Zero weights are skipped lane by lane
// (masked), as in the per-pixel sum, and a row tap whose weights are all zero
// is not read. False (nothing written) when a window does not fit.
template <class T>
bool reduceByPermutes(T* out, const T* in, const zoomix_param_t& p, long long x0, long long y0, long long rows,
                      long long cols, long long lo, long long nTaps, const long long* srcRow, const T* wx) {
    using L = Lanes<T>;
    constexpr long long n = L::n;
    constexpr long long groups = kTileRows / n;
    constexpr long long kMaxTaps = 9;  // scale 1/2: offsets -4 .. 4
    if (nTaps > kMaxTaps) return false;
    long long base[groups][kMaxTaps];
    typename L::I idx[groups][kMaxTaps];
    for (long long g = 0; g < groups; ++g)
        for (long long k = 0; k < nTaps; ++k) {
            const long long* r = srcRow + k * kTileRows + g * n;
            base[g][k] = r[0];
            for (long long l = 0; l < n; ++l)
                if (r[l] < base[g][k] || r[l] - base[g][k] >= 2 * n) return false;
            idx[g][k] = L::index(r, base[g][k]);
        }
    const long long lastCol = static_cast<long long>(p.inCols) - 1;
    const size_t inPlane = size_t(p.inRows) * p.inCols;
    const size_t outPlane = size_t(p.outRows) * p.outCols;
    T wy[kMaxTaps];
    for (long long yy = 0; yy < cols; ++yy) {
        const long long y = y0 + yy;
        const long long iv = taps<T, true>(y, p, lo, lo + nTaps - 1, wy);
        long long c[kMaxTaps];
        for (long long m = 0; m < nTaps; ++m) c[m] = clampIndex(iv + lo + m, lastCol);
        for (size_t plane = 0; plane < p.planes; ++plane) {
            const T* src = in + plane * inPlane;
            T* dst = out + plane * outPlane + size_t(y) * p.outRows + size_t(x0);
            for (long long g = 0; g < groups && g * n < rows; ++g) {
                typename L::V acc = L::zero(), wsum = L::zero();
                if (!p.transposed) {
                    for (long long m = 0; m < nTaps; ++m) {
                        if (wy[m] == T(0)) continue;  // every product of this column tap is zero
                        const T* column = src + size_t(c[m]) * p.inRows;
                        const typename L::V wym = L::set1(wy[m]);
                        for (long long k = 0; k < nTaps; ++k) {
                            const typename L::V w = L::mul(L::load(wx + k * kTileRows + g * n), wym);
                            const typename L::M use = L::nonZero(w);
                            if (L::none(use)) continue;
                            const long long avail = static_cast<long long>(p.inRows) - base[g][k];
                            const T* window = column + size_t(base[g][k]);
                            const typename L::V a = L::loadSome(window, avail);
                            const typename L::V b = L::loadSome(window + n, avail - n);
                            acc = L::fmaWhere(use, w, L::pick(a, idx[g][k], b), acc);
                            wsum = L::addWhere(use, wsum, w);
                        }
                    }
                } else {
                    // Row taps outer; zero weights add nothing in either order.
                    for (long long k = 0; k < nTaps; ++k) {
                        const typename L::V wxk = L::load(wx + k * kTileRows + g * n);
                        const long long avail = static_cast<long long>(p.inRows) - base[g][k];
                        for (long long m = 0; m < nTaps; ++m) {
                            if (wy[m] == T(0)) continue;
                            const typename L::V w = L::mul(wxk, L::set1(wy[m]));
                            const typename L::M use = L::nonZero(w);
                            if (L::none(use)) continue;
                            const T* window = src + size_t(c[m]) * p.inRows + size_t(base[g][k]);
                            const typename L::V a = L::loadSome(window, avail);
                            const typename L::V b = L::loadSome(window + n, avail - n);
                            acc = L::fmaWhere(use, w, L::pick(a, idx[g][k], b), acc);
                            wsum = L::addWhere(use, wsum, w);
                        }
                    }
                }
                L::storeSome(dst + g * n, L::div(acc, wsum), rows - g * n);
            }
        }
    }
    return true;
}

template <class T, bool Shrink>
inline void resizeTile(T* out, const T* in, const zoomix_param_t& p, long long x0, long long y0) {
    const long long rows = std::min<long long>(kTileRows, p.outRows - x0);
    const long long cols = std::min<long long>(kTileCols, p.outCols - y0);
    const long long lo = Shrink ? static_cast<long long>(std::floor(-2.0 * p.invScale)) : -1;
    const long long hi = Shrink ? static_cast<long long>(std::ceil(2.0 * p.invScale)) : 2;
    const long long n = hi - lo + 1;
    const long long lastRow = static_cast<long long>(p.inRows) - 1;
    const long long lastCol = static_cast<long long>(p.inCols) - 1;
    const size_t inPlane = size_t(p.inRows) * p.inCols;
    const size_t outPlane = size_t(p.outRows) * p.outCols;

    // Row taps of the tile: source row and weight of tap k for row xx at [k * 64 + xx].
    std::vector<long long> srcRow(size_t(n * kTileRows));
    std::vector<T> wx(size_t(n * kTileRows));
    std::vector<T> w1(static_cast<size_t>(n));
    for (long long xx = 0; xx < rows; ++xx) {
        const long long iu = taps<T, Shrink>(x0 + xx, p, lo, hi, w1.data());
        for (long long k = 0; k < n; ++k) {
            srcRow[size_t(k * kTileRows + xx)] = clampIndex(iu + lo + k, lastRow);
            wx[size_t(k * kTileRows + xx)] = w1[size_t(k)];
        }
    }
    for (long long xx = rows; xx < kTileRows; ++xx)  // lanes past the image repeat the last row's taps
        for (long long k = 0; k < n; ++k) {
            srcRow[size_t(k * kTileRows + xx)] = srcRow[size_t(k * kTileRows + rows - 1)];
            wx[size_t(k * kTileRows + xx)] = wx[size_t(k * kTileRows + rows - 1)];
        }
    if constexpr (Lanes<T>::available) {
        if constexpr (!Shrink) {
            if (expandByPermutes<T>(out, in, p, x0, y0, rows, cols, srcRow.data(), wx.data())) return;
        } else {
            if (reduceByPermutes<T>(out, in, p, x0, y0, rows, cols, lo, n, srcRow.data(), wx.data())) return;
        }
    }
    std::vector<T> wy(static_cast<size_t>(n));
    alignas(64) T acc[kTileRows];
    alignas(64) T wsum[kTileRows];
    for (long long yy = 0; yy < cols; ++yy) {
        const long long y = y0 + yy;
        const long long iv = taps<T, Shrink>(y, p, lo, hi, wy.data());
        for (size_t plane = 0; plane < p.planes; ++plane) {
            const T* src = in + plane * inPlane;
            std::fill(acc, acc + kTileRows, T(0));
            std::fill(wsum, wsum + kTileRows, T(0));
            // The terms of column tap m and row tap k for the tile's rows.
            auto term = [&](long long m, long long k, const T* column) {
                const T wym = wy[size_t(m)];
                const long long* r = srcRow.data() + k * kTileRows;
                const T* wk = wx.data() + k * kTileRows;
                for (long long xx = 0; xx < kTileRows; ++xx) {
                    const T w = wk[xx] * wym;
                    const T texel = column[r[xx]];
                    if constexpr (Shrink) {
                        const bool use = w != T(0);
                        acc[xx] = use ? std::fma(w, texel, acc[xx]) : acc[xx];
                        wsum[xx] = use ? wsum[xx] + w : wsum[xx];
                    } else {
                        acc[xx] = std::fma(w, texel, acc[xx]);
                    }
                }
            };
            auto columnOf = [&](long long m) { return src + size_t(clampIndex(iv + lo + m, lastCol)) * p.inRows; };
            if (!p.transposed) {
                for (long long m = 0; m < n; ++m) {
                    if (Shrink && wy[size_t(m)] == T(0)) continue;  // every product w of this column tap is zero
                    const T* column = columnOf(m);
                    for (long long k = 0; k < n; ++k) term(m, k, column);
                }
            } else {
                for (long long k = 0; k < n; ++k)
                    for (long long m = 0; m < n; ++m)
                        if (!(Shrink && wy[size_t(m)] == T(0))) term(m, k, columnOf(m));
            }
            T* dst = out + plane * outPlane + size_t(y) * p.outRows + size_t(x0);
            for (long long xx = 0; xx < rows; ++xx) dst[xx] = Shrink ? acc[xx] / wsum[xx] : acc[xx];
        }
    }
}

template <class T>
__global__ void expand(const pixo::device::Block& blk, T* out, const T* in, zoomix_param_t p) {
    const long long tilesY = (static_cast<long long>(p.outCols) + kTileCols - 1) / kTileCols;
    for (long long ty = blk.blockIdx.y; ty < tilesY; ty += blk.gridDim.y)  // columns beyond the grid: loop
        resizeTile<T, false>(out, in, p, kTileRows * static_cast<long long>(blk.blockIdx.x), kTileCols * ty);
}

template <class T>
__global__ void reduce(const pixo::device::Block& blk, T* out, const T* in, zoomix_param_t p) {
    const long long tilesY = (static_cast<long long>(p.outCols) + kTileCols - 1) / kTileCols;
    for (long long ty = blk.blockIdx.y; ty < tilesY; ty += blk.gridDim.y)
        resizeTile<T, true>(out, in, p, kTileRows * static_cast<long long>(blk.blockIdx.x), kTileCols * ty);
}

}  // namespace

template <class T> cudaError_t resize(T* out, const T* in, const zoomix_param_t& p) {
    const unsigned long long tilesX = (static_cast<unsigned long long>(p.outRows) + kTileRows - 1) / kTileRows;
    const unsigned long long tilesY = (static_cast<unsigned long long>(p.outCols) + kTileCols - 1) / kTileCols;
    // Output tile columns beyond the grid are walked with a grid stride.
    const dim3 grid = pixo::framework::stridedGrid(tilesX, tilesY);
    return pixo::framework::launchKernel(grid, dim3(64, 2, 1), 0, p.scale < 1.0 ? reduce<T> : expand<T>, out, in, p);
}

template cudaError_t resize<float>(float*, const float*, const zoomix_param_t&);
template cudaError_t resize<double>(double*, const double*, const zoomix_param_t&);

}  // namespace pixo::zoomixgpu
