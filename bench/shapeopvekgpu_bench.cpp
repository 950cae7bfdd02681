// Flat erosion of a padded 2048x2048 uint8 image with rectangles and an
// arbitrary (disc) mask. Each row reports Mpixel/s and x_memcpy (mean time over
// a memcpy of the input+output bytes in the same run). Peers:
// bench/compare/cases_npp.py.
#include <cmath>
#include <random>
#include <vector>

#include "bench_support.h"
#include "pixo/host.h"

namespace ph = pixo::host;

// Arguments: image side, mask side, disc (1) or rectangle (0).
static void BM_Erode(benchmark::State& state) {
    const size_t n = size_t(state.range(0)), k = size_t(state.range(1));
    const bool disc = state.range(2) != 0;
    const size_t p = n + k - 1;
    std::vector<uint8_t> img(p * p);
    std::mt19937 rng(1);
    for (auto& x : img) x = uint8_t(rng());
    std::vector<uint8_t> mask(k * k, 1);
    const double r = (double(k) - 1) / 2;
    if (disc)
        for (size_t j = 0; j < k; ++j)
            for (size_t i = 0; i < k; ++i) mask[j * k + i] = std::hypot(double(i) - r, double(j) - r) <= r + 0.2;
    ph::Array image = ph::toGPU(ph::makeArray<uint8_t>({p, p}, img));
    ph::Array m = ph::toGPU(ph::makeArray<uint8_t>({k, k}, mask));
    ph::Array anchor = ph::makeArray<double>({1, 2}, {double(k / 2), double(k / 2)});
    ph::Array offset = ph::makeArray<double>({1, 2}, {0.0, 0.0});
    ph::Array size = ph::makeArray<double>({1, 2}, {double(n), double(n)});
    ph::Array op = ph::makeString("erode");
    pixo::bench::timeOperator(state, n * n, p * p + n * n, [&] {
        auto out = ph::call("shapeopvekgpu", 1, {&image, &m, &anchor, &offset, &size, &op});
        benchmark::DoNotOptimize(out);
    });
}

BENCHMARK(BM_Erode)
    ->Args({2048, 3, 0})
    ->Args({2048, 7, 0})
    ->Args({2048, 7, 1})
    ->Args({2048, 15, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
