// Zero-crossing detection on 4096x4096 single and double images. Each row
// reports Mpixel/s and x_memcpy: the mean time over a memcpy of the same
// input+output bytes measured in the same run.
#include <random>
#include <vector>

#include "bench_support.h"
#include "pixo/host.h"

namespace ph = pixo::host;

template <class T> static void BM_Signflip(benchmark::State& state) {
    const size_t M = 4096, N = 4096;
    std::vector<T> img(M * N);
    std::mt19937 rng(1);
    std::uniform_real_distribution<T> d(-1, 1);
    for (auto& x : img) x = d(rng);
    ph::Array image = ph::toGPU(ph::makeArray<T>({M, N}, img));
    ph::Array t = ph::makeScalar(0.1);
    pixo::bench::timeOperator(state, M * N, M * N * (sizeof(T) + 1), [&] {
        auto out = ph::call("signflipgpuvek", 1, std::vector<const ph::Array*>{&image, &t});
        benchmark::DoNotOptimize(out);
    });
}

BENCHMARK(BM_Signflip<float>)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Signflip<double>)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
