// The binary 3x3 lookup with a logical table on logical images. Each row reports
// Mpixel/s and x_memcpy: the mean time over a memcpy of the same input+output
// bytes measured in the same run.
//
// The usual array idiom (nine shifted, weighted sums of the padded image, then
// one table lookup) is timed beside it by the comparison tool (bench/compare,
// `make compare`), in one run.
#include <random>
#include <vector>

#include "bench_support.h"
#include "pixo/host.h"

namespace ph = pixo::host;

static void BM_Nbrcode(benchmark::State& state) {
    const size_t M = size_t(state.range(0)), N = M;
    std::vector<bool> img(M * N), table(512);
    std::mt19937 rng(1);
    for (size_t i = 0; i < img.size(); ++i) img[i] = rng() % 3 == 0;
    for (size_t i = 0; i < 512; ++i) table[i] = rng() & 1;
    ph::Array image = ph::toGPU(ph::makeArray<bool>({M, N}, img));
    ph::Array lut = ph::toGPU(ph::makeArray<bool>({512, 1}, table));
    pixo::bench::timeOperator(state, M * N, 2 * M * N, [&] {
        auto out = ph::call("nbrcodegpuvek", 1, std::vector<const ph::Array*>{&image, &lut});
        benchmark::DoNotOptimize(out);
    });
}

BENCHMARK(BM_Nbrcode)->Arg(4096)->Arg(2048)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
