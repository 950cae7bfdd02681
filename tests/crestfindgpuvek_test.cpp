// Regional maxima, called through the host as a user would, and compared with
// a plain flood fill of the plateaus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <cuda_runtime.h>

#include "pixo/host.h"
#include "grid_walks.h"
#include "pixo_test.h"

namespace ph = pixo::host;
namespace pt = pixo::test;
namespace dev = pixo::device;

namespace {

// Logical images are handled as bytes 0/1 on the test side.
template <class T> using Px = std::conditional_t<std::is_same_v<T, bool>, uint8_t, T>;
using Marks = std::vector<uint8_t>;

// ---- the reference: pixo::test::referenceMaxima (grid_walks.h) ----

using pixo::test::referenceMaxima;

// ---- calling the module ----

template <class T> ph::Array gpuOf(const std::vector<size_t>& dims, const std::vector<Px<T>>& v) {
    return ph::toGPU(ph::makeArray(ph::classOf<T>(), dims, v.data()));
}

// Marks the maxima through the host; checks the output's residence, class and
// shape, and that the call leaks nothing.
template <class T> Marks maxima(const std::vector<Px<T>>& img, const std::vector<size_t>& dims, double conn) {
    pt::LeakGuard guard;
    Marks result;
    {
        ph::Array im = gpuOf<T>(dims, img), c = ph::makeScalar(conn);
        ph::Array out = pt::callOne("crestfindgpuvek", {&im, &c});
        EXPECT_TRUE(out.isGPU());
        EXPECT_EQ(out.classID(), hxLOGICAL_CLASS);
        EXPECT_EQ(out.dims(), dims);
        result = out.real<uint8_t>();
    }
    return result;
}

// ---- random inputs ----

// A few levels across the class's range, extremes included.
template <class T> std::vector<Px<T>> levels() {
    using V = Px<T>;
    if constexpr (std::is_same_v<T, bool>) {
        return {0, 1};
    } else if constexpr (std::is_floating_point_v<T>) {
        const V inf = std::numeric_limits<V>::infinity();
        return {-inf, V(-1000.5), V(-1), V(0), V(0.25), V(7), V(1e30), inf};
    } else {
        const double lo = double(std::numeric_limits<V>::lowest()), hi = double(std::numeric_limits<V>::max());
        std::vector<V> l;
        for (int i = 0; i <= 5; ++i) l.push_back(V(std::llround(lo + (hi - lo) * i / 5.0)));
        l.push_back(V(std::numeric_limits<V>::max() - 1));
        std::sort(l.begin(), l.end());
        l.erase(std::unique(l.begin(), l.end()), l.end());
        return l;
    }
}

// Random levels with spatial coherence (`stick` is the chance of copying the
// pixel above or to the left), so that plateaus of many sizes form.
template <class T> std::vector<Px<T>> randomImage(size_t M, size_t N, unsigned seed, double stick = 0.6) {
    const std::vector<Px<T>> lv = levels<T>();
    std::mt19937 gen(seed);
    std::uniform_int_distribution<size_t> pick(0, lv.size() - 1);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Px<T>> img(M * N);
    for (size_t c = 0; c < N; ++c)
        for (size_t r = 0; r < M; ++r) {
            const size_t i = c * M + r;
            const double x = u(gen);
            if (x < stick / 2 && r > 0) img[i] = img[i - 1];
            else if (x < stick && c > 0) img[i] = img[i - M];
            else img[i] = lv[pick(gen)];
        }
    return img;
}

struct CountLaunches {
    unsigned long start = dev::launchCount();
    unsigned long operator()() const { return dev::launchCount() - start; }
};

// ---- typed tests over the nine classes ----

template <class T> class CrestfindTyped : public ::testing::Test {
protected:
    void TearDown() override { dev::setWorkerThreads(0); }
};
using Classes = ::testing::Types<bool, double, float, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t>;
TYPED_TEST_SUITE(CrestfindTyped, Classes);

// Image sides of 1, 30, 31 and 61 in both directions.
TYPED_TEST(CrestfindTyped, MatchesReferenceForTileEdgeSizes) {
    using T = TypeParam;
    const size_t sides[] = {1, 30, 31, 61};
    unsigned seed = 1;
    for (size_t M : sides)
        for (size_t N : sides)
            for (int conn : {4, 8}) {
                const auto img = randomImage<T>(M, N, seed++);
                EXPECT_EQ(maxima<T>(img, {M, N}, conn), referenceMaxima(img, M, N, conn))
                    << M << "x" << N << " conn " << conn;
            }
}

// Images of a few rows (and single columns, the same pixels as a single row)
// run on tiles long across: rows up to and past the thin tiles' height,
// lengths around one and two of their widths, several pages.
TYPED_TEST(CrestfindTyped, MatchesReferenceOnThinImages) {
    using T = TypeParam;
    struct Case {
        size_t M, N, P;
    };
    const Case cases[] = {{1, 1021, 1}, {2, 510, 1}, {5, 511, 1}, {6, 1531, 1}, {7, 509, 1},
                          {1021, 1, 1}, {511, 1, 3}, {3, 1020, 2},  {1, 2, 1}};
    unsigned seed = 300;
    for (const Case& k : cases)
        for (int conn : {4, 8}) {
            std::vector<Px<T>> img;
            Marks expected;
            for (size_t p = 0; p < k.P; ++p) {
                const auto page = randomImage<T>(k.M, k.N, seed++, 0.9);
                const Marks r = referenceMaxima(page, k.M, k.N, conn);
                img.insert(img.end(), page.begin(), page.end());
                expected.insert(expected.end(), r.begin(), r.end());
            }
            std::vector<size_t> dims{k.M, k.N};
            if (k.P > 1) dims.push_back(k.P);
            EXPECT_EQ(maxima<T>(img, dims, conn), expected) << k.M << "x" << k.N << "x" << k.P << " conn " << conn;
        }
}

// Larger images, from noisy to plateaus that span many tiles.
TYPED_TEST(CrestfindTyped, MatchesReferenceOnLargerImages) {
    using T = TypeParam;
    struct Case {
        size_t M, N;
        double stick;
    };
    const Case cases[] = {{257, 190, 0.3}, {123, 311, 0.8}, {300, 280, 0.97}};
    unsigned seed = 100;
    for (const Case& k : cases)
        for (int conn : {4, 8}) {
            const auto img = randomImage<T>(k.M, k.N, seed++, k.stick);
            EXPECT_EQ(maxima<T>(img, {k.M, k.N}, conn), referenceMaxima(img, k.M, k.N, conn))
                << k.M << "x" << k.N << " conn " << conn;
        }
}

// The marking does not depend on how many workers run the blocks.
TYPED_TEST(CrestfindTyped, OneWorkerAndAllWorkersAgree) {
    using T = TypeParam;
    const size_t M = 290, N = 301;
    const auto img = randomImage<T>(M, N, 7, 0.95);
    for (int conn : {4, 8}) {
        dev::setWorkerThreads(1);
        const Marks one = maxima<T>(img, {M, N}, conn);
        dev::setWorkerThreads(0);
        const Marks all = maxima<T>(img, {M, N}, conn);
        dev::setWorkerThreads(7);  // more workers than cores: other interleavings
        const Marks many = maxima<T>(img, {M, N}, conn);
        EXPECT_EQ(one, all) << "conn " << conn;
        EXPECT_EQ(one, many) << "conn " << conn;
        EXPECT_EQ(one, referenceMaxima(img, M, N, conn));
    }
}

// The cases of the definition: constant image, one peak, a plateau with one
// higher neighbour, a higher neighbour on the diagonal only.
TYPED_TEST(CrestfindTyped, DefinitionCases) {
    using T = TypeParam;
    using V = Px<T>;
    const std::vector<V> lv = levels<T>();
    const V low = lv.front(), high = lv.back();
    const size_t M = 77, N = 95;  // several tiles each way
    for (int conn : {4, 8}) {
        const std::vector<V> flat(M * N, low);
        EXPECT_EQ(maxima<T>(flat, {M, N}, conn), Marks(M * N, 1)) << "constant, conn " << conn;

        std::vector<V> peak = flat;
        peak[40 * M + 33] = high;
        Marks only(M * N, 0);
        only[40 * M + 33] = 1;
        EXPECT_EQ(maxima<T>(peak, {M, N}, conn), only) << "peak, conn " << conn;

        // A plateau across every tile, on a lower ring, with one higher pixel
        // at its far corner: none of the plateau is marked.
        if constexpr (!std::is_same_v<T, bool>) {
            std::vector<V> plateau(M * N, low);
            for (size_t c = 1; c + 1 < N; ++c)
                for (size_t r = 1; r + 1 < M; ++r) plateau[c * M + r] = lv[lv.size() - 3];
            const size_t top = (N - 2) * M + (M - 2);
            plateau[top] = lv[lv.size() - 2];
            Marks one(M * N, 0);
            one[top] = 1;
            EXPECT_EQ(maxima<T>(plateau, {M, N}, conn), one) << "plateau, conn " << conn;
        }
    }
    // The only higher neighbour is diagonal, across a tile corner.
    std::vector<V> diag(M * N, low);
    diag[29 * M + 29] = std::is_same_v<T, bool> ? high : lv[lv.size() - 2];
    diag[30 * M + 30] = high;
    // With logical images both pixels are 1 and form one plateau under
    // 8-connectivity; the numeric classes have two levels.
    const Marks four = maxima<T>(diag, {M, N}, 4);
    const Marks eight = maxima<T>(diag, {M, N}, 8);
    EXPECT_EQ(four[29 * M + 29], 1);
    EXPECT_EQ(four[30 * M + 30], 1);
    EXPECT_EQ(eight[29 * M + 29], (std::is_same_v<T, bool> ? 1 : 0));
    EXPECT_EQ(eight[30 * M + 30], 1);
    EXPECT_EQ(four, referenceMaxima(diag, M, N, 4));
    EXPECT_EQ(eight, referenceMaxima(diag, M, N, 8));
}

// Any connectivity but 4 or 8 marks every pixel, without a launch.
TYPED_TEST(CrestfindTyped, OtherConnectivityMarksEverything) {
    using T = TypeParam;
    const auto img = randomImage<T>(40, 70, 3);
    for (double conn : {6.0, 0.0, 4.5, -8.0, std::numeric_limits<double>::quiet_NaN()}) {
        CountLaunches launches;
        EXPECT_EQ(maxima<T>(img, {40, 70}, conn), Marks(40 * 70, 1)) << conn;
        EXPECT_EQ(launches(), 0u);
    }
}

// Empty inputs give an empty logical output of the image's shape, no launch.
TYPED_TEST(CrestfindTyped, EmptyImagesReturnEmptyOutput) {
    using T = TypeParam;
    for (const std::vector<size_t>& dims :
         {std::vector<size_t>{0, 0}, std::vector<size_t>{0, 5}, std::vector<size_t>{7, 0},
          std::vector<size_t>{3, 4, 0}}) {
        CountLaunches launches;
        EXPECT_TRUE(maxima<T>({}, dims, 8).empty());
        EXPECT_EQ(launches(), 0u);
    }
}

// Each page of a three-dimensional array is an image of its own.
TYPED_TEST(CrestfindTyped, PagesAreMarkedSeparately) {
    using T = TypeParam;
    const size_t M = 45, N = 33, P = 3;
    std::vector<Px<T>> img;
    Marks expected;
    for (size_t p = 0; p < P; ++p) {
        const auto page = randomImage<T>(M, N, 20 + unsigned(p), 0.8);
        img.insert(img.end(), page.begin(), page.end());
        const Marks r = referenceMaxima(page, M, N, 8);
        expected.insert(expected.end(), r.begin(), r.end());
    }
    EXPECT_EQ(maxima<T>(img, {M, N, P}, 8), expected);
}

// ---- shapes whose changes travel through many tiles ----

// A serpentine plateau, one pixel wide, on a lower background; one pixel at its
// far end is higher, so the whole corridor is cleared back to its start.
TEST(CrestfindShapes, SnakePlateauIsClearedToItsStart) {
    const size_t M = 190, N = 187;
    std::vector<uint8_t> img(M * N, 1);
    for (size_t c = 0; c < N; c += 2) {
        for (size_t r = 0; r < M; ++r) img[c * M + r] = 5;
        if (c + 1 < N) img[(c + 1) * M + ((c / 2) % 2 == 0 ? M - 1 : 0)] = 5;
    }
    const size_t end = (N - 1) * M + ((((N - 1) / 2) % 2 == 0) ? M - 1 : 0);
    img[end] = 6;
    for (int conn : {4, 8}) {
        CountLaunches flatLaunches;
        maxima<uint8_t>(std::vector<uint8_t>(M * N, 1), {M, N}, conn);
        const unsigned long flat = flatLaunches();
        CountLaunches launches;
        Marks expected(M * N, 0);
        expected[end] = 1;
        EXPECT_EQ(maxima<uint8_t>(img, {M, N}, conn), expected) << conn;
        // The length of the corridor costs no launches: as many as a flat image's.
        EXPECT_EQ(launches(), flat);
    }
}

// A corridor at one level between lower walls, winding inwards ring by ring
// through every strip of columns (the last strip one column wide): with a
// higher pixel at its inner end none of it is a maximum, without it all of it
// is; for 1, 2 and 7 workers.
TEST(CrestfindShapes, SpiralAcrossStripsWithAnyWorkers) {
    const size_t M = 300, N = 437;  // strips of 218 columns: 218, 218 and 1
    std::vector<uint8_t> img(M * N, 1);
    // Walls every other ring; the corridor between them, each ring opened to
    // the next at one corner.
    long top = 0, left = 0, bottom = long(M) - 1, right = long(N) - 1;
    size_t centre = 0;
    while (top <= bottom && left <= right) {
        for (long c = left; c <= right; ++c) img[size_t(c) * M + size_t(top)] = 5;
        for (long r = top; r <= bottom; ++r) img[size_t(right) * M + size_t(r)] = 5;
        for (long c = right; c >= left; --c) img[size_t(c) * M + size_t(bottom)] = 5;
        for (long r = bottom; r >= top + 2; --r) img[size_t(left) * M + size_t(r)] = 5;
        centre = size_t(left) * M + size_t(top + 2);
        top += 2;
        left += 2;
        bottom -= 2;
        right -= 2;
        if (top <= bottom && left <= right) img[size_t(left - 1) * M + size_t(top)] = 5;  // into the next ring
    }
    std::vector<uint8_t> peak = img;
    peak[centre] = 6;
    for (unsigned workers : {1u, 2u, 7u}) {
        dev::setWorkerThreads(workers);
        for (int conn : {4, 8}) {
            EXPECT_EQ(maxima<uint8_t>(img, {M, N}, conn), referenceMaxima(img, M, N, conn)) << conn << " " << workers;
            EXPECT_EQ(maxima<uint8_t>(peak, {M, N}, conn), referenceMaxima(peak, M, N, conn))
                << conn << " " << workers;
        }
    }
    dev::setWorkerThreads(0);
    // The spiral is one plateau: all of it is a maximum, and one pixel above
    // it clears all of it.
    Marks corridor(M * N, 0);
    for (size_t i = 0; i < M * N; ++i) corridor[i] = img[i] == 5;
    Marks onlyPeak(M * N, 0);
    onlyPeak[centre] = 1;
    EXPECT_EQ(maxima<uint8_t>(img, {M, N}, 4), corridor);
    EXPECT_EQ(maxima<uint8_t>(peak, {M, N}, 4), onlyPeak);
}

// Images so tall that every strip is one column: each column's runs are
// joined with both neighbours across strip borders; two pages share the
// scratch.
TEST(CrestfindShapes, TallImagesOfOneColumnPerStrip) {
    const size_t M = 70001, N = 5;
    for (unsigned workers : {1u, 0u}) {
        dev::setWorkerThreads(workers);
        for (int conn : {4, 8}) {
            std::vector<uint16_t> img;
            Marks expected;
            for (unsigned p = 0; p < 2; ++p) {
                const auto page = randomImage<uint16_t>(M, N, 900 + p + unsigned(conn), 0.95);
                const Marks r = referenceMaxima(page, M, N, conn);
                img.insert(img.end(), page.begin(), page.end());
                expected.insert(expected.end(), r.begin(), r.end());
            }
            EXPECT_EQ(maxima<uint16_t>(img, {M, N, 2}, conn), expected) << conn << " " << workers;
        }
    }
    dev::setWorkerThreads(0);
}

// Long thin plateaus (one row, one column) whose far end is higher: the
// clearing walks back the whole length, through every tile, with one worker
// and with all.
TEST(CrestfindShapes, LongThinPlateauIsClearedFromItsFarEnd) {
    const size_t L = 300000;
    std::vector<uint8_t> img(L, 5);
    img[L - 1] = 6;
    Marks expected(L, 0);
    expected[L - 1] = 1;
    for (unsigned workers : {1u, 0u}) {
        dev::setWorkerThreads(workers);
        for (int conn : {4, 8}) {
            EXPECT_EQ(maxima<uint8_t>(img, {1, L}, conn), expected) << conn << " " << workers;
            EXPECT_EQ(maxima<uint8_t>(img, {L, 1}, conn), expected) << conn << " " << workers;
        }
    }
    dev::setWorkerThreads(0);
}

// A maze of corridors at one level between lower walls, with one higher pixel
// deep inside: the clearing has to walk every corridor.
TEST(CrestfindShapes, MazeWithAnyWorkers) {
    size_t M = 0, N = 0;
    const auto maze = pixo::test::mazeCorridors(70, 60, 5, M, N);
    std::vector<double> img(M * N);
    for (size_t i = 0; i < img.size(); ++i) img[i] = maze[i] ? 2.0 : -3.0;
    img[(N - 2) * M + (M - 2)] = 2.5;
    for (unsigned workers : {1u, 0u}) {
        dev::setWorkerThreads(workers);
        for (int conn : {4, 8}) EXPECT_EQ(maxima<double>(img, {M, N}, conn), referenceMaxima(img, M, N, conn));
    }
    dev::setWorkerThreads(0);
}

// ---- NaN ----

// NaN pixels are always marked and neither raise nor equal their neighbours.
TEST(CrestfindNaN, NaNPixelsAreMarkedAndInert) {
    const size_t M = 70, N = 41;
    for (int conn : {4, 8}) {
        auto img = randomImage<float>(M, N, 31, 0.9);
        auto imgd = randomImage<double>(M, N, 32, 0.9);
        std::mt19937 gen(77);
        std::bernoulli_distribution d(0.05);
        for (size_t i = 0; i < M * N; ++i)
            if (d(gen)) {
                img[i] = std::numeric_limits<float>::quiet_NaN();
                imgd[i] = std::numeric_limits<double>::quiet_NaN();
            }
        const Marks got = maxima<float>(img, {M, N}, conn);
        EXPECT_EQ(got, referenceMaxima(img, M, N, conn));
        for (size_t i = 0; i < M * N; ++i)
            if (std::isnan(img[i])) {
                EXPECT_EQ(got[i], 1);
            }
        EXPECT_EQ(maxima<double>(imgd, {M, N}, conn), referenceMaxima(imgd, M, N, conn));
    }
    // An all-NaN image: every pixel is marked.
    const std::vector<double> nan(50 * 50, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(maxima<double>(nan, {50, 50}, 8), Marks(2500, 1));
}

// ---- long row vectors: more tiles than a 16-bit grid extent ----

TEST(CrestfindWide, MoreThan65535TilesAlongTheColumns) {
    const size_t N = 510 * 65535 + 100;  // 65539 tiles (a single row runs on tiles 510 columns long)
    std::vector<uint8_t> img(N, 4);
    img[0] = 9;          // clears the plateau that follows it
    img[N - 50] = 2;     // a dip; the plateau behind it is a maximum again
    Marks expected(N, 0);
    expected[0] = 1;
    for (size_t i = N - 49; i < N; ++i) expected[i] = 1;
    EXPECT_EQ(maxima<uint8_t>(img, {1, N}, 8), expected);
}

// ---- failures ----

// Every failing runtime call of the routine ends it, releases all of its
// buffers and is raised as pixo:gpugeneric:cudaError with the runtime's text.
TEST(CrestfindFailures, RuntimeFailuresAreRaisedAndReleaseEverything) {
    const pt::RuntimeFault faults[] = {
        {dev::Op::Malloc, 1, cudaErrorMemoryAllocation, "scratch allocation"},
        {dev::Op::Launch, 1, cudaErrorLaunchOutOfResources, "strip launch"},
        {dev::Op::Launch, 2, cudaErrorLaunchFailure, "border launch"},
        {dev::Op::Launch, 3, cudaErrorUnknown, "marking launch"},
    };
    const size_t M = 300, N = 400;  // two strips of columns: every launch runs
    const auto img = randomImage<float>(M, N, 2, 0.9);
    for (const pt::RuntimeFault& f : faults) {
        pt::LeakGuard guard;
        {
            ph::Array im = gpuOf<float>({M, N}, img), c = ph::makeScalar(8);
            pt::expectRuntimeFaultRaised(f, [&] { pt::callOne("crestfindgpuvek", {&im, &c}); });
            EXPECT_EQ(maxima<float>(img, {M, N}, 8), referenceMaxima(img, M, N, 8)) << f.where;
        }
    }
}

// A class without a routine launches nothing and returns zeros, not stale memory.
TEST(CrestfindClasses, OtherClassLaunchesNothing) {
    pt::LeakGuard guard;
    ph::Array im = ph::toGPU(ph::makeArray<int64_t>({3, 4}, std::vector<int64_t>(12, 5)));
    ph::Array c = ph::makeScalar(8);
    CountLaunches launches;
    ph::Array out = pt::callOne("crestfindgpuvek", {&im, &c});
    EXPECT_EQ(launches(), 0u);
    EXPECT_EQ(out.classID(), hxLOGICAL_CLASS);
    EXPECT_EQ(out.real<uint8_t>(), Marks(12, 0));
}

}  // namespace
