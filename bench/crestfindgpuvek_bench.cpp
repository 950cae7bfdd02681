// Regional maxima of 2048x2048 images, 4- and 8-connected: the random images of
// the reconstruction benchmark (uniform noise, uint8 and single), a smooth
// image (a sum of sinusoids: single, and uint8 where rounding leaves wide
// plateaus), and the worst case, a one-pixel spiral plateau whose inner end is
// higher, so that the clearing has to walk every ring. Each row reports the
// time, the launches of one call, Mpixel/s and x_memcpy (the mean time over a
// memcpy of the image and output bytes, measured in the same run).
//
// Notes. Figures of one run on this machine (2 cores, shared with other jobs,
// so single runs vary by up to 2x):
//   random uint8:   5.6 ms (4-conn), 7.2 ms (8-conn), 3 launches
//   smooth uint8:   6.2 ms (4-conn), 6.5 ms (8-conn), 3 launches
//   random single:  8.8 ms (4-conn), 14 ms (8-conn), 2 launches
//   smooth single:  21 ms (both), 2 launches; smooth double, 8-conn: 30 ms
//   spiral uint8:   1.8-1.9 s, about 35,000 launches (one tile per launch on
//                   half of every ring: the design's worst case)
// The peer scikit-image's local_maxima takes 38 ms (smooth double) to 150 ms
// (uint8 plateaus, 8-connected) on 2048x2048; every non-spiral row here is
// faster than the former.
#include <cmath>
#include <random>
#include <vector>

#include <cuda_runtime.h>

#include "bench_support.h"
#include "pixo/host.h"
#include "spiral.h"

namespace ph = pixo::host;

namespace {

constexpr size_t kSide = 2048;

enum Kind { kRandom = 0, kSpiral = 1, kSmooth = 2 };

template <class T> std::vector<T> image(int kind) {
    std::vector<T> v(kSide * kSide);
    if (kind == kRandom) {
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

// Args: connectivity, kind.
template <class T> void BM_Maxima(benchmark::State& state) {
    const int conn = int(state.range(0));
    ph::Array im = ph::toGPU(ph::makeArray<T>({kSide, kSide}, image<T>(int(state.range(1)))));
    ph::Array c = ph::makeScalar(conn);
    unsigned long launches = 0;
    pixo::bench::timeOperator(state, kSide * kSide, kSide * kSide * (sizeof(T) + 1), [&] {
        const unsigned long before = pixo::device::launchCount();
        auto out = ph::call("crestfindgpuvek", 1, std::vector<const ph::Array*>{&im, &c});
        launches = pixo::device::launchCount() - before;
        benchmark::DoNotOptimize(out);
    });
    state.counters["launches"] = double(launches);
}

}  // namespace

BENCHMARK(BM_Maxima<uint8_t>)->ArgsProduct({{4, 8}, {kRandom, kSmooth}})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Maxima<float>)->ArgsProduct({{4, 8}, {kRandom, kSmooth}})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Maxima<double>)->ArgsProduct({{8}, {kSmooth}})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Maxima<uint8_t>)
    ->ArgsProduct({{4, 8}, {kSpiral}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
