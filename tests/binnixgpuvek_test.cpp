// Histogram, called through the host as a user would.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <cuda_runtime.h>

#include "pixo/host.h"
#include "pixo_test.h"

namespace ph = pixo::host;
using pixo::test::expectHostError;
using pixo::test::gpuImage;
using pixo::test::randomData;
using pixo::test::values;
using pixo::test::HostError;

namespace {

// ---- an independent reference of the bin rule, one element at a time ----

template <class T> double lowest() { return std::is_floating_point_v<T> ? 0.0 : double(std::numeric_limits<T>::min()); }
template <class T> double range() {
    return std::is_floating_point_v<T> ? 1.0 : double(std::numeric_limits<T>::max()) - lowest<T>();
}

template <class T> uint64_t referenceBin(T v, uint64_t B) {
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(v)) return 0;
        const double t = std::floor(std::fma(double(v), double(B - 1), 0.5));
        uint64_t u;
        if (!(t > 0)) u = 0;
        else if (t >= 4294967296.0) u = 4294967295u;
        else u = uint64_t(t);
        return std::min(u, B - 1);
    } else {
        const double s = double(B - 1) * (1.0 / range<T>());
        const double t = std::fma(double(v) - lowest<T>(), s, 0.5);
        return std::min(uint64_t(std::trunc(t)), B - 1);
    }
}

template <class T> std::vector<double> referenceCounts(const std::vector<T>& v, uint64_t B) {
    std::vector<double> counts(B, 0.0);
    for (T x : v) counts[referenceBin(x, B)] += 1;
    return counts;
}

template <class T> std::vector<double> referenceCentres(uint64_t B) {
    std::vector<double> c(B);
    for (uint64_t k = 0; k < B; ++k) {
        if (B == 1) c[k] = lowest<T>() + range<T>() / 2;
        else if (std::is_floating_point_v<T>) c[k] = double(k) / double(B - 1);
        else c[k] = (double(k) * range<T>()) / double(B - 1) + lowest<T>();
    }
    return c;
}

struct Result {
    std::vector<double> counts, centres;
};

// Calls the module with nOut = 2 (counts and centres); B <= 0 uses the default.
Result histogram(const ph::Array& image, double B = 0) {
    ph::Array bins = ph::makeScalar(B);
    std::vector<ph::Array> out = B > 0 ? ph::call("binnixgpuvek", 2, {&image, &bins}) : ph::call("binnixgpuvek", 2, {&image});
    Result r;
    for (const ph::Array& a : out) {
        EXPECT_TRUE(a.isGPU());
        EXPECT_EQ(a.classID(), hxDOUBLE_CLASS);
    }
    r.counts = values<double>(out[0]);
    r.centres = values<double>(out[1]);
    return r;
}

// Each test reads only the warnings its own calls raised.
class BinnixTest : public pixo::test::ModuleTest {
protected:
    void SetUp() override { ph::takeWarnings(); }
    void TearDown() override {
        ModuleTest::TearDown();
        ph::takeWarnings();
    }
};

// ---- every class and bin count against the reference ----

template <class T> void compareWithReference(unsigned seed) {
    const size_t M = 61, N = 47;
    // Floating images reach beyond [0, 1] on both sides.
    const auto img = std::is_floating_point_v<T> ? randomData<T>(M * N, seed, -0.25, 1.25) : randomData<T>(M * N, seed);
    ph::Array image = gpuImage<T>(M, N, img);
    for (uint64_t B : {1, 2, 3, 255, 256, 1024, 1025, 4096, 65536}) {
        const Result r = histogram(image, double(B));
        EXPECT_EQ(r.counts, referenceCounts<T>(img, B)) << "B = " << B;
        EXPECT_EQ(r.centres, referenceCentres<T>(B)) << "B = " << B;
    }
}

TEST_F(BinnixTest, MatchesTheBinRuleForEveryClassAndBinCount) {
    pixo::test::forEachNumericImageClass([](auto zero, unsigned i) { compareWithReference<decltype(zero)>(1 + i); });
    EXPECT_TRUE(ph::takeWarnings().empty());
}

TEST_F(BinnixTest, ClassExtremesAndValuesOnBinEdges) {
    const std::vector<int32_t> ints = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 0, -1};
    const std::vector<uint32_t> uints = {0u, 4294967295u, 2147483647u, 2147483648u};
    const std::vector<double> reals = {0.0, 1.0, 0.5, 0.25, 0.75, -1e300, 1e300, 0.125, 0.375};
    for (uint64_t B : {1, 2, 3, 4, 5, 1000, 4096}) {
        EXPECT_EQ(histogram(gpuImage<int32_t>(2, 2, ints), double(B)).counts, referenceCounts(ints, B));
        EXPECT_EQ(histogram(gpuImage<uint32_t>(2, 2, uints), double(B)).counts, referenceCounts(uints, B));
        EXPECT_EQ(histogram(gpuImage<double>(3, 3, reals), double(B)).counts, referenceCounts(reals, B));
    }
}

TEST_F(BinnixTest, ResultDoesNotDependOnWorkerThreads) {
    const auto img = randomData<uint16_t>(300 * 200, 9);
    ph::Array image = gpuImage<uint16_t>(300, 200, img);
    for (double B : {256.0, 4096.0, 65536.0}) {
        const auto want = referenceCounts<uint16_t>(img, uint64_t(B));
        for (unsigned workers : {1u, 2u, 7u}) {
            pixo::device::setWorkerThreads(workers);
            EXPECT_EQ(histogram(image, B).counts, want) << workers << " workers, B = " << B;
        }
    }
}

// Bin counts beyond the shared counters: a grid of one block counts straight
// into the working counters, several blocks into tables of their own merged
// at the end, or into the working counters with atomic increments (more than
// 2^20 bins). Every grid gives the reference counts on any number of workers.
TEST_F(BinnixTest, DeviceMemoryCountingOnEveryGridCountsEveryElementOnce) {
    struct Case { size_t M, N; uint64_t B; };
    const Case cases[] = {
        {64, 64, 65536},               // one block, native bins
        {1, 100, uint64_t(1) << 21},   // one block, more bins than a table holds
        {250, 200, 4096},              // one block, general bins
        {1500, 1500, 65536},           // three blocks with tables of their own
        {700, 800, 5000},              // two blocks with tables of their own, general bins
        {300, 400, (uint64_t(1) << 20) + 1},   // atomic increments
    };
    for (const Case& c : cases) {
        const auto u16 = randomData<uint16_t>(c.M * c.N, unsigned(c.M + c.B));
        const auto f32 = randomData<float>(c.M * c.N, unsigned(c.N + c.B), -0.25, 1.25);
        ph::Array a = gpuImage<uint16_t>(c.M, c.N, u16), f = gpuImage<float>(c.M, c.N, f32);
        const auto wantU16 = referenceCounts<uint16_t>(u16, c.B), wantF32 = referenceCounts<float>(f32, c.B);
        for (unsigned workers : {1u, 2u, 7u}) {
            pixo::device::setWorkerThreads(workers);
            EXPECT_EQ(histogram(a, double(c.B)).counts, wantU16) << c.M << "x" << c.N << " B " << c.B << ", " << workers;
            EXPECT_EQ(histogram(f, double(c.B)).counts, wantF32) << c.M << "x" << c.N << " B " << c.B << ", " << workers;
        }
    }
    pixo::device::setWorkerThreads(0);
}

// Images below 2^20 elements are counted by several blocks: every split
// (one block, a few, byte images long enough for the pair table, and the
// lengths just past each boundary) gives the reference counts on any number
// of workers.
TEST_F(BinnixTest, SplitsOfSmallAndMediumImagesCountEveryElementOnce) {
    const size_t lengths[] = {4096, 32768, 32769, 65536, 100003, 131072, 131073, 262147, 1048583};
    for (size_t n : lengths) {
        const auto bytes = randomData<uint8_t>(n, unsigned(n));
        const auto signedBytes = randomData<int8_t>(n, unsigned(n + 1));
        const auto singles = randomData<float>(n, unsigned(n + 2), -0.25, 1.25);
        ph::Array u8 = gpuImage<uint8_t>(1, n, bytes), i8 = gpuImage<int8_t>(n, 1, signedBytes),
                  f32 = gpuImage<float>(1, n, singles);
        for (unsigned workers : {1u, 2u, 7u}) {
            pixo::device::setWorkerThreads(workers);
            EXPECT_EQ(histogram(u8, 256).counts, referenceCounts<uint8_t>(bytes, 256)) << n << " bytes, " << workers;
            EXPECT_EQ(histogram(u8, 300).counts, referenceCounts<uint8_t>(bytes, 300)) << n << " bytes, " << workers;
            EXPECT_EQ(histogram(i8, 256).counts, referenceCounts<int8_t>(signedBytes, 256)) << n << ", " << workers;
            EXPECT_EQ(histogram(f32, 256).counts, referenceCounts<float>(singles, 256)) << n << ", " << workers;
        }
    }
}

// ---- the worked cases ----

TEST_F(BinnixTest, WorkedCases) {
    // uint8, default 256 bins: count k is the number of pixels equal to k.
    const auto bytes = randomData<uint8_t>(1000 * 1000, 10);
    const Result u8 = histogram(gpuImage<uint8_t>(1000, 1000, bytes));
    std::vector<double> direct(256, 0.0);
    for (uint8_t b : bytes) direct[b] += 1;
    EXPECT_EQ(u8.counts, direct);
    for (size_t k = 0; k < 256; ++k) EXPECT_EQ(u8.centres[k], double(k));
    // One value far more often than a 16-bit counter holds.
    std::vector<double> only255(256, 0.0);
    only255[255] = 600 * 600;
    EXPECT_EQ(histogram(gpuImage<uint8_t>(600, 600, std::vector<uint8_t>(600 * 600, 255))).counts, only255);

    // double, 2 bins: below 0.5 in bin 0, from 0.5 up in bin 1.
    EXPECT_EQ(histogram(gpuImage<double>(1, 5, {0.49, 0.5, 2.0, -3.0, 0.0}), 2).counts, (std::vector<double>{3, 2}));
    // int8, 3 bins: -128, 0, 127 in bins 0, 1, 2.
    EXPECT_EQ(histogram(gpuImage<int8_t>(1, 3, {-128, 0, 127}), 3).counts, (std::vector<double>{1, 1, 1}));
    // double, 5 bins: centres 0, 0.25, ..., 1.
    EXPECT_EQ(histogram(gpuImage<double>(1, 1, {0.3}), 5).centres, (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
    // int16, native bins: centres -32768 ... 32767.
    const Result i16 = histogram(gpuImage<int16_t>(1, 2, {-32768, 32767}), 65536);
    EXPECT_EQ(i16.centres.front(), -32768.0);
    EXPECT_EQ(i16.centres.back(), 32767.0);
    EXPECT_EQ(i16.counts.front() + i16.counts.back(), 2.0);
}

TEST_F(BinnixTest, OneBinCountsEverythingAndIsCentredOnTheRange) {
    EXPECT_EQ(histogram(gpuImage<double>(2, 2, {-1, 0.5, 7, 1}), 1).centres, std::vector<double>{0.5});
    EXPECT_EQ(histogram(gpuImage<uint8_t>(1, 1, {3}), 1).centres, std::vector<double>{127.5});
    const Result r = histogram(gpuImage<int8_t>(1, 3, {-128, 0, 127}), 1);
    EXPECT_EQ(r.counts, std::vector<double>{3});
    EXPECT_EQ(r.centres, std::vector<double>{-0.5});
}

TEST_F(BinnixTest, NaNsCountInTheFirstBinWithOneWarning) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const Result r = histogram(gpuImage<double>(2, 3, {nan, 0.9, nan, inf, -inf, 0.1}), 4);
    EXPECT_EQ(r.counts, (std::vector<double>{4, 0, 0, 2}));  // NaN, NaN, -Inf, 0.1 | 0.9, +Inf
    const auto w = ph::takeWarnings();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].identifier, "pixo:binnixcgpu:inputHasNaNs");
    // Single precision, past the shared-counter limit.
    std::vector<float> f = randomData<float>(5000, 11);
    f[4999] = std::numeric_limits<float>::quiet_NaN();
    const Result s = histogram(gpuImage<float>(50, 100, f), 2000);
    EXPECT_EQ(s.counts, referenceCounts<float>(f, 2000));
    EXPECT_EQ(ph::takeWarnings().size(), 1u);
    // The flag is cleared by every call.
    histogram(gpuImage<float>(1, 2, {0.5f, 0.25f}), 3);
    EXPECT_TRUE(ph::takeWarnings().empty());
}

TEST_F(BinnixTest, EmptyImageGivesZerosAndCentres) {
    for (auto dims : {std::vector<size_t>{0, 3}, std::vector<size_t>{5, 0}}) {
        ph::Array image = ph::toGPU(ph::makeEmpty(hxUINT8_CLASS, dims));
        const Result r = histogram(image, 3);
        EXPECT_EQ(r.counts, (std::vector<double>{0, 0, 0}));
        EXPECT_EQ(r.centres, (std::vector<double>{0, 127.5, 255}));
    }
}

TEST_F(BinnixTest, OneOutputOnlyGivesCounts) {
    ph::Array image = gpuImage<uint8_t>(1, 3, {1, 1, 200});
    ph::Array bins = ph::makeScalar(2);
    const std::vector<ph::Array> out = ph::call("binnixgpuvek", 1, {&image, &bins});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(values<double>(out[0]), (std::vector<double>{2, 1}));
    EXPECT_EQ(out[0].dims(), (std::vector<size_t>{2, 1}));
}

// ---- errors, each identifier in its order of checking ----

TEST_F(BinnixTest, BadBinCountsAreRefused) {
    ph::Array image = gpuImage<double>(2, 2, {0, 0.5, 1, 0.2});
    std::vector<std::pair<const char*, ph::Array>> cases;
    cases.push_back({"2.5", ph::makeScalar(2.5)});
    cases.push_back({"0", ph::makeScalar(0)});
    cases.push_back({"-3", ph::makeScalar(-3)});
    cases.push_back({"NaN", ph::makeScalar(NAN)});
    cases.push_back({"+Inf", ph::makeScalar(INFINITY)});
    cases.push_back({"2^32", ph::makeScalar(4294967296.0)});
    cases.push_back({"2^40", ph::makeScalar(1099511627776.0)});
    cases.push_back({"1-by-2", ph::makeArray<double>({1, 2}, {3, 3})});
    cases.push_back({"empty", ph::makeEmpty(hxDOUBLE_CLASS, {0, 0})});
    cases.push_back({"complex 3", ph::makeComplex<double>({1, 1}, {3}, {0})});
    cases.push_back({"GPU array", ph::toGPU(ph::makeScalar(3))});
    cases.push_back({"sparse", ph::markSparse(ph::makeScalar(3))});
    cases.push_back({"char", ph::makeString("a")});
    cases.push_back({"logical", ph::makeArray<bool>({1, 1}, {true})});
    for (auto& [what, bins] : cases) {
        SCOPED_TRACE(what);
        expectHostError([&] { ph::call("binnixgpuvek", 1, {&image, &bins}); }, "pixo:binnixcgpu:badNumBins");
    }
    // Any numeric class with an integral value is a bin count.
    ph::Array bins = ph::makeScalarOf<uint8_t>(3);
    EXPECT_EQ(values<double>(pixo::test::callOne("binnixgpuvek", {&image, &bins})), (std::vector<double>{2, 1, 1}));
}

TEST_F(BinnixTest, ImageErrorsInOrderOfChecking) {
    ph::Array host = pixo::test::hostImage<double>(2, 2, {0, 0, 0, 0});
    ph::Array complexImage = ph::toGPU(ph::makeComplex<double>({2, 2}, {0, 0, 0, 0}, {1, 1, 1, 1}));
    ph::Array logical = ph::toGPU(ph::makeArray<bool>({2, 2}, {true, false, true, true}));
    ph::Array int64Image = ph::toGPU(ph::makeArray<int64_t>({1, 1}, {1}));
    ph::Array cube = ph::toGPU(ph::makeArray<double>({1, 2, 2}, {0, 0, 0, 0}));
    ph::Array complexCube = ph::toGPU(ph::makeComplex<double>({1, 2, 2}, {0, 0, 0, 0}, {1, 1, 1, 1}));
    ph::Array badBins = ph::makeScalar(0);

    HostError e = expectHostError([&] { ph::call("binnixgpuvek", 1, {&host, &badBins, &badBins}); },
                                  "pixo:validate:tooManyInputs");
    EXPECT_EQ(e.arguments.size(), 1u);
    if (!e.arguments.empty()) {
        EXPECT_EQ(ph::argToString(e.arguments[0]), "binnix");
    }
    e = expectHostError([&] { ph::call("binnixgpuvek", 3, {&host}); }, "pixo:validate:tooManyOutputs");
    if (!e.arguments.empty()) {
        EXPECT_EQ(ph::argToString(e.arguments[0]), "binnix");
    }
    expectHostError([&] { ph::call("binnixgpuvek", 1, {}); }, "pixo:frame:tooFewInputs");
    expectHostError([&] { ph::call("binnixgpuvek", 1, {&host, &badBins}); }, "pixo:validate:imageNotGPUArray");
    e = expectHostError([&] { ph::call("binnixgpuvek", 1, {&complexCube, &badBins}); }, "pixo:validate:gpuExpectedReal");
    ASSERT_EQ(e.arguments.size(), 2u);
    EXPECT_EQ(ph::argToString(e.arguments[0]), "1");
    EXPECT_EQ(ph::argToString(e.arguments[1]), "I");
    expectHostError([&] { ph::call("binnixgpuvek", 1, {&logical, &badBins}); }, "pixo:binnixcgpu:badInputImageType");
    expectHostError([&] { ph::call("binnixgpuvek", 1, {&int64Image}); }, "pixo:binnixcgpu:badInputImageType");
    expectHostError([&] { ph::call("binnixgpuvek", 1, {&cube, &badBins}); }, "pixo:validate:gpuExpected2d");
}

// ---- large images and device failures ----

// Byte images large enough to be counted two bytes at a time (odd sizes leave
// tails): random, constant (every pair the same) and alternating extremes.
// They are counted one after another by the same threads, which keep their pair
// tables between blocks: a table left unclean would show in the next counts.
template <class T> void compareLargeBytes(unsigned seed) {
    const size_t M = 1031, N = 1029;
    std::vector<std::vector<T>> images = {randomData<T>(M * N, seed), std::vector<T>(M * N, T(77)),
                                          std::vector<T>(M * N, T(-128))};
    for (size_t i = 0; i < M * N; i += 2) images[2][i] = T(127);
    for (unsigned workers : {1u, 3u}) {
        pixo::device::setWorkerThreads(workers);
        for (const auto& img : images) {
            EXPECT_EQ(histogram(gpuImage<T>(M, N, img)).counts, referenceCounts<T>(img, 256)) << workers;
            EXPECT_EQ(histogram(gpuImage<T>(1, 200001, std::vector<T>(img.begin(), img.begin() + 200001))).counts,
                      referenceCounts<T>(std::vector<T>(img.begin(), img.begin() + 200001), 256))
                << workers;
        }
    }
}

TEST_F(BinnixTest, LargeByteImagesAtTheNativeBinCount) {
    compareLargeBytes<uint8_t>(14);
    compareLargeBytes<int8_t>(15);
}

TEST_F(BinnixTest, MillionPixelsIntoDeviceMemoryCounters) {
    const auto img = randomData<double>(1000 * 1000, 12);
    const Result r = histogram(gpuImage<double>(1000, 1000, img), 4096);
    double total = 0;
    for (double c : r.counts) total += c;
    EXPECT_EQ(total, 1e6);
    EXPECT_EQ(r.counts, referenceCounts<double>(img, 4096));
}

// Around the largest bin count counted in block-private tables: 2^20 bins with
// enough elements to use them, one bin more counted straight into device memory.
TEST_F(BinnixTest, BinCountsAroundThePrivateTableLimit) {
    const size_t M = 600, N = 500;
    const auto u16 = randomData<uint16_t>(M * N, 16);
    const auto f64 = randomData<double>(M * N, 17, -0.25, 1.25);
    for (uint64_t B : {uint64_t(1) << 20, (uint64_t(1) << 20) + 1}) {
        EXPECT_EQ(histogram(gpuImage<uint16_t>(M, N, u16), double(B)).counts, referenceCounts<uint16_t>(u16, B)) << B;
        EXPECT_EQ(histogram(gpuImage<double>(M, N, f64), double(B)).counts, referenceCounts<double>(f64, B)) << B;
    }
}

TEST_F(BinnixTest, DeviceFailuresRaiseCudaErrorWithTheRuntimeText) {
    // The counters and the NaN flag share one allocation and one clear; only
    // floating images read the flag back.
    ph::Array bytes = gpuImage<uint8_t>(40, 40, randomData<uint8_t>(1600, 13));
    ph::Array doubles = gpuImage<double>(40, 40, randomData<double>(1600, 14));
    struct Case {
        const char* what;
        const ph::Array* image;
        pixo::device::Op op;
        unsigned long nth;
        cudaError_t status;
    };
    const Case cases[] = {
        {"scratch allocation", &bytes, pixo::device::Op::Malloc, 1, cudaErrorMemoryAllocation},
        {"scratch clear", &bytes, pixo::device::Op::Memset, 1, cudaErrorInvalidDevicePointer},
        {"counting launch", &bytes, pixo::device::Op::Launch, 1, cudaErrorLaunchFailure},
        {"widening launch", &bytes, pixo::device::Op::Launch, 2, cudaErrorLaunchOutOfResources},
        {"centre launch", &bytes, pixo::device::Op::Launch, 3, cudaErrorInvalidConfiguration},
        {"scratch allocation, double", &doubles, pixo::device::Op::Malloc, 1, cudaErrorMemoryAllocation},
        {"scratch clear, double", &doubles, pixo::device::Op::Memset, 1, cudaErrorInvalidValue},
        {"flag read", &doubles, pixo::device::Op::Memcpy, 1, cudaErrorInvalidValue},
        {"widening launch, double", &doubles, pixo::device::Op::Launch, 2, cudaErrorLaunchOutOfResources},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pixo::device::injectFault(c.op, c.nth, c.status);
        const HostError e = expectHostError([&] { histogram(*c.image, 256); }, "pixo:gpugeneric:cudaError");
        ASSERT_EQ(e.arguments.size(), 1u);
        EXPECT_EQ(ph::argToString(e.arguments[0]), cudaGetErrorString(c.status));
        pixo::device::clearFaults();
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
}

}  // namespace
