// Rotation about the centre, 2048x2048, by 30 degrees into the same size.
// Each row reports Mpixel/s and x_memcpy (mean time over a memcpy of the
// input+output bytes in the same run). Peers: bench/compare/cases_npp.py.
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "pixo/host.h"

namespace ph = pixo::host;

// layout "transposed": the image held as its transpose (a row-major image
// rotated where it lies); "" the plain call.
template <class T>
static void BM_Rotate(benchmark::State& state, const std::string& method, const std::string& layout = "") {
    const size_t n = size_t(state.range(0));
    std::vector<T> img(n * n);
    std::mt19937 rng(1);
    for (auto& x : img) x = T(rng() % 251);
    ph::Array image = ph::toGPU(ph::makeArray<T>({n, n}, img));
    ph::Array angle = ph::makeScalar(30.0), m = ph::makeString(method);
    ph::Array size = ph::makeArray<double>({1, 2}, {double(n), double(n)}), how = ph::makeString(layout);
    std::vector<const ph::Array*> in{&image, &angle, &m, &size};
    if (!layout.empty()) in.push_back(&how);
    pixo::bench::timeOperator(state, n * n, 2 * n * n * sizeof(T), [&] {
        auto out = ph::call("swivixgpuvek", 1, in);
        benchmark::DoNotOptimize(out);
    });
}

static void BM_RotateU8(benchmark::State& s, const std::string& m) { BM_Rotate<uint8_t>(s, m); }
static void BM_RotateSingle(benchmark::State& s, const std::string& m) { BM_Rotate<float>(s, m); }
static void BM_RotateU8Transposed(benchmark::State& s, const std::string& m) { BM_Rotate<uint8_t>(s, m, "transposed"); }

BENCHMARK_CAPTURE(BM_RotateU8, uint8_nearest, std::string("nearest"))->Arg(2048)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RotateU8, uint8_bilinear, std::string("bilinear"))->Arg(2048)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RotateU8, uint8_bicubic, std::string("bicubic"))->Arg(2048)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RotateU8Transposed, uint8_bilinear_transposed, std::string("bilinear"))->Arg(2048)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RotateSingle, single_bilinear, std::string("bilinear"))->Arg(2048)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
