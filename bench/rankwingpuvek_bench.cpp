// Median filter on 2048x2048 images with 2 workers, every window size for
// uint8 and a few for the wider classes. Each row reports Mpixel/s and
// x_memcpy: the mean time over a memcpy of the same input+output bytes
// measured in the same run.
#include <random>
#include <vector>

#include <cuda_runtime.h>

#include "bench_support.h"
#include "pixo/host.h"

namespace ph = pixo::host;

template <class T> static void BM_Median(benchmark::State& state) {
    pixo::device::setWorkerThreads(2);
    const size_t M = 2048, N = 2048;
    const double n = double(state.range(0));
    std::vector<T> img(M * N);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> d(0, 255);
    for (auto& x : img) x = T(d(rng));
    ph::Array image = ph::toGPU(ph::makeArray<T>({M, N}, img));
    ph::Array window = ph::makeArray<double>({1, 2}, {n, n});
    pixo::bench::timeOperator(state, M * N, 2 * M * N * sizeof(T), [&] {
        auto out = ph::call("rankwingpuvek", 1, {&image, &window});
        benchmark::DoNotOptimize(out);
    });
}

BENCHMARK(BM_Median<unsigned char>)->DenseRange(3, 15, 2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Median<unsigned short>)->Arg(3)->Arg(7)->Arg(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Median<float>)->Arg(3)->Arg(7)->Arg(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Median<double>)->Arg(3)->Arg(7)->Arg(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
