// The histogram kernels hist_smem / hist_dmem (general and native variants),
// int2double and bins, and the typed histogram that launches them.
//
// Counting grids hold at most 500 blocks of 256 threads and walk the elements
// in 256-element chunks. On a GPU block b takes chunks b, b + grid, ...; on the
// CPU device each block takes a contiguous run of chunks instead, so that one
// worker streams through memory. Every chunk is still counted exactly once, and
// counts are exact integer sums, so the totals do not depend on the split, the
// number of workers or the schedule.
#include "binnix.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "frame/classes.h"
#include "frame/device_buffer.h"
#include "frame/device_flag.h"
#include "frame/launch.h"

namespace pixo::binnix {

namespace {

using pixo::device::Block;

constexpr unsigned kThreads = 256;
constexpr size_t kMaxBlocks = 500;
constexpr uint32_t kSharedBins = 1024;  // B * 4 bytes of shared counters at most 4096

// The class's natural range: [0, 1] for floating classes, the full range for integers.
template <class T> constexpr double lowestOf() {
    if constexpr (std::is_floating_point_v<T>) return 0.0;
    else return double(std::numeric_limits<T>::lowest());
}
template <class T> constexpr double rangeOf() {
    if constexpr (std::is_floating_point_v<T>) return 1.0;
    else return double(std::numeric_limits<T>::max()) - double(std::numeric_limits<T>::lowest());
}

// The bin count whose bins are the values themselves (8- and 16-bit integers).
template <class T> constexpr uint64_t nativeBinsOf() {
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) return uint64_t(1) << (8 * sizeof(T));
    else return 0;
}

// Bins of m <= 256 elements (general mapping); returns whether any was NaN.
// Written without branches (selections only) so that the loops vectorise.
template <class T> inline bool binsOf(const T* v, size_t m, uint32_t B, uint32_t* bins) {
    const uint32_t last = B - 1;
    const double bm1 = double(last);
    if constexpr (std::is_floating_point_v<T>) {
        unsigned nan = 0;
        for (size_t i = 0; i < m; ++i) {
            const double x = double(v[i]);
            const bool isNaN = x != x;
            nan |= unsigned(isNaN);
            // NaN counts in bin 0. Clamping t's floor to [0, B - 1] equals
            // min(B - 1, saturated unsigned conversion); the NaN of inf * 0
            // (B of 1) also gives 0.
            double f = std::floor(std::fma(isNaN ? 0.0 : x, bm1, 0.5));
            f = f > 0.0 ? f : 0.0;
            f = f < bm1 ? f : bm1;
            bins[i] = static_cast<uint32_t>(static_cast<int64_t>(f));
        }
        return nan != 0;
    } else {
        const double s = bm1 * (1.0 / rangeOf<T>());
        for (size_t i = 0; i < m; ++i) {
            double t = std::fma(double(v[i]) - lowestOf<T>(), s, 0.5);  // never negative
            t = t < bm1 ? t : bm1;  // trunc(min(t, B - 1)) = min(B - 1, trunc(t)) as B - 1 is whole
            bins[i] = static_cast<uint32_t>(static_cast<int64_t>(t));
        }
        return false;
    }
}

template <class T> inline uint32_t nativeBin(T v) { return uint32_t(int64_t(v) - int64_t(lowestOf<T>())); }

// One increment per element into four interleaved tables of `stride`
// counters, so repeated bins do not wait on each other's stores.
template <class C, class BinOf> inline void countFourWays(C* tables, size_t stride, size_t m, BinOf&& binOf) {
    size_t i = 0;
    for (; i + 4 <= m; i += 4) {
        ++tables[binOf(i)];
        ++tables[stride + binOf(i + 1)];
        ++tables[2 * stride + binOf(i + 2)];
        ++tables[3 * stride + binOf(i + 3)];
    }
    for (; i < m; ++i) ++tables[binOf(i)];
}

// The elements block b counts (see the top of the file).
inline void blockSpan(const Block& blk, size_t n, size_t& begin, size_t& end) {
    const size_t chunks = (n + kThreads - 1) / kThreads;
    const size_t g = blk.gridDim.x, b = blk.blockIdx.x;
    begin = std::min(n, chunks * b / g * kThreads);
    end = std::min(n, chunks * (b + 1) / g * kThreads);
}

// Byte images at their native 256 bins, spans of at least kPairMinSpan bytes:
// two neighbouring bytes are counted at once, one increment per two pixels in a
// table of 65536 pair counters (L2-resident), which is then folded into the
// 256 bins: the row sums count the pairs' high bytes, the column sums their low
// bytes. Each byte of the span lies in exactly one pair (or in the tail), so
// the sums equal one increment per byte. Counts are kept modulo 2^32, as the
// working array is. Returns false, counting nothing, when the table cannot be
// allocated (the caller then counts the span the plain way).
constexpr size_t kPairMinSpan = size_t(1) << 17;   // the table's folding cost ~ 2^16 increments
constexpr size_t kPairBlockElements = size_t(1) << 20;  // elements per block of the native byte grid
constexpr size_t kPairs = 65536;

// Pair tables kept between blocks and calls, all zero (the fold that reads a
// table also clears it), so that a block neither allocates nor clears 256 KiB:
// a block takes a spare table from a slot, or allocates one when every slot is
// empty, and puts it back after its fold (a table finding no empty slot is
// freed). The slots' exchanges order a table's clearing before its next use.
// Only as many tables exist as blocks ever ran at once; they are freed when the
// module is unloaded.
class SparePairTables {
public:
    SparePairTables() = default;
    SparePairTables(const SparePairTables&) = delete;
    SparePairTables& operator=(const SparePairTables&) = delete;
    ~SparePairTables() {
        for (auto& slot : slots_) delete[] slot.load(std::memory_order_acquire);
    }
    // A zeroed table, or null when none can be allocated.
    uint32_t* take() {
        for (auto& slot : slots_)
            if (uint32_t* table = slot.exchange(nullptr, std::memory_order_acquire)) return table;
        return new (std::nothrow) uint32_t[kPairs]();
    }
    // Hands back a table that is all zero again.
    void giveBack(uint32_t* table) {
        for (auto& slot : slots_) {
            uint32_t* empty = nullptr;
            if (slot.compare_exchange_strong(empty, table, std::memory_order_release, std::memory_order_relaxed)) return;
        }
        delete[] table;
    }

private:
    std::array<std::atomic<uint32_t*>, 8> slots_{};
};
SparePairTables sparePairTables;

inline bool countBytePairs(const unsigned char* data, size_t begin, size_t end, uint32_t* subResult) {
    std::unique_ptr<uint32_t[], void (*)(uint32_t*)> lease(sparePairTables.take(),
                                                           [](uint32_t* t) { sparePairTables.giveBack(t); });
    uint32_t* const table = lease.get();
    if (!table) return false;
    size_t i = begin;
    // Each pair is read as one 16-bit word (either byte order pairs the same
    // bytes); plain word loads leave the increments the fewest instructions.
    for (; i + 8 <= end; i += 8) {
        uint16_t a, b, c, d;
        std::memcpy(&a, data + i, 2);
        std::memcpy(&b, data + i + 2, 2);
        std::memcpy(&c, data + i + 4, 2);
        std::memcpy(&d, data + i + 6, 2);
        ++table[a];
        ++table[b];
        ++table[c];
        ++table[d];
    }
    for (; i < end; ++i) ++subResult[data[i]];
    // Fold and clear in one pass.
    alignas(64) uint32_t lows[256] = {};
    for (uint32_t h = 0; h < 256; ++h) {
        uint32_t* row = table + size_t(h) * 256;
        uint32_t highs = 0;
        for (uint32_t l = 0; l < 256; ++l) {
            highs += row[l];
            lows[l] += row[l];
            row[l] = 0;
        }
        subResult[h] += highs;
    }
    for (uint32_t l = 0; l < 256; ++l) subResult[l] += lows[l];
    return true;
}

// Bytes counted into `counts` (256 entries, added to): eight bytes read as one
// word and counted into four tables of 32-bit counters in turn, so that
// repeated bytes do not wait on each other's stores. About twice as fast as
// one load per byte or 16-bit counters. Counts wrap modulo 2^32 like the
// working array's.
inline void countBytes(const unsigned char* bytes, size_t n, uint32_t* counts) {
    alignas(64) uint32_t tables[4][256] = {};
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, bytes + i, 8);   // any byte order: every byte is counted once
        ++tables[0][w & 255];
        ++tables[1][(w >> 8) & 255];
        ++tables[2][(w >> 16) & 255];
        ++tables[3][(w >> 24) & 255];
        ++tables[0][(w >> 32) & 255];
        ++tables[1][(w >> 40) & 255];
        ++tables[2][(w >> 48) & 255];
        ++tables[3][w >> 56];
    }
    for (; i < n; ++i) ++tables[0][bytes[i]];
    for (uint32_t k = 0; k < 256; ++k) counts[k] += tables[0][k] + tables[1][k] + tables[2][k] + tables[3][k];
}

// Shared-memory counting: clear the block's counters, count its elements,
// add the counters to the working array.
template <class T, bool Native>
inline void countInShared(const Block& blk, uint32_t* counts, uint32_t B, const T* data, size_t n, unsigned* d_NaN) {
    uint32_t* subResult = blk.shared<uint32_t>();
    std::fill(subResult, subResult + B, 0u);
    // -- barrier --
    size_t begin, end;
    blockSpan(blk, n, begin, end);
    if constexpr (Native && sizeof(T) == 1) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data);
        // int8's bins are the bytes shifted by 128: count the bytes, then rotate.
        if (end - begin < kPairMinSpan || !countBytePairs(bytes, begin, end, subResult))
            countBytes(bytes + begin, end - begin, subResult);
        // -- barrier --
        constexpr uint32_t shift = std::is_signed_v<T> ? 128 : 0;  // bin of byte b: (b + shift) mod 256
        for (uint32_t k = 0; k < B; ++k)
            if (subResult[k] != 0) atomicAdd(&counts[(k + shift) & 255], subResult[k]);
        return;
    }
    alignas(64) uint32_t tables[4 * kSharedBins];
    std::fill(tables, tables + 4 * size_t(B), 0u);
    bool nan = false;
    alignas(64) uint32_t bins[kThreads];
    for (size_t i = begin; i < end; i += kThreads) {
        const size_t m = std::min<size_t>(kThreads, end - i);
        if constexpr (Native) {
            countFourWays(tables, B, m, [&](size_t j) { return nativeBin(data[i + j]); });
        } else {
            nan |= binsOf(data + i, m, B, bins);
            countFourWays(tables, B, m, [&](size_t j) { return bins[j]; });
        }
    }
    for (uint32_t k = 0; k < B; ++k) subResult[k] = tables[k] + tables[B + k] + tables[2 * B + k] + tables[3 * B + k];
    if (nan) atomicOr(d_NaN, 1u);
    // -- barrier --
    for (uint32_t k = 0; k < B; ++k)
        if (subResult[k] != 0) atomicAdd(&counts[k], subResult[k]);
}

// Device-memory counting. On the CPU device an atomic increment of the working
// array costs many plain ones, so a block counts into a private table of B
// counters and adds its nonzero entries to the working array with atomic
// additions at the end; this pays for the table's clearing and scanning when
// the block has at least B / 4 elements. The table is bounded: B up to 2^20
// (4 MiB); larger bin counts, short spans, or a table that cannot be
// allocated fall back to one atomic increment of the working array per element.
constexpr uint32_t kPrivateBins = uint32_t(1) << 20;
inline bool usesPrivateTable(uint32_t B, size_t span) { return B <= kPrivateBins && span >= B / 4; }

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

template <class T, bool Native>
inline void countInDevice(const Block& blk, uint32_t* counts, uint32_t B, const T* data, size_t n, unsigned* d_NaN) {
    size_t begin, end;
    blockSpan(blk, n, begin, end);
    // The grid's only block owns the working counters (cleared before the
    // launch): it counts into them with plain increments, and neither clears,
    // scans nor merges a table of its own (for 65536 bins and an image of as
    // many pixels, those cost more than the counting).
    const bool alone = blk.gridDim.x == 1;
    std::unique_ptr<uint32_t, FreeDeleter> table;
    if (!alone && usesPrivateTable(B, end - begin))
        table.reset(static_cast<uint32_t*>(std::calloc(B, sizeof(uint32_t))));
    const bool plain = alone || table != nullptr;
    uint32_t* const target = table ? table.get() : counts;
    bool nan = false;
    alignas(64) uint32_t bins[kThreads];
    for (size_t i = begin; i < end; i += kThreads) {
        const size_t m = std::min<size_t>(kThreads, end - i);
        if constexpr (!Native) nan |= binsOf(data + i, m, B, bins);
        if (plain) {
            if constexpr (Native) for (size_t j = 0; j < m; ++j) ++target[nativeBin(data[i + j])];
            else for (size_t j = 0; j < m; ++j) ++target[bins[j]];
        } else {
            if constexpr (Native) for (size_t j = 0; j < m; ++j) atomicAdd(&target[nativeBin(data[i + j])], 1u);
            else for (size_t j = 0; j < m; ++j) atomicAdd(&target[bins[j]], 1u);
        }
    }
    if (table)
        for (uint32_t k = 0; k < B; ++k)
            if (target[k] != 0) atomicAdd(&counts[k], target[k]);
    if (nan) atomicOr(d_NaN, 1u);
}

template <class T>
__global__ void hist_smem(const Block& blk, uint32_t* counts, uint32_t B, const T* data, size_t n, unsigned* d_NaN) {
    countInShared<T, false>(blk, counts, B, data, n, d_NaN);
}
template <class T>
__global__ void hist_smem(const Block& blk, uint32_t* counts, const T* data, size_t n, unsigned* d_NaN) {
    countInShared<T, true>(blk, counts, uint32_t(nativeBinsOf<T>()), data, n, d_NaN);
}
template <class T>
__global__ void hist_dmem(const Block& blk, uint32_t* counts, uint32_t B, const T* data, size_t n, unsigned* d_NaN) {
    countInDevice<T, false>(blk, counts, B, data, n, d_NaN);
}
template <class T>
__global__ void hist_dmem(const Block& blk, uint32_t* counts, const T* data, size_t n, unsigned* d_NaN) {
    countInDevice<T, true>(blk, counts, uint32_t(nativeBinsOf<T>()), data, n, d_NaN);
}

__global__ void int2double(const Block& blk, double* out, const uint32_t* in, size_t B) {
    const size_t stride = size_t(blk.gridDim.x) * kThreads;
    for (size_t base = size_t(blk.blockIdx.x) * kThreads; base < B; base += stride) {
        const size_t m = std::min<size_t>(kThreads, B - base);
        for (size_t k = 0; k < m; ++k) out[base + k] = double(in[base + k]);
    }
}

template <class T> __global__ void bins(const Block& blk, double* centres, size_t B) {
    const size_t stride = size_t(blk.gridDim.x) * kThreads;
    const double bm1 = double(B - 1);
    // A single bin is centred on the middle of the class's range (k / (B - 1)
    // would be 0 / 0).
    const double middle = lowestOf<T>() + rangeOf<T>() / 2;
    for (size_t base = size_t(blk.blockIdx.x) * kThreads; base < B; base += stride) {
        const size_t m = std::min<size_t>(kThreads, B - base);
        for (size_t j = 0; j < m; ++j) {
            const double k = double(base + j);
            if (B == 1) centres[base + j] = middle;
            else if constexpr (std::is_floating_point_v<T>) centres[base + j] = k / bm1;
            else centres[base + j] = (k * rangeOf<T>()) / bm1 + lowestOf<T>();
        }
    }
}

inline unsigned gridFor(size_t count) {
    return static_cast<unsigned>(std::min(kMaxBlocks, (count + kThreads - 1) / kThreads));
}

// Grid of the shared-memory counting. Each block ends with up to B atomic
// additions into the working array, and on the CPU device an atomic addition
// costs as much as counting dozens of elements; so a block of an image of
// 2^20 elements or more counts at least max(262144, 1024 B) elements (still at
// most 500 blocks). Byte images at their native bins count blocks of 2^20
// bytes, which amortise the pair table's clearing and folding.
// Smaller images are split too, so that more than one worker counts them:
// blocks of at least kSplitBlockElements elements (and 64 per bin), which
// keeps the merging a few percent of a block's work; byte images from
// kPairMinSpan bytes up in at most four blocks, each long enough for the pair
// table. The counts are exact sums whatever the split.
constexpr size_t kSplitBlockElements = 16384;
inline unsigned sharedCountingGrid(size_t n, uint32_t B, bool nativeBytes) {
    size_t perBlock;
    if (nativeBytes) {
        if (n >= 2 * kPairBlockElements) perBlock = kPairBlockElements;
        else if (n >= kPairMinSpan) perBlock = std::max(kPairMinSpan, (n + 3) / 4);
        else perBlock = kSplitBlockElements;
    } else {
        perBlock = n >= kPairBlockElements ? std::max<size_t>(262144, size_t(1024) * B)
                                           : std::max(kSplitBlockElements, size_t(64) * B);
    }
    return static_cast<unsigned>(std::min(kMaxBlocks, (n + perBlock - 1) / perBlock));
}

// Configures and launches on blocks of kThreads threads (frame/launch.h).
template <class... P, class... A>
cudaError_t launch(void (*kernel)(const Block&, P...), unsigned grid, size_t shared, A... args) {
    return pixo::framework::launchKernel(dim3(grid), dim3(kThreads), shared, kernel, args...);
}

// Grid of the device-memory counting: blocks with private tables count at
// least max(262144, 16 B) elements, so that the table's clearing, scanning and
// merging stay small beside the counting (still at most 500 blocks).
inline unsigned deviceCountingGrid(size_t n, uint32_t B) {
    if (!usesPrivateTable(B, n)) return gridFor(n);
    const size_t perBlock = std::max<size_t>(262144, size_t(16) * B);
    return static_cast<unsigned>(std::min(kMaxBlocks, (n + perBlock - 1) / perBlock));
}

template <class T> cudaError_t launchCounting(uint32_t* work, uint32_t B, const T* data, size_t n, unsigned* d_NaN) {
    using General = void (*)(const Block&, uint32_t*, uint32_t, const T*, size_t, unsigned*);
    using Native = void (*)(const Block&, uint32_t*, const T*, size_t, unsigned*);
    const unsigned grid = deviceCountingGrid(n, B);
    if (nativeBinsOf<T>() != 0 && B == nativeBinsOf<T>()) {
        if (B <= kSharedBins)
            return launch(static_cast<Native>(hist_smem<T>), sharedCountingGrid(n, B, true), B * sizeof(uint32_t),
                          work, data, n, d_NaN);
        return launch(static_cast<Native>(hist_dmem<T>), grid, 0, work, data, n, d_NaN);
    }
    if (B <= kSharedBins)
        return launch(static_cast<General>(hist_smem<T>), sharedCountingGrid(n, B, false), B * sizeof(uint32_t), work,
                      B, data, n, d_NaN);
    return launch(static_cast<General>(hist_dmem<T>), grid, 0, work, B, data, n, d_NaN);
}

}  // namespace

template <class T> cudaError_t histogram(double* counts, uint32_t B, const T* data, size_t n, bool& sawNaN) {
    // The B working counters and, after them, the call's NaN flag word: one
    // allocation and one clear.
    const size_t words = size_t(B) + 1;
    pixo::framework::DeviceBuffer scratch;
    cudaError_t status = scratch.allocate(words * sizeof(uint32_t));
    if (status != cudaSuccess) return status;
    uint32_t* const work = scratch.get<uint32_t>();
    unsigned* const d_NaN = work + B;
    if ((status = cudaMemset(work, 0, words * sizeof(uint32_t))) != cudaSuccess) return status;
    // The launches' own results are kept and reported after the flag is read.
    cudaError_t launched = launchCounting<T>(work, B, data, n, d_NaN);
    const cudaError_t widened = launch(int2double, gridFor(B), 0, counts, static_cast<const uint32_t*>(work), size_t(B));
    if (launched == cudaSuccess) launched = widened;
    sawNaN = false;
    if constexpr (!std::is_floating_point_v<T>) return launched;   // no NaN to flag: nothing to read back
    unsigned found = 0;
    status = pixo::framework::readDeviceFlag(d_NaN, found);
    sawNaN = status == cudaSuccess && found != 0;
    return status != cudaSuccess ? status : launched;
}

// A failure stays in the last error, which the entry checks.
template <class T> void binCentres(double* centres, size_t B) { (void)launch(bins<T>, gridFor(B), 0, centres, B); }

#define PIXO_BINNIX_INSTANTIATE(T, ...)                                                                   \
    template cudaError_t histogram<T>(double*, uint32_t, const T*, size_t, bool&);                        \
    template void binCentres<T>(double*, size_t);
PIXO_NUMERIC_IMAGE_CLASSES(PIXO_BINNIX_INSTANTIATE)
#undef PIXO_BINNIX_INSTANTIATE

}  // namespace pixo::binnix
