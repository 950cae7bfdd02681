// backprojgpuvek: the device back-projection against a straightforward
// per-pixel reference of its formulas (both interpolations, both classes,
// projections shorter than the image needs), its edge cases, its argument
// checks in order, injected failures and leak checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <cuda_runtime.h>

#include "pixo/host.h"
#include "pixo_test.h"

namespace {

using pixo::host::Array;
using pixo::test::LeakGuard;

const double kPi = 3.141592653589793;

// Passes the arguments in the module's order (size, angles, projections, interpolation flag), the
// order whose checks ErrorsInOrderOfChecking walks, and returns the single output.
Array backproject(double N, const Array& theta, const Array& P, bool linear) {
    const Array n = pixo::host::makeScalar(N);
    const Array sel = pixo::host::makeScalarOf<bool>(linear);
    return pixo::test::callOne("backprojgpuvek", {&n, &theta, &P, &sel});
}

// Builds a host 1-by-n double row, the shape the angle argument takes in every test here.
Array row(const std::vector<double>& v) { return pixo::host::makeArray<double>({1, v.size()}, v); }

// out(i, j) = pi / (2A) * sum over the angles of the sample at radius
// x cos + y sin, x = j - c0, y = c0 - i; samples outside P are zero.
template <class T>
std::vector<T> reference(long long N, const std::vector<double>& theta, const std::vector<T>& P, long long C,
                         bool linear) {
    const long long A = static_cast<long long>(theta.size());
    // c0 is the image centre and ctr the centre sample of a projection column, both zero-based; N
    // = 6 gives c0 = 2, C = 11 gives ctr = 5.
    const long long c0 = (N + 1) / 2 - 1, ctr = (C + 1) / 2 - 1;
    // Projections are read one column per angle, so angle a starts at a * C; any index outside [0,
    // C) reads as zero, which also covers C = 0.
    auto at = [&](long long a, long long k) { return (k >= 0 && k < C) ? double(P[size_t(a * C + k)]) : 0.0; };
    std::vector<T> out(size_t(N * N));
    for (long long j = 0; j < N; ++j)
        for (long long i = 0; i < N; ++i) {
            // x grows with the column and y grows upward as the row index falls, so pixel (0, 0)
            // lies at x = -c0, y = c0.
            const double x = double(j - c0), y = double(c0 - i);
            double s = 0;
            for (long long a = 0; a < A; ++a) {
                // The fma fixes one rounding of x cos + y sin; the results are compared bit for
                // bit, so splitting or reordering this sum can make exact matches fail.
                const double t = std::fma(x, std::cos(theta[size_t(a)]), y * std::sin(theta[size_t(a)]));
                if (linear) {
                    // Linear weights come from splitting t into whole and fractional parts: t =
                    // 2.25 gives n = 2, f = 0.25, so samples ctr + 2 and ctr + 3 get weights 0.75
                    // and 0.25.
                    const double n = std::floor(t), f = t - n;
                    s = s + std::fma(1 - f, at(a, ctr + (long long)n), f * at(a, ctr + (long long)n + 1));
                } else {
                    // std::round takes halves away from zero, so t = -2.5 reads sample ctr - 3.
                    s = s + at(a, ctr + (long long)std::round(t));
                }
            }
            // Stored column-major (j * N + i); the scale is applied once after the sum, and with
            // no angles it is 0 * (pi / 0), which is NaN.
            out[size_t(j * N + i)] = static_cast<T>(s * (kPi / double(2 * A)));
        }
    return out;
}

// Each call gets its own leak check; the projections use seed + 1, so they differ from the angles
// even for the same seed.
template <class T> void checkAgainstReference(long long N, long long C, size_t A, bool linear, unsigned seed) {
    LeakGuard guard;
    // Angles run well outside one turn and below zero, so the sine and cosine paths see every
    // quadrant.
    std::vector<double> theta = pixo::test::randomData<double>(A, seed, -4, 7);
    const std::vector<T> P = pixo::test::randomData<T>(size_t(C) * A, seed + 1, -1, 1);
    // C rows by A columns: one projection per angle, the layout the reference indexes.
    const Array Pd = pixo::test::deviceArray<T>({size_t(C), A}, P);
    const Array out = backproject(double(N), row(theta), Pd, linear);
    ASSERT_TRUE(out.isGPU());
    EXPECT_EQ(out.classID(), pixo::host::classOf<T>());
    // The image is N by N in the projections' class, whatever the class of the size argument.
    EXPECT_EQ(out.dims(), (std::vector<size_t>{size_t(N), size_t(N)}));
    EXPECT_TRUE(pixo::test::sameBits(out.real<T>(), reference<T>(N, theta, P, C, linear)))
        << "N " << N << " C " << C << " A " << A << " linear " << linear;
}

TEST(BackprojGpu, MatchesTheReference) {
    // {1, 3, 1} is a one-pixel image; {24, 7, 9} has projections shorter than the image needs; {9,
    // 0, 3} has empty ones, so every sample reads zero.
    struct Case { long long N, C; size_t A; };
    // C = 2 ceil(sqrt(2) N / 2) + 3 or so covers the image; the short ones
    // leave radii outside the projections, which count as zero.
    for (const Case& c : std::vector<Case>{{1, 3, 1}, {17, 29, 13}, {33, 51, 40}, {24, 7, 9}, {9, 0, 3}})
        for (bool linear : {true, false}) {
            // Each class gets its own seed, so double and single runs see different data.
            checkAgainstReference<double>(c.N, c.C, c.A, linear, unsigned(c.N + c.C));
            checkAgainstReference<float>(c.N, c.C, c.A, linear, unsigned(c.N * 3 + c.C));
        }
}

TEST(BackprojGpu, ProjectionsOnTheDeviceOrTheHostAndExtraColumns) {
    LeakGuard guard;
    const std::vector<double> P = pixo::test::randomData<double>(15 * 4, 3);
    const Array onHost = pixo::host::makeArray<double>({15, 4}, P);
    const Array onDevice = pixo::host::toGPU(onHost);
    // Only the first three projection columns are read, one per angle; the fourth must not change
    // the result.
    const Array theta = pixo::host::toGPU(row({0.1, 1.2, 2.3}));  // three angles, four columns
    const std::vector<double> want = reference<double>(10, {0.1, 1.2, 2.3}, P, 15, true);
    EXPECT_TRUE(pixo::test::sameBits(backproject(10, theta, onHost, true).real<double>(), want));
    // Projections held on the host or on the device must give the same bits.
    EXPECT_TRUE(pixo::test::sameBits(backproject(10, theta, onDevice, true).real<double>(), want));
}

TEST(BackprojGpu, EdgeCases) {
    LeakGuard guard;
    // One angle at 0: every row is the run of N samples starting at ctr - c0.
    const long long N = 6, C = 11;
    std::vector<double> P(C);
    // k * k + 0.5 gives every sample a distinct value, so reading the wrong index shows up.
    for (long long k = 0; k < C; ++k) P[size_t(k)] = double(k * k) + 0.5;
    const Array Pd = pixo::test::deviceArray<double>({size_t(C), 1}, P);
    const std::vector<double> lin = backproject(double(N), row({0.0}), Pd, true).real<double>();
    const std::vector<double> near = backproject(double(N), row({0.0}), Pd, false).real<double>();
    const long long c0 = (N + 1) / 2 - 1, ctr = (C + 1) / 2 - 1;
    for (long long j = 0; j < N; ++j)
        for (long long i = 0; i < N; ++i) {
            // At angle 0, t = x = j - c0 is whole, so f = 0 and the sum is one sample times pi /
            // 2; with c0 = 2 and ctr = 5, column 0 reads P[3].
            EXPECT_EQ(lin[size_t(j * N + i)], (kPi / 2) * P[size_t(ctr + j - c0)]);
            EXPECT_EQ(near[size_t(j * N + i)], lin[size_t(j * N + i)]);  // whole radii: the same sample
        }
    // N = 0: an empty output; a fractional size is truncated.
    EXPECT_EQ(backproject(0, row({0.0}), Pd, true).numel(), 0u);
    // A size of 3.9 is truncated, giving a 3-by-3 image.
    EXPECT_EQ(backproject(3.9, row({0.0}), Pd, true).dims(), (std::vector<size_t>{3, 3}));
    // No angles: a zero sum times pi / 0.
    const Array none = pixo::host::makeEmpty(hxDOUBLE_CLASS, {1, 0});
    // With no angles every pixel is NaN, as the reference's scaling shows.
    for (double v : backproject(4, none, Pd, false).real<double>()) EXPECT_TRUE(std::isnan(v));
    // A NaN angle makes every pixel NaN with either interpolation.
    for (bool linear : {true, false})
        for (double v : backproject(4, row({std::nan("")}), Pd, linear).real<double>()) EXPECT_TRUE(std::isnan(v));
}

TEST(BackprojGpu, BitIdenticalWhateverTheWorkerCount) {
    LeakGuard guard;
    const std::vector<double> theta = pixo::test::randomData<double>(50, 5, 0, 3.2);
    const Array P = pixo::test::deviceArray<double>({101, 50}, pixo::test::randomData<double>(101 * 50, 6));
    // The count is saved and set back afterwards, so the tests that follow run with the same
    // workers as before.
    const unsigned before = pixo::device::workerThreads();
    std::vector<std::vector<double>> r;
    for (unsigned w : {1u, 2u, 7u}) {
        pixo::device::setWorkerThreads(w);
        r.push_back(backproject(70, row(theta), P, true).real<double>());
    }
    pixo::device::setWorkerThreads(before);
    // Results on 1, 2 and 7 workers must match to the bit.
    EXPECT_TRUE(pixo::test::sameBits(r[0], r[1]));
    EXPECT_TRUE(pixo::test::sameBits(r[0], r[2]));
}

TEST(BackprojGpu, ErrorsInOrderOfChecking) {
    const Array n = pixo::host::makeScalar(4);
    const Array theta = row({0.0, 1.0});
    const Array P = pixo::test::deviceArray<double>({9, 2}, std::vector<double>(18, 1.0));
    const Array sel = pixo::host::makeScalarOf<bool>(true);
    const std::string id = "pixo:backprojgpu:";
    auto call = [](std::vector<const Array*> in) { pixo::host::call("backprojgpuvek", 1, in); };
    // An argument-count error is raised before any argument is read.
    pixo::test::expectHostErrorWithoutLeaks([&] { call({&n, &theta, &P}); }, "pixo:frame:tooFewInputs");
    pixo::test::expectHostErrorWithoutLeaks([&] { call({&n, &theta, &P, &sel, &sel}); }, id + "tooManyInputs");
    const Array nan = pixo::host::makeScalar(std::nan(""));
    const Array negative = pixo::host::makeScalar(-1);
    // A size of 2^32 is refused along with NaN, negative, non-scalar, text and complex sizes.
    const Array huge = pixo::host::makeScalar(4294967296.0);
    const Array two = row({4, 4});
    const Array text = pixo::host::makeString("4");
    const Array complexSize = pixo::host::makeComplex<double>({1, 1}, {4}, {1});
    for (const Array* bad : {&nan, &negative, &huge, &two, &text, &complexSize})
        pixo::test::expectHostErrorWithoutLeaks([&] { call({bad, &theta, &P, &sel}); }, id + "badSize");
    // Angles must be real double; single precision is refused.
    const Array singleTheta = pixo::host::makeArray<float>({1, 2}, {0, 1});
    const Array complexTheta = pixo::host::makeComplex<double>({1, 2}, {0, 1}, {1, 1});
    for (const Array* bad : {&singleTheta, &complexTheta, &text})
        pixo::test::expectHostErrorWithoutLeaks([&] { call({&n, bad, &P, &sel}); }, id + "badTheta");
    const Array intP = pixo::test::deviceArray<int16_t>({9, 2}, std::vector<int16_t>(18, 1));
    const Array complexP = pixo::host::makeComplex<double>({9, 2}, std::vector<double>(18, 1), std::vector<double>(18, 0));
    const Array cubeP = pixo::test::deviceArray<double>({9, 2, 2}, std::vector<double>(36, 1.0));
    // A 9-by-1 array is refused here, where the angle vector holds two angles.
    const Array narrowP = pixo::test::deviceArray<double>({9, 1}, std::vector<double>(9, 1.0));
    for (const Array* bad : {&intP, &complexP, &cubeP, &narrowP, &text})
        pixo::test::expectHostErrorWithoutLeaks([&] { call({&n, &theta, bad, &sel}); }, id + "badProjections");
}

TEST(BackprojGpu, InjectedFailuresAreReported) {
    const Array theta = row({0.0, 1.0});
    const Array P = pixo::test::deviceArray<double>({9, 2}, std::vector<double>(18, 1.0));
    // Each case fails one device step (the first allocation, the first launch or the second
    // launch) and must come back as an error. The guard inside the loop checks that nothing
    // allocated before the failure is left behind.
    for (const pixo::test::RuntimeFault& f : {pixo::test::RuntimeFault{pixo::device::Op::Malloc, 1, cudaErrorMemoryAllocation},
                                              pixo::test::RuntimeFault{pixo::device::Op::Launch, 1, cudaErrorLaunchFailure},
                                              pixo::test::RuntimeFault{pixo::device::Op::Launch, 2, cudaErrorLaunchFailure}}) {
        LeakGuard guard;
        pixo::test::expectRuntimeFaultRaised(f, [&] { backproject(5, theta, P, true); });
    }
}

}  // namespace
