// raysumc: the host Radon transform against a straightforward one-angle-at-a-
// time reference (bit for bit) and a brute-force sub-pixel reference of the
// projection geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pixo/host.h"
#include "pixo_test.h"

namespace {

using pixo::host::Array;
using pixo::test::LeakGuard;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Calls raysumc with the image and angles as its two inputs and asks for nOut outputs, one by
// default; the second output, when present, holds the bin radii.
std::vector<Array> radon(const Array& image, const Array& theta, int nOut = 1) {
    return pixo::host::call("raysumc", nOut, std::vector<const Array*>{&image, &theta});
}

// ---- references ----

struct Geometry {
    // Centre pixel indices, found by integer halving, so an even size puts the centre on the lower
    // of the two middle pixels: N = 6 gives xc = 2.
    long long xc, yc;
    // rLast is the radius reaching the farthest corner from the centre, B the bin count and rFirst
    // the radius of bin 0, one bin beyond -rLast.
    int rLast, B, rFirst;
};

// Worked example for a 4 x 6 image: xc = 2 and yc = 1, the far corner is 3 across and 2 down, and
// ceil(sqrt(13)) = 4, so B = 11 and rFirst = -5. A 0 x 0 image still gets B = 7, because the
// centre stays at 0 and dx = dy = -1.
Geometry geometryOf(long long M, long long N) {
    Geometry g;
    // Zero-sized images keep the centre at 0 instead of the -1 that (0 - 1) / 2 would give in
    // integer division.
    g.xc = N > 0 ? (N - 1) / 2 : 0;
    g.yc = M > 0 ? (M - 1) / 2 : 0;
    const long long dx = N - 1 - g.xc, dy = M - 1 - g.yc;
    g.rLast = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(dx * dx + dy * dy))));
    // The extra bin on each side leaves room for the right-hand neighbour of every deposit. A 1 x
    // 1 image gives rLast = 0 and B = 3.
    g.B = 2 * g.rLast + 3;
    g.rFirst = -(g.rLast + 1);
    return g;
}

// The transform as written: one angle at a time, columns outer, rows inner,
// four sub-pixels, each split between two bins.
std::vector<double> refRadon(const std::vector<double>& img, size_t M, size_t N, const std::vector<double>& theta) {
    const Geometry g = geometryOf(static_cast<long long>(M), static_cast<long long>(N));
    // Columns of B bins, one per angle, laid out one after another in angle order.
    std::vector<double> out(static_cast<size_t>(g.B) * theta.size(), 0.0);
    for (size_t k = 0; k < theta.size(); ++k) {
        // The bit-for-bit test needs this exact factor and the exact order of the operations
        // below.
        const double rad = theta[k] * 0.017453292519943278;
        const double c = std::cos(rad), s = std::sin(rad);
        double* col = &out[k * g.B];
        for (size_t j = 0; j < N; ++j) {
            // x grows with the column index and y shrinks with the row index, so y points upward.
            const double x = static_cast<double>(static_cast<long long>(j) - g.xc);
            const double xm = (x - 0.25) * c, xp = (x + 0.25) * c;
            for (size_t i = 0; i < M; ++i) {
                const double v = img[j * M + i];
                // Zero pixels add nothing. This is also why a NaN angle leaves a column at zero
                // when every pixel is zero.
                if (v == 0) continue;
                const double q = v * 0.25;
                // Each sub-pixel carries a quarter of the pixel value, q, and its four corners
                // come from every pairing of x +-0.25 and y +-0.25.
                const double y = static_cast<double>(g.yc - static_cast<long long>(i));
                const double ym = (y - 0.25) * s, yp = (y + 0.25) * s;
                const double xs[4] = {xm, xp, xm, xp}, ys[4] = {ym, ym, yp, yp};
                for (int t = 0; t < 4; ++t) {
                    // Shifting by -rFirst makes p a bin index, which is positive for in-range
                    // radii, so truncation below acts as floor. Single pixel at angle 0: p = 0.75
                    // and p = 1.25. These add v/8, 3v/4 and v/8 to bins 0, 1 and 2.
                    const double p = (xs[t] + ys[t]) - g.rFirst;
                    // The two neighbouring bins share q by linear interpolation, so the two shares
                    // always sum to q.
                    const long long n = static_cast<long long>(p);
                    const double f = p - static_cast<double>(n);
                    col[n] += (1 - f) * q;
                    col[n + 1] += f * q;
                }
            }
        }
    }
    return out;
}

// Brute force from the geometry alone: every sub-pixel centre (a quarter pixel
// from the pixel centre along each axis, the image centre at the middle pixel,
// y upward) projected onto the ray direction, its quarter of the pixel value
// shared among all bins by the hat function 1 - |r - bin radius|.
std::vector<double> bruteForceRadon(const std::vector<double>& img, size_t M, size_t N, double thetaDeg, int B) {
    // This needs only the sub-pixel positions and a hat weight, with no bin arithmetic from the
    // code under test. It is compared within a tolerance, not bit for bit.
    std::vector<double> out(B, 0.0);
    const double rad = thetaDeg * M_PI / 180.0;
    // Floor of (size - 1) / 2 equals the integer halving in geometryOf for every size of at least
    // one.
    const double midX = std::floor((static_cast<double>(N) - 1) / 2), midY = std::floor((static_cast<double>(M) - 1) / 2);
    for (size_t j = 0; j < N; ++j)
        for (size_t i = 0; i < M; ++i)
            for (double dx : {-0.25, 0.25})
                for (double dy : {-0.25, 0.25}) {
                    const double x = static_cast<double>(j) - midX + dx;
                    const double y = midY - static_cast<double>(i) + dy;
                    const double r = x * std::cos(rad) + y * std::sin(rad);
                    for (int b = 0; b < B; ++b) {
                        // Bin b sits at radius b - (B - 1) / 2, so with B = 11 the bins run from
                        // -5 to 5.
                        const double radius = b - (B - 1) / 2.0;  // bins symmetric about radius 0
                        const double w = 1.0 - std::fabs(r - radius);
                        if (w > 0) out[b] += w * img[j * M + i] / 4.0;
                    }
                }
    return out;
}

// Compares element by element and reports at most five mismatches, then one failure with the total
// count.
void expectBitEqual(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    size_t bad = 0;
    for (size_t e = 0; e < got.size(); ++e) {
        // Any two NaNs count as equal whatever their payload. Other values must match byte for
        // byte, so +0 and -0 differ.
        const bool same = (std::isnan(got[e]) && std::isnan(want[e])) || std::memcmp(&got[e], &want[e], 8) == 0;
        if (!same && ++bad <= 5) ADD_FAILURE() << what << " element " << e << ": got " << got[e] << ", want " << want[e];
    }
    EXPECT_EQ(bad, 0u) << what;
}

// Each element is zero with probability zeroShare and otherwise uniform in [-50, 100), so images
// hold negative values as well as zeros that deposit nothing.
std::vector<double> randomImage(std::mt19937_64& rng, size_t n, double zeroShare) {
    std::uniform_real_distribution<double> u(-50.0, 100.0), z(0.0, 1.0);
    std::vector<double> v(n);
    for (auto& e : v) e = z(rng) < zeroShare ? 0.0 : u(rng);
    return v;
}

// Angles may go beyond a full turn in either direction and may be negative.
std::vector<double> randomAngles(std::mt19937_64& rng, size_t n) {
    std::uniform_real_distribution<double> u(-400.0, 400.0);
    std::vector<double> v(n);
    for (auto& e : v) e = u(rng);
    return v;
}

// ---- random images against the reference ----

TEST(RaysumcTest, MatchesReferenceBitForBit) {
    std::mt19937_64 rng(11);
    struct Shape {
        size_t M, N, A;
    };
    // A shape of { 16, 16, 0 } gives no angles and an output with zero columns. The last three
    // shapes are large enough to be projected in several bands.
    const Shape shapes[] = {{1, 1, 3}, {2, 2, 9}, {4, 6, 17}, {7, 5, 8}, {1, 13, 5}, {13, 1, 5},
                            {37, 53, 25}, {64, 64, 180}, {100, 3, 1}, {16, 16, 0},
                            // Planes projected in several bands: tall (columns split
                            // into row bands), wide and thin, and several column groups.
                            {20000, 2, 3}, {3, 400000, 2}, {1024, 1100, 3}};
    for (const Shape& sh : shapes) {
        const std::string what = std::to_string(sh.M) + "x" + std::to_string(sh.N) + ", " + std::to_string(sh.A) + " angles";
        auto img = randomImage(rng, sh.M * sh.N, 0.3);
        auto theta = randomAngles(rng, sh.A);
        // The first three random angles are replaced by 0, 90 and 45, where the cosine or sine is
        // zero or the two are equal.
        if (sh.A >= 3) theta[0] = 0, theta[1] = 90, theta[2] = 45;
        Array image = pixo::host::makeArray<double>({sh.M, sh.N}, img);
        Array angles = pixo::host::makeArray<double>({1, sh.A}, theta);
        // The inner block ends the output arrays' lifetime before the guard goes out of scope.
        LeakGuard guard;
        {
            auto out = radon(image, angles);
            const Geometry g = geometryOf(static_cast<long long>(sh.M), static_cast<long long>(sh.N));
            EXPECT_EQ(out[0].dims(), (std::vector<size_t>{static_cast<size_t>(g.B), sh.A})) << what;
            EXPECT_EQ(out[0].classID(), hxDOUBLE_CLASS);
            EXPECT_FALSE(out[0].isComplex());
            expectBitEqual(out[0].real<double>(), refRadon(img, sh.M, sh.N, theta), what);
        }
    }
}

TEST(RaysumcTest, ComplexImageTransformsEachPart) {
    std::mt19937_64 rng(12);
    const size_t M = 19, N = 22, A = 11;
    auto re = randomImage(rng, M * N, 0.2), im = randomImage(rng, M * N, 0.5);
    auto theta = randomAngles(rng, A);
    Array image = pixo::host::makeComplex<double>({M, N}, re, im);
    Array angles = pixo::host::makeArray<double>({A, 1}, theta);
    LeakGuard guard;
    {
        auto out = radon(image, angles);
        ASSERT_TRUE(out[0].isComplex());
        expectBitEqual(out[0].real<double>(), refRadon(re, M, N, theta), "real part");
        expectBitEqual(out[0].imag<double>(), refRadon(im, M, N, theta), "imaginary part");
    }
}

// The angles are taken in column-major order whatever theta's shape; only
// the real part of a complex theta counts; an image of more than two
// dimensions is an M x (N1 N2) matrix.
TEST(RaysumcTest, ShapesOfThetaAndImage) {
    std::mt19937_64 rng(13);
    auto img = randomImage(rng, 5 * 3 * 4, 0.1);
    auto theta = randomAngles(rng, 6);
    auto thetaIm = randomAngles(rng, 6);
    // The 5 x 3 x 4 image is read as 5 x 12, and the 2 x 3 theta in column-major order, so one
    // flat reference covers both calls.
    const auto want = refRadon(img, 5, 12, theta);
    Array image3d = pixo::host::makeArray<double>({5, 3, 4}, img);
    Array thetaMatrix = pixo::host::makeArray<double>({2, 3}, theta);
    Array thetaComplex = pixo::host::makeComplex<double>({6, 1}, theta, thetaIm);
    LeakGuard guard;
    {
        auto out = radon(image3d, thetaMatrix);
        EXPECT_EQ(out[0].dims()[1], 6u);
        expectBitEqual(out[0].real<double>(), want, "3-D image, 2x3 theta");
        auto out2 = radon(image3d, thetaComplex);
        expectBitEqual(out2[0].real<double>(), want, "complex theta");
        EXPECT_FALSE(out2[0].isComplex());
    }
}

TEST(RaysumcTest, GeometryMatchesBruteForceSubPixels) {
    std::mt19937_64 rng(14);
    struct Shape {
        size_t M, N;
    };
    for (const Shape sh : {Shape{4, 6}, Shape{5, 5}, Shape{8, 3}, Shape{1, 1}, Shape{9, 12}}) {
        auto img = randomImage(rng, sh.M * sh.N, 0.0);
        const std::vector<double> theta = {0, 17, 45, 90, 123.4, 180, 271, -33};
        // Two outputs are requested, so the bin radii come back alongside the transform.
        auto out = radon(pixo::host::makeArray<double>({sh.M, sh.N}, img), pixo::host::makeArray<double>({1, theta.size()}, theta), 2);
        const auto got = out[0].real<double>();
        const size_t B = out[0].dims()[0];
        // The bin radii run symmetrically from -(B - 1) / 2 to (B - 1) / 2.
        const auto xp = out[1].real<double>();
        // The radii are checked with exact equality, since they are half-integers or integers
        // computed the same way here.
        for (size_t b = 0; b < B; ++b) EXPECT_EQ(xp[b], static_cast<double>(b) - (B - 1) / 2.0);
        for (size_t k = 0; k < theta.size(); ++k) {
            const auto want = bruteForceRadon(img, sh.M, sh.N, theta[k], static_cast<int>(B));
            for (size_t b = 0; b < B; ++b)
                EXPECT_NEAR(got[k * B + b], want[b], 1e-9 * (1 + std::fabs(want[b])))
                    << sh.M << "x" << sh.N << " theta " << theta[k] << " bin " << b;
        }
    }
}

// ---- the cases worth knowing by heart ----

TEST(RaysumcTest, SinglePixel) {
    const double v = 8.5;
    Array image = pixo::host::makeArray<double>({1, 1}, std::vector<double>{v});
    LeakGuard guard;
    {
        auto out = radon(image, pixo::host::makeScalar(0), 2);
        ASSERT_EQ(out.size(), 2u);
        // Traced through refRadon, the four sub-pixels of a pixel at the centre split as 1/8, 3/4
        // and 1/8 over bins -1, 0 and 1.
        EXPECT_EQ(out[0].real<double>(), (std::vector<double>{v / 8, 3 * v / 4, v / 8}));
        EXPECT_EQ(out[1].real<double>(), (std::vector<double>{-1, 0, 1}));
        EXPECT_EQ(out[1].dims(), (std::vector<size_t>{3, 1}));
    }
    {
        auto out = radon(image, pixo::host::makeArray<double>({1, 3}, std::vector<double>{0, 45, 90}));
        const auto r = out[0].real<double>();
        ASSERT_EQ(r.size(), 9u);
        // The interpolation weights of each sub-pixel sum to one, so every column's total equals
        // the pixel value at any angle.
        for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(r[3 * k] + r[3 * k + 1] + r[3 * k + 2], v, 1e-12) << "column " << k;
    }
}

TEST(RaysumcTest, GeometryOfSmallImages) {
    struct Row {
        size_t M, N, B;
    };
    // Each B follows from geometryOf, for example 512 x 512: the corner is at 256, 256, and
    // ceil(sqrt(131072)) = 363, so B = 729. Empty images give all-zero columns of that length.
    const Row rows[] = {{4, 6, 11}, {0, 0, 7}, {1, 1, 3}, {2, 2, 7}, {3, 3, 7}, {2, 5, 9}, {512, 512, 729}};
    for (const Row& row : rows) {
        auto out = radon(pixo::host::makeEmpty(hxDOUBLE_CLASS, {row.M, row.N}), pixo::host::makeScalar(30), 2);
        EXPECT_EQ(out[0].dims(), (std::vector<size_t>{row.B, 1})) << row.M << "x" << row.N;
        EXPECT_EQ(out[0].real<double>(), std::vector<double>(row.B, 0.0));
        std::vector<double> xp(row.B);
        // B is always odd, so the integer B / 2 equals (B - 1) / 2.
        for (size_t b = 0; b < row.B; ++b) xp[b] = static_cast<double>(b) - static_cast<double>(row.B / 2);
        EXPECT_EQ(out[1].real<double>(), xp);
    }
}

TEST(RaysumcTest, EmptyThetaAndOutputCounts) {
    Array image = pixo::host::makeArray<double>({4, 6}, std::vector<double>(24, 1.0));
    LeakGuard guard;
    {
        auto out = radon(image, pixo::host::makeEmpty(hxDOUBLE_CLASS, {1, 0}));
        EXPECT_EQ(out[0].dims(), (std::vector<size_t>{11, 0}));
    }
    // Asking for zero outputs still returns the first one, and no output past the first is set.
    for (int nOut : {0, 1}) {
        auto out = radon(image, pixo::host::makeScalar(10), nOut);
        ASSERT_GE(out.size(), 1u);
        EXPECT_TRUE(out[0]);
        for (size_t k = 1; k < out.size(); ++k) EXPECT_FALSE(out[k]) << "nOut " << nOut;
    }
}

TEST(RaysumcTest, ZeroAndNaNPixels) {
    // One NaN pixel: the bins it reaches are NaN, the others finite.
    std::vector<double> img(25, 0.0);
    // Element 12 is the centre of the 5 x 5 image, column-major. At angle 0 its sub-pixels reach
    // at least two bins.
    img[12] = kNaN;
    img[3] = 2.0;
    auto out = radon(pixo::host::makeArray<double>({5, 5}, img), pixo::host::makeScalar(0));
    const auto r = out[0].real<double>();
    const auto want = refRadon(img, 5, 5, {0});
    size_t nans = 0;
    for (size_t b = 0; b < r.size(); ++b) {
        EXPECT_EQ(std::isnan(r[b]), std::isnan(want[b])) << "bin " << b;
        nans += std::isnan(r[b]);
    }
    // At least two bins are NaN but not all, so the NaN stays in the bins that pixel reaches.
    EXPECT_GE(nans, 2u);
    EXPECT_LT(nans, r.size());
    // All-zero image: all-zero result.
    auto zero = radon(pixo::host::makeArray<double>({5, 5}, std::vector<double>(25, 0.0)), pixo::host::makeScalar(33));
    // A 5 x 5 image has B = 9: the corner lies 2, 2 from the centre and ceil(sqrt(8)) = 3.
    EXPECT_EQ(zero[0].real<double>(), std::vector<double>(9, 0.0));
}

// A NaN or infinite angle has no bin position: its whole column is NaN when
// the image has a pixel that deposits, zero otherwise; other columns are as usual.
TEST(RaysumcTest, NonFiniteAnglesGiveNaNColumns) {
    std::mt19937_64 rng(15);
    const size_t M = 9, N = 10;
    auto img = randomImage(rng, M * N, 0.3);
    // NaN and both infinities appear, with one at the end and finite angles between them. This
    // checks that a bad column does not shift or spoil its neighbours.
    std::vector<double> theta = {10, kNaN, 20, kInf, -kInf, 30, 40, 50, 60, 70, kNaN};
    Array angles = pixo::host::makeArray<double>({1, theta.size()}, theta);
    LeakGuard guard;
    {
        auto out = radon(pixo::host::makeArray<double>({M, N}, img), angles);
        const auto r = out[0].real<double>();
        const size_t B = out[0].dims()[0];
        for (size_t k = 0; k < theta.size(); ++k) {
            if (std::isfinite(theta[k])) {
                expectBitEqual(std::vector<double>(r.begin() + k * B, r.begin() + (k + 1) * B), refRadon(img, M, N, {theta[k]}),
                               "angle " + std::to_string(theta[k]));
            } else {
                for (size_t b = 0; b < B; ++b) EXPECT_TRUE(std::isnan(r[k * B + b])) << "column " << k << " bin " << b;
            }
        }
        auto zero = radon(pixo::host::makeArray<double>({M, N}, std::vector<double>(M * N, 0.0)), angles);
        // With every pixel zero, even the non-finite columns stay zero, because nothing is
        // deposited.
        EXPECT_EQ(zero[0].real<double>(), std::vector<double>(B * theta.size(), 0.0));
    }
}

// ---- argument checks, in their order ----

TEST(RaysumcTest, RejectsBadArgumentsInOrder) {
    Array image = pixo::host::makeArray<double>({3, 3}, std::vector<double>(9, 1.0));
    Array theta = pixo::host::makeScalar(0);
    Array sparseImage = pixo::host::markSparse(pixo::host::makeArray<double>({3, 3}, std::vector<double>(9, 1.0)));
    Array sparseTheta = pixo::host::markSparse(pixo::host::makeScalar(0));
    Array singleImage = pixo::host::makeArray<float>({3, 3}, std::vector<float>(9, 1.0f));
    Array uint8Image = pixo::host::makeArray<uint8_t>({3, 3}, std::vector<uint8_t>(9, 1));
    Array singleTheta = pixo::host::makeScalarOf<float>(0.0f);
    Array sparseSingleImage = pixo::host::markSparse(pixo::host::makeArray<float>({3, 3}, std::vector<float>(9, 1.0f)));

    // The order of the rows fixes the order of checking. Input count comes before output count,
    // output count before sparseness, and sparseness before class, so a sparse single image
    // reports sparseness. A class error is raised whatever the output count.
    const std::vector<pixo::test::RefusedCall> rows = {
        {"no input", {}, 1, "pixo:raysumc:tooFewInputs"},
        {"one input", {&image}, 1, "pixo:raysumc:tooFewInputs"},
        {"one input, three outputs", {&image}, 3, "pixo:raysumc:tooFewInputs"},
        {"three inputs", {&image, &theta, &theta}, 1, "pixo:raysumc:tooManyInputs"},
        {"three inputs, three outputs", {&image, &theta, &theta}, 3, "pixo:raysumc:tooManyInputs"},
        {"three outputs", {&image, &theta}, 3, "pixo:raysumc:tooManyOutputs"},
        {"three outputs, sparse image", {&sparseImage, &theta}, 3, "pixo:raysumc:tooManyOutputs"},
        {"sparse image", {&sparseImage, &theta}, 1, "pixo:raysumc:inputsMustBeNonsparse"},
        {"sparse theta", {&image, &sparseTheta}, 1, "pixo:raysumc:inputsMustBeNonsparse"},
        {"sparse single image", {&sparseSingleImage, &theta}, 1, "pixo:raysumc:inputsMustBeNonsparse"},
        {"single image", {&singleImage, &theta}, 1, "pixo:raysumc:inputsIAndThetaMustBeDouble"},
        {"uint8 image", {&uint8Image, &theta}, 2, "pixo:raysumc:inputsIAndThetaMustBeDouble"},
        {"single theta", {&image, &singleTheta}, 1, "pixo:raysumc:inputsIAndThetaMustBeDouble"},
    };
    pixo::test::expectRefused("raysumc", rows);
}

}  // namespace
