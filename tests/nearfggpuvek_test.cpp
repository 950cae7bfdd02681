// Exact Euclidean distance transform with nearest-pixel indices, called through
// the host as a user would.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <cuda_runtime.h>

#include "hx/gpu.h"
#include "pixo/host.h"
#include "pixo_test.h"

namespace ph = pixo::host;
using pixo::test::LeakGuard;

namespace {

const char* kModule = "nearfggpuvek";
const float kInf = std::numeric_limits<float>::infinity();

struct Result {
    std::vector<float> D;
    std::vector<uint32_t> I;
};

// ---- an independent reference: every foreground pixel for every pixel ----

// Smallest squared distance, then smallest linear index; the distance is the
// double square root of the exact square, rounded to single.
Result bruteForce(const std::vector<uint8_t>& fg, size_t R, size_t C) {
    std::vector<size_t> sites;
    for (size_t i = 0; i < R * C; ++i)
        if (fg[i]) sites.push_back(i);
    Result out{std::vector<float>(R * C, kInf), std::vector<uint32_t>(R * C, 0)};
    for (size_t c = 0; c < C; ++c)
        for (size_t r = 0; r < R; ++r) {
            int64_t best = -1;
            size_t at = 0;
            for (size_t s : sites) {  // increasing index: a strict < keeps the smallest at a tie
                const int64_t dr = int64_t(s % R) - int64_t(r), dc = int64_t(s / R) - int64_t(c);
                const int64_t d2 = dr * dr + dc * dc;
                if (best < 0 || d2 < best) best = d2, at = s;
            }
            if (best >= 0) {
                out.D[c * R + r] = static_cast<float>(std::sqrt(double(best)));
                out.I[c * R + r] = static_cast<uint32_t>(at + 1);
            }
        }
    return out;
}

// The distance and index of one pixel, by the same rule (for sampled checks of
// large images).
std::pair<float, uint32_t> bruteForceAt(const std::vector<size_t>& sites, size_t R, size_t r, size_t c) {
    int64_t best = -1;
    size_t at = 0;
    for (size_t s : sites) {
        const int64_t dr = int64_t(s % R) - int64_t(r), dc = int64_t(s / R) - int64_t(c);
        const int64_t d2 = dr * dr + dc * dc;
        if (best < 0 || d2 < best) best = d2, at = s;
    }
    if (best < 0) return {kInf, 0};
    return {static_cast<float>(std::sqrt(double(best))), static_cast<uint32_t>(at + 1)};
}

// A random foreground mask: `density` of the pixels set; density 0 sets
// exactly one pixel.
std::vector<uint8_t> randomMask(size_t R, size_t C, double density, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> m(R * C, 0);
    if (density == 0) {
        m[std::uniform_int_distribution<size_t>(0, R * C - 1)(gen)] = 1;
        return m;
    }
    std::bernoulli_distribution d(density);
    for (auto& x : m) x = d(gen);
    return m;
}

// An image of T whose foreground is `fg`: nonzero values of varied sign and
// size (NaN among the floating ones), and zeros (-0.0 among the floating ones).
template <class T> std::vector<T> imageOf(const std::vector<uint8_t>& fg, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<T> img(fg.size());
    for (size_t i = 0; i < fg.size(); ++i) {
        const unsigned v = gen();
        if constexpr (std::is_same_v<T, bool>) {
            img[i] = fg[i] != 0;
        } else if constexpr (std::is_floating_point_v<T>) {
            img[i] = fg[i] ? (v % 7 == 0 ? std::numeric_limits<T>::quiet_NaN() : T(int(v % 2001) - 1000) / T(3) + T(0.5))
                           : (v % 2 ? T(-0.0) : T(0));
            if (fg[i] && img[i] == T(0)) img[i] = T(1);
        } else {
            T x = static_cast<T>(v);
            if (x == T(0)) x = T(1);
            img[i] = fg[i] ? x : T(0);
        }
    }
    return img;
}

Result transform(const ph::Array& image, int nOut = 2) {
    std::vector<ph::Array> out = ph::call(kModule, nOut, {&image});
    Result r;
    r.D = out.at(0).real<float>();
    if (nOut == 2) r.I = out.at(1).real<uint32_t>();
    return r;
}

template <class T> Result transformMask(const std::vector<uint8_t>& fg, size_t R, size_t C, unsigned seed = 1) {
    return transform(pixo::test::gpuImage<T>(R, C, imageOf<T>(fg, seed)));
}

void expectSame(const Result& got, const Result& want, const std::string& what) {
    ASSERT_EQ(got.D.size(), want.D.size()) << what;
    size_t bad = 0;
    for (size_t i = 0; i < want.D.size() && bad < 5; ++i)
        if (!(got.D[i] == want.D[i]) || got.I[i] != want.I[i]) {
            ++bad;
            ADD_FAILURE() << what << " at " << i << ": got " << got.D[i] << " #" << got.I[i] << ", want "
                          << want.D[i] << " #" << want.I[i];
        }
}

// ---- against the brute-force reference ----

template <class T> class NearfgClasses : public ::testing::Test {};
using ImageTypes =
    ::testing::Types<bool, double, float, signed char, unsigned char, short, unsigned short, int, unsigned int>;
TYPED_TEST_SUITE(NearfgClasses, ImageTypes);

TYPED_TEST(NearfgClasses, MatchesBruteForce) {
    // Sizes cross the 64-row bands, the 32-row groups and 16-column chunks;
    // densities run from one pixel to 0.9.
    const struct { size_t R, C; } sizes[] = {{1, 20}, {20, 1}, {33, 17}, {65, 31}, {31, 70}, {97, 5}, {2, 130}};
    const double densities[] = {0.0, 0.002, 0.05, 0.5, 0.9};
    LeakGuard guard;
    unsigned seed = 1;
    for (auto s : sizes)
        for (double d : densities) {
            const std::vector<uint8_t> fg = randomMask(s.R, s.C, d, ++seed);
            expectSame(transformMask<TypeParam>(fg, s.R, s.C, seed), bruteForce(fg, s.R, s.C),
                       std::to_string(s.R) + "x" + std::to_string(s.C) + " density " + std::to_string(d));
        }
}

TEST(Nearfg, AllZeroIsInfiniteWithIndexZero) {
    LeakGuard guard;
    for (auto [R, C] : {std::pair<size_t, size_t>{7, 9}, {3000, 1}, {1, 3000}}) {
        const Result r = transformMask<float>(std::vector<uint8_t>(R * C, 0), R, C);
        for (size_t i = 0; i < R * C; ++i) {
            ASSERT_EQ(r.D[i], kInf);
            ASSERT_EQ(r.I[i], 0u);
        }
    }
}

TEST(Nearfg, TiesGoToTheSmallerLinearIndex) {
    LeakGuard guard;
    // Row midpoint: (0, 2) lies between (0, 0) and (0, 4): the left one.
    std::vector<uint8_t> fg(1 * 5, 0);
    fg[0] = fg[4] = 1;
    Result r = transformMask<uint8_t>(fg, 1, 5);
    EXPECT_EQ(r.D[2], 2.0f);
    EXPECT_EQ(r.I[2], 1u);
    // Across rows: (2, 2) of a 5x5 image is at distance 2 from (0, 2), (2, 0),
    // (2, 4) and (4, 2); the smallest linear index is (2, 0) = 2.
    std::vector<uint8_t> fg2(25, 0);
    for (size_t idx : {size_t(2 * 5 + 0), size_t(0 * 5 + 2), size_t(4 * 5 + 2), size_t(2 * 5 + 4)}) fg2[idx] = 1;
    r = transformMask<bool>(fg2, 5, 5);
    EXPECT_EQ(r.D[2 * 5 + 2], 2.0f);
    EXPECT_EQ(r.I[2 * 5 + 2], 3u);
    // A diagonal tie: (1, 1) is sqrt(2) from (0, 0), (2, 0), (0, 2), (2, 2).
    std::vector<uint8_t> fg3(9, 0);
    fg3[8] = fg3[6] = fg3[2] = 1;
    r = transformMask<bool>(fg3, 3, 3);
    EXPECT_EQ(r.I[4], 3u);
}

TEST(Nearfg, FirstPixelOfARow) {
    LeakGuard guard;
    std::vector<uint8_t> fg(20, 0);
    fg[0] = 1;
    const Result r = transformMask<double>(fg, 1, 20);
    for (size_t c = 0; c < 20; ++c) {
        EXPECT_EQ(r.D[c], float(c));
        EXPECT_EQ(r.I[c], 1u);
    }
}

TEST(Nearfg, SinglePixelAndForegroundPixels) {
    LeakGuard guard;
    const size_t R = 40, C = 23;
    std::vector<uint8_t> fg(R * C, 0);
    fg[7 * R + 31] = 1;
    const Result r = transformMask<int>(fg, R, C);
    for (size_t c = 0; c < C; ++c)
        for (size_t r0 = 0; r0 < R; ++r0) {
            const double dr = double(r0) - 31, dc = double(c) - 7;
            EXPECT_EQ(r.D[c * R + r0], float(std::sqrt(dr * dr + dc * dc)));
            EXPECT_EQ(r.I[c * R + r0], 7 * R + 31 + 1);
        }
    const std::vector<uint8_t> dense = randomMask(R, C, 0.3, 5);
    const Result d = transformMask<short>(dense, R, C);
    for (size_t i = 0; i < R * C; ++i)
        if (dense[i]) {
            EXPECT_EQ(d.D[i], 0.0f);
            EXPECT_EQ(d.I[i], i + 1);
        }
}

TEST(Nearfg, OneOutputOrNone) {
    LeakGuard guard;
    const std::vector<uint8_t> fg = randomMask(9, 11, 0.1, 3);
    const Result both = transformMask<uint8_t>(fg, 9, 11);
    ph::Array image = pixo::test::gpuImage<uint8_t>(9, 11, imageOf<uint8_t>(fg, 1));
    for (int nOut : {0, 1}) {
        std::vector<ph::Array> out = ph::call(kModule, nOut, {&image});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(pixo::test::sameBits(out[0].real<float>(), both.D));
    }
}

TEST(Nearfg, EmptyImagesGiveEmptyOutputs) {
    LeakGuard guard;
    for (auto dims : {std::vector<size_t>{0, 5}, std::vector<size_t>{4, 0}, std::vector<size_t>{0, 0}}) {
        ph::Array image = ph::toGPU(ph::makeEmpty(hxSINGLE_CLASS, dims));
        std::vector<ph::Array> out = ph::call(kModule, 2, {&image});
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].classID(), hxSINGLE_CLASS);
        EXPECT_EQ(out[1].classID(), hxUINT32_CLASS);
        EXPECT_EQ(out[0].dims(), dims);
        EXPECT_EQ(out[1].dims(), dims);
    }
}

TEST(Nearfg, MethodIsEuclideanInAnyCase) {
    LeakGuard guard;
    const std::vector<uint8_t> fg = randomMask(6, 7, 0.2, 9);
    ph::Array image = pixo::test::gpuImage<uint8_t>(6, 7, imageOf<uint8_t>(fg, 1));
    const Result want = bruteForce(fg, 6, 7);
    for (const char* m : {"euclidean", "EUCLIDEAN", "EuClIdEaN"}) {
        ph::Array method = ph::makeString(m);
        std::vector<ph::Array> out = ph::call(kModule, 2, {&image, &method});
        expectSame({out[0].real<float>(), out[1].real<uint32_t>()}, want, m);
    }
}

// ---- an image held as its transpose ----

// The R-by-C mask's transpose (C-by-R, column-major): the layout of a
// row-major image.
std::vector<uint8_t> transposed(const std::vector<uint8_t>& fg, size_t R, size_t C) {
    std::vector<uint8_t> t(R * C);
    for (size_t c = 0; c < C; ++c)
        for (size_t r = 0; r < R; ++r) t[r * C + c] = fg[c * R + r];
    return t;
}

// The module given the stored transpose and "transposed" returns the
// transposes of the image's own results: the same distances, the image's
// column-major indices, and the image's choice at every tie.
template <class T> void expectTransposedMatches(size_t R, size_t C, double density, unsigned seed) {
    const std::vector<uint8_t> fg = density >= 1 ? std::vector<uint8_t>(R * C, 1) : randomMask(R, C, density, seed);
    const Result want = bruteForce(fg, R, C);
    ph::Array stored = pixo::test::gpuImage<T>(C, R, imageOf<T>(transposed(fg, R, C), seed));
    ph::Array method = ph::makeString("euclidean"), layout = ph::makeString("transposed");
    std::vector<ph::Array> out = ph::call(kModule, 2, {&stored, &method, &layout});
    Result got{out.at(0).real<float>(), out.at(1).real<uint32_t>()};
    Result back{std::vector<float>(R * C), std::vector<uint32_t>(R * C)};
    for (size_t c = 0; c < C; ++c)
        for (size_t r = 0; r < R; ++r) {
            back.D[c * R + r] = got.D[r * C + c];
            back.I[c * R + r] = got.I[r * C + c];
        }
    expectSame(back, want, std::to_string(R) + "x" + std::to_string(C) + " held as its transpose, density " +
                               std::to_string(density));
}

TYPED_TEST(NearfgClasses, TransposedImageGivesTransposedResults) {
    // Densities from one pixel to a full image, sizes with one row or column.
    const struct { size_t R, C; } sizes[] = {{1, 20}, {20, 1}, {33, 17}, {65, 31}, {31, 70}, {2, 130}};
    LeakGuard guard;
    unsigned seed = 100;
    for (auto s : sizes)
        for (double d : {0.0, 0.05, 0.5, 0.9, 1.0}) expectTransposedMatches<TypeParam>(s.R, s.C, d, ++seed);
}

TEST(Nearfg, TransposedTiesGoToTheImagesSmallerIndex) {
    LeakGuard guard;
    // The tie cases above, each held as its transpose: the row-major order of
    // the stored array is the column-major order of the image.
    ph::Array method = ph::makeString("euclidean"), layout = ph::makeString("transposed");
    std::vector<uint8_t> fg2(25, 0);
    for (size_t idx : {size_t(2 * 5 + 0), size_t(0 * 5 + 2), size_t(4 * 5 + 2), size_t(2 * 5 + 4)}) fg2[idx] = 1;
    std::vector<uint8_t> fg3(9, 0);
    fg3[8] = fg3[6] = fg3[2] = 1;
    for (auto [fg, n] : {std::pair{fg2, size_t(5)}, std::pair{fg3, size_t(3)}}) {
        ph::Array stored = pixo::test::gpuImage<uint8_t>(n, n, transposed(fg, n, n));
        std::vector<ph::Array> out = ph::call(kModule, 2, {&stored, &method, &layout});
        const std::vector<uint32_t> I = out.at(1).real<uint32_t>();
        const Result want = bruteForce(fg, n, n);
        for (size_t c = 0; c < n; ++c)
            for (size_t r = 0; r < n; ++r) EXPECT_EQ(I[r * n + c], want.I[c * n + r]) << r << "," << c;
    }
}

// ---- the two column passes ----

// The shared pass takes images of at most 2,097,152 pixels whose column fits
// the per-block shared memory; growing an image past either limit by pixels
// of background switches to the plain pass without changing the nearest
// pixel of the original part.
void expectPassesAgree(size_t R, size_t C, size_t R2, size_t C2, double density, unsigned seed) {
    LeakGuard guard;
    const std::vector<uint8_t> fg = randomMask(R, C, density, seed);
    std::vector<uint8_t> grown(R2 * C2, 0);
    for (size_t c = 0; c < C; ++c)
        for (size_t r = 0; r < R; ++r) grown[c * R2 + r] = fg[c * R + r];
    const Result small = transformMask<uint8_t>(fg, R, C);
    const Result big = transformMask<uint8_t>(grown, R2, C2);
    Result part{std::vector<float>(R * C), std::vector<uint32_t>(R * C)};
    for (size_t c = 0; c < C; ++c)
        for (size_t r = 0; r < R; ++r) {
            part.D[c * R + r] = big.D[c * R2 + r];
            const uint32_t i = big.I[c * R2 + r] - 1;  // back to an index of the small image
            part.I[c * R + r] = static_cast<uint32_t>((i / R2) * R + i % R2 + 1);
        }
    expectSame(part, small, "grown image");
    // Sampled pixels against the brute force.
    std::vector<size_t> sites;
    for (size_t i = 0; i < R * C; ++i)
        if (fg[i]) sites.push_back(i);
    std::mt19937 gen(seed);
    for (int k = 0; k < 300; ++k) {
        const size_t r = gen() % R, c = gen() % C;
        const auto [d, i] = bruteForceAt(sites, R, r, c);
        ASSERT_EQ(small.D[c * R + r], d) << r << "," << c;
        ASSERT_EQ(small.I[c * R + r], i) << r << "," << c;
    }
}

TEST(NearfgPasses, AtAndAboveThePixelLimit) { expectPassesAgree(1024, 2048, 1024, 2049, 0.001, 21); }

TEST(NearfgPasses, TallColumnBeyondSharedMemory) {
    // 11,900 rows fit the 48 KiB of shared memory (with their group minima);
    // 12,000 do not.
    expectPassesAgree(11900, 3, 12000, 3, 0.0005, 22);
}

// Columns whose every row has a foreground pixel near them are searched
// outward from each row in images of sides up to 16384; a taller image takes
// the envelope for every column. Dense and mixed images agree with it.
TEST(NearfgPasses, SearchAgreesWithTheEnvelope) {
    expectPassesAgree(300, 40, 16385, 40, 0.5, 24);
    expectPassesAgree(300, 40, 16385, 40, 0.12, 25);
    expectPassesAgree(70, 300, 16385, 300, 0.9, 26);
}

TEST(NearfgPasses, SameWhateverTheWorkerCount) {
    LeakGuard guard;
    // One image for each column pass, sparse and dense.
    for (auto [R, C, density] : {std::tuple<size_t, size_t, double>{300, 500, 0.002}, {300, 500, 0.5},
                                 {1100, 1950, 0.002}}) {
        const std::vector<uint8_t> fg = randomMask(R, C, density, 23);
        std::vector<Result> runs;
        for (unsigned w : {1u, 2u, 7u}) {
            pixo::device::setWorkerThreads(w);
            runs.push_back(transformMask<float>(fg, R, C));
        }
        pixo::device::setWorkerThreads(0);
        for (size_t k = 1; k < runs.size(); ++k) expectSame(runs[k], runs[0], "worker count");
    }
}

// ---- errors, in their order of checking ----

TEST(NearfgErrors, InOrderOfChecking) {
    LeakGuard guard;
    ph::Array gpuImg = pixo::test::gpuImage<float>(3, 4, std::vector<float>(12, 1));
    ph::Array hostImg = pixo::test::hostImage<float>(3, 4, std::vector<float>(12, 1));
    ph::Array method = ph::makeString("euclidean");
    ph::Array bad = ph::makeString("cityblock");
    auto call = [](int nOut, std::vector<const ph::Array*> in) { ph::call(kModule, nOut, in); };
    using pixo::test::expectHostError;
    expectHostError([&] { call(1, {&hostImg, &bad, &bad, &bad}); }, "pixo:nearfggpu:tooManyInputs");
    expectHostError([&] { call(3, {&hostImg, &bad}); }, "pixo:nearfggpu:tooManyOutputs");
    expectHostError([&] { call(1, {}); }, "pixo:frame:tooFewInputs");
    expectHostError([&] { call(1, {&hostImg, &bad}); }, "pixo:nearfggpu:badInputImage");

    ph::Array complexImg = ph::toGPU(ph::makeComplex<float>({3, 4}, std::vector<float>(12, 1), std::vector<float>(12, 0)));
    ph::Array int64Img = ph::toGPU(ph::makeArray<int64_t>({3, 4}, std::vector<int64_t>(12, 1)));
    ph::Array charImg = ph::toGPU(ph::makeString("abc"));
    ph::Array cube = pixo::test::deviceArray<float>({2, 3, 2}, std::vector<float>(12, 1));
    for (const ph::Array* img : {&complexImg, &int64Img, &charImg, &cube})
        expectHostError([&] { call(1, {img, &bad}); }, "pixo:nearfggpu:badInputImage");

    ph::Array empty = ph::makeString("");
    ph::Array twoRows = ph::makeArray(hxCHAR_CLASS, {2, 9}, std::string("eeuucclliiddeeaann").data());
    ph::Array number = ph::makeScalar(1);
    ph::Array padded = ph::makeString("euclidean ");
    ph::Array gpuMethod = ph::toGPU(ph::makeString("euclidean"));
    for (const ph::Array* m : {&empty, &bad, &twoRows, &number, &padded})
        expectHostError([&] { call(2, {&gpuImg, m}); }, "pixo:nearfggpu:badInputMethod");
    // The layout: only the text "transposed", checked after the method.
    ph::Array layout = ph::makeString("transposed");
    expectHostError([&] { call(2, {&gpuImg, &bad, &layout}); }, "pixo:nearfggpu:badInputMethod");
    ph::Array upper = ph::makeString("Transposed");
    for (const ph::Array* l : {&empty, &bad, &number, &upper, &method})
        expectHostError([&] { call(2, {&gpuImg, &method, l}); }, "pixo:nearfggpu:badLayout");
    EXPECT_NO_THROW(call(2, {&gpuImg, &method, &layout}));
    // A device-resident method text is read like a host one.
    EXPECT_NO_THROW(call(2, {&gpuImg, &gpuMethod}));
    EXPECT_NO_THROW(call(2, {&gpuImg, &method}));
}

TEST(NearfgErrors, TooManyElements) {
    // 65536 x 65537 logical elements: the device array is created but never
    // written, so its pages are never touched. Sanitizer runtimes do touch
    // (or refuse) a 4 GiB block, so the case runs in plain builds only.
    PIXO_SKIP_HUGE_UNDER_SANITIZER();
    LeakGuard guard;
    const size_t dims[2] = {65536, 65537};
    hxGPUArray* big = hxGPUCreateGPUArray(2, dims, hxLOGICAL_CLASS, hxREAL, 0);
    ASSERT_NE(big, nullptr);
    {
        ph::Array image(hxGPUCreateHxArrayOnGPU(big));
        hxGPUDestroyGPUArray(big);
        pixo::test::expectHostError([&] { ph::call(kModule, 2, {&image}); }, "pixo:nearfggpu:tooManyElems");
    }
}

TEST(NearfgErrors, DeviceFailuresAreReportedAndLeakNothing) {
    const std::vector<uint8_t> fg = randomMask(50, 40, 0.05, 31);
    ph::Array image = pixo::test::gpuImage<uint8_t>(50, 40, imageOf<uint8_t>(fg, 1));
    for (unsigned long nth : {1ul, 2ul}) {
        LeakGuard guard;
        pixo::device::injectFault(pixo::device::Op::Launch, nth, cudaErrorLaunchOutOfResources);
        const ph::HostError e = pixo::test::expectHostError([&] { ph::call(kModule, 2, {&image}); },
                                                           "pixo:gpugeneric:cudaError");
        ASSERT_EQ(e.arguments.size(), 1u);
        EXPECT_EQ(ph::argToString(e.arguments[0]), cudaGetErrorString(cudaErrorLaunchOutOfResources));
        pixo::device::clearFaults();
    }
    LeakGuard guard;
    expectSame(transform(image), bruteForce(fg, 50, 40), "after the faults");
}

}  // namespace
