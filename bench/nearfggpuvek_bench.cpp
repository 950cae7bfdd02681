// Exact Euclidean distance transform with indices on 2048x2048 logical images:
// sparse random foreground (0.1%), dense (50%), blobs, and a single pixel in a
// corner. Each row reports Mpixel/s and x_memcpy: the mean time over a memcpy
// of the same input+output bytes (1 + 4 + 4 per pixel) measured in the same run.
// Two device workers, as on the machines the peers are compared on.
#include <cstdint>
#include <random>
#include <vector>

#include <cuda_runtime.h>

#include "bench_support.h"
#include "pixo/host.h"

namespace ph = pixo::host;

namespace {

constexpr size_t kSide = 2048;

std::vector<bool> sceneOf(int scene) {
    const size_t n = kSide;
    std::vector<bool> m(n * n, false);
    std::mt19937 rng(7);
    if (scene == 0 || scene == 1) {
        std::bernoulli_distribution d(scene == 0 ? 0.001 : 0.5);
        for (size_t i = 0; i < m.size(); ++i) m[i] = d(rng);
    } else if (scene == 2) {  // 60 discs of radius 10..80
        std::uniform_int_distribution<int> at(0, int(n) - 1), rad(10, 80);
        for (int k = 0; k < 60; ++k) {
            const long cy = at(rng), cx = at(rng), r = rad(rng);
            for (long c = std::max(0L, cx - r); c < std::min(long(n), cx + r + 1); ++c)
                for (long y = std::max(0L, cy - r); y < std::min(long(n), cy + r + 1); ++y)
                    if ((y - cy) * (y - cy) + (c - cx) * (c - cx) < r * r) m[size_t(c) * n + size_t(y)] = true;
        }
    } else {
        m[0] = true;
    }
    return m;
}

void BM_DistanceTransform(benchmark::State& state) {
    pixo::device::setWorkerThreads(2);
    ph::Array image = ph::toGPU(ph::makeArray<bool>({kSide, kSide}, sceneOf(int(state.range(0)))));
    pixo::bench::timeOperator(state, kSide * kSide, kSide * kSide * 9, [&] {
        auto out = ph::call("nearfggpuvek", 2, std::vector<const ph::Array*>{&image});
        benchmark::DoNotOptimize(out);
    });
    pixo::device::setWorkerThreads(0);
}

}  // namespace

// 0 sparse, 1 dense, 2 blobs, 3 single pixel in a corner
BENCHMARK(BM_DistanceTransform)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
