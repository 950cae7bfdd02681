// Median filter, called through the host as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <cuda_runtime.h>

#include "pixo/host.h"
#include "pixo_test.h"

namespace ph = pixo::host;
using pixo::test::expectHostError;
using pixo::test::gpuImage;
using pixo::test::randomData;
using pixo::test::values;

namespace {

// ---- an independent reference: sort each zero-padded window ----

template <class T> std::vector<T> referenceMedian(const std::vector<T>& img, size_t M, size_t N, int n) {
    const long E = (n - 1) / 2;
    std::vector<T> out(M * N);
    std::vector<T> window;
    for (long c = 0; c < long(N); ++c)
        for (long r = 0; r < long(M); ++r) {
            window.clear();
            for (long dc = -E; dc <= E; ++dc)
                for (long dr = -E; dr <= E; ++dr) {
                    const long rr = r + dr, cc = c + dc;
                    const bool inside = rr >= 0 && cc >= 0 && rr < long(M) && cc < long(N);
                    window.push_back(inside ? img[size_t(cc) * M + size_t(rr)] : T(0));
                }
            std::sort(window.begin(), window.end());
            out[size_t(c) * M + size_t(r)] = window[window.size() / 2];
        }
    return out;
}

ph::Array windowArg(double m, double n) { return ph::makeArray<double>({1, 2}, {m, n}); }

template <class T> std::vector<T> median(const std::vector<T>& img, size_t M, size_t N, int n) {
    ph::Array image = gpuImage<T>(M, N, img);
    ph::Array w = windowArg(n, n);
    const ph::Array out = pixo::test::callOne("rankwingpuvek", {&image, &w});
    EXPECT_TRUE(out.isGPU());
    EXPECT_EQ(out.classID(), ph::classOf<T>());
    EXPECT_EQ(out.dims(), (std::vector<size_t>{M, N}));
    return values<T>(out);
}

class RankwinTest : public pixo::test::ModuleTest {};

// ---- every class and window against the reference, across tile edges ----

template <class T> void compareWithReference(unsigned seed) {
    // Sizes below, at and just past the 16-pixel tile edge, thin ones, one
    // smaller than the window and one with tiles clear of every border.
    const std::vector<std::pair<size_t, size_t>> sizes = {{33, 18}, {16, 17}, {1, 40}, {40, 2}, {5, 4}, {50, 37}};
    unsigned s = seed;
    for (int n = 3; n <= 15; n += 2)
        for (auto [M, N] : sizes) {
            // Few distinct values give many ties; the whole range checks the comparisons.
            const auto img = (s % 2) ? randomData<T>(M * N, s) : randomData<T>(M * N, s, 0, 3);
            ++s;
            EXPECT_TRUE(pixo::test::sameBits(median<T>(img, M, N, n), referenceMedian<T>(img, M, N, n)))
                << M << "x" << N << " window " << n;
        }
}

TEST_F(RankwinTest, MatchesSortedWindowsForEveryClassAndWindow) {
    pixo::test::forEachImageClass([](auto zero, unsigned i) { compareWithReference<decltype(zero)>(1 + i); });
}

TEST_F(RankwinTest, SignedValuesAndLargeMagnitudes) {
    const size_t M = 37, N = 21;
    const auto img = randomData<double>(M * N, 10, -1e300, 1e300);
    for (int n : {3, 9, 15}) EXPECT_EQ(median<double>(img, M, N, n), referenceMedian<double>(img, M, N, n)) << n;
    const auto f = randomData<float>(M * N, 11, -3e38, 3e38);
    for (int n : {7, 13, 15}) EXPECT_TRUE(pixo::test::sameBits(median<float>(f, M, N, n), referenceMedian<float>(f, M, N, n))) << n;
    // Negative zeros among few distinct values: the medians equal the reference's
    // (either zero may be the middle one of a sorted window).
    auto z = randomData<float>(M * N, 12, -2, 3);
    for (float& v : z) v = std::trunc(v) == 0 ? (v < 0 ? -0.0f : 0.0f) : std::trunc(v);
    for (int n : {13, 15}) EXPECT_EQ(median<float>(z, M, N, n), referenceMedian<float>(z, M, N, n)) << n;
    const std::vector<double> zd(z.begin(), z.end());
    for (int n : {11, 15}) EXPECT_EQ(median<double>(zd, M, N, n), referenceMedian<double>(zd, M, N, n)) << n;
}

TEST_F(RankwinTest, ResultDoesNotDependOnWorkerThreads) {
    const size_t M = 131, N = 77;
    const auto img = randomData<uint8_t>(M * N, 12);
    const auto want = referenceMedian<uint8_t>(img, M, N, 5);
    for (unsigned workers : {1u, 2u, 7u}) {
        pixo::device::setWorkerThreads(workers);
        EXPECT_EQ(median<uint8_t>(img, M, N, 5), want) << workers << " workers";
    }
}

// ---- 3x3 and 5x5 windows of 4- and 8-byte classes, in strips of the vector width ----

// Image contents for the small-window table: whole-range random values, one constant,
// few distinct values (many ties), and the finite extremes of the class mixed
// with zeros of both signs, the smallest subnormals and +-1.
enum class Content { random, constant, fewValues, extremes };

template <class T> std::vector<T> contentOf(Content kind, size_t count, unsigned seed) {
    switch (kind) {
    case Content::random: return randomData<T>(count, seed);
    case Content::constant: return std::vector<T>(count, T(5));
    case Content::fewValues: return randomData<T>(count, seed, 0, 3);
    case Content::extremes: break;
    }
    using L = std::numeric_limits<T>;
    std::vector<T> pool = {T(0), T(1), L::max(), L::lowest()};
    if constexpr (std::is_floating_point_v<T>) pool.insert(pool.end(), {-T(0), T(-1), L::denorm_min(), -L::denorm_min()});
    std::vector<T> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = pool[(i * 2654435761u + seed) % 7919 % pool.size()];
    return v;
}

// Per-output bits independent of worker count; the same values as the sorted
// windows (a window whose middle values are +0 and -0 may give either zero,
// so zeros are compared as values where the image holds both).
template <class T> void compareSmallWindows(Content kind, unsigned seed) {
    // Thin images, sizes around the 4-, 8- and 16-lane strips and the 16-pixel
    // tile, and ones with tiles clear of every border.
    const std::vector<std::pair<size_t, size_t>> sizes = {
        {1, 1}, {1, 40}, {40, 1}, {2, 33}, {33, 2}, {3, 17}, {4, 9}, {7, 9}, {8, 20}, {9, 18},
        {12, 5}, {15, 16}, {16, 16}, {17, 17}, {18, 35}, {24, 40}, {49, 50}, {64, 3}};
    for (int n : {3, 5})
        for (auto [M, N] : sizes) {
            const auto img = contentOf<T>(kind, M * N, seed++);
            const auto want = referenceMedian<T>(img, M, N, n);
            std::vector<T> first;
            for (unsigned workers : {1u, 2u, 7u}) {
                pixo::device::setWorkerThreads(workers);
                const auto got = median<T>(img, M, N, n);
                const auto where = [&] {
                    return std::to_string(M) + "x" + std::to_string(N) + " window " + std::to_string(n) + ", " +
                           std::to_string(workers) + " workers";
                };
                if (kind == Content::extremes) EXPECT_EQ(got, want) << where();
                else EXPECT_TRUE(pixo::test::sameBits(got, want)) << where();
                if (first.empty()) first = got;
                else EXPECT_TRUE(pixo::test::sameBits(got, first)) << where();
            }
        }
}

TEST_F(RankwinTest, SmallWindowsAcrossShapesContentsAndWorkers) {
    for (Content kind : {Content::random, Content::constant, Content::fewValues, Content::extremes}) {
        SCOPED_TRACE(int(kind));
        compareSmallWindows<float>(kind, 100);
        compareSmallWindows<double>(kind, 200);
        compareSmallWindows<int32_t>(kind, 300);
        compareSmallWindows<uint32_t>(kind, 400);
    }
}

// More column tiles than one grid axis holds.
TEST_F(RankwinTest, FiltersImagesWiderThanOneGridAxis) {
    const size_t N = 65535 * 16 + 21;
    const auto img = randomData<uint8_t>(2 * N, 13);
    EXPECT_EQ(median<uint8_t>(img, 2, N, 3), referenceMedian<uint8_t>(img, 2, N, 3));
}

// ---- the behaviour at the borders and for small images ----

TEST_F(RankwinTest, OnesImageKeepsEdgesAndLosesCorners) {
    const size_t M = 6, N = 5;
    const auto out = median<double>(std::vector<double>(M * N, 1.0), M, N, 3);
    for (size_t c = 0; c < N; ++c)
        for (size_t r = 0; r < M; ++r) {
            const bool corner = (r == 0 || r == M - 1) && (c == 0 || c == N - 1);
            EXPECT_EQ(out[c * M + r], corner ? 0.0 : 1.0) << r << "," << c;
        }
}

TEST_F(RankwinTest, OneByOneImageGivesZero) {
    for (int n = 3; n <= 15; n += 2) EXPECT_EQ(median<int32_t>({-7}, 1, 1, n), std::vector<int32_t>{0}) << n;
    EXPECT_EQ(median<uint16_t>({65535}, 1, 1, 3), std::vector<uint16_t>{0});
}

TEST_F(RankwinTest, LogicalImageGivesWindowMajority) {
    const size_t M = 23, N = 19;
    const auto img = randomData<bool>(M * N, 14);
    const auto out = median<bool>(img, M, N, 5);
    for (size_t c = 0; c < N; ++c)
        for (size_t r = 0; r < M; ++r) {
            int ones = 0;
            for (long dc = -2; dc <= 2; ++dc)
                for (long dr = -2; dr <= 2; ++dr) {
                    const long rr = long(r) + dr, cc = long(c) + dc;
                    if (rr >= 0 && cc >= 0 && rr < long(M) && cc < long(N)) ones += img[size_t(cc) * M + size_t(rr)];
                }
            EXPECT_EQ(out[c * M + r], ones >= 13) << r << "," << c;
        }
}

TEST_F(RankwinTest, EmptyImageGivesEmptyOutputWithoutLaunch) {
    for (auto dims : {std::vector<size_t>{0, 5}, std::vector<size_t>{4, 0}, std::vector<size_t>{0, 0}}) {
        ph::Array image = ph::toGPU(ph::makeEmpty(hxSINGLE_CLASS, dims));
        const unsigned long launches = pixo::device::launchCount();
        const ph::Array out = pixo::test::callOne("rankwingpuvek", {&image});
        EXPECT_EQ(pixo::device::launchCount(), launches);
        EXPECT_EQ(out.dims(), dims);
        EXPECT_EQ(out.classID(), hxSINGLE_CLASS);
    }
}

TEST_F(RankwinTest, DefaultWindowIsThreeByThree) {
    const auto img = randomData<int16_t>(20 * 20, 15);
    ph::Array image = gpuImage<int16_t>(20, 20, img);
    EXPECT_EQ(values<int16_t>(pixo::test::callOne("rankwingpuvek", {&image})), referenceMedian<int16_t>(img, 20, 20, 3));
}

// ---- the window argument, each identifier in its order of checking ----

TEST_F(RankwinTest, WindowArgumentTable) {
    const auto img = randomData<float>(9 * 8, 16);
    ph::Array image = gpuImage<float>(9, 8, img);
    struct Case {
        const char* what;
        ph::Array window;
        std::string identifier;  // empty: accepted as a 3-by-3 window
    };
    std::vector<Case> cases;
    cases.push_back({"3.9 acts as 3", windowArg(3.9, 3.9), ""});
    cases.push_back({"even", windowArg(4, 4), "pixo:rankwingpu:nonsquareWindow"});
    cases.push_back({"not square", windowArg(3, 5), "pixo:rankwingpu:nonsquareWindow"});
    cases.push_back({"NaN", windowArg(NAN, NAN), "pixo:rankwingpu:nonsquareWindow"});
    cases.push_back({"too large", windowArg(17, 17), "pixo:rankwingpu:badSecondArg"});
    cases.push_back({"just above 15", windowArg(15.5, 15.5), "pixo:rankwingpu:badSecondArg"});
    cases.push_back({"too small", windowArg(1, 1), "pixo:rankwingpu:badSecondArg"});
    cases.push_back({"one element", ph::makeScalar(3.0), "pixo:rankwingpu:badSecondArg"});
    cases.push_back({"three elements", ph::makeArray<double>({1, 3}, {3, 3, 3}), "pixo:rankwingpu:badSecondArg"});
    cases.push_back({"char", ph::makeString("33"), "pixo:rankwingpu:badSecondArg"});
    cases.push_back({"int32", ph::makeArray<int32_t>({1, 2}, {3, 3}), "pixo:rankwingpu:badSecondArg"});
    cases.push_back({"complex", ph::makeComplex<double>({1, 2}, {3, 3}, {1, 1}), "pixo:rankwingpu:badSecondArg"});
    cases.push_back({"on the device", ph::toGPU(windowArg(3, 3)), "pixo:rankwingpu:badSecondArg"});
    // Class checks come before the value checks.
    cases.push_back({"char of even size", ph::makeString("44"), "pixo:rankwingpu:badSecondArg"});
    cases.push_back({"single, nonsquare", ph::makeArray<float>({1, 2}, {3, 5}), "pixo:rankwingpu:badSecondArg"});
    for (Case& c : cases) {
        if (c.identifier.empty()) {
            EXPECT_EQ(values<float>(pixo::test::callOne("rankwingpuvek", {&image, &c.window})),
                      referenceMedian<float>(img, 9, 8, 3))
                << c.what;
        } else {
            SCOPED_TRACE(c.what);
            expectHostError([&] { pixo::test::callOne("rankwingpuvek", {&image, &c.window}); }, c.identifier);
        }
    }
}

TEST_F(RankwinTest, ImageErrorsInOrderOfChecking) {
    ph::Array good = gpuImage<double>(4, 4, std::vector<double>(16, 1.0));
    ph::Array w = windowArg(3, 3);
    ph::Array host = pixo::test::hostImage<double>(4, 4, std::vector<double>(16, 1.0));
    ph::Array complexImage = ph::toGPU(ph::makeComplex<double>({4, 4}, std::vector<double>(16, 1.0),
                                                                    std::vector<double>(16, 0.0)));
    ph::Array int64Image = ph::toGPU(ph::makeArray<int64_t>({4, 4}, std::vector<int64_t>(16, 1)));
    ph::Array cube = ph::toGPU(ph::makeArray<double>({2, 2, 2}, std::vector<double>(8, 1.0)));
    ph::Array bad = windowArg(4, 4);

    // Too many arguments is found first, even with a bad image.
    expectHostError([&] { ph::call("rankwingpuvek", 1, {&host, &w, &w}); }, "pixo:rankwingpu:tooManyInputs");
    expectHostError([&] { ph::call("rankwingpuvek", 1, {}); }, "pixo:frame:tooFewInputs");
    // The image is checked before the window.
    for (const ph::Array* image : {&host, &complexImage, &int64Image, &cube})
        expectHostError([&] { ph::call("rankwingpuvek", 1, {image, &bad}); }, "pixo:rankwingpu:badFirstArg");
    expectHostError([&] { ph::call("rankwingpuvek", 1, {&good, &bad}); }, "pixo:rankwingpu:nonsquareWindow");
}

// ---- Inf and NaN in floating-point images ----

template <class T> void expectNonFiniteRefused(T value, size_t M, size_t N, size_t at) {
    std::vector<T> img = randomData<T>(M * N, 17);
    img[at] = value;
    ph::Array image = gpuImage<T>(M, N, img);
    expectHostError([&] { pixo::test::callOne("rankwingpuvek", {&image}); }, "pixo:rankwingpu:badFirstArg");
}

TEST_F(RankwinTest, InfOrNaNInFloatImageIsRefused) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (size_t at : {size_t(0), size_t(40 * 33 - 1), size_t(17 * 40 + 16)}) {
        expectNonFiniteRefused<float>(nan, 40, 33, at);
        expectNonFiniteRefused<float>(-inf, 40, 33, at);
        expectNonFiniteRefused<double>(double(inf), 40, 33, at);
        expectNonFiniteRefused<double>(double(nan), 40, 33, at);
    }
    // The flag word is cleared by every call: a clean image after a refused one is fine.
    const auto img = randomData<float>(40 * 33, 18);
    EXPECT_EQ(median<float>(img, 40, 33, 3), referenceMedian<float>(img, 40, 33, 3));
    // Integer images hold their extremes without any complaint.
    std::vector<int32_t> ints(40 * 33, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(median<int32_t>(ints, 40, 33, 3), referenceMedian<int32_t>(ints, 40, 33, 3));
}

// ---- device failures ----

TEST_F(RankwinTest, DeviceFailuresRaiseCudaErrorWithTheRuntimeText) {
    const auto img = randomData<uint8_t>(30 * 30, 19);
    ph::Array image = gpuImage<uint8_t>(30, 30, img);
    struct Case {
        pixo::device::Op op;
        unsigned long nth;
        cudaError_t status;
    };
    const Case cases[] = {
        {pixo::device::Op::Malloc, 1, cudaErrorMemoryAllocation},      // the call's flag word
        {pixo::device::Op::Memset, 1, cudaErrorInvalidValue},          // clearing it
        {pixo::device::Op::Memcpy, 1, cudaErrorInvalidValue},          // reading it back
        {pixo::device::Op::Launch, 1, cudaErrorLaunchOutOfResources},  // the launch itself
    };
    for (const Case& c : cases) {
        pixo::device::injectFault(c.op, c.nth, c.status);
        const ph::HostError e =
            expectHostError([&] { pixo::test::callOne("rankwingpuvek", {&image}); }, "pixo:gpugeneric:cudaError");
        ASSERT_EQ(e.arguments.size(), 1u);
        EXPECT_EQ(ph::argToString(e.arguments[0]), cudaGetErrorString(c.status));
        pixo::device::clearFaults();
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
    EXPECT_EQ(values<uint8_t>(pixo::test::callOne("rankwingpuvek", {&image})), referenceMedian<uint8_t>(img, 30, 30, 3));
}

}  // namespace
