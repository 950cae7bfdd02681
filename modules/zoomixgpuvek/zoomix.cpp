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
// Scales whose output rows repeat their taps take the row-phase path of
// zoomix_phased.h; the others the permute paths below where the copy has
// them, else the per-pixel loop.
#include "zoomix.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "frame/grid.h"
#include "frame/launch.h"
#include "zoomix_lanes.h"
#include "zoomix_phased.h"
#include "zoomix_taps.h"

namespace pixo::zoomixgpu {
namespace {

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
    if constexpr (Lanes<T>::available) {
        const PhasePlan<T>& plan = *static_cast<const PhasePlan<T>*>(p.tables);
        if (plan.phases != 0) return resizeTileByPhases<T, Shrink>(out, in, p, plan, x0, y0, rows, cols);
    }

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
    if constexpr (Lanes<T>::permutes) {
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
    PhasePlan<T> plan;
    zoomix_param_t q = p;
    q.tables = &plan;
    if constexpr (Lanes<T>::available) {
        if (p.scale < 1.0) planPhases<T, true>(plan, p);
        else planPhases<T, false>(plan, p);
    }
    return pixo::framework::launchKernel(grid, dim3(64, 2, 1), 0, p.scale < 1.0 ? reduce<T> : expand<T>, out, in, q);
}

template cudaError_t resize<float>(float*, const float*, const zoomix_param_t&);
template cudaError_t resize<double>(double*, const double*, const zoomix_param_t&);

}  // namespace pixo::zoomixgpu
