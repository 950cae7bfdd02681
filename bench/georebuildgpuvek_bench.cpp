// Morphological reconstruction: a random 2048x2048 image (uniform noise) with
// the marker = image minus a constant (clipped at 0), in uint8 and single, 4-
// and 8-connected; and the shapes where a value has to travel across the whole
// image: a one-pixel spiral corridor of 2048x2048 filled from its outer end, a
// 1x3,000,000 plateau flooded from its far end, and an 8192x8192 serpentine
// (one-pixel corridors joined at alternate ends) filled from its start. Each
// row reports the time, the launches of one call, Mpixel/s and x_memcpy (the
// mean time over a memcpy of the marker, mask and output bytes, measured in the
// same run).
//
// Sequential_* rows time a plain sequential queue-based reconstruction written
// here (every pixel queued once at the start, FIFO propagation) on the same
// inputs: the device version should beat it on the random case and stay
// within a small factor of it on the travelling shapes.
#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include <cuda_runtime.h>

#include "bench_support.h"
#include "grid_walks.h"
#include "pixo/host.h"
#include "spiral.h"

namespace ph = pixo::host;

namespace {

constexpr size_t kSide = 2048;

enum Kind { kRandom = 0, kSpiral = 1, kThin = 2, kSerpentine = 3 };

// The image size of each kind.
void dimsOf(int kind, size_t& M, size_t& N) {
    M = kind == kThin ? 1 : kind == kSerpentine ? 8192 : kSide;
    N = kind == kThin ? 3000000 : kind == kSerpentine ? 8192 : kSide;
}

template <class T> std::vector<T> noise(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<T> v(n);
    if constexpr (std::is_floating_point_v<T>) {
        std::uniform_real_distribution<T> d(0, 1);
        for (auto& x : v) x = d(gen);
    } else {
        for (auto& x : v) x = T(gen() & 0xFF);
    }
    return v;
}

// image minus a constant, clipped at 0
template <class T> std::vector<T> lowered(const std::vector<T>& img) {
    std::vector<T> m(img.size());
    const T h = std::is_floating_point_v<T> ? T(0.15) : T(40);
    for (size_t i = 0; i < img.size(); ++i) m[i] = img[i] > h ? T(img[i] - h) : T(0);
    return m;
}

// The plain sequential queue-based reconstruction.
template <class T>
std::vector<T> sequentialReconstruct(const std::vector<T>& marker, const std::vector<T>& mask, size_t M, size_t N,
                                     int conn) {
    std::vector<T> J(M * N);
    for (size_t i = 0; i < J.size(); ++i) J[i] = std::min(marker[i], mask[i]);
    std::vector<uint32_t> fifo(M * N + 1);  // ring buffer: a pixel is queued at most once at a time
    std::vector<uint8_t> queued(M * N, 1);
    size_t head = 0, tail = 0, count = M * N;
    for (size_t i = 0; i < M * N; ++i) fifo[i] = uint32_t(i);
    tail = M * N;
    const size_t cap = fifo.size();
    while (count != 0) {
        const size_t p = fifo[head];
        head = head + 1 == cap ? 0 : head + 1;
        --count;
        queued[p] = 0;
        const T v = J[p];
        pixo::test::forEachNeighbour(p, M, N, conn, [&](size_t q) {
            const T cand = std::min(v, mask[q]);
            if (J[q] < cand) {
                J[q] = cand;
                if (!queued[q]) {
                    queued[q] = 1;
                    fifo[tail] = uint32_t(q);
                    tail = tail + 1 == cap ? 0 : tail + 1;
                    ++count;
                }
            }
        });
    }
    return J;
}


template <class T> void inputs(int kind, std::vector<T>& marker, std::vector<T>& mask) {
    size_t M = 0, N = 0;
    dimsOf(kind, M, N);
    if (kind == kRandom) {
        mask = noise<T>(M * N, 1);
        marker = lowered(mask);
        return;
    }
    std::vector<uint8_t> on;
    size_t start = 0;
    if (kind == kSpiral) {
        size_t end = 0;
        on = pixo::bench::spiralCorridor(M, N, end);
    } else if (kind == kThin) {
        on.assign(M * N, 1);
        start = M * N - 1;
    } else {
        // Every even column open; odd columns open at the bottom and the top
        // in turn, so the corridor runs down and up the columns.
        on.assign(M * N, 0);
        for (size_t c = 0; c < N; c += 2) {
            std::fill(on.begin() + c * M, on.begin() + (c + 1) * M, uint8_t(1));
            if (c + 1 < N) on[(c + 1) * M + ((c / 2) % 2 == 0 ? M - 1 : 0)] = 1;
        }
    }
    mask.assign(on.size(), T(0));
    for (size_t i = 0; i < on.size(); ++i) mask[i] = on[i] ? T(200) : T(0);
    marker.assign(on.size(), T(0));
    marker[start] = T(200);
}

// Args: connectivity, kind.
template <class T> void BM_Reconstruct(benchmark::State& state) {
    const int conn = int(state.range(0));
    const int kind = int(state.range(1));
    size_t M = 0, N = 0;
    dimsOf(kind, M, N);
    std::vector<T> marker, mask;
    inputs<T>(kind, marker, mask);
    ph::Array mk = ph::toGPU(ph::makeArray<T>({M, N}, marker));
    ph::Array ms = ph::toGPU(ph::makeArray<T>({M, N}, mask));
    ph::Array c = ph::makeScalar(conn);
    // One checked call first: the device result must equal the sequential one.
    {
        auto out = ph::call("georebuildgpuvek", 1, {&mk, &ms, &c});
        if (out[0].real<T>() != sequentialReconstruct(marker, mask, M, N, conn))
            throw std::runtime_error("reconstruction differs from the sequential one");
    }
    unsigned long launches = 0;
    pixo::bench::timeOperator(state, M * N, 3 * M * N * sizeof(T), [&] {
        const unsigned long before = pixo::device::launchCount();
        auto out = ph::call("georebuildgpuvek", 1, {&mk, &ms, &c});
        launches = pixo::device::launchCount() - before;
        benchmark::DoNotOptimize(out);
    });
    state.counters["launches"] = double(launches);
}

template <class T> void BM_SequentialReconstruct(benchmark::State& state) {
    const int conn = int(state.range(0));
    const int kind = int(state.range(1));
    size_t M = 0, N = 0;
    dimsOf(kind, M, N);
    std::vector<T> marker, mask;
    inputs<T>(kind, marker, mask);
    pixo::bench::timeOperator(state, M * N, 3 * M * N * sizeof(T), [&] {
        auto out = sequentialReconstruct(marker, mask, M, N, conn);
        benchmark::DoNotOptimize(out.data());
    });
}

}  // namespace

BENCHMARK(BM_Reconstruct<uint8_t>)->ArgsProduct({{4, 8}, {0}})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reconstruct<float>)->ArgsProduct({{4, 8}, {0}})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialReconstruct<uint8_t>)
    ->ArgsProduct({{4, 8}, {0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialReconstruct<float>)
    ->ArgsProduct({{4, 8}, {0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reconstruct<uint8_t>)
    ->ArgsProduct({{4, 8}, {kSpiral, kThin, kSerpentine}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialReconstruct<uint8_t>)
    ->ArgsProduct({{4, 8}, {kSpiral, kThin, kSerpentine}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
