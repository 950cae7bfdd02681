// raysumgpuvek: device Radon transform of a double image at 180 angles, two
// workers, beside the host transform raysumc on the same image in the same
// run. Reports Mpixel-angles/s and the ratio to a memcpy of the image and the
// sinogram. scikit-image's radon is timed beside both by bench/compare
// (cases_tomo.py).
#include <random>
#include <string>
#include <vector>

#include <cuda_runtime.h>

#include "bench_support.h"
#include "pixo/host.h"

namespace ph = pixo::host;

static void run(benchmark::State& state, const std::string& module, bool device) {
    pixo::device::setWorkerThreads(2);
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<double> img(n * n);
    std::mt19937 rng(1);
    for (auto& x : img) x = 1.0 + double(rng() % 1000) / 7.0;
    std::vector<double> theta(180);
    for (size_t k = 0; k < theta.size(); ++k) theta[k] = double(k);
    const ph::Array host = ph::makeArray<double>({n, n}, img);
    const ph::Array image = device ? ph::toGPU(host) : ph::makeArray<double>({n, n}, img);
    const ph::Array angles = ph::makeArray<double>({1, theta.size()}, theta);
    const size_t bins = 2 * size_t(std::ceil(std::sqrt(double(n * n) / 2))) + 3;
    pixo::bench::timeOperator(state, n * n * theta.size(), (n * n + bins * theta.size()) * sizeof(double), [&] {
        auto out = ph::call(module, 1, std::vector<const ph::Array*>{&image, &angles});
        benchmark::DoNotOptimize(out);
    });
}

static void BM_RaysumGpu(benchmark::State& state) { run(state, "raysumgpuvek", true); }
static void BM_RaysumcHost(benchmark::State& state) { run(state, "raysumc", false); }

BENCHMARK(BM_RaysumGpu)->ArgName("side")->Arg(256)->Arg(512)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RaysumcHost)->ArgName("side")->Arg(256)->Arg(512)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
