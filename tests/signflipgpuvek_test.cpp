// Zero-crossing detection, called through the host as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <cuda_runtime.h>

#include "pixo/host.h"
#include "pixo_test.h"

namespace ph = pixo::host;

namespace {

// ---- an independent reference of the decision rule ----

// Differences are formed in T and widened to double before they meet t or
// t + t; every comparison is strict and false for NaN.
template <class T> std::vector<uint8_t> referenceCrossings(const std::vector<T>& img, size_t M, size_t N, double t) {
    auto at = [&](long r, long c) -> T {
        if (r < 0 || c < 0 || r >= long(M) || c >= long(N)) return T(0);
        return img[size_t(c) * M + size_t(r)];
    };
    auto diff = [](T a, T b) { return double(T(a - b)); };
    std::vector<uint8_t> out(M * N, 0);
    for (long c = 0; c < long(N); ++c)
        for (long r = 0; r < long(M); ++r) {
            const T C = at(r, c), U = at(r - 1, c), D = at(r + 1, c), L = at(r, c - 1), R = at(r, c + 1);
            bool mark = false;
            if (C < 0) {
                for (T n : {D, U, R, L})
                    if (n > 0 && diff(n, C) > t) mark = true;
            } else if (C == 0) {
                const double t2 = t + t;
                mark = (U < 0 && D > 0 && diff(D, U) > t2) || (U > 0 && D < 0 && diff(U, D) > t2) ||
                       (L < 0 && R > 0 && diff(R, L) > t2) || (L > 0 && R < 0 && diff(L, R) > t2);
            }
            out[size_t(c) * M + size_t(r)] = mark;
        }
    return out;
}

// Small integers (many zeros, ties and differences right at the threshold),
// some reals, NaN and infinities.
template <class T> std::vector<T> randomImage(size_t n, std::mt19937& rng) {
    std::uniform_int_distribution<int> small(-3, 3), kind(0, 19);
    std::uniform_real_distribution<T> real(-4, 4);
    std::vector<T> v(n);
    for (auto& x : v) {
        const int k = kind(rng);
        x = k == 0 ? std::numeric_limits<T>::quiet_NaN()
          : k == 1 ? std::numeric_limits<T>::infinity()
          : k == 2 ? -std::numeric_limits<T>::infinity()
          : k < 10 ? real(rng)
                   : T(small(rng));
    }
    return v;
}

struct Crossing {
    ph::Array image, threshold;
    std::vector<ph::Array> operator()() {
        return ph::call("signflipgpuvek", 1, std::vector<const ph::Array*>{&image, &threshold});
    }
};

template <class T> Crossing makeCrossing(const std::vector<T>& img, const std::vector<size_t>& dims, double t) {
    return Crossing{ph::toGPU(ph::makeArray<T>(dims, img)), ph::makeScalar(t)};
}

template <class T> std::vector<uint8_t> crossings(const std::vector<T>& img, size_t M, size_t N, double t) {
    auto out = makeCrossing<T>(img, {M, N}, t)();
    EXPECT_TRUE(out[0].isGPU());
    EXPECT_EQ(out[0].classID(), hxLOGICAL_CLASS);
    EXPECT_EQ(out[0].dims(), (std::vector<size_t>{M, N}));
    return out[0].template real<uint8_t>();
}

// Expects the call to raise `identifier`; a non-empty `argument` is the
// message's one expected argument.
void expectError(const std::string& identifier, Crossing c, const std::string& argument = "") {
    pixo::test::expectHostErrorArgument([&] { c(); }, identifier, argument);
}

class SignflipTest : public pixo::test::ModuleTest {};

// ---- random inputs against the reference, both classes and every tile edge ----

template <class T> void compareWithReference(unsigned seed) {
    std::mt19937 rng(seed);
    const std::vector<std::pair<size_t, size_t>> sizes = {{1, 1},   {1, 70},  {70, 1},  {16, 32}, {17, 33},
                                                          {15, 31}, {48, 96}, {100, 3}, {3, 100}, {37, 53}};
    for (auto [M, N] : sizes)
        for (double t : {0.0, 0.5, 1.0, 2.5, -1.0}) {
            const auto img = randomImage<T>(M * N, rng);
            EXPECT_EQ(crossings<T>(img, M, N, t), referenceCrossings<T>(img, M, N, t)) << M << "x" << N << " t " << t;
        }
}

TEST_F(SignflipTest, MatchesReferenceForBothClassesAndEveryTileEdge) {
    compareWithReference<float>(1);
    compareWithReference<double>(2);
}

TEST_F(SignflipTest, ResultDoesNotDependOnWorkerThreads) {
    std::mt19937 rng(3);
    const auto img = randomImage<double>(301 * 207, rng);
    pixo::device::setWorkerThreads(1);
    const auto one = crossings<double>(img, 301, 207, 0.5);
    pixo::device::setWorkerThreads(0);
    EXPECT_EQ(one, crossings<double>(img, 301, 207, 0.5));
}

// Wider than 65535 column tiles, and taller than that many row tiles.
TEST_F(SignflipTest, ProcessesMoreTilesThanOneGridAxisHolds) {
    std::mt19937 rng(4);
    const size_t wide = 65536 * 32 + 3, tall = 65536 * 16 + 5;
    auto img = randomImage<float>(wide, rng);
    EXPECT_EQ(crossings<float>(img, 1, wide, 0.5), referenceCrossings<float>(img, 1, wide, 0.5));
    img.resize(tall);
    EXPECT_EQ(crossings<float>(img, tall, 1, 0.5), referenceCrossings<float>(img, tall, 1, 0.5));
}

// ---- the worked vectors, along rows and along columns ----

TEST_F(SignflipTest, WorkedVectors) {
    struct Case {
        std::vector<double> v;
        double t;
        std::vector<uint8_t> want;
    };
    const std::vector<Case> cases = {
        {{-1, 2}, 0, {1, 0}},          // the negative side of the crossing is marked
        {{-1, 2}, 3, {0, 0}},          // 3 is not greater than 3
        {{-1, 0, 1}, 0.9, {0, 1, 0}},  // 2 > 1.8
        {{-1, 0, 1}, 1, {0, 0, 0}},    // 2 is not greater than 2
        {{1, 0, -1}, 0.9, {0, 1, 0}},
        {{-5}, -10, {0}},              // the zero border never marks
        {{0, 0, 0, 0}, -1, {0, 0, 0, 0}},
        {{-1, std::nan(""), 1}, 0, {0, 0, 0}},   // NaN neither marks nor is marked
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crossings<double>(c.v, 1, c.v.size(), c.t), c.want) << "row, t " << c.t;
        EXPECT_EQ(crossings<double>(c.v, c.v.size(), 1, c.t), c.want) << "column, t " << c.t;
        const std::vector<float> f(c.v.begin(), c.v.end());
        EXPECT_EQ(crossings<float>(f, 1, f.size(), c.t), c.want) << "single, t " << c.t;
    }
}

// Single images subtract in single precision: the rise 1 - (-1e-8) rounds to
// 1 and is not above a threshold of 1, although it is in double.
TEST_F(SignflipTest, SingleDifferencesAreRoundedBeforeTheComparison) {
    EXPECT_EQ(crossings<float>({-1e-8f, 1.0f}, 1, 2, 1.0), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(crossings<double>({-1e-8, 1.0}, 1, 2, 1.0), (std::vector<uint8_t>{1, 0}));
}

// Thresholds that single precision cannot hold, and the extremes: the rise of
// a single image meets them exactly as a double would.
TEST_F(SignflipTest, ThresholdsBetweenSingleValues) {
    std::mt19937 rng(6);
    std::vector<float> img(64 * 64);
    std::uniform_int_distribution<int> pick(0, 3);
    const float steps[] = {0.1f, std::nextafter(0.1f, 1.0f), std::nextafter(0.1f, 0.0f), 0.0f};
    for (size_t i = 0; i < img.size(); ++i) img[i] = i % 2 ? steps[pick(rng)] : -0.0f - (i % 4 == 0 ? 0.0f : 1e-9f);
    const double inf = std::numeric_limits<double>::infinity();
    for (double t : {0.1, 0.05, std::nextafter(0.1, 0.0), std::nextafter(0.1, 1.0), double(0.1f),
                     std::nextafter(double(0.1f), 1.0), std::nextafter(double(0.1f), 0.0), 1e-300, -1e-300, 1e300,
                     -1e300, inf, -inf, std::nan(""), 0.0, -0.0}) {
        EXPECT_EQ(crossings<float>(img, 64, 64, t), referenceCrossings<float>(img, 64, 64, t)) << t;
    }
    const auto some = crossings<float>(img, 64, 64, std::nextafter(double(0.1f), 0.0));
    const auto none = crossings<float>(img, 64, 64, double(0.1f));
    EXPECT_GT(std::count(some.begin(), some.end(), 1), std::count(none.begin(), none.end(), 1));
}

// ---- empty images, other classes and pages ----

TEST_F(SignflipTest, EmptyImageLaunchesNothing) {
    for (auto dims : {std::vector<size_t>{0, 4}, std::vector<size_t>{4, 0}, std::vector<size_t>{0, 0},
                      std::vector<size_t>{3, 4, 0}}) {
        const unsigned long launches = pixo::device::launchCount();
        Crossing c{ph::toGPU(ph::makeArray<double>(dims, std::vector<double>{})),
                   ph::makeEmpty(hxDOUBLE_CLASS, {0, 0})};
        auto out = c();
        EXPECT_EQ(pixo::device::launchCount(), launches);
        EXPECT_EQ(out[0].classID(), hxLOGICAL_CLASS);
        EXPECT_EQ(out[0].dims(), dims);
    }
}

TEST_F(SignflipTest, UnlistedClassGivesZeros) {
    Crossing c{ph::toGPU(ph::makeArray<int32_t>({2, 3}, {-1, 2, -1, 2, 0, 0})), ph::makeScalar(0)};
    auto out = c();
    EXPECT_EQ(out[0].classID(), hxLOGICAL_CLASS);
    EXPECT_EQ(out[0].real<uint8_t>(), std::vector<uint8_t>(6, 0));
}

TEST_F(SignflipTest, FurtherPagesAreZero) {
    const std::vector<double> img = {-1, 2, -1, 2, -1, 2, -1, 2};
    auto out = makeCrossing<double>(img, {1, 2, 4}, 0)()[0].real<uint8_t>();
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
}

// A threshold of another class is taken by value.
TEST_F(SignflipTest, ThresholdOfAnotherClass) {
    Crossing c = makeCrossing<double>({-1, 2}, {1, 2}, 0);
    c.threshold = ph::makeScalarOf<float>(3.0f);
    EXPECT_EQ(c()[0].real<uint8_t>(), (std::vector<uint8_t>{0, 0}));
    c = makeCrossing<double>({-1, 2}, {1, 2}, 0);
    c.threshold = ph::makeScalarOf<int32_t>(2);
    EXPECT_EQ(c()[0].real<uint8_t>(), (std::vector<uint8_t>{1, 0}));
}

// Fewer inputs than the detection needs are refused, never read past.
TEST_F(SignflipTest, RefusesTooFewInputs) {
    Crossing c = makeCrossing<double>({-1, 2}, {1, 2}, 0);
    pixo::test::expectHostError([&] { ph::call("signflipgpuvek", 1, std::vector<const ph::Array*>{&c.image}); },
                                "pixo:frame:tooFewInputs");
}

// ---- device failures ----

TEST_F(SignflipTest, FailedLaunchRaisesTheRuntimeText) {
    pixo::device::injectFault(pixo::device::Op::Launch, 1, cudaErrorLaunchFailure);
    expectError("pixo:gpugeneric:cudaError", makeCrossing<float>({-1, 2}, {1, 2}, 0),
                cudaGetErrorString(cudaErrorLaunchFailure));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

}  // namespace
