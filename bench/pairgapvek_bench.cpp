// pairgapvek: all pairwise distances of n = 4000 observations of p = 64
// variables in double and single for "euc", "cit", "cos", "che" and "mah".
// Reports Mpairs/s (from CPU time) and, as x_plain, how many times faster the module is than
// a plain one-pair-at-a-time loop over the same arithmetic on one thread,
// measured in the same run (on the first 1000 observations, rate per pair).
//
// The plain loops stand in for SciPy's pdist on one thread, which cannot be
// installed here: its C loops are of the same kind (one pair at a time, the
// variables in order), and for "mahalanobis" it multiplies by the full p x p
// matrix, twice the work of the plain triangle below. So x_plain >= 1 is the
// measurable form of "at least as fast as pdist". The module's cosine group
// goes through the BLAS, whose own threads count: run with
// OPENBLAS_NUM_THREADS=1 for the one-thread figure.
//
// Arguments: metric index (0 euc, 1 cit, 2 cos, 3 che, 4 mah).
#include <algorithm>
#include <ctime>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "pixo/host.h"

namespace ph = pixo::host;

static const char* const kMetrics[] = {"euc", "cit", "cos", "che", "mah"};

// One pair at a time, k = 0..p-1, in T.
template <class T> static T plainPair(int metric, const T* a, const T* b, size_t p, const T* S) {
    T s = 0;
    switch (metric) {
    case 0:
        for (size_t k = 0; k < p; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
        return std::sqrt(s);
    case 1:
        for (size_t k = 0; k < p; ++k) s += std::fabs(a[k] - b[k]);
        return s;
    case 2:
        for (size_t k = 0; k < p; ++k) s += a[k] * b[k];
        return s > 1 ? T(0) : T(1) - s;
    case 3:
        for (size_t k = 0; k < p; ++k) s = std::max(s, std::fabs(a[k] - b[k]));
        return s;
    default: {
        T delta[256];
        for (size_t k = 0; k < p; ++k) delta[k] = a[k] - b[k];
        for (size_t k = 0; k < p; ++k) {
            T t = 0;
            for (size_t l = 0; l <= k; ++l) t += delta[l] * S[k * p + l];
            s += t * t;
        }
        return std::sqrt(s);
    }
    }
}

// CPU time of the calling thread: other work on the machine does not count.
static double threadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Pairs per second of the plain loops over the first n observations.
template <class T> static double plainRate(int metric, const std::vector<T>& X, size_t p, size_t n, const std::vector<T>& S) {
    std::vector<T> d(n * (n - 1) / 2);
    const double t0 = threadSeconds();
    size_t e = 0;
    for (size_t i = 0; i + 1 < n; ++i)
        for (size_t j = i + 1; j < n; ++j) d[e++] = plainPair<T>(metric, &X[i * p], &X[j * p], p, S.data());
    benchmark::DoNotOptimize(d.data());
    return double(d.size()) / (threadSeconds() - t0);
}

template <class T> static void BM_Pairgapvek(benchmark::State& state) {
    const size_t p = 64, n = 4000;
    const int metric = static_cast<int>(state.range(0));
    std::vector<T> X(p * n), S(p * p, T(0));
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (auto& x : X) x = static_cast<T>(u(rng));
    if (metric == 2) {  // the calling layer normalises the columns for "cos"
        for (size_t j = 0; j < n; ++j) {
            double norm = 0;
            for (size_t k = 0; k < p; ++k) norm += double(X[j * p + k]) * X[j * p + k];
            for (size_t k = 0; k < p; ++k) X[j * p + k] = static_cast<T>(X[j * p + k] / std::sqrt(norm));
        }
    }
    for (size_t k = 0; k < p; ++k)
        for (size_t l = 0; l <= k; ++l) S[k * p + l] = static_cast<T>(l == k ? 1.0 : 0.1 * u(rng));
    ph::Array data = ph::makeArray<T>({p, n}, X);
    ph::Array name = ph::makeString(kMetrics[metric]);
    ph::Array param = ph::makeArray<T>({p, p}, S);
    std::vector<const ph::Array*> args{&data, &name};
    if (metric == 4) args.push_back(&param);

    const double reference = plainRate<T>(metric, X, p, 1000, S);
    for (auto _ : state) {
        auto out = ph::call("pairgapvek", 1, args);
        benchmark::DoNotOptimize(out);
    }
    const double pairs = double(n * (n - 1) / 2);
    state.SetLabel(kMetrics[metric]);
    state.counters["Mpairs/s"] = benchmark::Counter(pairs / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["plain_Mpairs/s"] = reference / 1e6;
    state.counters["x_plain"] = benchmark::Counter(pairs / reference, benchmark::Counter::kIsIterationInvariantRate);
}

// Rates from the process's CPU time (BLAS threads included).
BENCHMARK(BM_Pairgapvek<double>)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Pairgapvek<float>)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_MAIN();
