// Per-label pixel lists of 2048x2048 double label images with 2 workers: the
// labels of blobs (about 2k labels), of a random image with 8-connectivity
// (about 14k) and with 4-connectivity (about 276k). Each row reports the time,
// the labels, Mpixel/s and x_memcpy (the mean time over a memcpy of the label
// image and the two outputs' bytes, measured in the same run).
//
// BM_SortBackend times the sort alone, Thrust's sort_by_key of the same keys
// and indices on the CPU device's memory, with its sequential backend (the
// stable radix sort; what the module uses) and its TBB backend (a parallel
// merge sort over sequentially sorted leaves), both taking their temporary
// storage from the device allocator.
// Thrust's device system is the host here, as in the module.
#define THRUST_DEVICE_SYSTEM THRUST_DEVICE_SYSTEM_CPP

#include <algorithm>
#include <numeric>
#include <vector>

#include <cuda_runtime.h>
#include <thrust/sort.h>
#include <thrust/system/cpp/execution_policy.h>
#include <thrust/system/tbb/execution_policy.h>

#include "bench_support.h"
#include "blob_images.h"
#include "frame/thrust_allocator.h"
#include "pixo/host.h"

namespace ph = pixo::host;

namespace {

constexpr size_t kSide = 2048;

enum Kind { kBlobs = 0, kRandom8 = 1, kRandom4 = 2 };

// A double label image on the device and its number of labels.
struct Labels {
    ph::Array image;
    double count = 0;
};

Labels labels(int kind) {
    const std::vector<uint8_t> fg =
        kind == kBlobs ? pixo::bench::blobs(kSide, kSide, 3) : pixo::bench::randomForeground(kSide, kSide, 0.5);
    ph::Array im = ph::toGPU(ph::makeArray<bool>({kSide, kSide}, std::vector<bool>(fg.begin(), fg.end())));
    ph::Array conn = ph::makeScalar(kind == kRandom4 ? 4.0 : 8.0);
    std::vector<ph::Array> out = ph::call("ccmarkgpuvek", 2, std::vector<const ph::Array*>{&im, &conn});
    return {std::move(out[0]), out[1].real<double>()[0]};
}

void BM_PixelLists(benchmark::State& state) {
    pixo::device::setWorkerThreads(2);
    const Labels lab = labels(int(state.range(0)));
    ph::Array count = ph::makeScalar(lab.count);
    const size_t n = kSide * kSide;
    pixo::bench::timeOperator(state, n, n * 8 + n * 8 * 3, [&] {
        auto out = ph::call("blobstatgpuvek", 2, std::vector<const ph::Array*>{&lab.image, &count});
        benchmark::DoNotOptimize(out);
    });
    state.counters["labels"] = lab.count;
}

// Args: kind, backend (0: sequential radix sort, 1: TBB merge sort).
void BM_SortBackend(benchmark::State& state) {
    pixo::device::setWorkerThreads(2);
    const Labels lab = labels(int(state.range(0)));
    const size_t n = kSide * kSide;
    std::vector<uint32_t> keys(n);
    {
        const std::vector<double> v = lab.image.real<double>();
        for (size_t i = 0; i < n; ++i) keys[i] = uint32_t(v[i]);
    }
    uint32_t *k = nullptr, *ix = nullptr;
    cudaMalloc(&k, n * 4);
    cudaMalloc(&ix, n * 4);
    pixo::framework::ThrustDeviceAllocator alloc;
    pixo::bench::timeOperator(state, n, n * 8, [&] {
        std::copy(keys.begin(), keys.end(), k);
        std::iota(ix, ix + n, 0u);
        if (state.range(1) == 0) thrust::sort_by_key(thrust::cpp::par(alloc), k, k + n, ix);
        else thrust::sort_by_key(thrust::tbb::par(alloc), k, k + n, ix);
        benchmark::DoNotOptimize(ix);
    });
    cudaFree(k);
    cudaFree(ix);
    state.counters["labels"] = lab.count;
}

}  // namespace

BENCHMARK(BM_PixelLists)->DenseRange(kBlobs, kRandom4)->UseManualTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortBackend)
    ->ArgsProduct({{kBlobs, kRandom8, kRandom4}, {0, 1}})
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
