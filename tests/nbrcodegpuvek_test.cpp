// The binary 3x3 lookup, called through the host as a user would.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <cuda_runtime.h>

#include "pixo/host.h"
#include "pixo_test.h"

namespace ph = pixo::host;

namespace {

// ---- an independent reference of the neighbourhood code ----

// Bit i + 3j of the code is element (r - 1 + i, c - 1 + j); elements outside
// the image are 0 and only the lowest bit of an element counts.
std::vector<unsigned> referenceCodes(const std::vector<uint8_t>& img, size_t M, size_t N) {
    // Codes are stored column-major like the image, so element (r, c) sits at c * M + r, and the
    // column-outer loop writes them in order.
    std::vector<unsigned> codes(M * N);
    for (size_t c = 0; c < N; ++c)
        for (size_t r = 0; r < M; ++r) {
            unsigned code = 0;
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i) {
                    // Signed arithmetic keeps row or column 0 from wrapping: at r = 0 and i = 0,
                    // rr is -1 and the bound check skips it instead of reading a huge unsigned
                    // index.
                    const long rr = long(r) - 1 + i, cc = long(c) - 1 + j;
                    if (rr < 0 || cc < 0 || rr >= long(M) || cc >= long(N)) continue;
                    // The centre (i = 1, j = 1) is bit 4, value 16; all nine bits set give 511, so
                    // every code indexes a 512-entry table.
                    if (img[size_t(cc) * M + size_t(rr)] & 1) code |= 1u << (i + 3 * j);
                }
            codes[c * M + r] = code;
        }
    return codes;
}

// One entry per 9-bit code. The bool branch binds with auto&& because std::vector<bool> yields
// proxy references, not bool&.
template <class T> std::vector<T> randomTable(std::mt19937& rng) {
    std::vector<T> t(512);
    if constexpr (std::is_same_v<T, bool>) {
        std::bernoulli_distribution d(0.5);
        for (auto&& x : t) x = d(rng);
    } else if constexpr (std::is_floating_point_v<T>) {
        std::uniform_real_distribution<T> d(-1e6, 1e6);
        for (auto& x : t) x = d(rng);
        // Entry 3 holds a quiet NaN, so images whose code is 3 must carry a NaN through the
        // lookup.
        t[3] = std::numeric_limits<T>::quiet_NaN();
    } else {
        // Drawing as long long over T's own min and max lets the extreme values of every integer
        // class appear.
        std::uniform_int_distribution<long long> d(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
        for (auto& x : t) x = static_cast<T>(d(rng));
    }
    return t;
}

// Each byte is 0 or 1, set with probability density.
std::vector<uint8_t> randomImage(size_t n, std::mt19937& rng, double density = 0.5) {
    std::bernoulli_distribution d(density);
    std::vector<uint8_t> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

using pixo::test::sameBits;

template <class T> std::vector<T> valuesOf(const ph::Array& a) { return pixo::test::values<T>(a); }

// Image and table are already on the GPU. Each call runs the module for one output, image first
// and table second.
struct Lookup {
    ph::Array image, table;
    std::vector<ph::Array> operator()() {
        return ph::call("nbrcodegpuvek", 1, std::vector<const ph::Array*>{&image, &table});
    }
};

// The bytes of img are the image data whatever imageClass is chosen. Both arrays are moved to the
// GPU before any call.
Lookup makeLookup(const std::vector<uint8_t>& img, const std::vector<size_t>& dims, ph::Array table,
                  hxClassID imageClass = hxLOGICAL_CLASS) {
    return Lookup{ph::toGPU(ph::makeArray(imageClass, dims, img.data())), ph::toGPU(table)};
}

template <class T>
std::vector<T> lookup(const std::vector<uint8_t>& img, size_t M, size_t N, const std::vector<T>& table,
                      hxClassID imageClass = hxLOGICAL_CLASS) {
    // The table is passed as a 512-by-1 column.
    auto out = makeLookup(img, {M, N}, ph::makeArray<T>({512, 1}, table), imageClass)();
    // The result must stay on the GPU, take the table's class and keep the image's M-by-N shape.
    EXPECT_TRUE(out[0].isGPU());
    EXPECT_EQ(out[0].classID(), ph::classOf<T>());
    EXPECT_EQ(out[0].dims(), (std::vector<size_t>{M, N}));
    return valuesOf<T>(out[0]);
}

template <class T>
std::vector<T> referenceLookup(const std::vector<uint8_t>& img, size_t M, size_t N, const std::vector<T>& table) {
    std::vector<T> out(M * N);
    const auto codes = referenceCodes(img, M, N);
    // The reference result is the table entry at each element's code, in the same column-major
    // order.
    for (size_t k = 0; k < codes.size(); ++k) out[k] = table[codes[k]];
    return out;
}

// Expects the call to raise `identifier`; a non-empty `argument` is the
// message's one expected argument.
void expectError(const std::string& identifier, Lookup l, const std::string& argument = "") {
    // Runs the lookup and checks that the raised error has this identifier and, when one is given,
    // this argument.
    pixo::test::expectHostErrorArgument([&] { l(); }, identifier, argument);
}

class NbrcodeTest : public pixo::test::ModuleTest {};

// ---- random inputs against the reference, every table class and tile edge ----

template <class T> void compareWithReference(unsigned seed) {
    std::mt19937 rng(seed);
    // The sizes include single rows and columns and 62, 63 and 64 on a side, around the 62-element
    // span the grid test below uses per tile.
    const std::vector<std::pair<size_t, size_t>> sizes = {{1, 1},   {1, 130}, {130, 1}, {62, 62},  {63, 63},
                                                          {64, 64}, {124, 125}, {300, 3}, {3, 300}, {97, 71}};
    for (auto [M, N] : sizes)
        for (double density : {0.1, 0.5, 0.9}) {
            // Each size and density gets a fresh table and image from the one seeded generator, so
            // any failure can be reproduced from the seed.
            const auto table = randomTable<T>(rng);
            const auto img = randomImage(M * N, rng, density);
            EXPECT_TRUE(sameBits(lookup<T>(img, M, N, table), referenceLookup<T>(img, M, N, table)))
                << M << "x" << N << " density " << density;
        }
}

TEST_F(NbrcodeTest, MatchesReferenceForEveryTableClassAndTileEdge) {
    // Each image class gets its own seed, 1 + i, so the classes are tested with different data.
    pixo::test::forEachImageClass([](auto zero, unsigned i) { compareWithReference<decltype(zero)>(1 + i); });
}

TEST_F(NbrcodeTest, ResultDoesNotDependOnWorkerThreads) {
    std::mt19937 rng(11);
    // 257 by 263 does not divide into even tiles, so partial tiles are split among the workers.
    const auto img = randomImage(257 * 263, rng);
    const auto table = randomTable<uint16_t>(rng);
    // One worker first, then 0 for the second run; both runs must give identical codes.
    pixo::device::setWorkerThreads(1);
    const auto one = lookup<uint16_t>(img, 257, 263, table);
    pixo::device::setWorkerThreads(0);
    EXPECT_EQ(one, lookup<uint16_t>(img, 257, 263, table));
}

// Wider than 65535 column tiles, and taller than that many row tiles.
TEST_F(NbrcodeTest, ProcessesMoreTilesThanOneGridAxisHolds) {
    std::mt19937 rng(12);
    const auto table = randomTable<uint8_t>(rng);
    // L = 65536 * 62 + 5 needs 65537 spans of 62, more than one grid axis holds. The same length
    // is run as a 1-by-L row and as an L-by-1 column.
    const size_t L = 65536 * 62 + 5;
    const auto img = randomImage(L, rng);
    EXPECT_EQ(lookup<uint8_t>(img, 1, L, table), referenceLookup<uint8_t>(img, 1, L, table));
    EXPECT_EQ(lookup<uint8_t>(img, L, 1, table), referenceLookup<uint8_t>(img, L, 1, table));
}

// ---- the bit order ----

std::vector<int32_t> identityTable() {
    std::vector<int32_t> t(512);
    // With the identity table, each output equals its own code, so the tests below read codes
    // directly.
    for (int i = 0; i < 512; ++i) t[size_t(i)] = i;
    return t;
}

TEST_F(NbrcodeTest, SingleElementSetsOneBitInEachNeighbour) {
    const size_t M = 5, N = 6, r = 2, c = 3;
    std::vector<uint8_t> img(M * N, 0);
    // The one set pixel is at row 2, column 3, stored column-major.
    img[c * M + r] = 1;
    const auto got = lookup<int32_t>(img, M, N, identityTable());
    auto at = [&](size_t rr, size_t cc) { return got[cc * M + rr]; };
    // The pixel is the centre of its own window (bit 4 = 16). For the pixel above it, it sits at i
    // = 2, j = 1 (bit 5 = 32). For the pixel to its left, it sits at i = 1, j = 2 (bit 7 = 128).
    EXPECT_EQ(at(r, c), 16);
    EXPECT_EQ(at(r - 1, c), 32);
    EXPECT_EQ(at(r + 1, c), 8);
    EXPECT_EQ(at(r, c - 1), 128);
    EXPECT_EQ(at(r, c + 1), 2);
    EXPECT_EQ(at(r - 1, c - 1), 256);
    EXPECT_EQ(at(r + 1, c + 1), 1);
    EXPECT_EQ(at(r - 1, c + 1), 4);
    EXPECT_EQ(at(r + 1, c - 1), 64);
    int nonzero = 0;
    for (int32_t v : got) nonzero += v != 0;
    // Only the 3x3 block around the pixel can see it, so exactly nine outputs are nonzero.
    EXPECT_EQ(nonzero, 9);
}

TEST_F(NbrcodeTest, AllZeroAndAllOneImages) {
    auto t = identityTable();
    // Setting code 0 to -5 separates a looked-up zero code from an output that was never written.
    t[0] = -5;
    EXPECT_EQ(lookup<int32_t>(std::vector<uint8_t>(7 * 9, 0), 7, 9, t), std::vector<int32_t>(63, -5));
    const auto ones = lookup<int32_t>(std::vector<uint8_t>(9, 1), 3, 3, t);
    EXPECT_EQ(ones[4], 511);   // the centre
    // At (0, 0), only offsets i, j in {1, 2} lie inside, so the code is 16 + 32 + 128 + 256 = 432.
    EXPECT_EQ(ones[0], 432);   // (0, 0): bits 4, 5, 7 and 8
    EXPECT_EQ(ones, (std::vector<int32_t>{432, 504, 216, 438, 511, 219, 54, 63, 27}));
}

// Logical bytes other than 0 and 1 (made from raw bytes) count by their
// lowest bit: no code leaves the table.
TEST_F(NbrcodeTest, ElementsAboveOneAreMaskedToOneBit) {
    std::mt19937 rng(13);
    std::vector<uint8_t> img(40 * 70);
    std::uniform_int_distribution<int> d(0, 255);
    // The bytes span 0 to 255 inside a logical array. The reference keeps only bit 0, so every
    // code stays below 512.
    for (auto& x : img) x = uint8_t(d(rng));
    const auto table = randomTable<double>(rng);
    EXPECT_TRUE(sameBits(lookup<double>(img, 40, 70, table, hxLOGICAL_CLASS),
                         referenceLookup<double>(img, 40, 70, table)));
}

// The kernel reads one byte per pixel: an image of any other class, or a
// complex one, would be read as raw bytes, so it is refused.
TEST_F(NbrcodeTest, RefusesImagesThatAreNotLogical) {
    // The table is valid, so any error raised can come only from the image.
    const ph::Array table = ph::makeArray<double>({512, 1}, std::vector<double>(512, 1.0));
    const std::vector<double> ones(6, 1.0);
    ph::Array images[] = {
        ph::toGPU(ph::makeArray<double>({2, 3}, ones)),
        ph::toGPU(ph::makeArray<uint8_t>({2, 3}, std::vector<uint8_t>(6, 1))),
        ph::toGPU(ph::makeArray<int16_t>({2, 3}, std::vector<int16_t>(6, 1))),
        ph::toGPU(ph::makeComplex<double>({2, 3}, ones, ones)),
        ph::toGPU(ph::makeComplex<uint8_t>({2, 3}, std::vector<uint8_t>(6, 1), std::vector<uint8_t>(6, 0))),
    };
    // Each image is moved into its own Lookup. The array is not used after its iteration.
    for (ph::Array& image : images)
        expectError("pixo:nbrcodegpu:badImage", Lookup{std::move(image), ph::toGPU(table)});
}

// ---- the table ----

TEST_F(NbrcodeTest, RefusesTablesOfOtherLengthsOrComplexTables) {
    // The 2x2 image is valid, so only the table length can be refused, both shorter and longer
    // than 512.
    for (size_t n : {0, 1, 256, 511, 513, 1024}) {
        expectError("pixo:nbrcodegpu:badLookupTable",
                    makeLookup({1, 0, 1, 1}, {2, 2}, ph::makeArray<double>({n, 1}, std::vector<double>(n, 1.0))));
    }
    const std::vector<double> re(512, 1.0), im(512, 2.0);
    expectError("pixo:nbrcodegpu:badLookupTable",
                makeLookup({1, 0, 1, 1}, {2, 2}, ph::makeComplex<double>({512, 1}, re, im)));
}

// A 512-element table of a class without a kernel launches nothing: zeros.
TEST_F(NbrcodeTest, UnlistedTableClassGivesZeros) {
    // A 1-by-512 row is accepted as 512 entries. int64 has no kernel, so the output is int64 and
    // all zeros.
    auto out =
        makeLookup({1, 1, 1, 1, 1, 1}, {2, 3}, ph::makeArray<int64_t>({1, 512}, std::vector<int64_t>(512, 9)))();
    EXPECT_EQ(out[0].classID(), hxINT64_CLASS);
    EXPECT_EQ(out[0].dims(), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(out[0].real<int64_t>(), std::vector<int64_t>(6, 0));
}

// Only the first page is computed; later pages come back as zeros.
TEST_F(NbrcodeTest, FurtherPagesAreZero) {
    // A 3x3x2 image of ones: the first page must match the 3x3 all-ones codes and the second must
    // be zero.
    std::vector<uint8_t> img(3 * 3 * 2, 1);
    auto t = identityTable();
    auto out = makeLookup(img, {3, 3, 2}, ph::makeArray<int32_t>({512, 1}, t))()[0].real<int32_t>();
    ASSERT_EQ(out.size(), 18u);
    EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + 9),
              (std::vector<int32_t>{432, 504, 216, 438, 511, 219, 54, 63, 27}));
    EXPECT_EQ(std::vector<int32_t>(out.begin() + 9, out.end()), std::vector<int32_t>(9, 0));
    // No pages at all: an empty result, nothing read.
    out = makeLookup({}, {3, 3, 0}, ph::makeArray<int32_t>({512, 1}, t))()[0].real<int32_t>();
    EXPECT_TRUE(out.empty());
}

// Fewer inputs than the lookup needs are refused, never read past.
TEST_F(NbrcodeTest, RefusesTooFewInputs) {
    // Only the image is passed. The error reports two arguments.
    Lookup l = makeLookup({1, 0, 0, 1}, {2, 2}, ph::makeArray<int32_t>({512, 1}, identityTable()));
    const ph::HostError e = pixo::test::expectHostError(
        [&] { ph::call("nbrcodegpuvek", 1, std::vector<const ph::Array*>{&l.image}); }, "pixo:frame:tooFewInputs");
    EXPECT_EQ(e.arguments.size(), 2u);
}

// ---- device failures ----

TEST_F(NbrcodeTest, EmptyImageRaisesTheRefusedConfiguration) {
    // Zero rows or zero columns give a launch the runtime refuses, and the error carries the
    // runtime's own text for that.
    const std::string text = cudaGetErrorString(cudaErrorInvalidConfiguration);
    for (auto dims : {std::vector<size_t>{0, 5}, std::vector<size_t>{5, 0}, std::vector<size_t>{0, 0}})
        expectError("pixo:gpugeneric:cudaError",
                    makeLookup({}, dims, ph::makeArray<int32_t>({512, 1}, identityTable())), text);
}

TEST_F(NbrcodeTest, FailedLaunchRaisesTheRuntimeText) {
    // The first launch fails with out-of-resources. Afterwards no CUDA error may still be pending,
    // so later calls are not affected.
    pixo::device::injectFault(pixo::device::Op::Launch, 1, cudaErrorLaunchOutOfResources);
    expectError("pixo:gpugeneric:cudaError",
                makeLookup({1, 0, 0, 1}, {2, 2}, ph::makeArray<int32_t>({512, 1}, identityTable())),
                cudaGetErrorString(cudaErrorLaunchOutOfResources));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

}  // namespace
