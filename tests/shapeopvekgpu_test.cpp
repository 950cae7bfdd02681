// Flat erosion and dilation of padded byte images, called through the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <npp.h>

#include "pixo/host.h"
#include "pixo_test.h"

namespace ph = pixo::host;
using pixo::test::LeakGuard;
using pixo::test::expectHostError;

namespace {

struct Geometry {
    size_t Mp, Np, pages;
    std::vector<uint8_t> mask;   // Ms x Ns, column-major
    size_t Ms, Ns;
    double ar, ac, orow, ocol, Mo, No;
};

// Straightforward reference: result (r, c) is the max/min of padded
// (orow + r + i, ocol + c + j) over the set mask entries (i, j); over no entry
// the operation's identity (for a logical image, true stands for the top).
// For an unpadded image, entries that fall outside it are left out.
std::vector<uint8_t> reference(const std::vector<uint8_t>& img, const Geometry& g, bool dilate, bool logical,
                               bool unpadded = false) {
    const size_t Mo = size_t(g.Mo), No = size_t(g.No);
    std::vector<uint8_t> out(Mo * No * g.pages);
    for (size_t p = 0; p < g.pages; ++p)
        for (size_t c = 0; c < No; ++c)
            for (size_t r = 0; r < Mo; ++r) {
                int v = dilate ? 0 : 255;
                for (size_t j = 0; j < g.Ns; ++j)
                    for (size_t i = 0; i < g.Ms; ++i)
                        if (g.mask[j * g.Ms + i]) {
                            const long long row = (long long)g.orow + (long long)(r + i);
                            const long long col = (long long)g.ocol + (long long)(c + j);
                            if (unpadded && (row < 0 || col < 0 || row >= (long long)g.Mp || col >= (long long)g.Np))
                                continue;
                            const int x = img[p * g.Mp * g.Np + size_t(col) * g.Mp + size_t(row)];
                            v = dilate ? std::max(v, x) : std::min(v, x);
                        }
                out[p * Mo * No + c * Mo + r] = logical ? uint8_t(v != 0) : uint8_t(v);
            }
    return out;
}

ph::Array pair(double a, double b) { return ph::makeArray<double>({1, 2}, {a, b}); }

template <class T>
ph::Array run(const std::vector<uint8_t>& img, const Geometry& g, const std::string& op, bool logicalMask,
              const char* layout = nullptr) {
    std::vector<size_t> dims{g.Mp, g.Np};
    if (g.pages != 1) dims.push_back(g.pages);
    std::vector<T> typed(img.begin(), img.end());
    ph::Array image = pixo::test::deviceArray<T>(dims, typed);
    ph::Array mask = logicalMask ? pixo::test::deviceArray<bool>({g.Ms, g.Ns}, std::vector<bool>(g.mask.begin(), g.mask.end()))
                                 : pixo::test::deviceArray<uint8_t>({g.Ms, g.Ns}, g.mask);
    ph::Array anchor = pair(g.ar, g.ac), offset = pair(g.orow, g.ocol), size = pair(g.Mo, g.No);
    ph::Array operation = ph::makeString(op);
    ph::Array layoutText = ph::makeString(layout ? layout : "");
    if (layout) return pixo::test::callOne("shapeopvekgpu", {&image, &mask, &anchor, &offset, &size, &operation, &layoutText});
    return pixo::test::callOne("shapeopvekgpu", {&image, &mask, &anchor, &offset, &size, &operation});
}

std::vector<uint8_t> bytesOf(const ph::Array& a) { return a.real<uint8_t>(); }

TEST(Shapeop, MasksAnchorsOffsetsAndPagesMatchTheReference) {
    struct Case { size_t Mp, Np, pages, Ms, Ns; int shape; double ar, ac, orow, ocol, Mo, No; };
    // shape: 0 full, 1 cross, 2 random, 3 single off-centre entry, 4 none, 5 centre only
    const Case cases[] = {
        {12, 9, 1, 1, 1, 0, 0, 0, 0, 0, 12, 9},       // 1x1: a copy
        {34, 30, 1, 3, 3, 0, 1, 1, 0, 0, 32, 28},     // 3x3, centred, padded by one
        {40, 41, 2, 7, 5, 1, 3, 2, 0, 0, 34, 37},     // cross, two pages
        {50, 20, 1, 4, 6, 2, 0, 5, 3, 2, 40, 10},     // random mask, corner anchor, offset
        {17, 19, 3, 5, 5, 3, 4, 0, 1, 1, 11, 13},     // one entry only
        {64, 64, 1, 15, 15, 2, 7, 7, 0, 0, 50, 50},   // large random mask
        {6, 7, 2, 3, 2, 4, 1, 0, 0, 0, 6, 7},         // no entry set: the identity, nothing read
        {5, 5, 1, 3, 3, 5, 1, 1, 0, 0, 4, 4},         // centre only: reads up to the last padded pixel
        {9, 8, 2, 4, 3, 3, 0, 0, -1, -2, 9, 8},       // single entry (1, 2): negative offset, reads all the page
    };
    std::mt19937 gen(4);
    for (const Case& c : cases)
        for (bool logical : {false, true})
            for (bool dilate : {false, true}) {
                Geometry g{c.Mp, c.Np, c.pages, std::vector<uint8_t>(c.Ms * c.Ns, 1), c.Ms, c.Ns, c.ar, c.ac, c.orow,
                           c.ocol, c.Mo, c.No};
                for (size_t j = 0; j < c.Ns; ++j)
                    for (size_t i = 0; i < c.Ms; ++i) {
                        uint8_t& m = g.mask[j * c.Ms + i];
                        if (c.shape == 1) m = i == c.Ms / 2 || j == c.Ns / 2;
                        if (c.shape == 2) m = gen() % 3 != 0;
                        if (c.shape == 3) m = i == 1 && j == c.Ns - 1;
                        if (c.shape == 4) m = 0;
                        if (c.shape == 5) m = i == c.Ms / 2 && j == c.Ns / 2;
                    }
                std::vector<uint8_t> img(c.Mp * c.Np * c.pages);
                for (auto& x : img) x = uint8_t(logical ? gen() % 2 : gen() % 256);
                LeakGuard guard;
                const ph::Array out = logical ? run<bool>(img, g, dilate ? "dilate" : "erode", true)
                                              : run<uint8_t>(img, g, dilate ? "dilate" : "erode", gen() % 2 == 0);
                EXPECT_EQ(out.classID(), logical ? hxLOGICAL_CLASS : hxUINT8_CLASS);
                std::vector<size_t> expectDims{size_t(c.Mo), size_t(c.No)};
                if (c.pages != 1) expectDims.push_back(c.pages);
                EXPECT_EQ(out.dims(), expectDims);
                EXPECT_EQ(bytesOf(out), reference(img, g, dilate, logical))
                    << c.Ms << "x" << c.Ns << " shape " << c.shape << (dilate ? " dilate" : " erode");
            }
}

// "unpadded": the image itself, the offset relative to it, outside it the
// operation's identity. Masks whose set entries fill their box, with every
// result pixel's box meeting the image, read the image through the bordered
// primitive; the others (holes, results reaching past the image, empty
// images) through a padded copy of the result's reach.
TEST(Shapeop, UnpaddedImagesMatchTheReferenceOnAnyWorkerCount) {
    struct Case { size_t Mp, Np, pages, Ms, Ns; int shape; double orow, ocol, Mo, No; bool bordered; };
    // shape: 0 full, 1 cross, 2 random, 3 full with empty first row and last column, 4 none
    const Case cases[] = {
        {64, 64, 1, 3, 3, 0, -1, -1, 64, 64, true},     // centred 3x3, the image's size
        {57, 43, 2, 2, 4, 0, -1, -2, 57, 43, true},     // even sizes, two pages
        {1, 40, 1, 5, 3, 0, -2, -1, 1, 40, true},       // one row
        {40, 1, 1, 3, 5, 0, -1, -2, 40, 1, true},       // one column
        {5, 6, 1, 9, 9, 0, -4, -4, 5, 6, true},         // the mask larger than the image
        {30, 20, 1, 4, 5, 3, -1, -2, 30, 20, true},     // empty rows and columns around a full box
        {30, 20, 1, 3, 3, 0, 5, 3, 10, 9, true},        // inside, at an offset
        {30, 20, 1, 3, 3, 0, -1, -1, 34, 20, false},    // the result reaches past the image
        {30, 20, 1, 3, 3, 0, -40, -1, 5, 20, false},    // ... wholly outside it
        {33, 28, 2, 5, 5, 1, -2, -2, 33, 28, false},    // cross
        {33, 28, 1, 6, 7, 2, -3, -3, 33, 28, false},    // random, even rows
        {600, 500, 1, 5, 5, 1, -2, -2, 600, 500, false},   // large
        {520, 530, 2, 6, 7, 0, -9, -4, 540, 531, false},   // reaching past the image, two pages
        {9, 8, 1, 3, 3, 4, -1, -1, 9, 8, false},        // no entry set: the identity
        {0, 8, 2, 3, 3, 0, -1, -1, 4, 8, false},        // empty image, non-empty result: the identity
    };
    std::mt19937 gen(12);
    using pixo::npp::Primitive;
    for (const Case& c : cases)
        for (bool logical : {false, true})
            for (bool dilate : {false, true}) {
                Geometry g{c.Mp, c.Np, c.pages, std::vector<uint8_t>(c.Ms * c.Ns, 1), c.Ms, c.Ns, double(c.Ms / 2),
                           double(c.Ns / 2), c.orow, c.ocol, c.Mo, c.No};
                for (size_t j = 0; j < c.Ns; ++j)
                    for (size_t i = 0; i < c.Ms; ++i) {
                        uint8_t& m = g.mask[j * c.Ms + i];
                        if (c.shape == 1) m = i == c.Ms / 2 || j == c.Ns / 2;
                        if (c.shape == 2) m = gen() % 3 != 0;
                        if (c.shape == 3) m = i != 0 && j != c.Ns - 1;
                        if (c.shape == 4) m = 0;
                    }
                std::vector<uint8_t> img(c.Mp * c.Np * c.pages);
                for (auto& x : img) x = uint8_t(logical ? gen() % 2 : gen() % 256);
                const std::vector<uint8_t> expect = reference(img, g, dilate, logical, true);
                const Primitive bordered = dilate ? Primitive::DilateBorder : Primitive::ErodeBorder;
                for (unsigned workers : {1u, 2u, 7u}) {
                    pixo::device::setWorkerThreads(workers);
                    LeakGuard guard;
                    const unsigned long before = pixo::npp::callCount(bordered);
                    const Primitive plain = dilate ? Primitive::Dilate : Primitive::Erode;
                    const unsigned long plainBefore = pixo::npp::callCount(plain);
                    const ph::Array out = logical ? run<bool>(img, g, dilate ? "dilate" : "erode", true, "unpadded")
                                                  : run<uint8_t>(img, g, dilate ? "dilate" : "erode", false, "unpadded");
                    EXPECT_EQ(out.classID(), logical ? hxLOGICAL_CLASS : hxUINT8_CLASS);
                    EXPECT_EQ(bytesOf(out), expect) << c.Mp << "x" << c.Np << " mask " << c.Ms << "x" << c.Ns
                                                    << " shape " << c.shape << (dilate ? " dilate" : " erode")
                                                    << " workers " << workers;
                    if (c.shape != 4)
                        EXPECT_EQ(pixo::npp::callCount(bordered) - before, c.bordered ? c.pages : 0u)
                            << c.Mp << "x" << c.Np << " mask " << c.Ms << "x" << c.Ns;
                    if (c.shape != 4)   // the other way: the plain primitive on a padded copy of each page
                        EXPECT_EQ(pixo::npp::callCount(plain) - plainBefore, c.bordered ? 0u : c.pages);
                }
                pixo::device::setWorkerThreads(0);
            }
}

// The padded contract is untouched by the option: the same result for the
// image padded by hand with the identity.
TEST(Shapeop, UnpaddedEqualsPaddedWithTheIdentity) {
    std::mt19937 gen(3);
    const size_t M = 23, N = 19, Ms = 4, Ns = 3;
    std::vector<uint8_t> img(M * N);
    for (auto& x : img) x = uint8_t(gen() % 256);
    std::vector<uint8_t> mask(Ms * Ns);
    for (auto& m : mask) m = gen() % 4 != 0;
    for (bool dilate : {false, true}) {
        const uint8_t identity = dilate ? 0 : 255;
        const size_t Mp = M + Ms - 1, Np = N + Ns - 1;
        std::vector<uint8_t> padded(Mp * Np, identity);
        for (size_t c = 0; c < N; ++c)
            for (size_t r = 0; r < M; ++r) padded[(c + 1) * Mp + r + 2] = img[c * M + r];
        LeakGuard guard;
        const Geometry gp{Mp, Np, 1, mask, Ms, Ns, 2, 1, 0, 0, double(M), double(N)};
        const Geometry gu{M, N, 1, mask, Ms, Ns, 2, 1, -2, -1, double(M), double(N)};
        const char* op = dilate ? "dilate" : "erode";
        EXPECT_EQ(bytesOf(run<uint8_t>(img, gu, op, false, "unpadded")), bytesOf(run<uint8_t>(padded, gp, op, false)));
    }
}

TEST(Shapeop, EmptyResultIsReturnedWithoutDeviceWork) {
    LeakGuard guard;
    Geometry g{5, 5, 1, {1}, 1, 1, 0, 0, 0, 0, 0, 3};
    const unsigned long before = pixo::npp::callCount(pixo::npp::Primitive::Erode);
    const ph::Array out = run<uint8_t>(std::vector<uint8_t>(25, 1), g, "erode", false);
    EXPECT_EQ(out.dims(), (std::vector<size_t>{0, 3}));
    EXPECT_EQ(pixo::npp::callCount(pixo::npp::Primitive::Erode), before);
}

// Each refusal, in the order the module checks.
TEST(Shapeop, ArgumentChecksInOrder) {
    LeakGuard guard;
    const std::vector<uint8_t> img(100, 3);
    ph::Array u8 = pixo::test::deviceArray<uint8_t>({10, 10}, img);
    ph::Array dbl = pixo::test::deviceArray<double>({10, 10}, std::vector<double>(100, 1));
    ph::Array mask = pixo::test::deviceArray<uint8_t>({3, 3}, std::vector<uint8_t>(9, 1));
    ph::Array mask3d = pixo::test::deviceArray<uint8_t>({3, 3, 2}, std::vector<uint8_t>(18, 1));
    ph::Array maskEmpty = pixo::test::deviceArray<uint8_t>({0, 3}, {});
    ph::Array a11 = pair(1, 1), a31 = pair(3, 1), aNaN = pair(NAN, 0), one = ph::makeScalar(1);
    ph::Array o00 = pair(0, 0), oNeg = pair(-1, 0), s88 = pair(8, 8), s99 = pair(9, 8), sInf = pair(INFINITY, 1);
    ph::Array erode = ph::makeString("erode"), upper = ph::makeString("Erode");
    // Set entries only at the centre, or only at (2, 0): the reads, not the
    // mask's box, are bounded.
    std::vector<uint8_t> centreOnly(9, 0), lowerLeft(9, 0);
    centreOnly[4] = 1;
    lowerLeft[2] = 1;
    ph::Array centre = pixo::test::deviceArray<uint8_t>({3, 3}, centreOnly);
    ph::Array corner = pixo::test::deviceArray<uint8_t>({3, 3}, lowerLeft);
    ph::Array s9x9 = pair(9, 9), s10x9 = pair(10, 9), s9x10 = pair(9, 10), oM2 = pair(-2, 0), oM3 = pair(-3, 0),
              o0M1 = pair(0, -1);
    struct Case { std::vector<const ph::Array*> args; const char* id; };
    const Case cases[] = {
        {{&dbl, &mask, &a11, &o00, &s88, &erode}, "pixo:shapeopgpu:badImage"},
        {{&u8, &dbl, &a11, &o00, &s88, &erode}, "pixo:shapeopgpu:badMask"},
        {{&u8, &mask3d, &a11, &o00, &s88, &erode}, "pixo:shapeopgpu:badMask"},
        {{&u8, &maskEmpty, &a11, &o00, &s88, &erode}, "pixo:shapeopgpu:badMask"},
        {{&u8, &mask, &a31, &o00, &s88, &erode}, "pixo:shapeopgpu:badAnchor"},
        {{&u8, &mask, &aNaN, &o00, &s88, &erode}, "pixo:shapeopgpu:badAnchor"},
        {{&u8, &mask, &one, &o00, &s88, &erode}, "pixo:shapeopgpu:badAnchor"},
        {{&u8, &mask, &a11, &oNeg, &s88, &erode}, "pixo:shapeopgpu:badGeometry"},
        {{&u8, &mask, &a11, &o00, &sInf, &erode}, "pixo:shapeopgpu:badGeometry"},
        {{&u8, &mask, &a11, &o00, &s88, &upper}, "pixo:shapeopgpu:badOperation"},
        {{&u8, &mask, &a11, &o00, &s99, &erode}, "pixo:shapeopgpu:badGeometry"},
        {{&u8, &mask, &a11, &o00, &s88}, "pixo:frame:tooFewInputs"},
        {{&u8, &centre, &a11, &o00, &s10x9, &erode}, "pixo:shapeopgpu:badGeometry"},   // row 10 of 0..9
        {{&u8, &centre, &a11, &o00, &s9x10, &erode}, "pixo:shapeopgpu:badGeometry"},   // column 10 of 0..9
        {{&u8, &corner, &a11, &oM3, &s88, &erode}, "pixo:shapeopgpu:badGeometry"},   // row -1
        {{&u8, &corner, &a11, &o0M1, &s88, &erode}, "pixo:shapeopgpu:badGeometry"},  // column -1
    };
    ph::Array unpadded = ph::makeString("unpadded"), padded = ph::makeString("padded"), upperU = ph::makeString("Unpadded");
    const Case layouts[] = {
        {{&u8, &mask, &a11, &o00, &s88, &erode, &padded}, "pixo:shapeopgpu:badLayout"},
        {{&u8, &mask, &a11, &o00, &s88, &erode, &upperU}, "pixo:shapeopgpu:badLayout"},
        {{&u8, &mask, &a11, &o00, &s88, &erode, &one}, "pixo:shapeopgpu:badLayout"},
        {{&u8, &mask, &a11, &o00, &s88, &upper, &unpadded}, "pixo:shapeopgpu:badOperation"},
        {{&u8, &mask, &a11, &o00, &sInf, &erode, &unpadded}, "pixo:shapeopgpu:badGeometry"},
    };
    for (const Case& c : cases)
        expectHostError([&] { pixo::test::callOne("shapeopvekgpu", c.args); }, c.id);
    for (const Case& c : layouts)
        expectHostError([&] { pixo::test::callOne("shapeopvekgpu", c.args); }, c.id);
    // Unpadded, every offset reads within the image or the identity.
    EXPECT_EQ(pixo::test::callOne("shapeopvekgpu", {&u8, &corner, &a11, &oM3, &s99, &erode, &unpadded}).dims(),
              (std::vector<size_t>{9, 8}));
    // At the bounds, one short of each refusal above.
    EXPECT_EQ(pixo::test::callOne("shapeopvekgpu", {&u8, &centre, &a11, &o00, &s9x9, &erode}).dims(),
              (std::vector<size_t>{9, 9}));
    EXPECT_EQ(pixo::test::callOne("shapeopvekgpu", {&u8, &corner, &a11, &oM2, &s88, &erode}).dims(),
              (std::vector<size_t>{8, 8}));
}

TEST(Shapeop, PrimitiveFailuresAreReported) {
    Geometry g{6, 6, 3, {1, 1, 1, 1}, 2, 2, 0, 0, 0, 0, 5, 5};
    const std::vector<uint8_t> img(108, 9);
    using pixo::npp::Primitive;
    {
        LeakGuard guard;
        pixo::npp::injectFault(Primitive::Dilate, 2, NPP_TEXTURE_BIND_ERROR);   // second page
        expectHostError([&] { run<uint8_t>(img, g, "dilate", false); }, "pixo:gpugeneric:nppTextureBindError");
    }
    {
        LeakGuard guard;
        pixo::npp::injectFault(Primitive::Erode, 1, NPP_WRONG_INTERSECTION_QUAD_WARNING);
        const ph::HostError e = expectHostError([&] { run<uint8_t>(img, g, "erode", false); },
                                                "pixo:gpugeneric:nppFailure");
        ASSERT_EQ(e.arguments.size(), 1u);
        EXPECT_EQ(ph::argToString(e.arguments[0]), "2");
    }
    {
        LeakGuard guard;
        pixo::device::injectFault(pixo::device::Op::Launch, 1, cudaErrorLaunchFailure);
        const ph::HostError e = expectHostError([&] { run<uint8_t>(img, g, "erode", false); },
                                                "pixo:gpugeneric:cudaError");
        ASSERT_EQ(e.arguments.size(), 1u);
        EXPECT_EQ(ph::argToString(e.arguments[0]), cudaGetErrorString(cudaErrorLaunchFailure));
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the module cleared the device's error state";
    }
    // An element whose set entries fill less than its box goes to the
    // primitive as a copy of that box: failures of the copy are raised too.
    Geometry centre{6, 6, 3, {0, 0, 0, 0, 1, 0, 0, 0, 0}, 3, 3, 1, 1, 0, 0, 4, 4};
    for (pixo::device::Op op : {pixo::device::Op::Malloc, pixo::device::Op::Memcpy}) {
        LeakGuard guard;
        pixo::device::injectFault(op, 1, cudaErrorMemoryAllocation);
        const ph::HostError e = expectHostError([&] { run<uint8_t>(img, centre, "erode", false); },
                                                "pixo:gpugeneric:cudaError");
        pixo::device::clearFaults();
        EXPECT_EQ(ph::argToString(e.arguments.at(0)), cudaGetErrorString(cudaErrorMemoryAllocation));
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
    // Unpadded: the bordered primitive's failures, and those of the scratch
    // copy of the result's reach.
    {
        LeakGuard guard;
        Geometry u{6, 6, 3, {1, 1, 1, 1}, 2, 2, 0, 0, 0, 0, 6, 6};
        pixo::npp::injectFault(Primitive::ErodeBorder, 3, NPP_TEXTURE_BIND_ERROR);   // third page
        expectHostError([&] { run<uint8_t>(img, u, "erode", false, "unpadded"); },
                        "pixo:gpugeneric:nppTextureBindError");
    }
    // A mask with a hole: what the result reads is copied into a scratch
    // buffer, padded, by a launch of the module's own.
    for (pixo::device::Op op : {pixo::device::Op::Malloc, pixo::device::Op::Launch}) {
        SCOPED_TRACE(int(op));
        LeakGuard guard;
        ph::Array image = pixo::test::deviceArray<uint8_t>({6, 6, 3}, img);
        ph::Array holed = pixo::test::deviceArray<uint8_t>({2, 2}, {1, 0, 1, 1});
        ph::Array anchor = pair(0, 0), offset = pair(-1, -1), size = pair(6, 6);
        ph::Array operation = ph::makeString("erode"), layout = ph::makeString("unpadded");
        pixo::device::injectFault(op, 1, cudaErrorMemoryAllocation);
        expectHostError(
            [&] {
                pixo::test::callOne("shapeopvekgpu", {&image, &holed, &anchor, &offset, &size, &operation, &layout});
            },
            "pixo:gpugeneric:cudaError");
        pixo::device::clearFaults();
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
    pixo::npp::clearFaults();
    pixo::device::clearFaults();
}

}  // namespace
