// Morphological reconstruction, called through the host as a user would, and
// compared with a plain queue-based reconstruction.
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

template <class T> constexpr size_t tileSide() { return sizeof(T) <= 2 ? 62 : 30; }

template <class V> bool isNaN(V v) {
    if constexpr (std::is_floating_point_v<V>) return std::isnan(v);
    else return false;
}

// ---- the reference: a plain queue-based reconstruction by dilation ----
//
// Start from the marker capped by the mask (a NaN marker pixel takes its mask
// value), then push every pixel and let each popped pixel raise its neighbours
// to min(own value, neighbour's mask) until nothing rises. A NaN mask pixel is
// NaN in the result and passes nothing on.
template <class V>
std::vector<V> referenceReconstruct(const std::vector<V>& marker, const std::vector<V>& mask, size_t M, size_t N,
                                    int conn) {
    std::vector<V> J(M * N);
    for (size_t i = 0; i < J.size(); ++i) J[i] = (marker[i] < mask[i]) ? marker[i] : mask[i];
    std::deque<size_t> queue;
    for (size_t i = 0; i < J.size(); ++i) queue.push_back(i);
    while (!queue.empty()) {
        const size_t p = queue.front();
        queue.pop_front();
        if (isNaN(J[p])) continue;
        pixo::test::forEachNeighbour(p, M, N, conn, [&](size_t q) {
            if (isNaN(mask[q])) return;
            const V cand = J[p] < mask[q] ? J[p] : mask[q];
            if (J[q] < cand) {
                J[q] = cand;
                queue.push_back(q);
            }
        });
    }
    return J;
}

template <class V> bool sameImage(const std::vector<V>& a, const std::vector<V>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (isNaN(a[i]) && isNaN(b[i])))) return false;
    return true;
}

// ---- calling the module ----

template <class T> ph::Array gpuOf(const std::vector<size_t>& dims, const std::vector<Px<T>>& v) {
    return ph::toGPU(ph::makeArray(ph::classOf<T>(), dims, v.data()));
}

// Reconstructs through the host; checks the output's residence, class and
// shape, and that the call leaks nothing.
template <class T>
std::vector<Px<T>> reconstruct(const std::vector<Px<T>>& marker, const std::vector<Px<T>>& mask,
                               const std::vector<size_t>& dims, double conn) {
    pt::LeakGuard guard;
    std::vector<Px<T>> result;
    {
        ph::Array mk = gpuOf<T>(dims, marker), ms = gpuOf<T>(dims, mask), c = ph::makeScalar(conn);
        ph::Array out = pt::callOne("georebuildgpuvek", {&mk, &ms, &c});
        EXPECT_TRUE(out.isGPU());
        EXPECT_EQ(out.classID(), ph::classOf<T>());
        EXPECT_EQ(out.dims(), dims);
        result = out.real<Px<T>>();
    }
    return result;
}

// ---- random inputs ----

// A few levels across the class's range, extremes included, so that plateaus
// form and values travel far.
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
        for (int i = 0; i <= 7; ++i) l.push_back(V(std::llround(lo + (hi - lo) * i / 7.0)));
        l.push_back(V(std::numeric_limits<V>::lowest() + 1));
        std::sort(l.begin(), l.end());
        l.erase(std::unique(l.begin(), l.end()), l.end());
        return l;
    }
}

// A mask of random levels with some spatial coherence, and a marker at or
// below it: mostly the lowest level at or below the mask, sometimes the mask
// itself (the seeds).
template <class T> struct Inputs {
    std::vector<Px<T>> marker, mask;
};

template <class T> Inputs<T> randomInputs(size_t M, size_t N, unsigned seed, double seedRate = 0.02) {
    using V = Px<T>;
    const std::vector<V> lv = levels<T>();
    std::mt19937 gen(seed);
    std::uniform_int_distribution<size_t> pick(0, lv.size() - 1);
    std::uniform_real_distribution<double> u(0, 1);
    Inputs<T> in{std::vector<V>(M * N), std::vector<V>(M * N)};
    for (size_t c = 0; c < N; ++c)
        for (size_t r = 0; r < M; ++r) {
            const size_t i = c * M + r;
            const double x = u(gen);
            // Copy the pixel above or to the left now and then.
            if (x < 0.25 && r > 0) in.mask[i] = in.mask[i - 1];
            else if (x < 0.5 && c > 0) in.mask[i] = in.mask[i - M];
            else in.mask[i] = lv[pick(gen)];
            if (u(gen) < seedRate) {
                in.marker[i] = in.mask[i];
            } else {
                // A random level not above the mask.
                V m = lv[0];
                for (int k = 0; k < 3; ++k) {
                    const V cand = lv[pick(gen)];
                    if (!(in.mask[i] < cand) && m < cand) m = cand;
                }
                in.marker[i] = m;
            }
        }
    return in;
}

struct CountLaunches {
    unsigned long start = dev::launchCount();
    unsigned long operator()() const { return dev::launchCount() - start; }
};

// ---- typed tests over the nine classes ----

template <class T> class GeorebuildTyped : public ::testing::Test {
protected:
    void TearDown() override {
        dev::clearFaults();
        dev::setWorkerThreads(0);
    }
};
using Classes = ::testing::Types<bool, double, float, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t>;
TYPED_TEST_SUITE(GeorebuildTyped, Classes);

// Image sides of 1, S, S+1 and 2S+1 in both directions: single-row and
// single-column tiles, partial last tiles and several tiles.
TYPED_TEST(GeorebuildTyped, MatchesReferenceForTileEdgeSizes) {
    using T = TypeParam;
    const size_t S = tileSide<T>();
    const size_t sides[] = {1, S, S + 1, 2 * S + 1};
    unsigned seed = 1;
    for (size_t M : sides)
        for (size_t N : sides)
            for (int conn : {4, 8}) {
                const Inputs<T> in = randomInputs<T>(M, N, seed++, 0.01);
                const auto got = reconstruct<T>(in.marker, in.mask, {M, N}, conn);
                EXPECT_TRUE(sameImage(got, referenceReconstruct(in.marker, in.mask, M, N, conn)))
                    << M << "x" << N << " conn " << conn;
            }
}

// Images of a few rows (and single columns, the same pixels as a single row)
// run on tiles long across: rows up to and past the thin tiles' height,
// lengths around one and two of their widths, several pages; few seeds, so
// values travel across tiles.
TYPED_TEST(GeorebuildTyped, MatchesReferenceOnThinImages) {
    using T = TypeParam;
    struct Case {
        size_t M, N, P;
    };
    const Case cases[] = {{1, 1021, 1}, {2, 510, 1}, {5, 511, 1}, {6, 1531, 1}, {7, 509, 1},
                          {1021, 1, 1}, {511, 1, 3}, {3, 1020, 2},  {1, 2, 1}};
    unsigned seed = 300;
    for (const Case& k : cases)
        for (int conn : {4, 8}) {
            std::vector<Px<T>> marker, mask, expected;
            for (size_t p = 0; p < k.P; ++p) {
                const Inputs<T> in = randomInputs<T>(k.M, k.N, seed++, 0.003);
                marker.insert(marker.end(), in.marker.begin(), in.marker.end());
                mask.insert(mask.end(), in.mask.begin(), in.mask.end());
                const auto r = referenceReconstruct(in.marker, in.mask, k.M, k.N, conn);
                expected.insert(expected.end(), r.begin(), r.end());
            }
            std::vector<size_t> dims{k.M, k.N};
            if (k.P > 1) dims.push_back(k.P);
            EXPECT_TRUE(sameImage(reconstruct<T>(marker, mask, dims, conn), expected))
                << k.M << "x" << k.N << "x" << k.P << " conn " << conn;
        }
}

// Larger images in which values cross many tiles.
TYPED_TEST(GeorebuildTyped, MatchesReferenceOnLargerImages) {
    using T = TypeParam;
    struct Case {
        size_t M, N;
        double seedRate;
    };
    const Case cases[] = {{257, 190, 0.02}, {123, 311, 0.001}, {400, 400, 0.0002}};
    unsigned seed = 100;
    for (const Case& k : cases)
        for (int conn : {4, 8}) {
            const Inputs<T> in = randomInputs<T>(k.M, k.N, seed++, k.seedRate);
            const auto got = reconstruct<T>(in.marker, in.mask, {k.M, k.N}, conn);
            EXPECT_TRUE(sameImage(got, referenceReconstruct(in.marker, in.mask, k.M, k.N, conn)))
                << k.M << "x" << k.N << " conn " << conn;
        }
}

// The exact fixed point does not depend on how many workers run the blocks.
TYPED_TEST(GeorebuildTyped, OneWorkerAndAllWorkersAgree) {
    using T = TypeParam;
    const size_t M = 301, N = 280;
    const Inputs<T> in = randomInputs<T>(M, N, 7, 0.0005);
    for (int conn : {4, 8}) {
        dev::setWorkerThreads(1);
        const auto one = reconstruct<T>(in.marker, in.mask, {M, N}, conn);
        dev::setWorkerThreads(0);
        const auto all = reconstruct<T>(in.marker, in.mask, {M, N}, conn);
        dev::setWorkerThreads(7);  // more workers than cores: other interleavings
        const auto many = reconstruct<T>(in.marker, in.mask, {M, N}, conn);
        EXPECT_TRUE(std::memcmp(one.data(), all.data(), one.size() * sizeof(Px<T>)) == 0) << "conn " << conn;
        EXPECT_TRUE(std::memcmp(one.data(), many.data(), one.size() * sizeof(Px<T>)) == 0) << "conn " << conn;
        EXPECT_TRUE(sameImage(one, referenceReconstruct(in.marker, in.mask, M, N, conn)));
    }
}

// Any connectivity but 4 or 8 returns an exact copy of the marker, without a
// launch.
TYPED_TEST(GeorebuildTyped, OtherConnectivityCopiesTheMarker) {
    using T = TypeParam;
    const Inputs<T> in = randomInputs<T>(40, 70, 3, 0.05);
    for (double conn : {6.0, 0.0, 4.5, -8.0, std::numeric_limits<double>::quiet_NaN()}) {
        CountLaunches launches;
        const auto got = reconstruct<T>(in.marker, in.mask, {40, 70}, conn);
        EXPECT_EQ(launches(), 0u);
        EXPECT_TRUE(std::memcmp(got.data(), in.marker.data(), got.size() * sizeof(Px<T>)) == 0) << conn;
    }
}

// A marker equal to its mask is already the reconstruction: one launch.
TYPED_TEST(GeorebuildTyped, MarkerEqualToMaskTakesOneLaunch) {
    using T = TypeParam;
    const Inputs<T> in = randomInputs<T>(90, 65, 4);
    for (int conn : {4, 8}) {
        CountLaunches launches;
        const auto got = reconstruct<T>(in.mask, in.mask, {90, 65}, conn);
        EXPECT_EQ(launches(), 1u);
        EXPECT_TRUE(sameImage(got, in.mask));
    }
}

// One pixel of value v under a uniform mask u >= v fills the whole image with v.
TYPED_TEST(GeorebuildTyped, SinglePixelFillsUniformMask) {
    using T = TypeParam;
    using V = Px<T>;
    const std::vector<V> lv = levels<T>();
    const V v = lv[lv.size() - 2], u = lv.back(), low = lv.front();
    const size_t M = 2 * tileSide<T>() + 5, N = 3 * tileSide<T>() - 1;
    for (int conn : {4, 8})
        for (size_t at : {size_t(0), M * N / 2 + 3, M * N - 1}) {
            std::vector<V> marker(M * N, low), mask(M * N, u);
            marker[at] = v;
            const auto got = reconstruct<T>(marker, mask, {M, N}, conn);
            EXPECT_TRUE(sameImage(got, std::vector<V>(M * N, v))) << "conn " << conn << " at " << at;
        }
}

// A one-pixel-wide diagonal path of high mask values in a low mask: only
// 8-connectivity follows it.
TYPED_TEST(GeorebuildTyped, DiagonalPathNeedsEightConnectivity) {
    using T = TypeParam;
    using V = Px<T>;
    const std::vector<V> lv = levels<T>();
    const V low = lv.front(), high = lv.back();
    const size_t n = 2 * tileSide<T>() + 7;  // the path crosses tile corners
    std::vector<V> marker(n * n, low), mask(n * n, low);
    for (size_t d = 0; d < n; ++d) mask[d * n + d] = high;
    marker[0] = high;
    const auto four = reconstruct<T>(marker, mask, {n, n}, 4);
    EXPECT_TRUE(sameImage(four, marker));
    const auto eight = reconstruct<T>(marker, mask, {n, n}, 8);
    EXPECT_TRUE(sameImage(eight, mask));
}

// A marker above its mask (outside the contract) still gives one answer on
// every schedule: the reconstruction of the marker capped by the mask.
TYPED_TEST(GeorebuildTyped, MarkerAboveMaskIsCappedFirst) {
    using T = TypeParam;
    const size_t M = 150, N = 170;
    Inputs<T> in = randomInputs<T>(M, N, 9);
    const Inputs<T> other = randomInputs<T>(M, N, 10);
    in.marker = other.mask;  // unrelated to the mask: above it in many places
    for (int conn : {4, 8}) {
        const auto expected = referenceReconstruct(in.marker, in.mask, M, N, conn);
        for (unsigned workers : {1u, 0u, 5u}) {
            dev::setWorkerThreads(workers);
            EXPECT_TRUE(sameImage(reconstruct<T>(in.marker, in.mask, {M, N}, conn), expected))
                << "conn " << conn << " workers " << workers;
        }
    }
}

// Empty inputs give an empty output of the mask's shape and class, no launch.
TYPED_TEST(GeorebuildTyped, EmptyImagesReturnEmptyOutput) {
    using T = TypeParam;
    for (const std::vector<size_t>& dims :
         {std::vector<size_t>{0, 0}, std::vector<size_t>{0, 5}, std::vector<size_t>{7, 0},
          std::vector<size_t>{3, 4, 0}}) {
        CountLaunches launches;
        const auto got = reconstruct<T>({}, {}, dims, 8);
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(launches(), 0u);
    }
}

// Each page of a three-dimensional array is reconstructed on its own.
TYPED_TEST(GeorebuildTyped, PagesAreReconstructedSeparately) {
    using T = TypeParam;
    const size_t M = 45, N = 33, P = 3;
    std::vector<Px<T>> marker, mask, expected;
    for (size_t p = 0; p < P; ++p) {
        const Inputs<T> in = randomInputs<T>(M, N, 20 + unsigned(p), 0.003);
        marker.insert(marker.end(), in.marker.begin(), in.marker.end());
        mask.insert(mask.end(), in.mask.begin(), in.mask.end());
        const auto r = referenceReconstruct(in.marker, in.mask, M, N, 8);
        expected.insert(expected.end(), r.begin(), r.end());
    }
    EXPECT_TRUE(sameImage(reconstruct<T>(marker, mask, {M, N, P}, 8), expected));
}

// ---- shapes that need many launches ----

// A serpentine one-pixel corridor through the image: the value has to travel
// through every tile, back and forth.
std::vector<uint8_t> snakeMask(size_t M, size_t N) {
    std::vector<uint8_t> mask(M * N, 0);
    for (size_t c = 0; c < N; c += 2) {
        for (size_t r = 0; r < M; ++r) mask[c * M + r] = 1;
        if (c + 1 < N) mask[(c + 1) * M + ((c / 2) % 2 == 0 ? M - 1 : 0)] = 1;
    }
    return mask;
}

// A perfect maze (depth-first carving on a grid of cells two pixels apart).

template <class T> std::vector<Px<T>> scaled(const std::vector<uint8_t>& m, Px<T> on, Px<T> off) {
    std::vector<Px<T>> v(m.size());
    for (size_t i = 0; i < m.size(); ++i) v[i] = m[i] ? on : off;
    return v;
}

class GeorebuildShapes : public ::testing::Test {
protected:
    void TearDown() override { dev::setWorkerThreads(0); }
};

TEST_F(GeorebuildShapes, SnakeIsFilledToTheEnd) {
    const size_t M = 190, N = 187;
    const auto shape = snakeMask(M, N);
    for (int conn : {4, 8}) {
        // logical
        std::vector<uint8_t> marker(M * N, 0);
        marker[0] = 1;
        CountLaunches launches;
        EXPECT_EQ(reconstruct<bool>(marker, shape, {M, N}, conn), shape);
        // The flooding travels through the tiles within one launch.
        EXPECT_EQ(launches(), 1u);
        // double: a value under a graded corridor
        std::vector<double> mask = scaled<double>(shape, 0, -1);
        for (size_t i = 0; i < mask.size(); ++i)
            if (shape[i]) mask[i] = 10.0 + double(i % 7);
        std::vector<double> dm(M * N, -1);
        dm[0] = 10.5;
        EXPECT_TRUE(sameImage(reconstruct<double>(dm, mask, {M, N}, conn), referenceReconstruct(dm, mask, M, N, conn)));
    }
}

// A long thin mask flooded from its far end (one row, one column), and a
// 1024x1024 serpentine filled from its start: the value walks through every
// tile, with one worker and with all.
TEST_F(GeorebuildShapes, LongThinAndSerpentineAreFilledWithAnyWorkers) {
    const size_t L = 300000;
    std::vector<uint8_t> thinMarker(L, 0), thinMask(L, 1);
    thinMarker[L - 1] = 1;
    const size_t S = 1024;
    const auto shape = snakeMask(S, S);
    std::vector<uint8_t> snakeMarker(S * S, 0);
    snakeMarker[0] = 1;
    const std::vector<float> snakeMaskF = scaled<float>(shape, 200.0f, 0.0f);
    std::vector<float> snakeMarkerF(S * S, 0.0f);
    snakeMarkerF[0] = 150.5f;
    for (unsigned workers : {1u, 0u}) {
        dev::setWorkerThreads(workers);
        for (int conn : {4, 8}) {
            EXPECT_EQ(reconstruct<bool>(thinMarker, thinMask, {1, L}, conn), thinMask) << conn << " " << workers;
            EXPECT_EQ(reconstruct<bool>(thinMarker, thinMask, {L, 1}, conn), thinMask) << conn << " " << workers;
            EXPECT_EQ(reconstruct<bool>(snakeMarker, shape, {S, S}, conn), shape) << conn << " " << workers;
        }
        EXPECT_TRUE(sameImage(reconstruct<float>(snakeMarkerF, snakeMaskF, {S, S}, 4),
                              referenceReconstruct(snakeMarkerF, snakeMaskF, S, S, 4)))
            << workers;
    }
}

TEST_F(GeorebuildShapes, MazeIsFilledWholeWithAnyWorkers) {
    size_t M = 0, N = 0;
    const auto shape = pixo::test::mazeCorridors(70, 60, 5, M, N);
    for (unsigned workers : {1u, 0u}) {
        dev::setWorkerThreads(workers);
        for (int conn : {4, 8}) {
            std::vector<uint8_t> marker(M * N, 0);
            marker[1 * M + 1] = 1;
            EXPECT_EQ(reconstruct<bool>(marker, shape, {M, N}, conn), shape) << conn << " " << workers;
            std::vector<uint16_t> mk(M * N, 0);
            mk[M * N - M - 2] = 500;
            const auto mask16 = scaled<uint16_t>(shape, 900, 3);
            EXPECT_TRUE(sameImage(reconstruct<uint16_t>(mk, mask16, {M, N}, conn),
                                  referenceReconstruct(mk, mask16, M, N, conn)));
        }
    }
}

// Plateaus of one value spanning many tiles, with holes and several seeds.
TEST_F(GeorebuildShapes, PlateausSpanningManyTiles) {
    const size_t M = 500, N = 430;
    std::vector<float> mask(M * N, 5.0f), marker(M * N, 0.0f);
    for (size_t c = 0; c < N; ++c)
        for (size_t r = 0; r < M; ++r) {
            if ((r / 40 + c / 37) % 5 == 0) mask[c * M + r] = 2.0f;    // lower islands
            if (r == 250 && c > 10) mask[c * M + r] = 1.0f;              // a dam across
        }
    marker[3] = 4.0f;
    marker[(N - 1) * M + M - 1] = 5.0f;
    for (int conn : {4, 8})
        EXPECT_TRUE(sameImage(reconstruct<float>(marker, mask, {M, N}, conn),
                              referenceReconstruct(marker, mask, M, N, conn)));
}

// ---- NaN ----

TEST(GeorebuildNaN, NaNRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        bool markerNaN, maskNaN;
    };
    const Case cases[] = {{"marker only", true, false}, {"mask only", false, true}, {"both", true, true}};
    // Square tiles and thin ones.
    for (const auto& [M, N] : {std::pair<size_t, size_t>{70, 41}, {3, 900}})
    for (const Case& k : cases)
        for (int conn : {4, 8}) {
            Inputs<double> in = randomInputs<double>(M, N, 31, 0.01);
            std::mt19937 gen(77);
            std::bernoulli_distribution d(0.05);
            for (size_t i = 0; i < M * N; ++i)
                if (d(gen)) {
                    if (k.markerNaN) in.marker[i] = nan;
                    if (k.maskNaN) in.mask[i] = nan;
                }
            const auto got = reconstruct<double>(in.marker, in.mask, {M, N}, conn);
            const auto ref = referenceReconstruct(in.marker, in.mask, M, N, conn);
            EXPECT_TRUE(sameImage(got, ref)) << k.what << " conn " << conn << " " << M << "x" << N;
            for (size_t i = 0; i < M * N; ++i) {
                // A NaN of the marker alone takes (at least) the mask value; a NaN
                // mask gives NaN.
                if (std::isnan(in.mask[i])) {
                    EXPECT_TRUE(std::isnan(got[i]));
                } else if (std::isnan(in.marker[i])) {
                    EXPECT_EQ(got[i], in.mask[i]);
                }
            }
        }
}

// ---- long row vectors: more tiles than a 16-bit grid extent ----

TEST(GeorebuildWide, MoreThan65535TilesAlongTheColumns) {
    const size_t N = 510 * 65535 + 200;  // 65539 tiles (a single row runs on tiles 510 columns long)
    std::vector<uint8_t> marker(N, 0), mask(N, 9);
    marker[0] = 7;
    mask[N - 100] = 3;
    std::vector<uint8_t> expected(N, 7);
    expected[N - 100] = 3;
    for (size_t i = N - 99; i < N; ++i) expected[i] = 3;
    EXPECT_EQ(reconstruct<uint8_t>(marker, mask, {1, N}, 4), expected);
}

// ---- failures ----

// Every failing runtime call of the routine ends it, releases all of its
// buffers and is raised as pixo:gpugeneric:cudaError with the runtime's text.
TEST(GeorebuildFailures, RuntimeFailuresAreRaisedAndReleaseEverything) {
    const pt::RuntimeFault faults[] = {
        {dev::Op::Malloc, 1, cudaErrorMemoryAllocation, "tile states allocation"},
        {dev::Op::Malloc, 2, cudaErrorMemoryAllocation, "first tile list allocation"},
        {dev::Op::Malloc, 3, cudaErrorMemoryAllocation, "second tile list allocation"},
        {dev::Op::Malloc, 4, cudaErrorMemoryAllocation, "change word allocation"},
        {dev::Op::Memset, 1, cudaErrorInvalidValue, "tile states fill"},
        {dev::Op::Memset, 2, cudaErrorUnknown, "change word clear"},
        {dev::Op::Memcpy, 1, cudaErrorInvalidValue, "marker copy"},
        {dev::Op::Memcpy, 2, cudaErrorLaunchFailure, "change word read-back"},
        {dev::Op::Launch, 1, cudaErrorLaunchOutOfResources, "launch"},
    };
    const size_t M = 100, N = 100;
    const Inputs<float> in = randomInputs<float>(M, N, 2, 0.001);
    for (const pt::RuntimeFault& f : faults) {
        pt::LeakGuard guard;
        {
            ph::Array mk = gpuOf<float>({M, N}, in.marker), ms = gpuOf<float>({M, N}, in.mask),
                      c = ph::makeScalar(8);
            pt::expectRuntimeFaultRaised(f, [&] { pt::callOne("georebuildgpuvek", {&mk, &ms, &c}); });
            const auto again = reconstruct<float>(in.marker, in.mask, {M, N}, 8);
            EXPECT_TRUE(sameImage(again, referenceReconstruct(in.marker, in.mask, M, N, 8))) << f.where;
        }
    }
}

// The marker is read with the mask's size and class: a marker of another
// size (fewer, more or rearranged elements, other pages) or class is refused
// before anything is read.
TEST(GeorebuildFailures, MarkerOfAnotherSizeOrClassIsRefused) {
    pt::LeakGuard guard;
    ph::Array ms = gpuOf<uint8_t>({10, 10}, std::vector<uint8_t>(100, 2));
    ph::Array c = ph::makeScalar(4);
    struct Case { ph::Array marker; const char* id; };
    const Case cases[] = {
        {gpuOf<uint8_t>({5, 10}, std::vector<uint8_t>(50, 1)), "pixo:georebuildgpu:markerSizeMismatch"},
        {gpuOf<uint8_t>({20, 10}, std::vector<uint8_t>(200, 1)), "pixo:georebuildgpu:markerSizeMismatch"},
        {gpuOf<uint8_t>({20, 5}, std::vector<uint8_t>(100, 1)), "pixo:georebuildgpu:markerSizeMismatch"},
        {gpuOf<uint8_t>({10, 10, 2}, std::vector<uint8_t>(200, 1)), "pixo:georebuildgpu:markerSizeMismatch"},
        {gpuOf<double>({10, 10}, std::vector<double>(100, 1)), "pixo:georebuildgpu:markerClassMismatch"},
        {gpuOf<int8_t>({10, 10}, std::vector<int8_t>(100, 1)), "pixo:georebuildgpu:markerClassMismatch"},
    };
    for (const Case& k : cases)
        pt::expectHostError([&] { pt::callOne("georebuildgpuvek", {&k.marker, &ms, &c}); }, k.id);
}

// A class without a routine launches nothing and returns zeros, not stale memory.
TEST(GeorebuildClasses, OtherClassLaunchesNothing) {
    pt::LeakGuard guard;
    const std::vector<int64_t> v(12, 5);
    ph::Array mk = ph::toGPU(ph::makeArray<int64_t>({3, 4}, v)), ms = ph::toGPU(ph::makeArray<int64_t>({3, 4}, v));
    ph::Array c = ph::makeScalar(8);
    CountLaunches launches;
    ph::Array out = pt::callOne("georebuildgpuvek", {&mk, &ms, &c});
    EXPECT_EQ(launches(), 0u);
    EXPECT_EQ(out.classID(), hxINT64_CLASS);
    EXPECT_EQ(out.real<int64_t>(), std::vector<int64_t>(12, 0));
}

}  // namespace
