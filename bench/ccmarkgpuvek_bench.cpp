// Connected-component labelling of 2048x2048 logical images with 2 workers:
// uniform random foreground (density 0.5), blobs (smooth noise thresholded at
// its median) and the worst case, a one-pixel spiral corridor. Each row
// reports the time, the launches of one call, the components, Mpixel/s and
// x_memcpy (the mean time over a memcpy of the image and label bytes,
// measured in the same run). The peers (OpenCV, SciPy) are timed beside it by
// bench/compare (cases_regions.py).
#include <vector>

#include <cuda_runtime.h>

#include "bench_support.h"
#include "blob_images.h"
#include "pixo/host.h"
#include "spiral.h"

namespace ph = pixo::host;

namespace {

constexpr size_t kSide = 2048;

enum Kind { kRandom = 0, kBlobs = 1, kSpiral = 2 };

std::vector<uint8_t> image(int kind) {
    if (kind == kRandom) return pixo::bench::randomForeground(kSide, kSide, 0.5);
    if (kind == kBlobs) return pixo::bench::blobs(kSide, kSide, 8);
    size_t end = 0;
    return pixo::bench::spiralCorridor(kSide, kSide, end);
}

// Args: kind, connectivity.
void BM_Label(benchmark::State& state) {
    pixo::device::setWorkerThreads(2);
    const std::vector<uint8_t> bytes = image(int(state.range(0)));
    ph::Array im = ph::toGPU(ph::makeArray<bool>({kSide, kSide}, std::vector<bool>(bytes.begin(), bytes.end())));
    ph::Array conn = ph::makeScalar(double(state.range(1)));
    unsigned long launches = 0;
    double count = 0;
    pixo::bench::timeOperator(state, kSide * kSide, kSide * kSide * (1 + 8), [&] {
        const unsigned long before = pixo::device::launchCount();
        auto out = ph::call("ccmarkgpuvek", 2, std::vector<const ph::Array*>{&im, &conn});
        launches = pixo::device::launchCount() - before;
        count = out[1].real<double>()[0];
        benchmark::DoNotOptimize(out);
    });
    state.counters["launches"] = double(launches);
    state.counters["components"] = count;
}

}  // namespace

BENCHMARK(BM_Label)->ArgsProduct({{kRandom, kBlobs}, {8, 4}})->UseManualTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Label)->Args({kSpiral, 4})->UseManualTime()->MeasureProcessCPUTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
