// raysumc: Radon transform of a double image at 180 angles (0, 1, ..., 179
// degrees), single-threaded. Reports Mpixel-angles/s and the time per call;
// the "cpu" column is the calling thread's own time, the honest figure when
// other work shares the machine.
//
// The peer (scikit-image's radon on the same sizes and angles) is timed beside
// it by the comparison tool (bench/compare, `make compare`), whose ratios from
// one run are the figures to quote; the aim is at least three times its speed.
//
// Arguments: image side, share of zero pixels in percent (zero pixels are
// skipped, so a dense image is the worst case).
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "pixo/host.h"

namespace ph = pixo::host;

static void BM_Raysumc(benchmark::State& state) {
    const size_t M = static_cast<size_t>(state.range(0)), N = M;
    const int zeroPercent = static_cast<int>(state.range(1));
    std::vector<double> img(M * N);
    std::mt19937 rng(1);
    for (auto& x : img) x = static_cast<int>(rng() % 100) < zeroPercent ? 0.0 : 1.0 + double(rng() % 1000) / 7.0;
    std::vector<double> theta(180);
    for (size_t k = 0; k < theta.size(); ++k) theta[k] = double(k);
    ph::Array image = ph::makeArray<double>({M, N}, img);
    ph::Array angles = ph::makeArray<double>({1, theta.size()}, theta);
    for (auto _ : state) {
        auto out = ph::call("raysumc", 1, std::vector<const ph::Array*>{&image, &angles});
        benchmark::DoNotOptimize(out);
    }
    state.counters["Mpixel_angles/s"] = benchmark::Counter(double(M * N * theta.size()) / 1e6,
                                                          benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Raysumc)
    ->ArgNames({"side", "zero%"})
    ->Args({256, 0})
    ->Args({512, 0})
    ->Args({512, 50})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();  // rates from CPU time
BENCHMARK_MAIN();
