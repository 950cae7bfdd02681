// The 3x3 linear filter, called through the host as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <cuda_runtime.h>

#include "pixo/host.h"
#include "pixo_test.h"

namespace ph = pixo::host;

namespace {

// ---- an independent reference of the filter definition ----

template <class T> T referenceConvert(double v) {
    if constexpr (std::is_same_v<T, bool>) {
        return v >= 0.5;
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        if (std::isnan(v)) return 0;
        if (v <= double(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
        if (v >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        return static_cast<T>(std::trunc(v));
    }
}

template <class T>
std::vector<T> referenceFilter(const std::vector<T>& img, size_t M, size_t N, const std::vector<double>& k,
                               bool replicate, T fill) {
    auto at = [&](long r, long c) -> double {
        if (r < 0 || c < 0 || r >= long(M) || c >= long(N)) {
            if (!replicate) return double(fill);
            r = std::clamp(r, 0L, long(M) - 1);
            c = std::clamp(c, 0L, long(N) - 1);
        }
        return double(img[size_t(c) * M + size_t(r)]);
    };
    std::vector<T> out(M * N);
    for (long c = 0; c < long(N); ++c)
        for (long r = 0; r < long(M); ++r) {
            // Neighbours in column-major order of the window; neighbour n meets
            // coefficient 8 - n (the kernel is applied rotated by 180 degrees).
            double s = at(r, c - 1) * k[7];
            s = std::fma(at(r - 1, c - 1), k[8], s);
            for (int n = 2; n < 9; ++n) s = std::fma(at(r - 1 + n % 3, c - 1 + n / 3), k[8 - n], s);
            out[size_t(c) * M + size_t(r)] = referenceConvert<T>(s);
        }
    return out;
}

// ---- helpers ----

template <class T> std::vector<T> randomValues(size_t n, std::mt19937& rng) {
    std::vector<T> v(n);
    if constexpr (std::is_same_v<T, bool>) {
        std::bernoulli_distribution d(0.5);
        for (auto&& x : v) x = d(rng);
    } else if constexpr (std::is_floating_point_v<T>) {
        std::uniform_real_distribution<T> d(-1000, 1000);
        std::uniform_int_distribution<int> special(0, 199);
        for (auto& x : v) {
            const int s = special(rng);
            x = s == 0 ? std::numeric_limits<T>::quiet_NaN()
              : s == 1 ? std::numeric_limits<T>::infinity()
              : s == 2 ? -std::numeric_limits<T>::infinity()
                       : d(rng);
        }
    } else {
        std::uniform_int_distribution<long long> d(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
        for (auto& x : v) x = static_cast<T>(d(rng));
    }
    return v;
}

using pixo::test::sameBits;

template <class T> std::vector<T> valuesOf(const ph::Array& a) { return pixo::test::values<T>(a); }

struct Filter {
    ph::Array image, coefficients, mode, fill;
    std::vector<ph::Array> operator()() {
        return ph::call("lintapgpuvek", 1, {&image, &coefficients, &mode, &fill});
    }
    // With a fifth input: the layout of the image.
    std::vector<ph::Array> operator()(const ph::Array& layout) {
        return ph::call("lintapgpuvek", 1, {&image, &coefficients, &mode, &fill, &layout});
    }
};

template <class T>
Filter makeFilter(const std::vector<T>& img, size_t M, size_t N, const std::vector<double>& k, const std::string& mode,
                  T fill) {
    return Filter{ph::toGPU(ph::makeArray<T>({M, N}, img)), ph::toGPU(ph::makeArray<double>({3, 3}, k)),
                  ph::makeString(mode), ph::makeArray<T>({1, 1}, std::vector<T>{fill})};
}

template <class T> std::vector<T> filter(const std::vector<T>& img, size_t M, size_t N, const std::vector<double>& k,
                                         const std::string& mode, T fill) {
    auto out = makeFilter(img, M, N, k, mode, fill)();
    EXPECT_TRUE(out[0].isGPU());
    EXPECT_EQ(out[0].classID(), pixo::host::classOf<T>());
    EXPECT_EQ(out[0].dims(), (std::vector<size_t>{M, N}));
    return valuesOf<T>(out[0]);
}

// The N-by-M transpose of the M-by-N column-major a.
template <class T> std::vector<T> transpose(const std::vector<T>& a, size_t M, size_t N) {
    std::vector<T> t(a.size());
    for (size_t c = 0; c < N; ++c)
        for (size_t r = 0; r < M; ++r) t[r * N + c] = a[c * M + r];
    return t;
}

// Filters the M-by-N image held as its N-by-M transpose `held`; returns the
// result as the module gives it (the transpose of the filtered image).
template <class T> std::vector<T> filterTransposed(const std::vector<T>& held, size_t M, size_t N,
                                                   const std::vector<double>& k, const std::string& mode, T fill) {
    auto out = makeFilter(held, N, M, k, mode, fill)(ph::makeString("transposed"));
    EXPECT_EQ(out[0].classID(), pixo::host::classOf<T>());
    EXPECT_EQ(out[0].dims(), (std::vector<size_t>{N, M}));
    return valuesOf<T>(out[0]);
}

class LintapTest : public ::testing::Test {
protected:
    void SetUp() override { before_ = ph::accounting(); }
    void TearDown() override {
        pixo::device::clearFaults();
        EXPECT_EQ(ph::accounting(), before_) << "the calls leaked";
    }
    ph::Accounting before_;
};

// ---- random inputs against the reference, every class, mode and tile edge ----

template <class T> void compareWithReference(unsigned seed) {
    std::mt19937 rng(seed);
    // Edges of the blocks (512 rows by 32 columns, columns taken in pairs) and of
    // the cache-line-aligned runs of an output column (64-row multiples).
    const std::vector<std::pair<size_t, size_t>> sizes = {{1, 1},    {30, 30}, {31, 31}, {61, 67},  {200, 3},
                                                          {3, 200},  {1, 95},  {95, 1},  {64, 33},  {545, 35},
                                                          {1024, 3}, {513, 2}, {2, 65},  {100, 64}};
    std::uniform_real_distribution<double> coef(-1.5, 1.5);
    for (auto [M, N] : sizes)
        for (const char* mode : {"constant", "replicate", "symmetric"}) {
            std::vector<double> k(9);
            for (auto& x : k) x = coef(rng);
            const auto img = randomValues<T>(M * N, rng);
            const T fill = randomValues<T>(1, rng)[0];
            const auto got = filter<T>(img, M, N, k, mode, fill);
            const auto want = referenceFilter<T>(img, M, N, k, std::string(mode) != "constant", fill);
            EXPECT_TRUE(sameBits(got, want)) << M << "x" << N << " " << mode;
        }
}

TEST_F(LintapTest, MatchesReferenceForEveryClassModeAndTileEdge) {
    pixo::test::forEachImageClass([](auto zero, unsigned i) { compareWithReference<decltype(zero)>(1 + i); });
}

// ---- an image held as its transpose: the same bits as the image itself ----

// Coefficients of magnitudes from 1e-3 to 1e16 and both signs: the sums cancel
// and their rounding depends on the order the nine products are added in.
std::vector<double> cancellingCoefficients(std::mt19937& rng) {
    std::uniform_real_distribution<double> exponent(-3, 16);
    std::bernoulli_distribution negative(0.5);
    std::vector<double> k(9);
    for (auto& x : k) x = (negative(rng) ? -1 : 1) * std::pow(10.0, exponent(rng));
    return k;
}

template <class T> void compareTransposedWithPlain(unsigned seed) {
    std::mt19937 rng(seed);
    // Both sides of the blocks' edges (512 rows by 32 columns of the stored
    // array, columns in pairs) in either orientation, and single rows and columns.
    const std::vector<std::pair<size_t, size_t>> sizes = {{1, 1},   {1, 40},  {40, 1},   {31, 31},  {61, 61},
                                                          {97, 33}, {33, 97}, {2, 513},  {513, 2},  {64, 33},
                                                          {33, 65}, {3, 200}, {545, 35}, {35, 545}, {1, 95}};
    std::uniform_real_distribution<double> coef(-1.5, 1.5);
    for (auto [M, N] : sizes)
        for (const char* mode : {"constant", "replicate"})
            for (bool cancelling : {false, true}) {
                std::vector<double> k(9);
                for (auto& x : k) x = coef(rng);
                if (cancelling) k = cancellingCoefficients(rng);
                const auto img = randomValues<T>(M * N, rng);
                const T fill = randomValues<T>(1, rng)[0];
                const auto plain = filter<T>(img, M, N, k, mode, fill);
                const auto held = filterTransposed<T>(transpose(img, M, N), M, N, k, mode, fill);
                const auto got = transpose(held, N, M);
                EXPECT_TRUE(sameBits(got, plain)) << M << "x" << N << " " << mode << (cancelling ? " cancelling" : "");
                const auto want = referenceFilter<T>(img, M, N, k, std::string(mode) != "constant", fill);
                EXPECT_TRUE(sameBits(got, want)) << M << "x" << N << " " << mode << (cancelling ? " cancelling" : "");
            }
}

TEST_F(LintapTest, TransposedImageGivesTheSameBitsForEveryClassBorderAndTileEdge) {
    pixo::test::forEachImageClass([](auto zero, unsigned i) { compareTransposedWithPlain<decltype(zero)>(31 + i); });
}

// The cases above would catch a transposed call that only transposed the
// coefficients: with cancelling coefficients that changes the sums' bits.
TEST_F(LintapTest, TransposedCoefficientsAloneWouldChangeTheBits) {
    std::mt19937 rng(40);
    const size_t M = 37, N = 29;
    const auto img = randomValues<double>(M * N, rng);
    const auto k = cancellingCoefficients(rng);
    const auto plain = filter<double>(img, M, N, k, "replicate", 0.0);
    const auto naive = transpose(filter<double>(transpose(img, M, N), N, M, transpose(k, 3, 3), "replicate", 0.0), N, M);
    EXPECT_FALSE(sameBits(naive, plain));
    const auto held = transpose(filterTransposed<double>(transpose(img, M, N), M, N, k, "replicate", 0.0), N, M);
    EXPECT_TRUE(sameBits(held, plain));
}

TEST_F(LintapTest, TransposedLargeOutputsMatchPlain) {
    std::mt19937 rng(41);
    for (auto [M, N] : std::vector<std::pair<size_t, size_t>>{{1000, 1088}, {1050, 1030}}) {
        const auto img = randomValues<uint8_t>(M * N, rng);
        const auto k = cancellingCoefficients(rng);
        const auto plain = filter<uint8_t>(img, M, N, k, "constant", 3);
        EXPECT_TRUE(sameBits(transpose(filterTransposed<uint8_t>(transpose(img, M, N), M, N, k, "constant", 3), N, M),
                             plain))
            << M << "x" << N;
    }
    const auto img = randomValues<float>(520 * 576, rng);
    const std::vector<double> k = {0.1, -0.2, 0.3, 0.4, 0.5, -0.6, 0.7, 0.8, -0.9};
    EXPECT_TRUE(sameBits(transpose(filterTransposed<float>(transpose(img, 520, 576), 520, 576, k, "replicate", 0.f), 576,
                                   520),
                         filter<float>(img, 520, 576, k, "replicate", 0.f)));
}

TEST_F(LintapTest, TransposedResultDoesNotDependOnWorkerThreads) {
    PIXO_SKIP_UNLESS_CPU_DEVICE();
    std::mt19937 rng(12);
    const auto held = randomValues<float>(1100 * 263, rng);
    const auto k = cancellingCoefficients(rng);
    pixo::device::setWorkerThreads(1);
    const auto one = filterTransposed<float>(held, 263, 1100, k, "constant", 1.f);
    pixo::device::setWorkerThreads(0);
    const auto all = filterTransposed<float>(held, 263, 1100, k, "constant", 1.f);
    EXPECT_TRUE(sameBits(one, all));
}

// Outputs above 1 MiB are written with streaming stores: columns whose bytes
// are a multiple of a cache line, and columns that are not.
template <class T> void compareLargeWithReference(size_t M, size_t N, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coef(-1.5, 1.5);
    std::vector<double> k(9);
    for (auto& x : k) x = coef(rng);
    const auto img = randomValues<T>(M * N, rng);
    for (const char* mode : {"constant", "replicate"}) {
        const T fill = randomValues<T>(1, rng)[0];
        const auto got = filter<T>(img, M, N, k, mode, fill);
        EXPECT_TRUE(sameBits(got, referenceFilter<T>(img, M, N, k, std::string(mode) != "constant", fill)))
            << M << "x" << N << " " << mode;
    }
}

TEST_F(LintapTest, LargeOutputsMatchReference) {
    compareLargeWithReference<uint8_t>(1088, 1000, 21);
    compareLargeWithReference<uint8_t>(1030, 1050, 22);
    compareLargeWithReference<float>(576, 520, 23);
    compareLargeWithReference<double>(700, 200, 24);
    compareLargeWithReference<int16_t>(800, 700, 25);
}

TEST_F(LintapTest, ResultDoesNotDependOnWorkerThreads) {
    PIXO_SKIP_UNLESS_CPU_DEVICE();
    std::mt19937 rng(11);
    const auto img = randomValues<float>(1100 * 263, rng);
    const std::vector<double> k = {0.1, -0.2, 0.3, 0.4, 0.5, -0.6, 0.7, 0.8, -0.9};
    pixo::device::setWorkerThreads(1);
    const auto one = filter<float>(img, 1100, 263, k, "replicate", 0.f);
    pixo::device::setWorkerThreads(0);
    const auto all = filter<float>(img, 1100, 263, k, "replicate", 0.f);
    EXPECT_TRUE(sameBits(one, all));
}

// Wider than 65535 column tiles: the grid continues beyond the y limit.
TEST_F(LintapTest, ProcessesMoreColumnTilesThanOneGridAxisHolds) {
    const size_t N = 65536 * 32 + 7;
    std::vector<uint8_t> img(N);
    for (size_t i = 0; i < N; ++i) img[i] = uint8_t(i * 7);
    std::vector<double> k(9, 0.0);
    k[4] = 1.0;  // identity
    EXPECT_EQ(filter<uint8_t>(img, 1, N, k, "constant", 0), img);
}

// ---- worked cases ----

TEST_F(LintapTest, OneElementImage) {
    const std::vector<double> k = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Constant border: the centre coefficient meets the element, the other eight the fill.
    EXPECT_EQ(filter<double>({2.0}, 1, 1, k, "constant", 0.5), (std::vector<double>{5 * 2.0 + 0.5 * 40}));
    // Replicated border: the element meets every coefficient.
    EXPECT_EQ(filter<double>({2.0}, 1, 1, k, "replicate", 0.5), (std::vector<double>{2.0 * 45}));
}

TEST_F(LintapTest, IntegerSumsSaturateAndTruncate) {
    const std::vector<double> plus(9, 0.2), minus(9, -0.2);
    EXPECT_EQ(filter<uint8_t>(std::vector<uint8_t>(16, 200), 4, 4, plus, "replicate", 0),
              std::vector<uint8_t>(16, 255));
    EXPECT_EQ(filter<uint8_t>(std::vector<uint8_t>(16, 200), 4, 4, minus, "replicate", 0),
              std::vector<uint8_t>(16, 0));
    std::vector<double> centre(9, 0.0);
    centre[4] = -0.37;
    EXPECT_EQ(filter<int16_t>({10}, 1, 1, centre, "constant", 0), (std::vector<int16_t>{-3}));
    centre[4] = 0.37;
    EXPECT_EQ(filter<int16_t>({10}, 1, 1, centre, "constant", 0), (std::vector<int16_t>{3}));
    // uint32 results from 2^31 up keep their fraction's truncation, in a
    // whole vector of results and in a part of one.
    centre[4] = 0.75;
    EXPECT_EQ(filter<uint32_t>(std::vector<uint32_t>(40, 4000000001u), 40, 1, centre, "constant", 0),
              std::vector<uint32_t>(40, 3000000000u));
    EXPECT_EQ(filter<uint32_t>({4294967295u}, 1, 1, centre, "constant", 0), (std::vector<uint32_t>{3221225471u}));
    // A NaN sum converts to 0.
    centre[4] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(filter<int32_t>({10}, 1, 1, centre, "constant", 0), (std::vector<int32_t>{0}));
}

TEST_F(LintapTest, LogicalMajorityOfNine) {
    // 3x3 image, 1/9 everywhere, zero border: an element becomes 1 when at least
    // five of its nine neighbours are 1.
    const std::vector<bool> img = {1, 1, 0, 1, 1, 0, 1, 0, 0};
    const auto got = filter<bool>(img, 3, 3, std::vector<double>(9, 1.0 / 9), "constant", false);
    EXPECT_EQ(got, referenceFilter<bool>(img, 3, 3, std::vector<double>(9, 1.0 / 9), false, false));
    std::vector<double> identity(9, 0.0);
    identity[4] = 1;
    EXPECT_EQ(filter<bool>(img, 3, 3, identity, "constant", true), img);
}

// An unrecognised mode launches nothing and returns zeros, never stale memory.
TEST_F(LintapTest, UnrecognisedModeGivesZeros) {
    for (const char* mode : {"Constant", "REPLICATE", "constant ", "symmetric\n", "", "circular"}) {
        const auto got = filter<int32_t>(std::vector<int32_t>(12, 7), 3, 4, std::vector<double>(9, 1.0), mode, 1);
        EXPECT_EQ(got, std::vector<int32_t>(12, 0)) << '"' << mode << '"';
    }
}

TEST_F(LintapTest, UnlistedClassGivesZeros) {
    Filter f{ph::toGPU(ph::makeArray<int64_t>({2, 3}, std::vector<int64_t>(6, 9))),
             ph::toGPU(ph::makeArray<double>({3, 3}, std::vector<double>(9, 1.0))), ph::makeString("replicate"),
             ph::makeScalarOf<int64_t>(0)};
    auto out = f();
    EXPECT_EQ(out[0].classID(), hxINT64_CLASS);
    EXPECT_EQ(out[0].real<int64_t>(), std::vector<int64_t>(6, 0));
}

// Only the first page of a 3-D array is filtered; later pages come back as zeros.
TEST_F(LintapTest, FurtherPagesAreZero) {
    std::vector<double> img(2 * 2 * 3, 1.0);
    Filter f{ph::toGPU(ph::makeArray<double>({2, 2, 3}, img)),
             ph::toGPU(ph::makeArray<double>({3, 3}, std::vector<double>(9, 1.0))), ph::makeString("replicate"),
             ph::makeScalar(0)};
    const auto got = f()[0].real<double>();
    ASSERT_EQ(got.size(), 12u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], 9.0);
    for (size_t i = 4; i < 12; ++i) EXPECT_EQ(got[i], 0.0);
}

// A fill value of another class than the image is converted, not reinterpreted.
TEST_F(LintapTest, FillOfAnotherClassIsConverted) {
    std::vector<double> k(9, 0.0);
    k[0] = 1;  // picks the lower-right neighbour: the border for the last element
    Filter f = makeFilter<double>({1, 2, 3, 4}, 2, 2, k, "constant", 0.0);
    f.fill = ph::makeScalarOf<uint8_t>(7);
    EXPECT_EQ(f()[0].real<double>(), (std::vector<double>{4, 7, 7, 7}));
}

// ---- errors ----

TEST_F(LintapTest, EmptyImageIsARefusedLaunch) {
    for (auto [M, N] : std::vector<std::pair<size_t, size_t>>{{0, 5}, {5, 0}, {0, 0}}) {
        Filter f = makeFilter<float>({}, M, N, std::vector<double>(9, 1.0), "replicate", 0.f);
        try {
            f();
            ADD_FAILURE() << "no error for " << M << "x" << N;
        } catch (const ph::HostError& e) {
            EXPECT_EQ(e.identifier, "pixo:gpugeneric:cudaError");
            ASSERT_EQ(e.arguments.size(), 1u);
            EXPECT_EQ(ph::argToString(e.arguments[0]), "invalid configuration argument");
        }
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // the module consumed the status
    }
}

TEST_F(LintapTest, InjectedLaunchFailureIsRaised) {
    PIXO_SKIP_UNLESS_CPU_DEVICE();
    Filter f = makeFilter<uint16_t>(std::vector<uint16_t>(100, 3), 10, 10, std::vector<double>(9, 1.0), "replicate", 0);
    pixo::device::injectFault(pixo::device::Op::Launch, 1, cudaErrorLaunchOutOfResources);
    try {
        f();
        ADD_FAILURE() << "no error";
    } catch (const ph::HostError& e) {
        EXPECT_EQ(e.identifier, "pixo:gpugeneric:cudaError");
        ASSERT_EQ(e.arguments.size(), 1u);
        EXPECT_EQ(ph::argToString(e.arguments[0]), "too many resources requested for launch");
        EXPECT_NE(e.text.find("too many resources requested for launch"), std::string::npos);
    }
    // The next call runs normally.
    EXPECT_EQ(valuesOf<uint16_t>(f()[0]), std::vector<uint16_t>(100, 27));
}

// Only the text "transposed" names a layout: anything else is refused, not
// quietly filtered the plain way; so is a sixth input.
TEST_F(LintapTest, UnknownLayoutIsRefused) {
    Filter f = makeFilter<double>({1, 2, 3, 4}, 2, 2, std::vector<double>(9, 1.0), "constant", 0.0);
    std::vector<ph::Array> bad;
    for (const std::string& text : {std::string("Transposed"), std::string("transposed "), std::string(""),
                                    std::string("transpose"), std::string("plain"), std::string("transposed\0", 11)})
        bad.push_back(ph::makeString(text));
    bad.push_back(ph::makeScalar(1));
    for (const auto& layout : bad) pixo::test::expectHostError([&] { f(layout); }, "pixo:lintapgpu:badLayout");
    const ph::Array layout = ph::makeString("transposed"), extra = ph::makeScalar(0);
    pixo::test::expectHostError(
        [&] { ph::call("lintapgpuvek", 1, {&f.image, &f.coefficients, &f.mode, &f.fill, &layout, &extra}); },
        "pixo:validate:tooManyInputs");
    // The next call runs normally.
    EXPECT_EQ(valuesOf<double>(f(layout)[0]), (std::vector<double>{10, 10, 10, 10}));
}

TEST_F(LintapTest, CoefficientsMustBeNineRealDoubles) {
    std::vector<ph::Array> bad;
    bad.push_back(ph::toGPU(ph::makeArray<double>({2, 2}, std::vector<double>(4, 1.0))));
    bad.push_back(ph::toGPU(ph::makeArray<float>({3, 3}, std::vector<float>(9, 1.f))));
    bad.push_back(ph::toGPU(ph::makeComplex<double>({3, 3}, std::vector<double>(9, 1.0), std::vector<double>(9, 0.0))));
    for (auto& k : bad) {
        Filter f = makeFilter<double>({1, 2, 3, 4}, 2, 2, std::vector<double>(9, 1.0), "constant", 0.0);
        f.coefficients = std::move(k);
        try {
            f();
            ADD_FAILURE() << "no error";
        } catch (const ph::HostError& e) {
            EXPECT_EQ(e.identifier, "pixo:lintapgpu:badCoefficients");
        }
    }
}

// The sums' fused multiply-adds are instructions, not calls into the C library
// (whose software fallback would be correct but an order of magnitude slower),
// in the copies built for processors with FMA (avx2, avx512). The baseline
// copy calls the library's correctly rounded fma: same results, so only the
// speed is at stake there.
TEST(LintapBuild, FusedMultiplyAddIsAnInstruction) {
    std::istringstream targets(PIXO_FMA_TARGETS);
    std::string target;
    bool any = false;
    while (targets >> target) {
        any = true;
        const std::string object = std::string(PIXO_LINTAP_OBJECTS) + "/lintapgpuvek_" + target + ".o";
        const std::string cmd = "nm --undefined-only '" + object + "'";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string symbols;
        char buf[512];
        while (fgets(buf, sizeof buf, p)) symbols += buf;
        ASSERT_EQ(pclose(p), 0) << cmd;
        EXPECT_EQ(symbols.find(" fma"), std::string::npos) << target << ":\n" << symbols;
    }
    if (!any) GTEST_SKIP() << "built without copies for processors with FMA";
}

}  // namespace
