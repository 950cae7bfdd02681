// Gradient edge thinning on 4096x4096 single and double inputs (magnitude and
// two components), both geometries. Each row reports Mpixel/s and x_memcpy:
// the mean time over a memcpy of the same input+output bytes measured in the
// same run.
#include <cmath>
#include <random>
#include <vector>

#include "bench_support.h"
#include "pixo/host.h"

namespace ph = pixo::host;

template <class T> static void BM_Ridgethin(benchmark::State& state) {
    const size_t M = 4096, N = 4096;
    std::vector<T> gx(M * N), gy(M * N), mag(M * N);
    std::mt19937 rng(1);
    std::uniform_real_distribution<T> d(-1, 1);
    for (size_t i = 0; i < M * N; ++i) {
        gx[i] = d(rng);
        gy[i] = d(rng);
        mag[i] = std::hypot(gx[i], gy[i]);
    }
    ph::Array B = ph::toGPU(ph::makeArray<T>({M, N}, mag));
    ph::Array Bx = ph::toGPU(ph::makeArray<T>({M, N}, gx));
    ph::Array By = ph::toGPU(ph::makeArray<T>({M, N}, gy));
    ph::Array fx = ph::makeScalar(0.4142), fy = ph::makeScalar(0.4142), e = ph::makeScalar(1e-6);
    ph::Array t = ph::makeScalar(0.5);
    ph::Array flag = ph::makeScalarOf<bool>(state.range(0) != 0);
    pixo::bench::timeOperator(state, M * N, M * N * (3 * sizeof(T) + 1), [&] {
        auto out = ph::call("ridgethingpuvek", 1,
                            std::vector<const ph::Array*>{&B, &Bx, &By, &fx, &fy, &flag, &e, &t});
        benchmark::DoNotOptimize(out);
    });
}

BENCHMARK(BM_Ridgethin<float>)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ridgethin<double>)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
