// Constant padding of uint8 images. Each row reports Mpixel/s (input pixels)
// and x_memcpy: the mean time over a memcpy of the same input+output bytes
// measured in the same run.
//
// The peer (OpenCV's copyMakeBorder with a constant border) is timed beside it
// by the comparison tool (bench/compare, `make compare`), in one run.
#include <random>
#include <vector>

#include "bench_support.h"
#include "pixo/host.h"

namespace ph = pixo::host;

// Arguments: image side, pad on each side, fill byte.
static void BM_Bytefill(benchmark::State& state) {
    const size_t M = size_t(state.range(0)), N = M, pad = size_t(state.range(1));
    std::vector<uint8_t> img(M * N);
    std::mt19937 rng(1);
    for (auto& x : img) x = uint8_t(rng());
    ph::Array image = ph::toGPU(ph::makeArray<uint8_t>({M, N}, img));
    ph::Array amounts = ph::makeArray<double>({1, 2}, {double(pad), double(pad)});
    ph::Array fill = ph::makeScalarOf<uint8_t>(uint8_t(state.range(2)));
    ph::Array direction = ph::makeString("both");
    const size_t outBytes = (M + 2 * pad) * (N + 2 * pad);
    pixo::bench::timeOperator(state, M * N, M * N + outBytes, [&] {
        auto out = ph::call("bytefillvek", 1, {&image, &amounts, &fill, &direction});
        benchmark::DoNotOptimize(out);
    });
}

BENCHMARK(BM_Bytefill)
    ->Args({4096, 16, 7})
    ->Args({4096, 16, 0})
    ->Args({2048, 1, 7})
    ->Args({2048, 1, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
