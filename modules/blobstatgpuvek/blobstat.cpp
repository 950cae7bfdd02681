// The kernels of the per-label pixel lists and the device sort between them.
//
// Every pixel becomes a (key, linear index) pair; the pairs are sorted by key
// with Thrust's stable sort_by_key, so each label's pixels form one run in
// ascending index order; the first position of each run is marked; the entry
// sizes the lists from the marks; a last kernel scatters each pair into its
// label's lists. Each element of every kernel is written by exactly one
// thread and each run start by the one thread that sees its first element, so
// the kernels need neither atomics nor shared memory.
//
// Keys outside 1..L (labels above the count, negative labels) are in no list:
// the marking and the scatter test the bound before they index a table, and
// the end of the last run in 1..L is marked as well, so that no count runs
// into the keys above L.
#include "blobstat.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include <thrust/execution_policy.h>
#include <thrust/sort.h>

#include "frame/classes.h"
#include "frame/grid.h"
#include "frame/launch.h"
#include "frame/thrust_allocator.h"

namespace pixo::blobstat {
namespace {

using pixo::device::Block;

constexpr unsigned kThreads = 256;
constexpr unsigned kPerThread = 64;
constexpr uint64_t kPerBlock = uint64_t(kThreads) * kPerThread;  // 16384

// The elements of block b: [b * 16384, min(b * 16384 + 16384, n)). Thread t
// visits b * 16384 + t + 256 m; on the CPU device the block's threads run in
// turn, so the block walks its range in order.
struct Range {
    uint32_t first, end;
};
inline Range blockRange(const Block& blk, uint32_t n) {
    const uint64_t first = uint64_t(blk.blockIdx.x) * kPerBlock;
    return {uint32_t(std::min<uint64_t>(first, n)), uint32_t(std::min<uint64_t>(first + kPerBlock, n))};
}

template <class T> inline uint32_t keyOf(T v) {
    if constexpr (std::is_floating_point_v<T>) {
        // Truncation toward zero, saturating; NaN and anything below 1 is background.
        if (!(v >= T(1))) return 0;
        if (double(v) >= 4294967296.0) return std::numeric_limits<uint32_t>::max();
        return uint32_t(v);
    } else if constexpr (std::is_signed_v<T>) {
        return v < 0 ? 0u : uint32_t(v);  // a negative label is in no list
    } else {
        return uint32_t(v);
    }
}

template <class T>
__global__ void PrepareLabels_kernel(const Block& blk, const T* labels, uint32_t* keys, uint32_t* indices, uint32_t n) {
    const Range r = blockRange(blk, n);
    for (uint32_t i = r.first; i < r.end; ++i) {
        keys[i] = keyOf(labels[i]);
        indices[i] = i;
    }
}

__global__ void FindDiscontinuities_kernel(const Block& blk, uint32_t* runStarts, const uint32_t* sortedKeys,
                                           uint32_t n, uint32_t numLabels) {
    const Range r = blockRange(blk, n);
    for (uint32_t i = r.first; i < r.end; ++i) {
        const uint32_t k = sortedKeys[i];
        if (k == 0) continue;
        const uint32_t before = i == 0 ? 0u : sortedKeys[i - 1];
        if (k <= numLabels) {
            if (before != k) runStarts[k - 1] = i + 1;
        } else if (before <= numLabels) {
            runStarts[numLabels] = i + 1;  // the first key above L ends the last run
        }
    }
}

__global__ void GatherLists_kernel(const Block& blk, const uint32_t* sortedKeys, const uint32_t* sortedIndices,
                                   const uint32_t* runStarts, double* const* listTable, uint32_t rows, uint32_t n,
                                   uint32_t numLabels) {
    const Range r = blockRange(blk, n);
    for (uint32_t i = r.first; i < r.end; ++i) {
        const uint32_t k = sortedKeys[i];
        if (k == 0 || k > numLabels) continue;
        const uint32_t v = sortedIndices[i];
        const uint32_t p = i - (runStarts[k - 1] - 1);
        double* const* lists = listTable + 3 * size_t(k - 1);
        const uint32_t column = v / rows;
        lists[0][p] = double(v) + 1.0;
        lists[1][p] = double(column) + 1.0;
        lists[2][p] = double(v - column * rows) + 1.0;
    }
}

inline dim3 gridOf(uint32_t n) { return pixo::framework::linearGrid((uint64_t(n) + kPerBlock - 1) / kPerBlock); }

}  // namespace

template <class T> cudaError_t prepareAndSort(const T* labels, uint32_t* keys, uint32_t* indices, uint32_t n) {
    using pixo::framework::launchKernel;
    if (const cudaError_t status = launchKernel(gridOf(n), dim3(kThreads), 0, PrepareLabels_kernel<T>, labels, keys,
                                                indices, n))
        return status;
    // Stable: equal keys keep ascending index order, so every list comes out
    // ascending. Every temporary buffer of the sort is device memory of the
    // call and is freed when the sort returns or fails.
    pixo::framework::ThrustDeviceAllocator alloc;
    return pixo::framework::runThrust([&] { thrust::sort_by_key(thrust::device(alloc), keys, keys + n, indices); });
}

cudaError_t findRunStarts(uint32_t* runStarts, const uint32_t* sortedKeys, uint32_t n, uint32_t numLabels) {
    return pixo::framework::launchKernel(gridOf(n), dim3(kThreads), 0, FindDiscontinuities_kernel, runStarts,
                                         sortedKeys, n, numLabels);
}

cudaError_t gatherLists(const uint32_t* sortedKeys, const uint32_t* sortedIndices, const uint32_t* runStarts,
                        double* const* listTable, uint32_t rows, uint32_t n, uint32_t numLabels) {
    return pixo::framework::launchKernel(gridOf(n), dim3(kThreads), 0, GatherLists_kernel, sortedKeys, sortedIndices,
                                         runStarts, listTable, rows, n, numLabels);
}

#define PIXO_BLOBSTAT_INSTANCE(T, ...) \
    template cudaError_t prepareAndSort<T>(const T*, uint32_t*, uint32_t*, uint32_t);
PIXO_NUMERIC_IMAGE_CLASSES(PIXO_BLOBSTAT_INSTANCE)
#undef PIXO_BLOBSTAT_INSTANCE

}  // namespace pixo::blobstat
