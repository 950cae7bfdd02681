// raysumgpuvek: the device Radon transform against a straightforward
// reference of its sub-pixel formulas (every class, tiles crossed), against the
// host transform raysumc, bit-identical across worker counts, with its errors
// in order of checking, injected failures and leak checks.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <cuda_runtime.h>

#include "pixo/host.h"
#include "pixo_test.h"

namespace {

using pixo::host::Array;
using pixo::test::LeakGuard;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Forwards the inputs to the host call of raysumgpuvek with nOut requested outputs, so the error
// tests can ask for too many outputs.
std::vector<Array> radon(const std::vector<const Array*>& in, int nOut = 1) {
    return pixo::host::call("raysumgpuvek", nOut, in);
}

Array row(const std::vector<double>& v) { return pixo::host::makeArray<double>({1, v.size()}, v); }

// Integer centre of the image, number of radial bins B, and the radius of bin 0.
struct Geometry {
    long long xc, yc, B, rFirst;
};

// Integer division puts the centre of an even side just before the middle. rLast is the distance
// from the centre to the far corner, rounded up, and the bins run from -(rLast+1) to rLast+1. For
// 1x1 this gives B = 3 and rFirst = -1. For 9x9, sqrt(32) ≈ 5.66 rounds up to 6, so B = 15 and
// rFirst = -7.
Geometry geometryOf(long long M, long long N) {
    Geometry g;
    g.xc = (N - 1) / 2;
    g.yc = (M - 1) / 2;
    const long long dx = N - 1 - g.xc, dy = M - 1 - g.yc;
    const long long rLast = static_cast<long long>(std::ceil(std::sqrt(static_cast<double>(dx * dx + dy * dy))));
    g.B = 2 * rLast + 3;
    g.rFirst = -(rLast + 1);
    return g;
}

// The projection at theta0 degrees as written: the angle taken to [0, 180)
// with the bins reversed for an odd number of half turns, every non-zero pixel
// split into four sub-pixels, each shared between its two bins. The bins are
// summed directly (no tiles), so only the order of the additions differs.
std::vector<double> refProjection(const std::vector<double>& img, long long M, long long N, double theta0) {
    const Geometry g = geometryOf(M, N);
    std::vector<double> col(static_cast<size_t>(g.B), 0.0);
    // The angle is folded by whole half turns. For -190, turns = -2 and t = 170, with the bins
    // kept in order. For -10, turns = -1 and t = 170, with the bins reversed. For 400, turns = 2
    // and t = 40.
    const double turns = std::floor(theta0 / 180.0);
    const double t = theta0 - 180.0 * turns;
    // fabs is needed because fmod keeps the sign, so an odd negative count such as -1 would
    // otherwise never equal 1.
    const bool reversed = std::fmod(std::fabs(turns), 2.0) == 1.0;
    // The constant is π/180, converting degrees to radians.
    const double rad = t * 0.017453292519943295;
    const double c = std::cos(rad), s = std::sin(rad);
    for (long long j = 0; j < N; ++j)
        for (long long i = 0; i < M; ++i) {
            // Images are column-major: pixel (i, j) sits at j*M + i.
            const double v = img[static_cast<size_t>(j * M + i)];
            // Zero pixels add nothing, so skipping them changes only which additions happen, not
            // the sum.
            if (v == 0) continue;
            // x grows with the column and y grows upward, so row 0 has the largest y.
            const double x = static_cast<double>(j - g.xc), y = static_cast<double>(g.yc - i);
            // The four sub-pixels sit at ±0.25 in each direction, and each carries a quarter of
            // the pixel value.
            for (double dy : {-0.25, 0.25})
                for (double dx : {-0.25, 0.25}) {
                    // p is the radius counted from the first bin. |x| never exceeds the far-side
                    // offset, so a sub-pixel lies at most about 0.36 beyond rLast. The extra bin
                    // at each end then keeps n and n+1 inside 0..B-1.
                    const double p = (x + dx) * c + (y + dy) * s - static_cast<double>(g.rFirst);
                    const long long n = static_cast<long long>(std::floor(p));
                    // f is the share going to bin n+1. For p = 3.25, bin 3 gets 0.75 and bin 4
                    // gets 0.25 of the quarter value.
                    const double f = p - static_cast<double>(n);
                    col[static_cast<size_t>(n)] += 0.25 * v * (1 - f);
                    col[static_cast<size_t>(n + 1)] += 0.25 * v * f;
                }
        }
    // A further half turn mirrors every radius, so the column is read backwards.
    if (reversed) std::reverse(col.begin(), col.end());
    return col;
}

// Columns are appended angle after angle, giving the column-major layout of a B-by-angles result.
std::vector<double> refRadon(const std::vector<double>& img, long long M, long long N,
                             const std::vector<double>& theta) {
    std::vector<double> out;
    for (double t : theta) {
        const std::vector<double> col = refProjection(img, M, N, t);
        out.insert(out.end(), col.begin(), col.end());
    }
    return out;
}

// Within rounding: the sums differ only in the order of their additions.
void expectClose(const std::vector<double>& got, const std::vector<double>& want, double scale,
                 const std::string& what) {
    // The sizes must match before elements are indexed.
    ASSERT_EQ(got.size(), want.size()) << what;
    // scale is at least the sum of all absolute values, which bounds every bin, so 1e-12 of it
    // covers reordered additions.
    for (size_t e = 0; e < got.size(); ++e) ASSERT_NEAR(got[e], want[e], 1e-12 * scale) << what << " at " << e;
}

// The angles include negatives, exact multiples of 180 and values past 360, exercising both
// folding and reversal.
const std::vector<double> kAngles = {0, 1, 33.3, 45, 89.9, 90, 135, 179.5, 180, 190, -10, -180, 270, 359.9,
                                     -190, 400, 725, -545.5};

// ---- every class against the reference ----

template <class T> void checkClass(long long M, long long N, unsigned seed) {
    LeakGuard guard;
    std::vector<T> data = pixo::test::randomData<T>(static_cast<size_t>(M * N), seed);
    // Every fifth pixel is zeroed so that the skipping path is exercised.
    for (size_t e = 0; e < data.size(); e += 5) data[e] = T{};  // zero pixels are skipped
    std::vector<double> asDouble(data.begin(), data.end());
    double scale = 1;
    // 1 plus the sum of magnitudes bounds any bin and stays non-zero for an all-zero image.
    for (double v : asDouble) scale += std::fabs(v);
    const Array img = pixo::test::gpuImage<T>(static_cast<size_t>(M), static_cast<size_t>(N), data);
    const Array theta = row(kAngles);
    std::vector<Array> out = radon({&img, &theta});
    ASSERT_TRUE(out[0].isGPU());
    EXPECT_EQ(out[0].classID(), hxDOUBLE_CLASS);
    EXPECT_FALSE(out[0].isComplex());
    const Geometry g = geometryOf(M, N);
    // One column of B bins is expected per angle.
    EXPECT_EQ(out[0].dims(), (std::vector<size_t>{static_cast<size_t>(g.B), kAngles.size()}));
    // The reference works on the values converted to double, matching the double result class.
    expectClose(out[0].real<double>(), refRadon(asDouble, M, N, kAngles), scale, hxClassName(pixo::host::classOf<T>()));
}

TEST(RaysumGpu, EveryRealClassMatchesTheReference) {
    // The sizes include a single column (17x1) and a single row (1x29), odd and even sides, and a
    // different seed per class.
    checkClass<bool>(37, 21, 1);
    checkClass<int8_t>(16, 33, 2);
    checkClass<uint8_t>(40, 17, 3);
    checkClass<int16_t>(5, 48, 4);
    checkClass<uint16_t>(33, 32, 5);
    checkClass<int32_t>(17, 1, 6);
    checkClass<uint32_t>(1, 29, 7);
    checkClass<float>(31, 45, 8);
    checkClass<double>(64, 50, 9);
}

// Mostly zero images: runs of zero pixels along a row are skipped, so the
// next deposit of the row may lie several bins further on.
TEST(RaysumGpu, SparseImagesMatchTheReference) {
    LeakGuard guard;
    // Only every 9th or 23rd pixel keeps its value, leaving long zero runs.
    for (auto [M, N, keep] : std::vector<std::tuple<long long, long long, size_t>>{{50, 61, 9}, {33, 70, 23}}) {
        std::vector<double> data = pixo::test::randomData<double>(static_cast<size_t>(M * N), 13, -2, 2);
        for (size_t e = 0; e < data.size(); ++e)
            if (e % keep != 0) data[e] = 0.0;
        const Array img = pixo::test::gpuImage<double>(static_cast<size_t>(M), static_cast<size_t>(N), data);
        const Array theta = row(kAngles);
        double scale = 1;
        for (double v : data) scale += std::fabs(v);
        expectClose(radon({&img, &theta})[0].real<double>(), refRadon(data, M, N, kAngles), scale, "sparse image");
    }
}

template <class T> void checkComplex(long long M, long long N) {
    LeakGuard guard;
    const size_t n = static_cast<size_t>(M * N);
    std::vector<T> re = pixo::test::randomData<T>(n, 11, -1, 1), im = pixo::test::randomData<T>(n, 12, -1, 1);
    // The two parts use different zero strides, so many pixels are zero in one part only.
    for (size_t e = 0; e < n; e += 3) re[e] = 0;
    for (size_t e = 0; e < n; e += 4) im[e] = 0;
    const Array img = pixo::host::toGPU(pixo::host::makeComplex<T>({size_t(M), size_t(N)}, re, im));
    const Array theta = row(kAngles);
    std::vector<Array> out = radon({&img, &theta});
    ASSERT_TRUE(out[0].isComplex());
    EXPECT_EQ(out[0].classID(), hxDOUBLE_CLASS);
    // Both parts lie in [-1, 1], so n bounds every bin.
    const double scale = double(n);
    expectClose(out[0].real<double>(), refRadon(std::vector<double>(re.begin(), re.end()), M, N, kAngles), scale,
                "real part");
    expectClose(out[0].imag<double>(), refRadon(std::vector<double>(im.begin(), im.end()), M, N, kAngles), scale,
                "imaginary part");
}

TEST(RaysumGpu, ComplexImagesProjectBothParts) {
    checkComplex<double>(23, 35);
    checkComplex<float>(18, 16);
}

// ---- agreement with the host transform ----

TEST(RaysumGpu, AgreesWithTheHostTransform) {
    LeakGuard guard;
    // The 1x1 case has a single bin radius and the smallest geometry.
    for (auto [M, N] : std::vector<std::pair<size_t, size_t>>{{1, 1}, {48, 31}, {17, 64}}) {
        std::vector<double> data = pixo::test::randomData<double>(M * N, 21, -2, 3);
        const Array host = pixo::test::hostImage<double>(M, N, data);
        const Array dev = pixo::host::toGPU(host);
        const Array theta = row(kAngles);
        // The second output holds the bin radii, which are compared exactly below.
        std::vector<Array> got = radon({&dev, &theta}, 2);
        std::vector<Array> want = pixo::host::call("raysumc", 2, std::vector<const Array*>{&host, &theta});
        // The host transform converts degrees with a constant a few units in
        // the last place smaller, and projects large angles directly.
        expectClose(got[0].real<double>(), want[0].real<double>(), 1e4 * double(M * N), "sinogram");
        EXPECT_EQ(got[1].real<double>(), want[1].real<double>());
    }
}

// ---- the schedule does not change a bit ----

TEST(RaysumGpu, BitIdenticalWhateverTheWorkerCount) {
    LeakGuard guard;
    const size_t M = 70, N = 53;
    const Array img = pixo::test::gpuImage<double>(M, N, pixo::test::randomData<double>(M * N, 31, -1, 1));
    // Few angles (one per block) and many (several per block).
    for (size_t count : {61u, 131u}) {
        std::vector<double> theta(count);
        // Stepping by 7.3 from -90 spans many half turns: 61 angles reach 348 and 131 reach 859.
        for (size_t k = 0; k < theta.size(); ++k) theta[k] = -90.0 + 7.3 * double(k);
        const Array th = row(theta);
        // The worker count is saved and restored afterwards so later tests run with the setting
        // they expect.
        const unsigned before = pixo::device::workerThreads();
        std::vector<std::vector<double>> results;
        for (unsigned workers : {1u, 2u, 7u}) {
            pixo::device::setWorkerThreads(workers);
            results.push_back(radon({&img, &th})[0].real<double>());
        }
        pixo::device::setWorkerThreads(before);
        EXPECT_TRUE(pixo::test::sameBits(results[0], results[1])) << count << " angles";
        EXPECT_TRUE(pixo::test::sameBits(results[0], results[2])) << count << " angles";
    }
}

// A column does not depend on the other angles of the call: angles projected
// together by one block give the bits of one-angle calls, non-finite ones
// among them included.
TEST(RaysumGpu, EachColumnAsInAOneAngleCall) {
    LeakGuard guard;
    const size_t M = 37, N = 29;
    const Array img = pixo::test::gpuImage<double>(M, N, pixo::test::randomData<double>(M * N, 33, -1, 1));
    std::vector<double> theta(70);
    for (size_t k = 0; k < theta.size(); ++k) theta[k] = -200.0 + 9.1 * double(k);
    theta[0] = kNaN;
    theta[5] = std::numeric_limits<double>::infinity();
    theta[66] = kNaN;
    const Array th = row(theta);
    const std::vector<double> all = radon({&img, &th})[0].real<double>();
    // Every column has the same B bins, so B is taken from the output size.
    const size_t B = all.size() / theta.size();
    for (size_t k = 0; k < theta.size(); ++k) {
        const Array one = row({theta[k]});
        const std::vector<double> col = radon({&img, &one})[0].real<double>();
        // Column k occupies elements k*B up to (k+1)*B of the column-major result.
        const std::vector<double> want(all.begin() + std::ptrdiff_t(k * B), all.begin() + std::ptrdiff_t((k + 1) * B));
        EXPECT_TRUE(pixo::test::sameBits(col, want)) << "angle " << theta[k];
    }
}

// ---- angles ----

TEST(RaysumGpu, DefaultAnglesAreZeroToOneSeventyNineDegrees) {
    LeakGuard guard;
    const Array img = pixo::test::gpuImage<double>(20, 9, pixo::test::randomData<double>(180, 41));
    std::vector<double> degrees(180);
    // These explicit angles 0..179 are what the three default forms below must reproduce bit for
    // bit.
    for (size_t k = 0; k < 180; ++k) degrees[k] = double(k);
    const Array explicitTheta = row(degrees);
    const std::vector<double> want = radon({&img, &explicitTheta})[0].real<double>();
    // Both empty shapes, 1x0 and 0x1, count as no angles given. A 0x0 theta is refused in the
    // error test.
    const Array emptyRow = pixo::host::makeEmpty(hxDOUBLE_CLASS, {1, 0});
    const Array emptyColumn = pixo::host::makeEmpty(hxDOUBLE_CLASS, {0, 1});
    for (const std::vector<const Array*>& in : std::vector<std::vector<const Array*>>{
             {&img}, {&img, &emptyRow}, {&img, &emptyColumn}}) {
        // The first output is moved out of the temporary vector.
        const Array out = std::move(radon(in)[0]);
        EXPECT_EQ(out.dims()[1], 180u);
        EXPECT_TRUE(pixo::test::sameBits(out.real<double>(), want));
    }
}

TEST(RaysumGpu, OnePixelAndItsBinRadii) {
    LeakGuard guard;
    const Array img = pixo::test::gpuImage<double>(1, 1, {8.0});
    // The scalar angle is placed on the device to show that the angle input is accepted there too.
    const Array theta = pixo::host::toGPU(pixo::host::makeScalar(0.0));  // angles may live on the device
    std::vector<Array> out = radon({&img, &theta}, 2);
    // At angle 0 the sub-pixels fall at p = 0.75 and 1.25. Two quarters of 8 split 0.5/1.5 into
    // bins 0 and 1, and two split 1.5/0.5 into bins 1 and 2, giving 1, 6, 1.
    EXPECT_EQ(out[0].real<double>(), (std::vector<double>{1.0, 6.0, 1.0}));
    ASSERT_TRUE(out[1].isGPU());
    // With rFirst = -1 and B = 3, the radii are -1, 0 and 1, and they are returned on the device.
    EXPECT_EQ(out[1].real<double>(), (std::vector<double>{-1.0, 0.0, 1.0}));
}

TEST(RaysumGpu, NonFiniteAnglesAndZeroImages) {
    LeakGuard guard;
    const Array theta = row({kNaN, std::numeric_limits<double>::infinity(), 30.0});
    const Array img = pixo::test::gpuImage<double>(9, 9, pixo::test::randomData<double>(81, 51));
    const std::vector<double> out = radon({&img, &theta})[0].real<double>();
    // For 9x9 this is 15 bins per column.
    const size_t B = geometryOf(9, 9).B;
    for (size_t k = 0; k < 2; ++k)
        for (size_t b = 0; b < B; ++b) {
            // For the NaN and infinite angles, the first two bins are expected to be NaN and all
            // others exactly zero.
            if (b < 2) EXPECT_TRUE(std::isnan(out[k * B + b]));
            else EXPECT_EQ(out[k * B + b], 0.0);
        }
    const Array zeros = pixo::test::gpuImage<double>(9, 9, std::vector<double>(81, 0.0));
    // Every pixel is zero and therefore skipped, so even the non-finite angles give zeros.
    for (double v : radon({&zeros, &theta})[0].real<double>()) EXPECT_EQ(v, 0.0);
    // An empty image projects to zeros.
    const Array empty = pixo::host::toGPU(pixo::host::makeEmpty(hxDOUBLE_CLASS, {0, 4}));
    for (double v : radon({&empty, &theta})[0].real<double>()) EXPECT_EQ(v, 0.0);
}

// ---- errors, in the order they are checked ----

TEST(RaysumGpu, ErrorsInOrderOfChecking) {
    const Array img = pixo::test::gpuImage<double>(4, 4, std::vector<double>(16, 1.0));
    const Array theta = row({0.0});
    const Array hostImg = pixo::test::hostImage<double>(4, 4, std::vector<double>(16, 1.0));
    const Array int64Img = pixo::host::toGPU(pixo::host::makeArray<int64_t>({2, 2}, {1, 2, 3, 4}));
    const Array complexInt = pixo::host::toGPU(pixo::host::makeComplex<int16_t>({2, 2}, {1, 2, 3, 4}, {1, 1, 1, 1}));
    const Array cube = pixo::host::toGPU(pixo::host::makeArray<double>({2, 2, 2}, std::vector<double>(8, 1.0)));
    // The error identifiers carry the raysumc prefix rather than the function's own name.
    const std::string id = "pixo:raysumc:";
    pixo::test::expectHostErrorWithoutLeaks([&] { radon({&img, &theta, &theta}); }, id + "tooManyInputs");
    // Too many inputs is reported even when too many outputs are also requested, so inputs are
    // checked first.
    pixo::test::expectHostErrorWithoutLeaks([&] { radon({&img, &theta, &theta}, 3); }, id + "tooManyInputs");
    pixo::test::expectHostErrorWithoutLeaks([&] { radon({&img, &theta}, 3); }, id + "tooManyOutputs");
    pixo::test::expectHostErrorWithoutLeaks([&] { radon({}); }, "pixo:frame:tooFewInputs");
    // A host-resident image is refused in the same way as an int64 image or a 3-D one.
    pixo::test::expectHostErrorWithoutLeaks([&] { radon({&hostImg, &theta}); }, id + "badInputImage");
    pixo::test::expectHostErrorWithoutLeaks([&] { radon({&int64Img, &theta}); }, id + "badInputImage");
    // Complex images are accepted only for floating classes, so complex int16 is reported
    // separately.
    pixo::test::expectHostErrorWithoutLeaks([&] { radon({&complexInt, &theta}); }, id + "complexIntegralImage");
    pixo::test::expectHostErrorWithoutLeaks([&] { radon({&cube, &theta}); }, id + "badInputImage");
    const Array sparse = pixo::host::markSparse(row({0.0}));
    const Array single = pixo::host::makeArray<float>({1, 1}, {0.0f});
    const Array complexTheta = pixo::host::makeComplex<double>({1, 1}, {0.0}, {1.0});
    const Array square = pixo::host::makeArray<double>({2, 2}, {0, 1, 2, 3});
    const Array empty00 = pixo::host::makeEmpty(hxDOUBLE_CLASS, {0, 0});
    const Array theta3 = pixo::host::makeArray<double>({1, 2, 2}, {0, 1, 2, 3});
    const Array text = pixo::host::makeString("0");
    std::vector<Array> cellItems;
    cellItems.push_back(pixo::host::makeScalar(0.0));
    const Array cell = pixo::host::makeCell({1, 1}, std::move(cellItems));
    // Each of these angle inputs is refused: sparse, single precision, complex, a 2x2 matrix, 0x0,
    // 3-D, text and a cell.
    for (const Array* bad : {&sparse, &single, &complexTheta, &square, &empty00, &theta3, &text, &cell})
        pixo::test::expectHostErrorWithoutLeaks([&] { radon({&img, bad}); }, id + "badTheta");
}

// ---- device failures ----

TEST(RaysumGpu, InjectedLaunchFailureIsReported) {
    const Array img = pixo::test::gpuImage<double>(8, 8, std::vector<double>(64, 1.0));
    const Array theta = row({0.0, 45.0});
    for (int nOut : {1, 2})
        for (unsigned long nth : {1ul, 2ul}) {
            // The second-launch fault is exercised only when the radii are also requested.
            if (nOut == 1 && nth == 2) continue;
            LeakGuard guard;
            pixo::device::injectFault(pixo::device::Op::Launch, nth, cudaErrorLaunchFailure);
            const pixo::host::HostError e =
                pixo::test::expectHostError([&] { radon({&img, &theta}, nOut); }, "pixo:gpugeneric:cudaError");
            // Faults are cleared before asserting, because a failing ASSERT would leave the test
            // and keep the fault armed.
            pixo::device::clearFaults();
            ASSERT_EQ(e.arguments.size(), 1u);
            // The one message argument is the runtime's text for the injected error.
            EXPECT_EQ(pixo::host::argToString(e.arguments[0]), "unspecified launch failure");
        }
    // Reading the last error resets it, so the injected failure does not leak into later tests.
    cudaGetLastError();
}

}  // namespace
