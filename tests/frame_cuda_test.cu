// The frame's shared pieces on the CUDA device (built by the CUDA build only):
// real launches under the status rule, folded grids, scratch buffers and
// Thrust's temporary storage through the accounted allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <thrust/execution_policy.h>
#include <thrust/sort.h>

#include "frame/device_buffer.h"
#include "frame/grid.h"
#include "frame/raise.h"
#include "frame/status.h"
#include "frame/thrust_allocator.h"
#include "pixo_test.h"

namespace {

template <class Id> using Exc = fl::except::Exception<Id, std::exception, void>;

__global__ void nothing() {}

// Counts, per tile column, the blocks of a folded grid that name it.
__global__ void countTileColumns(unsigned* counts, size_t tilesY) {
    const size_t y = pixo::framework::foldedTileY();
    if (y < tilesY && threadIdx.x == 0) atomicAdd(counts + y, 1u);
}

// The text raised by the status rule for a routine that returned `returned`;
// empty when nothing was raised.
std::string raisedBy(cudaError_t returned) {
    try {
        pixo::framework::raiseStatusOrLastError(returned);
    } catch (const Exc<pixo::gpugeneric::cudaError>& e) {
        return std::get<std::string>(e.GetBaseMsgIDObj()->arguments().at(0));
    }
    return {};
}

TEST(CudaStatusRule, RefusedLaunchIsRaisedAndCleared) {
    nothing<<<dim3(0, 1, 1), dim3(1, 1, 1)>>>();
    EXPECT_EQ(raisedBy(cudaSuccess), "invalid configuration argument");
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
    nothing<<<1, 1>>>();
    EXPECT_EQ(raisedBy(cudaSuccess), "");
    nothing<<<dim3(0, 1, 1), dim3(1, 1, 1)>>>();
    EXPECT_EQ(raisedBy(cudaErrorMemoryAllocation), "out of memory");  // the returned status wins
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
}

TEST(CudaGrid, FoldedGridNamesEveryTileColumnOnce) {
    pixo::test::LeakGuard guard;
    for (size_t tilesY : {size_t(1), size_t(65535), size_t(65536), size_t(3 * 65535 + 5)}) {
        SCOPED_TRACE(tilesY);
        pixo::framework::DeviceBuffer counts;
        ASSERT_EQ(counts.allocate(tilesY * sizeof(unsigned)), cudaSuccess);
        ASSERT_EQ(cudaMemset(counts.get<unsigned>(), 0, tilesY * sizeof(unsigned)), cudaSuccess);
        countTileColumns<<<pixo::framework::foldedGrid(1, tilesY), 32>>>(counts.get<unsigned>(), tilesY);
        pixo::framework::checkLastError();
        std::vector<unsigned> host(tilesY);
        pixo::device::hostSideCopy(host.data(), counts.get<unsigned>(), tilesY * sizeof(unsigned));
        EXPECT_EQ(std::count(host.begin(), host.end(), 1u), std::ptrdiff_t(tilesY));
    }
}

TEST(CudaDeviceMemory, ScratchIsCountedUntilItsOwnerEnds) {
    pixo::test::LeakGuard guard;
    {
        pixo::framework::DeviceBuffer buffer;
        ASSERT_EQ(buffer.allocate(1000), cudaSuccess);
        EXPECT_EQ(pixo::device::bytesInUse(), guard.baseline().deviceBytes + 1000);
        EXPECT_EQ(pixo::device::liveAllocations(), guard.baseline().deviceAllocations + 1);
        EXPECT_TRUE(pixo::device::isDeviceRange(buffer.get<char>() + 10, 990));
        EXPECT_FALSE(pixo::device::isDeviceRange(buffer.get<char>() + 10, 991));
    }
}

// Thrust from CCCL takes its temporary storage through the frame's allocator:
// counted while the sort runs, all given back after it.
TEST(CudaThrust, SortTakesTemporaryStorageThroughTheAllocator) {
    pixo::test::LeakGuard guard;
    const size_t n = 1 << 20;
    std::mt19937 rng(3);
    std::vector<uint32_t> keys(n);
    for (auto& k : keys) k = uint32_t(rng());
    pixo::framework::DeviceBuffer data;
    ASSERT_EQ(data.allocate(n * sizeof(uint32_t)), cudaSuccess);
    pixo::device::hostSideCopy(data.get<uint32_t>(), keys.data(), n * sizeof(uint32_t));

    struct CountingAllocator : pixo::framework::ThrustDeviceAllocator {
        size_t* calls;
        char* allocate(std::ptrdiff_t bytes) {
            ++*calls;
            return ThrustDeviceAllocator::allocate(bytes);
        }
    };
    size_t calls = 0;
    CountingAllocator alloc;
    alloc.calls = &calls;
    uint32_t* d = data.get<uint32_t>();
    const cudaError_t status =
        pixo::framework::runThrust([&] { thrust::sort(thrust::cuda::par(alloc), d, d + n); });
    pixo::framework::raiseStatusOrLastError(status);
    EXPECT_GT(calls, 0u);

    std::vector<uint32_t> sorted(n);
    pixo::device::hostSideCopy(sorted.data(), d, n * sizeof(uint32_t));
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(sorted, keys);
}

}  // namespace
