// The kernels and the typed routine of the exact Euclidean distance transform.
//
// Row pass (scan_rows<T>): one block per band of 64 rows, walking all columns
// of the band twice, left to right then right to left, with the band's rows as
// the inner, contiguous and vectorised loop. It leaves in H(r, c) the column
// + 1 of the nearest foreground pixel of row r (the left one at equal
// distance), 0 when row r has none. Keeping the column instead of a signed
// single-precision offset keeps the pass exact at any width.
//
// Column passes (scan_cols, scan_cols_shared): one block per group of columns.
// A column whose every row has a site of its own within 16 columns is
// searched outwards from every row (nearby_search.h), a few vector passes for
// dense foreground; the others get the lower envelope of the column's sites
// (lower_envelope.h), in exact integer arithmetic. All of them choose the
// same pixel and store the same distance; the shared pass builds its envelope
// from a copy of the column with per-32-row group minima of the horizontal
// offsets and skips the groups without a site.
//
// The index of a site is its column-major index, or, for an image held as its
// transpose, its row-major index in the stored array (the column-major index
// of the image itself): ties then go to the pixel the image's own transform
// chooses, and the outputs are the transposes of the image's own.
#include "device_controls.h"
#include "nearfg.h"

#include <algorithm>
#include <memory>
#include <type_traits>

#include "frame/classes.h"
#include "frame/grid.h"
#include "frame/launch.h"
#include "lower_envelope.h"
#include "nearby_search.h"

namespace pixo::nearfg {
namespace {

constexpr size_t kBandRows = 64;          // rows per block of the row pass
constexpr size_t kGroupRows = 32;         // rows per group minimum
constexpr unsigned kThreads = 256;        // threads per block, as on the device
constexpr uint32_t kNoSite = 0xffffffffu; // group minimum of a group without a site
constexpr size_t kSharedPixelLimit = 2097152;
// Columns per block of the column passes: fewer blocks, each with its scratch
// allocated once, and still enough of them to share among the workers.
constexpr size_t kColumnsPerBlock = 8;
// A block may walk a whole image (a band of one long row, one tall column):
// it looks for a pending interrupt every kPollSteps columns or rows and
// returns early (the launch then reports that it was cut short).
constexpr size_t kPollSteps = 4096;

// The columns of one block of the column pass: a contiguous range, an equal
// share of the image's columns (however many blocks the grid holds), so that
// a block's reads and writes run on through memory from one column to the
// next (blocks of columns a grid apart were measured a third slower on
// sparse images).
struct ColumnRange {
    size_t first, last;
};
inline ColumnRange columnsOf(const pixo::device::Block& blk, size_t C) {
    const size_t blocks = blk.gridDim.x, share = (C + blocks - 1) / blocks;
    const size_t first = std::min(C, size_t(blk.blockIdx.x) * share);
    return {first, std::min(C, first + share)};
}

inline bool interruptedAt(size_t step) { return step % kPollSteps == 0 && pixo::device::interruptPending(); }

// Logical images are read as bytes, so any stored byte value is well defined.
using pixo::framework::StoredElement;

template <class T>
__global__ void scan_rows(const pixo::device::Block& blk, const T* image, uint32_t* H, size_t R, size_t C) {
    using E = StoredElement<T>;
    const E* img = reinterpret_cast<const E*>(image);
    for (size_t band = blk.blockIdx.x; band * kBandRows < R; band += blk.gridDim.x) {
        const size_t r0 = band * kBandRows;
        const size_t rows = std::min(kBandRows, R - r0);
        alignas(64) uint32_t nearest[kBandRows];

        // Left to right: the nearest foreground pixel at or left of each column.
        std::fill(nearest, nearest + kBandRows, 0u);
        for (size_t c = 0; c < C; ++c) {
            if (interruptedAt(c)) return;
            const E* in = img + c * R + r0;
            uint32_t* h = H + c * R + r0;
            const uint32_t mark = static_cast<uint32_t>(c + 1);
            for (size_t i = 0; i < rows; ++i) {
                nearest[i] = in[i] != E(0) ? mark : nearest[i];  // NaN is foreground
                h[i] = nearest[i];
            }
        }
        // Right to left: the nearest at or right of each column, then the
        // nearer of the two, the left one at equal distance.
        std::fill(nearest, nearest + kBandRows, 0u);
        for (size_t c = C; c-- > 0;) {
            if (interruptedAt(c)) return;
            const E* in = img + c * R + r0;
            uint32_t* h = H + c * R + r0;
            const uint32_t mark = static_cast<uint32_t>(c + 1);
            for (size_t i = 0; i < rows; ++i) {
                nearest[i] = in[i] != E(0) ? mark : nearest[i];
                const uint32_t left = h[i], right = nearest[i];
                const bool takeLeft = left != 0 && (right == 0 || mark - left <= right - mark);
                h[i] = takeLeft ? left : right;
            }
        }
    }
}

// The index of pixel (r, col) of the stored R-by-C array: column-major, or
// row-major for an image held as its transpose.
struct IndexOrder {
    size_t R, C;
    bool rowMajor;
    uint32_t operator()(size_t r, size_t col) const {
        return static_cast<uint32_t>(rowMajor ? r * C + col : col * R + r);
    }
};

// The site of row r of column c, from H(r, c) = column + 1 of its pixel.
template <class W> inline void addSite(LowerEnvelope<W>& env, uint32_t h, size_t r, size_t c, IndexOrder index) {
    const size_t col = h - 1;
    const W dx = col > c ? W(col - c) : W(c - col);
    env.add(dx * dx, index(r, col), static_cast<uint32_t>(r));
}

// Searches column c outwards from every row (writing its outputs) when the
// image is small enough for the search's keys and every row of the column
// has a site of its own at most NearbySearch::kPasses columns away; false when
// the column is left to the envelope. The keys are formed in 32-bit
// arithmetic (sides up to 16384: squares and indices below 2^28), which
// vectorises.
inline bool searchNearby(NearbySearch* search, const uint32_t* h, size_t c, IndexOrder index, float* D,
                         uint32_t* I) {
    if (!search) return false;
    const uint32_t R = static_cast<uint32_t>(index.R), C = static_cast<uint32_t>(index.C);
    const uint32_t c32 = static_cast<uint32_t>(c);
    // A row without a site (h = 0) wraps to column 2^32 - 1, an offset
    // beyond any image's width.
    uint32_t farthest = 0;
    for (uint32_t r = 0; r < R; ++r) {
        const uint32_t col = h[r] - 1;
        const uint32_t dx = col > c32 ? col - c32 : c32 - col;
        farthest = dx > farthest ? dx : farthest;
    }
    if (farthest > NearbySearch::kPasses) return false;
    int64_t* key = search->rowKeys();
    if (index.rowMajor) {
        for (uint32_t r = 0; r < R; ++r) {
            const uint32_t col = h[r] - 1;
            const uint32_t dx = col > c32 ? col - c32 : c32 - col;
            key[r] = NearbySearch::key(dx * dx, r * C + col);
        }
    } else {
        for (uint32_t r = 0; r < R; ++r) {
            const uint32_t col = h[r] - 1;
            const uint32_t dx = col > c32 ? col - c32 : c32 - col;
            key[r] = NearbySearch::key(dx * dx, col * R + r);
        }
    }
    search->solve(D, I);
    return true;
}

inline std::unique_ptr<NearbySearch> nearbySearchFor(size_t R, size_t C) {
    return NearbySearch::fits(R, C) ? std::make_unique<NearbySearch>(R) : nullptr;
}

template <class W>
__global__ void scan_cols(const pixo::device::Block& blk, const uint32_t* H, float* D, uint32_t* I,
                          IndexOrder index) {
    const size_t R = index.R, C = index.C;
    std::unique_ptr<Site<W>[]> stack(new Site<W>[R]);
    std::unique_ptr<double[]> squares(new double[R]);
    const std::unique_ptr<NearbySearch> search = nearbySearchFor(R, C);
    const ColumnRange cols = columnsOf(blk, C);
    for (size_t c = cols.first; c < cols.last; ++c) {
        const uint32_t* h = H + c * R;
        if (pixo::device::interruptPending()) return;
        if (searchNearby(search.get(), h, c, index, D + c * R, I ? I + c * R : nullptr)) continue;
        LowerEnvelope<W> env(stack.get(), R);
        for (size_t r = 0; r < R; ++r) {
            if (interruptedAt(r)) return;
            if (h[r] != 0) addSite(env, h[r], r, c, index);
        }
        if (pixo::device::interruptPending()) return;
        env.write(D + c * R, I ? I + c * R : nullptr, squares.get());
    }
}

// s_col: the column of H (R words), then G = ceil(R / 32) group minima of the
// horizontal offsets (kNoSite for a group without a site).
template <class W>
__global__ void scan_cols_shared(const pixo::device::Block& blk, const uint32_t* H, float* D, uint32_t* I,
                                 IndexOrder index) {
    const size_t R = index.R, C = index.C;
    uint32_t* s_col = blk.shared<uint32_t>();
    const size_t G = (R + kGroupRows - 1) / kGroupRows;
    uint32_t* groupMin = s_col + R;
    std::unique_ptr<Site<W>[]> stack(new Site<W>[R]);
    std::unique_ptr<double[]> squares(new double[R]);
    const std::unique_ptr<NearbySearch> search = nearbySearchFor(R, C);
    const ColumnRange cols = columnsOf(blk, C);
    for (size_t c = cols.first; c < cols.last; ++c) {
        if (searchNearby(search.get(), H + c * R, c, index, D + c * R, I ? I + c * R : nullptr)) continue;
        std::copy(H + c * R, H + c * R + R, s_col);
        std::fill(groupMin, groupMin + G, kNoSite);
        // -- barrier --
        // The block's threads are one loop here, so the minima need no atomics.
        for (size_t r = 0; r < R; ++r) {
            if (s_col[r] == 0) continue;
            const size_t col = s_col[r] - 1;
            const uint32_t off = static_cast<uint32_t>(col > c ? col - c : c - col);
            groupMin[r / kGroupRows] = std::min(groupMin[r / kGroupRows], off);
        }
        // -- barrier --
        LowerEnvelope<W> env(stack.get(), R);
        for (size_t g = 0; g < G; ++g) {
            if (groupMin[g] == kNoSite) continue;
            const size_t end = std::min(R, (g + 1) * kGroupRows);
            for (size_t r = g * kGroupRows; r < end; ++r)
                if (s_col[r] != 0) addSite(env, s_col[r], r, c, index);
        }
        env.write(D + c * R, I ? I + c * R : nullptr, squares.get());
    }
}

}  // namespace

template <class T>
cudaError_t distanceTransform(const T* image, uint32_t* H, float* D, uint32_t* I, size_t R, size_t C,
                              bool rowMajorIndex) {
    using pixo::framework::launchKernel;
    using pixo::framework::stridedGrid;
    const dim3 rowGrid = stridedGrid((R + kBandRows - 1) / kBandRows, 1);
    if (const cudaError_t e = launchKernel(rowGrid, dim3(kThreads), 0, scan_rows<T>, image, H, R, C)) return e;

    int device = 0, maxShared = 0;
    if (const cudaError_t e = cudaGetDevice(&device)) return e;
    if (const cudaError_t e = cudaDeviceGetAttribute(&maxShared, cudaDevAttrMaxSharedMemoryPerBlock, device))
        return e;

    // Squares and separation numerators reach (R-1)^2 + (C-1)^2: 64 bits hold
    // them while both sides are at most 2^31, 128 bits beyond (an image of up to
    // 2^32 - 1 pixels can be a single row or column that long).
    const bool wide = R > (size_t(1) << 31) || C > (size_t(1) << 31);
    const size_t S = 4 * (R + (R + kGroupRows - 1) / kGroupRows);
    const IndexOrder index{R, C, rowMajorIndex};
    const dim3 colGrid = stridedGrid((C + kColumnsPerBlock - 1) / kColumnsPerBlock, 1);
    if (S < size_t(maxShared) && R * C <= kSharedPixelLimit) {
        if (const cudaError_t e = cudaFuncSetCacheConfig(scan_cols_shared<int64_t>, cudaFuncCachePreferShared))
            return e;
        return launchKernel(colGrid, dim3(kThreads), S, scan_cols_shared<int64_t>, H, D, I, index);
    }
    if (wide) return launchKernel(colGrid, dim3(kThreads), 0, scan_cols<__int128>, H, D, I, index);
    return launchKernel(colGrid, dim3(kThreads), 0, scan_cols<int64_t>, H, D, I, index);
}

#define PIXO_NEARFG_INSTANTIATE(T, ...) \
    template cudaError_t distanceTransform<T>(const T*, uint32_t*, float*, uint32_t*, size_t, size_t, bool);
PIXO_IMAGE_CLASSES(PIXO_NEARFG_INSTANTIATE)
#undef PIXO_NEARFG_INSTANTIATE

}  // namespace pixo::nearfg
