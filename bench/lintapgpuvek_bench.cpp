// The 3x3 linear filter on 4096x4096 images of three classes. Each row reports
// Mpixel/s and x_memcpy: the mean time over a memcpy of the same input+output
// bytes measured in the same run.
//
// The peer filter (OpenCV's filter2D with the same border) is timed beside it
// by the comparison tool (bench/compare, `make compare`), in one run.
#include <random>
#include <vector>

#include "bench_support.h"
#include "pixo/host.h"

namespace ph = pixo::host;

template <class T> static void BM_Lintap(benchmark::State& state) {
    const size_t M = size_t(state.range(1)), N = M;
    std::vector<T> img(M * N);
    std::mt19937 rng(1);
    for (auto& x : img) x = static_cast<T>(rng() % 200);
    ph::Array image = ph::toGPU(ph::makeArray<T>({M, N}, img));
    ph::Array h = ph::toGPU(ph::makeArray<double>({3, 3}, {0.05, 0.1, 0.05, 0.1, 0.4, 0.1, 0.05, 0.1, 0.05}));
    ph::Array mode = ph::makeString(state.range(0) ? "replicate" : "constant");
    ph::Array fill = ph::makeScalarOf<T>(T(0));
    pixo::bench::timeOperator(state, M * N, 2 * M * N * sizeof(T), [&] {
        auto out = ph::call("lintapgpuvek", 1, {&image, &h, &mode, &fill});
        benchmark::DoNotOptimize(out);
    });
}

// Arguments: replicate (1) or constant (0) border; image side.
BENCHMARK(BM_Lintap<uint8_t>)->Args({1, 4096})->Args({0, 4096})->Args({1, 2048})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lintap<float>)->Args({1, 4096})->Args({1, 2048})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lintap<double>)->Args({1, 4096})->Args({1, 2048})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
