// Regional maxima of 2048x2048 images, 4- and 8-connected: the random images of
// the reconstruction benchmark (uniform noise, uint8 and single), a smooth
// image (a sum of sinusoids: single, and uint8 where rounding leaves wide
// plateaus), and the shapes where the clearing has to travel across the whole
// image: a one-pixel spiral plateau whose inner end is higher, and a
// 1x3,000,000 plateau whose far end is higher. Each row reports the time, the
// launches of one call, Mpixel/s and x_memcpy (the mean time over a memcpy of
// the image and output bytes, measured in the same run). Sequential_* rows
// time a plain sequential flood fill of the plateaus on the same inputs.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <random>
#include <vector>

#include <cuda_runtime.h>

#include "bench_support.h"
#include "grid_walks.h"
#include "pixo/host.h"
#include "spiral.h"

namespace ph = pixo::host;

namespace {

constexpr size_t kSide = 2048;

enum Kind { kRandom = 0, kSpiral = 1, kSmooth = 2, kThin = 3 };

void dimsOf(int kind, size_t& M, size_t& N) {
    M = kind == kThin ? 1 : kSide;
    N = kind == kThin ? 3000000 : kSide;
}

template <class T> std::vector<T> image(int kind) {
    size_t M = 0, N = 0;
    dimsOf(kind, M, N);
    std::vector<T> v(M * N);
    if (kind == kThin) {
        std::fill(v.begin(), v.end(), T(5));
        v.back() = T(6);
    } else if (kind == kRandom) {
        std::mt19937 gen(1);
        if constexpr (std::is_floating_point_v<T>) {
            std::uniform_real_distribution<T> d(0, 1);
            for (auto& x : v) x = d(gen);
        } else {
            for (auto& x : v) x = T(gen() & 0xFF);
        }
    } else if (kind == kSpiral) {
        size_t end = 0;
        const std::vector<uint8_t> on = pixo::bench::spiralCorridor(kSide, kSide, end);
        for (size_t i = 0; i < on.size(); ++i) v[i] = on[i] ? T(5) : T(0);
        v[end] = T(6);
    } else {
        for (size_t c = 0; c < kSide; ++c)
            for (size_t r = 0; r < kSide; ++r) {
                const double s = std::sin(double(r) * 0.013) * std::cos(double(c) * 0.021) +
                                 0.5 * std::sin(double(r + 2 * c) * 0.0071);
                const double u = (s + 1.5) / 3.0;  // in [0, 1]
                v[c * kSide + r] = std::is_floating_point_v<T> ? T(u) : T(std::lround(u * 255));
            }
    }
    return v;
}

// The plain sequential flood fill of each plateau (the tests' reference).
using pixo::test::referenceMaxima;

// Args: connectivity, kind.
template <class T> void BM_Maxima(benchmark::State& state) {
    const int conn = int(state.range(0));
    const int kind = int(state.range(1));
    size_t M = 0, N = 0;
    dimsOf(kind, M, N);
    const std::vector<T> img = image<T>(kind);
    ph::Array im = ph::toGPU(ph::makeArray<T>({M, N}, img));
    ph::Array c = ph::makeScalar(conn);
    // One checked call first: the device result must equal the sequential one.
    {
        auto out = ph::call("crestfindgpuvek", 1, std::vector<const ph::Array*>{&im, &c});
        if (out[0].real<uint8_t>() != referenceMaxima(img, M, N, conn))
            throw std::runtime_error("maxima differ from the sequential ones");
    }
    unsigned long launches = 0;
    pixo::bench::timeOperator(state, M * N, M * N * (sizeof(T) + 1), [&] {
        const unsigned long before = pixo::device::launchCount();
        auto out = ph::call("crestfindgpuvek", 1, std::vector<const ph::Array*>{&im, &c});
        launches = pixo::device::launchCount() - before;
        benchmark::DoNotOptimize(out);
    });
    state.counters["launches"] = double(launches);
}

template <class T> void BM_SequentialMaxima(benchmark::State& state) {
    const int conn = int(state.range(0));
    const int kind = int(state.range(1));
    size_t M = 0, N = 0;
    dimsOf(kind, M, N);
    const std::vector<T> img = image<T>(kind);
    pixo::bench::timeOperator(state, M * N, M * N * (sizeof(T) + 1), [&] {
        auto out = referenceMaxima(img, M, N, conn);
        benchmark::DoNotOptimize(out.data());
    });
}

}  // namespace

BENCHMARK(BM_Maxima<uint8_t>)->ArgsProduct({{4, 8}, {kRandom, kSmooth}})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Maxima<float>)->ArgsProduct({{4, 8}, {kRandom, kSmooth}})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Maxima<double>)->ArgsProduct({{8}, {kSmooth}})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Maxima<uint8_t>)
    ->ArgsProduct({{4, 8}, {kSpiral, kThin}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialMaxima<uint8_t>)
    ->ArgsProduct({{4, 8}, {kSpiral, kThin}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
