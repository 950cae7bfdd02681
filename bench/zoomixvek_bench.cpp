// zoomixvek: a 4096x4096 uint8 or single image resized to half and to double
// size along dimension 1 or 2 with P = 4 or P = 8 taps per output. Each row
// reports Mpixel/s (output elements) and x_memcpy: the mean time over a memcpy
// of the same input+output bytes measured in the same run. zero_taps_ms is
// the same call with no taps (P = 0): creating and writing the fresh output,
// whose first touch of every page is part of any call's cost.
//
// Arguments: dimension (1 or 2), output length N, taps P, linear (1: P = 2
// linear weights, as an enlarging resize makes them; by 2 they are multiples
// of 1/4, which byte images sum in integer lanes).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "bench_support.h"
#include "pixo/host.h"

namespace ph = pixo::host;

// Weights and 1-based positions of P taps centred on each output position
// (clamped at the borders), weights normalised to 1.
static void makeSampling(size_t inLen, size_t N, size_t P, std::vector<double>& W, std::vector<double>& X) {
    const double scale = double(N) / double(inLen);
    W.resize(P * N);
    X.resize(P * N);
    for (size_t j = 0; j < N; ++j) {
        const double centre = (double(j) + 0.5) / scale + 0.5;  // 1-based
        const double first = std::floor(centre - double(P) / 2.0);
        double sum = 0;
        for (size_t k = 0; k < P; ++k) {
            const double pos = first + double(k);
            const double w = 1.0 / (1.0 + std::fabs(pos - centre));
            W[j * P + k] = w;
            X[j * P + k] = std::clamp(pos, 1.0, double(inLen));
            sum += w;
        }
        for (size_t k = 0; k < P; ++k) W[j * P + k] /= sum;
    }
}

// Two linear taps per output: the neighbours of its place along the input.
static void makeLinearSampling(size_t inLen, size_t N, std::vector<double>& W, std::vector<double>& X) {
    const double scale = double(N) / double(inLen);
    W.resize(2 * N);
    X.resize(2 * N);
    for (size_t j = 0; j < N; ++j) {
        const double pos = (double(j) + 0.5) / scale - 0.5;
        const double base = std::floor(pos);
        W[2 * j] = 1.0 - (pos - base);
        W[2 * j + 1] = pos - base;
        X[2 * j] = std::clamp(base, 0.0, double(inLen - 1)) + 1;
        X[2 * j + 1] = std::clamp(base + 1, 0.0, double(inLen - 1)) + 1;
    }
}

template <class T> static void BM_Zoomixvek(benchmark::State& state) {
    const size_t R = 4096, C = 4096;
    const int dim = static_cast<int>(state.range(0));
    const size_t N = static_cast<size_t>(state.range(1));
    const size_t P = static_cast<size_t>(state.range(2));
    std::vector<T> img(R * C);
    std::mt19937 rng(1);
    for (auto& x : img) x = static_cast<T>(rng() % 256);
    std::vector<double> W, X;
    if (state.range(3) != 0) makeLinearSampling(dim == 1 ? R : C, N, W, X);
    else makeSampling(dim == 1 ? R : C, N, P, W, X);
    ph::Array image = ph::makeArray<T>({R, C}, img);
    ph::Array w = ph::makeArray<double>({P, N}, W);
    ph::Array x = ph::makeArray<double>({P, N}, X);
    ph::Array d = ph::makeScalar(dim);
    const size_t outElems = (dim == 1 ? N * C : R * N);
    // The same call with no taps: creating and writing the (fresh, so
    // page-faulting) output array, the part of the time the weights do not cause.
    ph::Array w0 = ph::makeEmpty(hxDOUBLE_CLASS, {0, N});
    double zeroTaps = 1e30;
    for (int rep = 0; rep < 3; ++rep) {
        const auto t0 = std::chrono::steady_clock::now();
        auto out = ph::call("zoomixvek", 1, std::vector<const ph::Array*>{&image, &w0, &w0, &d});
        benchmark::DoNotOptimize(out);
        zeroTaps = std::min(zeroTaps, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    pixo::bench::timeOperator(state, outElems, (R * C + outElems) * sizeof(T), [&] {
        auto out = ph::call("zoomixvek", 1, std::vector<const ph::Array*>{&image, &w, &x, &d});
        benchmark::DoNotOptimize(out);
    });
    state.counters["zero_taps_ms"] = zeroTaps * 1e3;
}

#define PIXO_RESIZE_ARGS                                                                               \
    ArgNames({"dim", "N", "P", "linear"})                                                              \
        ->Args({1, 2048, 4, 0})->Args({1, 8192, 4, 0})->Args({2, 2048, 4, 0})->Args({2, 8192, 4, 0})  \
        ->Args({1, 2048, 8, 0})->Args({1, 8192, 8, 0})->Args({2, 2048, 8, 0})->Args({2, 8192, 8, 0})  \
        ->Args({1, 8192, 2, 1})->Args({2, 8192, 2, 1})                                                \
        ->UseManualTime()->Unit(benchmark::kMillisecond)

BENCHMARK(BM_Zoomixvek<uint8_t>)->PIXO_RESIZE_ARGS;
BENCHMARK(BM_Zoomixvek<float>)->PIXO_RESIZE_ARGS;
BENCHMARK_MAIN();
