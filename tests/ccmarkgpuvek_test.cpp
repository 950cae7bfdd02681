// Connected-component labelling through the host: labels and counts against a
// plain flood fill that numbers components by their first pixel in
// column-major order (or, asked for, row-major order), on random images of
// every class and density, sizes on both sides of the strip and 64-row edges,
// patterns across strip borders, thin images, the worked cases, every error in
// its order of checking, injected device failures and leak checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <cuda_runtime.h>

#include "../bench/support/spiral.h"
#include "grid_walks.h"
#include "pixo_test.h"

namespace ph = pixo::host;
using pixo::test::LeakGuard;

namespace {

enum class Order { columnMajor, rowMajor };

// Reference: scan the pixels in column-major (or row-major) order; an
// unlabelled foreground pixel starts the next component, which a stack-based
// flood fill labels.
std::vector<double> floodFill(const std::vector<uint8_t>& fg, size_t R, size_t C, int conn, double& count,
                              Order order = Order::columnMajor) {
    std::vector<double> lab(R * C, 0.0);
    std::vector<size_t> stack;
    double next = 0;
    for (size_t t = 0; t < R * C; ++t) {
        const size_t s = order == Order::columnMajor ? t : (t % C) * R + t / C;
        if (!fg[s] || lab[s] != 0) continue;
        lab[s] = ++next;
        stack.push_back(s);
        while (!stack.empty()) {
            const size_t p = stack.back();
            stack.pop_back();
            pixo::test::forEachNeighbour(p, R, C, conn, [&](size_t q) {
                if (fg[q] && lab[q] == 0) {
                    lab[q] = next;
                    stack.push_back(q);
                }
            });
        }
    }
    count = next;
    return lab;
}

struct Result {
    std::vector<double> labels;
    double count = -1;
};

// The call with nIn inputs: the image, the connectivity, and a third input,
// `third` (the numbering, or a text that is ignored).
Result label(const ph::Array& image, int conn, int nIn = 2, const char* third = "ignored") {
    ph::Array c = ph::makeScalar(conn);
    std::vector<const ph::Array*> in{&image};
    if (nIn >= 2) in.push_back(&c);
    ph::Array extra = ph::makeString(third);
    if (nIn >= 3) in.push_back(&extra);
    std::vector<ph::Array> out = ph::call("ccmarkgpuvek", 2, in);
    EXPECT_TRUE(out[0].isGPU());
    EXPECT_EQ(out[0].classID(), hxDOUBLE_CLASS);
    EXPECT_EQ(out[0].dims(), image.dims());
    EXPECT_FALSE(out[1].isGPU());
    EXPECT_EQ(out[1].dims(), (std::vector<size_t>{1, 1}));
    return {out[0].real<double>(), out[1].real<double>().at(0)};
}

Result label(const ph::Array& image, int conn, Order order) {
    return order == Order::rowMajor ? label(image, conn, 3, "rowmajor") : label(image, conn);
}

// An image of class T whose foreground is `fg`: foreground pixels take random
// nonzero values of T (NaN among them for floating classes), background ones 0
// (or -0.0, which is background too).
template <class T> ph::Array imageOf(const std::vector<uint8_t>& fg, size_t R, size_t C, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<T> v(fg.size());
    for (size_t i = 0; i < fg.size(); ++i) {
        if constexpr (std::is_same_v<T, bool>) {
            v[i] = fg[i] != 0;
        } else if constexpr (std::is_floating_point_v<T>) {
            const unsigned k = gen() % 8;
            v[i] = !fg[i] ? (k == 0 ? T(-0.0) : T(0)) : k == 0 ? std::numeric_limits<T>::quiet_NaN() : T(int(gen() % 201) - 100) / T(7) + (T(k) / T(3));
            if (fg[i] && v[i] == T(0)) v[i] = T(1);
        } else {
            T x = T(gen());
            if (x == T(0)) x = T(1);
            v[i] = fg[i] ? x : T(0);
        }
    }
    return ph::makeArray<T>({R, C}, v);
}

std::vector<uint8_t> randomMask(size_t n, double density, unsigned seed) {
    std::mt19937 gen(seed);
    std::bernoulli_distribution d(density);
    std::vector<uint8_t> fg(n);
    for (auto& x : fg) x = d(gen);
    return fg;
}

// Sides on both sides of the 64-row words the columns are read in, of one
// strip and of several (images above 32768 pixels are cut into four strips,
// from 262144 pixels on into strips of about 65536 pixels: 182 x 181 into four
// of 46, 46, 46 and 43 columns, 363 x 363 into four, 600 x 500 into five of
// 110 columns, the last of 60), thin images of one row or one column.
const std::vector<std::pair<size_t, size_t>> kSizes = {{1, 1},   {1, 9},    {9, 1},     {31, 7},    {63, 8},
                                                       {64, 64}, {65, 63},  {41, 100},  {129, 17},  {3, 700},
                                                       {1, 300}, {300, 1},  {181, 181}, {182, 181}, {363, 363},
                                                       {600, 500}};

// Logical images at five densities, the other classes at three; host and
// device images in turn (the module copies a host image over).
template <class T> void checkRandomImages(unsigned seed, Order order = Order::columnMajor) {
    LeakGuard guard;
    const std::vector<double> densities =
        std::is_same_v<T, bool> ? std::vector<double>{0.1, 0.3, 0.5, 0.7, 0.9} : std::vector<double>{0.1, 0.5, 0.9};
    bool onDevice = false;
    for (auto [R, C] : kSizes)
        for (double density : densities)
            for (int conn : {4, 8}) {
                SCOPED_TRACE(testing::Message() << R << "x" << C << " density " << density << " conn " << conn);
                const std::vector<uint8_t> fg = randomMask(R * C, density, seed++);
                double expectedCount = 0;
                const std::vector<double> expected = floodFill(fg, R, C, conn, expectedCount, order);
                ph::Array host = imageOf<T>(fg, R, C, seed);
                const Result r = onDevice ? label(ph::toGPU(host), conn, order) : label(host, conn, order);
                onDevice = !onDevice;
                EXPECT_EQ(r.labels, expected);
                EXPECT_EQ(r.count, expectedCount);
            }
}

TEST(Ccmark, RandomImagesOfEveryClassMatchTheFloodFill) {
    pixo::test::forEachImageClass([](auto zero, unsigned i) { checkRandomImages<decltype(zero)>(1 + i); });
}

TEST(Ccmark, RowMajorNumberingOfEveryClassMatchesTheFloodFill) {
    pixo::test::forEachImageClass([](auto zero, unsigned i) { checkRandomImages<decltype(zero)>(11 + i, Order::rowMajor); });
}

// Blobs: a box-blurred uniform field above its middle value (solid regions
// with ragged edges, many of them spanning several tiles).
std::vector<uint8_t> blobMask(size_t R, size_t C, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> field(R * C), blurred(R * C, 0.0);
    for (auto& x : field) x = u(gen);
    const long k = 4;
    for (size_t c = 0; c < C; ++c)
        for (size_t r = 0; r < R; ++r) {
            double sum = 0;
            for (long dc = -k; dc <= k; ++dc)
                for (long dr = -k; dr <= k; ++dr) {
                    const long rr = long(r) + dr, cc = long(c) + dc;
                    if (rr >= 0 && rr < long(R) && cc >= 0 && cc < long(C)) sum += field[cc * R + rr];
                }
            blurred[c * R + r] = sum;
        }
    std::vector<double> sorted = blurred;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double middle = sorted[sorted.size() / 2];
    std::vector<uint8_t> fg(R * C);
    for (size_t i = 0; i < fg.size(); ++i) fg[i] = blurred[i] > middle;
    return fg;
}

TEST(Ccmark, SameLabelsWithAnyNumberOfWorkers) {
    struct Case {
        const char* name;
        size_t R, C;
        std::vector<uint8_t> fg;
    };
    // Several strips each (joined across their borders by concurrent blocks).
    const Case cases[] = {{"random", 301, 1000, randomMask(301 * 1000, 0.55, 77)},
                          {"blobs", 301, 1000, blobMask(301, 1000, 76)},
                          {"sparse", 128, 2100, randomMask(128 * 2100, 0.4, 1)}};
    const unsigned before = pixo::device::workerThreads();
    for (const Case& c : cases)
        for (int conn : {8, 4})
            for (Order order : {Order::columnMajor, Order::rowMajor}) {
                double expectedCount = 0;
                const std::vector<double> expected = floodFill(c.fg, c.R, c.C, conn, expectedCount, order);
                const ph::Array image = ph::toGPU(imageOf<uint8_t>(c.fg, c.R, c.C, 78));
                for (unsigned workers : {1u, 2u, 7u}) {
                    pixo::device::setWorkerThreads(workers);
                    for (int rep = 0; rep < 2; ++rep) {
                        SCOPED_TRACE(testing::Message() << c.name << ", " << conn << "-connected, " << workers
                                                        << " workers, " << (order == Order::rowMajor ? "row" : "column")
                                                        << "-major numbering");
                        const Result r = label(image, conn, order);
                        EXPECT_EQ(r.labels, expected);
                        EXPECT_EQ(r.count, expectedCount);
                    }
                }
            }
    pixo::device::setWorkerThreads(before);
}

TEST(Ccmark, WorkedCases) {
    LeakGuard guard;
    // A 4-by-4 checkerboard: 8 components with 4-connectivity, 1 with 8.
    std::vector<uint8_t> board(16);
    for (size_t c = 0; c < 4; ++c)
        for (size_t r = 0; r < 4; ++r) board[c * 4 + r] = (r + c) % 2 == 0;
    ph::Array cb = ph::toGPU(imageOf<bool>(board, 4, 4, 1));
    EXPECT_EQ(label(cb, 4).count, 8);
    EXPECT_EQ(label(cb, 8).count, 1);
    EXPECT_EQ(label(cb, 8, 1).count, 1);  // one input: 8-connectivity
    EXPECT_EQ(label(cb, 4, 3).count, 1);  // three inputs: the connectivity is not read
    // ... unless the third asks for the row-major numbering (exactly so).
    EXPECT_EQ(label(cb, 4, 3, "rowmajor").count, 8);
    for (const char* other : {"RowMajor", "rowmajorx", "rowmajo", ""}) EXPECT_EQ(label(cb, 4, 3, other).count, 1) << other;
    {
        // A third input that is not text is ignored too.
        ph::Array four = ph::makeScalar(4), other = ph::makeScalar(1);
        std::vector<ph::Array> out = ph::call("ccmarkgpuvek", 2, {&cb, &four, &other});
        EXPECT_EQ(out[1].real<double>().at(0), 1);
    }

    // Foreground at (2,0) and (0,2) of a 3-by-3 image: linear index 2 is
    // component 1, linear index 6 component 2.
    std::vector<double> three(9, 0.0);
    three[2] = 5;
    three[6] = 5;
    const Result t = label(ph::makeArray<double>({3, 3}, three), 8);
    EXPECT_EQ(t.labels, (std::vector<double>{0, 0, 1, 0, 0, 0, 2, 0, 0}));
    EXPECT_EQ(t.count, 2);
    // In row-major order (0,2) comes first.
    const Result tr = label(ph::makeArray<double>({3, 3}, three), 8, Order::rowMajor);
    EXPECT_EQ(tr.labels, (std::vector<double>{0, 0, 2, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(tr.count, 2);

    // NaN pixels are foreground.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Result n = label(ph::makeArray<float>({2, 3}, {nan, 0.f, 0.f, 0.f, 0.f, nan}), 4);
    EXPECT_EQ(n.labels, (std::vector<double>{1, 0, 0, 0, 0, 2}));

    // All zero, all nonzero.
    const Result z = label(ph::makeArray<int16_t>({5, 7}, std::vector<int16_t>(35, 0)), 8);
    EXPECT_EQ(z.labels, std::vector<double>(35, 0.0));
    EXPECT_EQ(z.count, 0);
    const Result o = label(ph::makeArray<int16_t>({5, 7}, std::vector<int16_t>(35, -3)), 4);
    EXPECT_EQ(o.labels, std::vector<double>(35, 1.0));
    EXPECT_EQ(o.count, 1);

    // Empty images: empty labels, count 0, nothing launched.
    for (std::vector<size_t> dims : {std::vector<size_t>{0, 5}, std::vector<size_t>{3, 0}, std::vector<size_t>{0, 0}}) {
        const unsigned long launches = pixo::device::launchCount();
        const Result e = label(ph::toGPU(ph::makeEmpty(hxUINT8_CLASS, dims)), 8);
        EXPECT_TRUE(e.labels.empty());
        EXPECT_EQ(e.count, 0);
        EXPECT_EQ(pixo::device::launchCount(), launches);
    }

    // One output: the labels only.
    ph::Array img = ph::makeArray<double>({3, 3}, three);
    std::vector<ph::Array> one = ph::call("ccmarkgpuvek", 1, std::vector<const ph::Array*>{&img});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].real<double>(), t.labels);
}

TEST(Ccmark, SpiralConvergesToOneComponent) {
    LeakGuard guard;
    // One strip, four, six, seven, ten: the corridor crossing each border many times.
    const std::pair<size_t, size_t> sizes[] = {{37, 37}, {200, 200}, {600, 600}, {100, 4000}, {2000, 300}};
    for (auto [R, C] : sizes) {
        size_t end = 0;
        const std::vector<uint8_t> on = pixo::bench::spiralCorridor(R, C, end);
        for (Order order : {Order::columnMajor, Order::rowMajor}) {
            const Result r = label(ph::toGPU(imageOf<uint8_t>(on, R, C, 3)), 4, order);
            EXPECT_EQ(r.count, 1);
            for (size_t i = 0; i < on.size(); ++i) ASSERT_EQ(r.labels[i], on[i] ? 1.0 : 0.0) << i;
        }
    }
}

// Patterns whose components cross the strip borders in every way a border
// can be crossed, against the flood fill, with both connectivities: stripes
// along the rows (one component through every strip), diagonal lines (joined
// across a border only through a corner with 8-connectivity), checkerboards
// (every pixel its own component with 4-connectivity, one component with 8),
// all foreground, and a lattice hanging from the first row and column; on one
// strip and on several, thin ones among them.
TEST(Ccmark, PatternsAcrossStripBorders) {
    LeakGuard guard;
    using Pattern = uint8_t (*)(size_t r, size_t c);
    struct Case {
        const char* name;
        Pattern on;
    };
    const Case patterns[] = {
        {"row stripes", [](size_t r, size_t) -> uint8_t { return r % 3 == 0; }},
        {"column stripes", [](size_t, size_t c) -> uint8_t { return c % 2 == 0; }},
        {"diagonals", [](size_t r, size_t c) -> uint8_t { return (r + c) % 5 == 0; }},
        {"anti-diagonals", [](size_t r, size_t c) -> uint8_t { return (r + 1000000 - c) % 7 == 0; }},
        {"checkerboard", [](size_t r, size_t c) -> uint8_t { return (r + c) % 2 == 0; }},
        {"all foreground", [](size_t, size_t) -> uint8_t { return 1; }},
        {"lattice", [](size_t r, size_t c) -> uint8_t { return r == 0 || c == 0 || (r * 7 + c * 3) % 11 == 0; }},
    };
    // 70000 x 12: strips of one column each, their row tallies kept per group of three.
    const std::pair<size_t, size_t> sizes[] = {{5, 6},     {1, 300000}, {300000, 1}, {2, 140001},
                                               {363, 363}, {100, 3000}, {70000, 12}};
    for (auto [R, C] : sizes)
        for (const Case& p : patterns) {
            std::vector<uint8_t> fg(R * C);
            for (size_t c = 0; c < C; ++c)
                for (size_t r = 0; r < R; ++r) fg[c * R + r] = p.on(r, c);
            const ph::Array image = ph::toGPU(imageOf<bool>(fg, R, C, 9));
            for (int conn : {4, 8})
                for (Order order : {Order::columnMajor, Order::rowMajor}) {
                    SCOPED_TRACE(testing::Message() << p.name << " " << R << "x" << C << " conn " << conn
                                                    << (order == Order::rowMajor ? " row-major" : ""));
                    double expectedCount = 0;
                    const std::vector<double> expected = floodFill(fg, R, C, conn, expectedCount, order);
                    const Result r = label(image, conn, order);
                    EXPECT_EQ(r.labels, expected);
                    EXPECT_EQ(r.count, expectedCount);
                }
        }
}

TEST(Ccmark, ErrorsInTheirOrderOfChecking) {
    LeakGuard guard;
    ph::Array good = ph::toGPU(ph::makeArray<uint8_t>({2, 2}, {1, 0, 0, 1}));
    ph::Array bad3d = ph::makeArray<double>({2, 2, 2}, std::vector<double>(8, 1.0));
    ph::Array badComplex = ph::makeComplex<double>({2, 2}, std::vector<double>(4, 1.0), std::vector<double>(4, 0.0));
    ph::Array badClass = ph::makeArray<int64_t>({2, 2}, std::vector<int64_t>(4, 1));
    ph::Array eight = ph::makeScalar(8), six = ph::makeScalar(6), nan = ph::makeScalar(NAN);
    ph::Array int4 = ph::makeScalarOf<int32_t>(4);
    ph::Array pair = ph::makeArray<double>({1, 2}, {4, 8});
    ph::Array cplx = ph::makeComplex<double>({1, 1}, {8.0}, {0.0});
    ph::Array text = ph::makeString("8");
    ph::Array rowMajor = ph::makeString("rowmajor");
    struct Case {
        std::vector<const ph::Array*> in;
        const char* identifier;
    };
    const std::vector<Case> cases = {
        {{}, "pixo:frame:tooFewInputs"},
        {{&good, &pair}, "pixo:ccmark:badConnAttributes"},
        {{&good, &int4}, "pixo:ccmark:badConnAttributes"},
        {{&good, &cplx}, "pixo:ccmark:badConnAttributes"},
        {{&good, &text}, "pixo:ccmark:badConnAttributes"},
        {{&good, &six}, "pixo:ccmark:badConn"},
        {{&good, &nan}, "pixo:ccmark:badConn"},
        {{&bad3d, &six}, "pixo:ccmark:badConn"},  // the connectivity is checked before the image
        {{&good, &text, &rowMajor}, "pixo:ccmark:badConnAttributes"},  // read with the row-major numbering too
        {{&bad3d, &six, &rowMajor}, "pixo:ccmark:badConn"},
        {{&bad3d, &eight, &rowMajor}, "hxgpu:validate:badAttribute"},
        {{&bad3d, &eight}, "hxgpu:validate:badAttribute"},
        {{&badComplex}, "hxgpu:validate:badAttribute"},
        {{&badClass}, "hxgpu:validate:badClass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        pixo::test::expectHostError([&] { ph::call("ccmarkgpuvek", 2, c.in); }, c.identifier);
    }
}

TEST(Ccmark, ImagesBeyondThe32BitNumberingAreRefused) {
    PIXO_SKIP_HUGE_UNDER_SANITIZER();
    // Refused before it is copied (a zero-filled host array: its pages are
    // never touched).
    ph::Array huge = ph::makeEmpty(hxLOGICAL_CLASS, {2, 2147481600});
    pixo::test::expectHostError([&] { ph::call("ccmarkgpuvek", 2, {&huge}); }, "pixo:ccmark:tooManyPixels");
}

TEST(Ccmark, InjectedDeviceFailuresAreRaisedAndReleaseEverything) {
    // Every launch of a call fails in turn, on an image of one strip (one
    // launch) and on one of several.
    for (size_t side : {24, 600})
        for (Order order : {Order::columnMajor, Order::rowMajor}) {
            size_t end = 0;
            const std::vector<uint8_t> on = pixo::bench::spiralCorridor(side, side, end);
            ph::Array image = ph::toGPU(imageOf<uint8_t>(on, side, side, 5));
            const unsigned long before = pixo::device::launchCount();
            label(image, 4, order);
            const unsigned long launches = pixo::device::launchCount() - before;
            EXPECT_EQ(launches, side == 24 ? 1u : order == Order::rowMajor ? 7u : 6u);
            for (unsigned long nth = 1; nth <= launches; ++nth) {
                SCOPED_TRACE(testing::Message() << side << ": launch " << nth);
                LeakGuard guard;
                pixo::device::injectFault(pixo::device::Op::Launch, nth, cudaErrorLaunchFailure);
                const ph::HostError e =
                    pixo::test::expectHostError([&] { label(image, 4, order); }, "pixo:gpugeneric:cudaError");
                pixo::device::clearFaults();
                ASSERT_EQ(e.arguments.size(), 1u);
                EXPECT_EQ(ph::argToString(e.arguments[0]), cudaGetErrorString(cudaErrorLaunchFailure));
            }
            // Afterwards the device is clean: the next call succeeds.
            EXPECT_EQ(label(image, 4, order).count, 1);
        }
}

TEST(Ccmark, OutOfDeviceMemoryIsRaised) {
    LeakGuard guard;
    ph::Array image = ph::toGPU(ph::makeArray<uint8_t>({64, 64}, std::vector<uint8_t>(4096, 1)));
    const size_t cap = pixo::device::capacity();
    // Room for the image and the labels, not for the working arrays.
    pixo::device::setCapacity(pixo::device::bytesInUse() + 4096 * 8 + 64);
    pixo::test::expectHostError([&] { label(image, 8); }, "hxgpu:array:outOfMemory");
    pixo::test::expectHostError([&] { label(image, 8, Order::rowMajor); }, "hxgpu:array:outOfMemory");
    pixo::device::setCapacity(cap);
}

}  // namespace
