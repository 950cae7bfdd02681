// backprojgpuvek: back-projection of 180 projections into 256 x 256 and
// 512 x 512 images, linear and nearest, two workers. Reports Mpixel-angles/s
// and the ratio to a memcpy of the projections and the image. scikit-image's
// iradon without filter is timed beside it by bench/compare (cases_tomo.py).
#include <cmath>
#include <random>
#include <vector>

#include <cuda_runtime.h>

#include "bench_support.h"
#include "pixo/host.h"

namespace ph = pixo::host;

static void BM_Backproj(benchmark::State& state) {
    pixo::device::setWorkerThreads(2);
    const size_t n = static_cast<size_t>(state.range(0));
    const bool linear = state.range(1) != 0;
    const size_t A = 180, C = 2 * size_t(std::ceil(std::sqrt(double(n * n) / 2))) + 3;
    std::vector<double> P(C * A), theta(A);
    std::mt19937 rng(1);
    for (auto& x : P) x = double(rng() % 1000) / 999.0;
    for (size_t a = 0; a < A; ++a) theta[a] = double(a) * 3.141592653589793 / 180.0;
    const ph::Array proj = ph::toGPU(ph::makeArray<double>({C, A}, P));
    const ph::Array angles = ph::makeArray<double>({1, A}, theta);
    const ph::Array size = ph::makeScalar(double(n));
    const ph::Array sel = ph::makeArray<bool>({1, 1}, std::vector<bool>{linear});
    pixo::bench::timeOperator(state, n * n * A, (C * A + n * n) * sizeof(double), [&] {
        auto out = ph::call("backprojgpuvek", 1, std::vector<const ph::Array*>{&size, &angles, &proj, &sel});
        benchmark::DoNotOptimize(out);
    });
}

BENCHMARK(BM_Backproj)->ArgNames({"side", "linear"})->Args({256, 1})->Args({512, 1})->Args({512, 0})
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
