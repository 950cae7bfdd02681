// zoomixgpuvek: bicubic resize of a 2048 x 2048 image by 2 (enlarging) and by
// 0.5 (antialiased shrinking), single and double, two workers. Reports
// Mpixel/s of output and the ratio to a memcpy of the input and output bytes.
// The peers (OpenCV's cubic resize, scikit-image's rescale) are timed beside it
// by bench/compare (cases_tomo.py), whose ratios from one run are the figures
// to quote.
#include <random>
#include <vector>

#include <cuda_runtime.h>

#include "bench_support.h"
#include "pixo/host.h"

namespace ph = pixo::host;

template <class T> static void BM_Zoomix(benchmark::State& state) {
    pixo::device::setWorkerThreads(2);
    const size_t n = static_cast<size_t>(state.range(0));
    const double s = double(state.range(1)) / 100.0;
    std::vector<T> img(n * n);
    std::mt19937 rng(1);
    for (auto& x : img) x = T(rng() % 1000) / T(999);
    const ph::Array image = ph::toGPU(ph::makeArray<T>({n, n}, img));
    const ph::Array scale = ph::makeScalar(s);
    const size_t m = static_cast<size_t>(std::ceil(double(n) * s));
    pixo::bench::timeOperator(state, m * m, (n * n + m * m) * sizeof(T), [&] {
        auto out = ph::call("zoomixgpuvek", 1, std::vector<const ph::Array*>{&image, &scale});
        benchmark::DoNotOptimize(out);
    });
}

BENCHMARK(BM_Zoomix<float>)->ArgNames({"side", "scale%"})->Args({2048, 200})->Args({2048, 50})
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zoomix<double>)->ArgNames({"side", "scale%"})->Args({2048, 200})->Args({2048, 50})
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
