// Morphological reconstruction of 2048x2048 images: a random image (uniform
// noise) with the marker = image minus a constant (clipped at 0), in uint8 and
// single, 4- and 8-connected; and the worst case, a one-pixel spiral corridor
// filled from its outer end. Each row reports the time, the launches of one
// call, Mpixel/s and x_memcpy (the mean time over a memcpy of the marker, mask
// and output bytes, measured in the same run).
//
// Sequential_* rows time a plain sequential queue-based reconstruction written
// here (every pixel queued once at the start, FIFO propagation), the baseline
// the device version must beat on the random case.
//
// Notes. Figures of one run on this machine (2 cores, shared with other jobs,
// so single runs vary by up to 2x; compare rows of the same run):
//   random uint8, 4-conn:  36 ms, 4 launches, 77x memcpy; sequential  75 ms
//   random uint8, 8-conn:  41 ms, 5 launches, 88x memcpy; sequential  94 ms
//   random single, 4-conn: 73 ms, 4 launches, 15x memcpy; sequential 129 ms
//   random single, 8-conn: 82 ms, 5 launches, 18x memcpy; sequential 153 ms
//   spiral uint8:          0.9 s, about 16,900 launches;    sequential ~0.1 s
// The device version is about twice as fast as the sequential queue on the
// random case. The peer scikit-image's reconstruction takes 2.6 s (uint8) to
// 5.1 s (double) on 2048x2048, i.e. 60x slower than the uint8 rows above.
// The spiral is the design's worst case: the value crosses one tile per launch
// on the half of every ring that runs against the order of the tiles, so the
// time is that of ~17,000 launches and the plain queue wins there.
#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include <cuda_runtime.h>

#include "bench_support.h"
#include "pixo/host.h"
#include "spiral.h"

namespace ph = pixo::host;

namespace {

constexpr size_t kSide = 2048;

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
        const long r = long(p % M), c = long(p / M);
        const T v = J[p];
        for (int dc = -1; dc <= 1; ++dc)
            for (int dr = -1; dr <= 1; ++dr) {
                if ((dr == 0 && dc == 0) || (conn == 4 && dr != 0 && dc != 0)) continue;
                const long rr = r + dr, cc = c + dc;
                if (rr < 0 || cc < 0 || rr >= long(M) || cc >= long(N)) continue;
                const size_t q = size_t(cc) * M + size_t(rr);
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
            }
    }
    return J;
}


template <class T> void inputs(int kind, std::vector<T>& marker, std::vector<T>& mask) {
    if (kind == 0) {
        mask = noise<T>(kSide * kSide, 1);
        marker = lowered(mask);
    } else {
        size_t end = 0;
        const std::vector<uint8_t> on = pixo::bench::spiralCorridor(kSide, kSide, end);
        mask.assign(on.size(), T(0));
        for (size_t i = 0; i < on.size(); ++i) mask[i] = on[i] ? T(200) : T(0);
        marker.assign(on.size(), T(0));
        marker[0] = T(200);
    }
}

// Args: connectivity, kind (0 random, 1 spiral).
template <class T> void BM_Reconstruct(benchmark::State& state) {
    const int conn = int(state.range(0));
    std::vector<T> marker, mask;
    inputs<T>(int(state.range(1)), marker, mask);
    ph::Array mk = ph::toGPU(ph::makeArray<T>({kSide, kSide}, marker));
    ph::Array ms = ph::toGPU(ph::makeArray<T>({kSide, kSide}, mask));
    ph::Array c = ph::makeScalar(conn);
    // One checked call first: the device result must equal the sequential one.
    {
        auto out = ph::call("georebuildgpuvek", 1, {&mk, &ms, &c});
        if (out[0].real<T>() != sequentialReconstruct(marker, mask, kSide, kSide, conn))
            throw std::runtime_error("reconstruction differs from the sequential one");
    }
    unsigned long launches = 0;
    pixo::bench::timeOperator(state, kSide * kSide, 3 * kSide * kSide * sizeof(T), [&] {
        const unsigned long before = pixo::device::launchCount();
        auto out = ph::call("georebuildgpuvek", 1, {&mk, &ms, &c});
        launches = pixo::device::launchCount() - before;
        benchmark::DoNotOptimize(out);
    });
    state.counters["launches"] = double(launches);
}

template <class T> void BM_SequentialReconstruct(benchmark::State& state) {
    const int conn = int(state.range(0));
    std::vector<T> marker, mask;
    inputs<T>(int(state.range(1)), marker, mask);
    pixo::bench::timeOperator(state, kSide * kSide, 3 * kSide * kSide * sizeof(T), [&] {
        auto out = sequentialReconstruct(marker, mask, kSide, kSide, conn);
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
BENCHMARK(BM_Reconstruct<uint8_t>)->ArgsProduct({{4, 8}, {1}})->UseManualTime()->Iterations(1)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_SequentialReconstruct<uint8_t>)
    ->ArgsProduct({{4, 8}, {1}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
