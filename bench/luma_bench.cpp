// RGB -> YCbCr and back on 2048x2048x3 uint8 images. Each row reports Mpixel/s
// and x_memcpy (mean time over a memcpy of the input+output bytes in the same
// run). Peers: bench/compare/cases_npp.py.
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "pixo/host.h"

namespace ph = pixo::host;

static void BM_Colour(benchmark::State& state, const std::string& module) {
    const size_t n = size_t(state.range(0));
    std::vector<uint8_t> img(3 * n * n);
    std::mt19937 rng(1);
    for (auto& x : img) x = uint8_t(rng());
    ph::Array image = ph::toGPU(ph::makeArray<uint8_t>({n, n, 3}, img));
    pixo::bench::timeOperator(state, n * n, 6 * n * n, [&] {
        auto out = ph::call(module, 1, {&image});
        benchmark::DoNotOptimize(out);
    });
}

BENCHMARK_CAPTURE(BM_Colour, rgb2ycbcr, std::string("lumafwdgpuvek"))->Arg(2048)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Colour, ycbcr2rgb, std::string("lumainvgpuvek"))->Arg(2048)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
