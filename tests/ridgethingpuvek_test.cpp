// Gradient edge thinning, called through the host as a user would.
#include <gtest/gtest.h>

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

struct Params {
    double fx = 1, fy = 1;
    bool roberts = false;
    double e = 0, t = 0;
};

// ---- an independent reference of the decision rule ----

// Neighbours outside the image are 0; neighbour comparisons in T, the rest in
// double.
template <class T>
std::vector<uint8_t> referenceThin(const std::vector<T>& B, const std::vector<T>& Bx, const std::vector<T>& By,
                                   size_t M, size_t N, const Params& p) {
    auto b = [&](long r, long c) -> T {
        if (r < 0 || c < 0 || r >= long(M) || c >= long(N)) return T(0);
        return B[size_t(c) * M + size_t(r)];
    };
    std::vector<uint8_t> out(M * N, 0);
    for (long c = 0; c < long(N); ++c)
        for (long r = 0; r < long(M); ++r) {
            const size_t k = size_t(c) * M + size_t(r);
            const T C = B[k];
            const double ax = std::abs(double(Bx[k])), ay = std::abs(double(By[k]));
            bool first, second;
            if (p.roberts) {
                first = b(r - 1, c - 1) <= C && C > b(r + 1, c + 1) && ax >= ay * p.fx - p.e;
                second = b(r - 1, c + 1) <= C && C > b(r + 1, c - 1) && ay >= ax * p.fy - p.e;
            } else {
                first = b(r, c - 1) <= C && C > b(r, c + 1) && ax >= ay * p.fx - p.e;
                second = b(r - 1, c) <= C && C > b(r + 1, c) && ay >= ax * p.fy - p.e;
            }
            out[k] = (first || second) && double(C) > p.t;
        }
    return out;
}

// Magnitudes from a few levels (many ties), some reals and NaN; components of
// either sign.
template <class T> std::vector<T> randomValues(size_t n, std::mt19937& rng, bool signedValues) {
    std::uniform_int_distribution<int> level(0, 4), kind(0, 29);
    std::uniform_real_distribution<T> real(signedValues ? -4 : 0, 4);
    std::vector<T> v(n);
    for (auto& x : v) {
        const int k = kind(rng);
        x = k == 0 ? std::numeric_limits<T>::quiet_NaN() : k < 12 ? real(rng) : T(level(rng));
        if (signedValues && k % 2) x = -x;
    }
    return v;
}

template <class T> struct Inputs {
    std::vector<T> B, Bx, By;
};

template <class T> Inputs<T> randomInputs(size_t n, std::mt19937& rng) {
    return Inputs<T>{randomValues<T>(n, rng, false), randomValues<T>(n, rng, true), randomValues<T>(n, rng, true)};
}

struct Thin {
    ph::Array B, Bx, By, fx, fy, flag, e, t;
    std::vector<ph::Array> operator()() {
        return ph::call("ridgethingpuvek", 1, std::vector<const ph::Array*>{&B, &Bx, &By, &fx, &fy, &flag, &e, &t});
    }
};

template <class T> Thin makeThin(const Inputs<T>& in, const std::vector<size_t>& dims, const Params& p) {
    return Thin{ph::toGPU(ph::makeArray<T>(dims, in.B)),  ph::toGPU(ph::makeArray<T>(dims, in.Bx)),
                ph::toGPU(ph::makeArray<T>(dims, in.By)), ph::makeScalar(p.fx),
                ph::makeScalar(p.fy),                     ph::makeScalarOf<bool>(p.roberts),
                ph::makeScalar(p.e),                      ph::makeScalar(p.t)};
}

template <class T> std::vector<uint8_t> thin(const Inputs<T>& in, size_t M, size_t N, const Params& p) {
    auto out = makeThin<T>(in, {M, N}, p)();
    EXPECT_TRUE(out[0].isGPU());
    EXPECT_EQ(out[0].classID(), hxLOGICAL_CLASS);
    EXPECT_EQ(out[0].dims(), (std::vector<size_t>{M, N}));
    return out[0].template real<uint8_t>();
}

// Expects the call to raise `identifier`; a non-empty `argument` is the
// message's one expected argument.
void expectError(const std::string& identifier, Thin th, const std::string& argument = "") {
    pixo::test::expectHostErrorArgument([&] { th(); }, identifier, argument);
}

class RidgethinTest : public pixo::test::ModuleTest {};

// ---- random inputs against the reference, both classes, geometries and tile edges ----

template <class T> void compareWithReference(unsigned seed) {
    std::mt19937 rng(seed);
    const std::vector<std::pair<size_t, size_t>> sizes = {{1, 1},   {1, 70},  {70, 1},  {16, 32}, {17, 33},
                                                          {15, 31}, {48, 96}, {100, 3}, {3, 100}, {37, 53}};
    const std::vector<Params> params = {
        {1, 1, false, 0, 0},           {0.4142, 2.4142, false, 1e-3, 0.5}, {2.4142, 0.4142, true, 0, 1},
        {0, 0, true, 0, -1},           {1, 1, true, 0.5, 2},               {0.7, 1.3, false, -0.25, 0},
    };
    for (auto [M, N] : sizes)
        for (const auto& p : params) {
            const auto in = randomInputs<T>(M * N, rng);
            EXPECT_EQ(thin<T>(in, M, N, p), referenceThin<T>(in.B, in.Bx, in.By, M, N, p))
                << M << "x" << N << (p.roberts ? " diagonal" : " rows/columns") << " t " << p.t;
        }
}

TEST_F(RidgethinTest, MatchesReferenceForBothClassesGeometriesAndTileEdges) {
    compareWithReference<float>(1);
    compareWithReference<double>(2);
}

TEST_F(RidgethinTest, ResultDoesNotDependOnWorkerThreads) {
    std::mt19937 rng(3);
    const auto in = randomInputs<float>(301 * 207, rng);
    const Params p{1, 1, true, 0, 0.5};
    pixo::device::setWorkerThreads(1);
    const auto one = thin<float>(in, 301, 207, p);
    pixo::device::setWorkerThreads(0);
    EXPECT_EQ(one, thin<float>(in, 301, 207, p));
}

// Wider than 65535 column tiles, and taller than that many row tiles.
TEST_F(RidgethinTest, ProcessesMoreTilesThanOneGridAxisHolds) {
    std::mt19937 rng(4);
    const size_t wide = 65536 * 32 + 3, tall = 65536 * 16 + 5;
    const Params p{1, 1, false, 0, 0.5};
    auto in = randomInputs<float>(wide, rng);
    EXPECT_EQ(thin<float>(in, 1, wide, p), referenceThin<float>(in.B, in.Bx, in.By, 1, wide, p));
    in.B.resize(tall), in.Bx.resize(tall), in.By.resize(tall);
    EXPECT_EQ(thin<float>(in, tall, 1, p), referenceThin<float>(in.B, in.Bx, in.By, tall, 1, p));
}

// ---- the decision rules ----

TEST_F(RidgethinTest, SingleElement) {
    struct Case {
        double b, bx, by;
        Params p;
        uint8_t want;
    };
    const std::vector<Case> cases = {
        {2, 0, 0, {1, 1, false, 0, 1}, 1},     // above t, a local maximum, both direction tests hold
        {1, 0, 0, {1, 1, false, 0, 1}, 0},     // equal to t: never an edge
        {-1, 0, 0, {1, 1, false, 0, -2}, 0},   // not above the zero border
        {2, 1, 3, {1, 1, false, 0, 1}, 1},     // the second direction holds
        {2, 1, 3, {1, 1, true, 0, 1}, 1},
        {2, 1, 1, {2, 2, false, 0, 1}, 0},     // neither direction test holds
        {2, 1, 1, {2, 2, false, 1, 1}, 1},     // ... until the tolerance admits them
    };
    for (const auto& c : cases) {
        const Inputs<double> in{{c.b}, {c.bx}, {c.by}};
        EXPECT_EQ(thin<double>(in, 1, 1, c.p), (std::vector<uint8_t>{c.want})) << c.b << " " << c.bx << " " << c.by;
    }
}

// Of two equal maxima side by side only the one with the larger index survives.
TEST_F(RidgethinTest, EqualNeighboursKeepTheLaterOne) {
    const Params p{1, 1, false, 0, 0};
    // Along a row, the horizontal component dominant: the right-hand one.
    Inputs<double> row{{0, 5, 5, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}};
    EXPECT_EQ(thin<double>(row, 1, 4, p), (std::vector<uint8_t>{0, 0, 1, 0}));
    // Along a column, the vertical component dominant: the lower one.
    Inputs<double> column{{0, 5, 5, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}};
    EXPECT_EQ(thin<double>(column, 4, 1, p), (std::vector<uint8_t>{0, 0, 1, 0}));
    // Along a diagonal, the first diagonal component dominant: the lower right one.
    Inputs<double> diag{{5, 0, 0, 5}, {1, 1, 1, 1}, {0, 0, 0, 0}};
    EXPECT_EQ(thin<double>(diag, 2, 2, Params{1, 1, true, 0, 0}), (std::vector<uint8_t>{0, 0, 0, 1}));
}

// With fx = fy = 0 and e = 0 the result is the local-maximum test alone, and
// the components count by their absolute values.
TEST_F(RidgethinTest, DirectionTestsAndSigns) {
    std::mt19937 rng(5);
    for (bool roberts : {false, true}) {
        auto in = randomInputs<double>(40 * 30, rng);
        for (auto& x : in.Bx) x = std::isnan(x) ? 0 : x;
        for (auto& x : in.By) x = std::isnan(x) ? 0 : x;
        Inputs<double> flat{in.B, std::vector<double>(in.B.size(), 0), std::vector<double>(in.B.size(), 0)};
        const Params zero{0, 0, roberts, 0, 0.5};
        EXPECT_EQ(thin<double>(in, 40, 30, zero), thin<double>(flat, 40, 30, zero));
        Inputs<double> flipped = in;
        for (auto& x : flipped.Bx) x = -x;
        for (auto& x : flipped.By) x = std::abs(x);
        const Params p{1.3, 0.6, roberts, 0.01, 0.5};
        EXPECT_EQ(thin<double>(in, 40, 30, p), thin<double>(flipped, 40, 30, p));
    }
}

// Single inputs: the neighbour tests in single, everything else in double.
TEST_F(RidgethinTest, SingleInputsAreWidenedForTheDirectionAndThresholdTests) {
    const Inputs<float> in{{0, 1, 0}, {1, 1, 1}, {1, 1, 1}};
    // ay * fx exceeds ax only in double (fx is not a single value).
    const double fx = 1 + std::ldexp(1.0, -30);
    EXPECT_EQ(thin<float>(in, 1, 3, Params{fx, 1e9, false, 0, 0}), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(thin<float>(in, 1, 3, Params{1, 1e9, false, 0, 0}), (std::vector<uint8_t>{0, 1, 0}));
    // C = 1 exceeds a threshold just below 1 only in double.
    EXPECT_EQ(thin<float>(in, 1, 3, Params{1, 1, false, 0, 1 - std::ldexp(1.0, -40)}),
              (std::vector<uint8_t>{0, 1, 0}));
}

// Thresholds that single precision cannot hold, and the extremes: single
// magnitudes meet them exactly as doubles would.
TEST_F(RidgethinTest, ThresholdsBetweenSingleValues) {
    std::mt19937 rng(6);
    const float levels[] = {0.0f, 0.1f, std::nextafter(0.1f, 1.0f), std::nextafter(0.1f, 0.0f)};
    std::uniform_int_distribution<int> pick(0, 3);
    Inputs<float> in{std::vector<float>(48 * 40), std::vector<float>(48 * 40, 1), std::vector<float>(48 * 40, 1)};
    for (auto& x : in.B) x = levels[pick(rng)];
    const double inf = std::numeric_limits<double>::infinity();
    for (double t : {0.1, std::nextafter(0.1, 0.0), std::nextafter(0.1, 1.0), double(0.1f),
                     std::nextafter(double(0.1f), 1.0), std::nextafter(double(0.1f), 0.0), 1e300, -1e300, inf, -inf,
                     std::nan(""), 1e-300}) {
        const Params p{1, 1, false, 0, t};
        EXPECT_EQ(thin<float>(in, 48, 40, p), referenceThin<float>(in.B, in.Bx, in.By, 48, 40, p)) << t;
    }
}

// ---- empty images, other classes, pages and mismatched components ----

TEST_F(RidgethinTest, EmptyImageLaunchesNothing) {
    for (auto dims : {std::vector<size_t>{0, 4}, std::vector<size_t>{4, 0}, std::vector<size_t>{3, 4, 0}}) {
        const unsigned long launches = pixo::device::launchCount();
        Thin th = makeThin<double>(Inputs<double>{}, dims, Params{});
        th.t = ph::makeEmpty(hxDOUBLE_CLASS, {0, 0});
        auto out = th();
        EXPECT_EQ(pixo::device::launchCount(), launches);
        EXPECT_EQ(out[0].classID(), hxLOGICAL_CLASS);
        EXPECT_EQ(out[0].dims(), dims);
    }
}

TEST_F(RidgethinTest, UnlistedClassGivesZeros) {
    const std::vector<int16_t> v = {0, 5, 0, 1, 1, 1};
    Thin th = makeThin<double>(Inputs<double>{{0}, {0}, {0}}, {1, 1}, Params{});
    th.B = ph::toGPU(ph::makeArray<int16_t>({2, 3}, v));
    th.Bx = ph::toGPU(ph::makeArray<int16_t>({2, 3}, v));
    th.By = ph::toGPU(ph::makeArray<int16_t>({2, 3}, v));
    auto out = th();
    EXPECT_EQ(out[0].classID(), hxLOGICAL_CLASS);
    EXPECT_EQ(out[0].real<uint8_t>(), std::vector<uint8_t>(6, 0));
}

TEST_F(RidgethinTest, FurtherPagesAreZero) {
    const Inputs<double> in{{0, 5, 0, 0, 5, 0}, {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}};
    auto out = makeThin<double>(in, {1, 3, 2}, Params{})()[0].real<uint8_t>();
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 1, 0, 0, 0, 0}));
}

TEST_F(RidgethinTest, RefusesComponentsOfAnotherShapeOrClass) {
    const Inputs<double> in{{0, 5, 0, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}};
    Thin th = makeThin<double>(in, {2, 2}, Params{});
    th.Bx = ph::toGPU(ph::makeArray<double>({2, 1}, {1, 1}));
    expectError("pixo:ridgethingpu:inputMismatch", std::move(th));
    th = makeThin<double>(in, {2, 2}, Params{});
    th.By = ph::toGPU(ph::makeArray<double>({1, 4}, {0, 0, 0, 0}));
    expectError("pixo:ridgethingpu:inputMismatch", std::move(th));
    th = makeThin<double>(in, {2, 2}, Params{});
    th.By = ph::toGPU(ph::makeArray<float>({2, 2}, {0, 0, 0, 0}));
    expectError("pixo:ridgethingpu:inputMismatch", std::move(th));
}

// Options of other classes are taken by value; the flag by its first byte.
TEST_F(RidgethinTest, OptionsOfOtherClasses) {
    const Inputs<double> in{{5, 0, 0, 5}, {1, 1, 1, 1}, {0, 0, 0, 0}};
    Thin th = makeThin<double>(in, {2, 2}, Params{});
    th.flag = ph::makeScalarOf<uint8_t>(1);
    th.t = ph::makeScalarOf<float>(0.0f);
    EXPECT_EQ(th()[0].real<uint8_t>(), (std::vector<uint8_t>{0, 0, 0, 1}));   // diagonal geometry
    th = makeThin<double>(in, {2, 2}, Params{});
    th.flag = ph::makeScalar(1.0);   // a double flag is tested by value, not by its first byte
    EXPECT_EQ(th()[0].real<uint8_t>(), (std::vector<uint8_t>{0, 0, 0, 1}));
}

// Fewer inputs than the thinning needs are refused, never read past.
TEST_F(RidgethinTest, RefusesTooFewInputs) {
    Thin th = makeThin<double>(Inputs<double>{{1, 2}, {1, 1}, {0, 0}}, {1, 2}, Params{});
    pixo::test::expectHostError(
        [&] {
            ph::call("ridgethingpuvek", 1,
                     std::vector<const ph::Array*>{&th.B, &th.Bx, &th.By, &th.fx, &th.fy, &th.flag, &th.e});
        },
        "pixo:frame:tooFewInputs");
}

// ---- device failures ----

TEST_F(RidgethinTest, FailedLaunchRaisesTheRuntimeText) {
    for (bool roberts : {false, true}) {
        pixo::device::injectFault(pixo::device::Op::Launch, 1, cudaErrorLaunchFailure);
        expectError("pixo:gpugeneric:cudaError",
                    makeThin<float>(Inputs<float>{{1, 2}, {1, 1}, {0, 0}}, {1, 2}, Params{1, 1, roberts, 0, 0}),
                    cudaGetErrorString(cudaErrorLaunchFailure));
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

}  // namespace
