// Shared helpers of the benchmarks: the memcpy yardstick and throughput counters.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace pixo::bench {

// Best time in seconds of a plain memcpy of `bytes` (warm buffers), measured in
// the same run as the operator: the physical limit the operator is held to.
inline double memcpySeconds(size_t bytes) {
    std::vector<unsigned char> src(bytes, 1), dst(bytes, 2);
    double best = 1e30;
    for (int rep = 0; rep < 7; ++rep) {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    benchmark::DoNotOptimize(dst.data());
    return best;
}

// Times `body` per iteration and reports Mpixel/s and the ratio of the mean
// time to a memcpy of `bytesMoved` (input plus output bytes).
template <class F> void timeOperator(benchmark::State& state, size_t pixels, size_t bytesMoved, F&& body) {
    const double yardstick = memcpySeconds(bytesMoved);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        const auto t1 = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(s);
        total += s;
    }
    const double mean = total / double(state.iterations());
    state.counters["Mpixel/s"] = double(pixels) / mean / 1e6;
    state.counters["x_memcpy"] = mean / yardstick;
    state.counters["memcpy_ms"] = yardstick * 1e3;
}

}  // namespace pixo::bench
