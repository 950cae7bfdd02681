// Histogram of 2048x2048 images with 2 workers: uint8 at its native 256 bins
// and with 100 bins, uint16 at its native 65536 bins, double with 256 and 4096
// bins. Each row reports Mpixel/s and x_memcpy: the mean time over a memcpy of
// the image's bytes measured in the same run.
#include <cmath>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include <cuda_runtime.h>

#include "bench_support.h"
#include "pixo/host.h"

namespace ph = pixo::host;

template <class T> static void BM_Histogram(benchmark::State& state) {
    pixo::device::setWorkerThreads(2);
    const size_t M = 2048, N = 2048;
    std::vector<T> img(M * N);
    std::mt19937 rng(1);
    if constexpr (std::is_floating_point_v<T>) {
        std::uniform_real_distribution<T> d(0, 1);
        for (auto& x : img) x = d(rng);
    } else {
        std::uniform_int_distribution<long long> d(std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max());
        for (auto& x : img) x = T(d(rng));
    }
    ph::Array image = ph::toGPU(ph::makeArray<T>({M, N}, img));
    ph::Array bins = ph::makeScalar(double(state.range(0)));
    pixo::bench::timeOperator(state, M * N, M * N * sizeof(T), [&] {
        auto out = ph::call("binnixgpuvek", 1, {&image, &bins});
        benchmark::DoNotOptimize(out);
    });
}

// uint8 at 256 bins on three kinds of image: 0 random, 1 constant, 2 smooth
// (neighbouring pixels mostly equal or close, as in photographs).
static void BM_HistogramBytes(benchmark::State& state) {
    pixo::device::setWorkerThreads(2);
    const size_t M = 2048, N = 2048;
    std::vector<unsigned char> img(M * N, 77);
    std::mt19937 rng(1);
    for (size_t j = 0; j < N; ++j)
        for (size_t i = 0; i < M; ++i) {
            unsigned char& x = img[j * M + i];
            if (state.range(0) == 0) x = static_cast<unsigned char>(rng());
            else if (state.range(0) == 2) x = static_cast<unsigned char>(128 + 60 * std::sin(i * 0.01) + 40 * std::cos(j * 0.013) + rng() % 3);
        }
    ph::Array image = ph::toGPU(ph::makeArray<unsigned char>({M, N}, img));
    pixo::bench::timeOperator(state, M * N, M * N, [&] {
        auto out = ph::call("binnixgpuvek", 1, {&image});
        benchmark::DoNotOptimize(out);
    });
}

BENCHMARK(BM_HistogramBytes)->ArgName("image")->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Histogram<unsigned char>)->Arg(256)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Histogram<unsigned short>)->Arg(65536)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Histogram<float>)->Arg(256)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Histogram<double>)->Arg(256)->Arg(4096)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
