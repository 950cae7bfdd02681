// Rotation about the image centre, called through the host.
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

// The cubic convolution kernel with a = -0.5, used for bicubic weights. It gives 1 at t = 0 and 0
// at t = 1 and at t >= 2, so a sample that falls exactly on a pixel returns that pixel. For a
// fraction of 0.5, the four weights are -0.0625, 0.5625, 0.5625 and -0.0625, which sum to 1.
double keys(double t) {
    t = std::fabs(t);
    if (t <= 1) return (1.5 * t - 2.5) * t * t + 1.0;
    if (t < 2) return ((-0.5 * t + 2.5) * t - 4.0) * t + 2.0;
    return 0;
}

// Reference of one M x N page rotated by `a` degrees into Mo x No (zeros
// where no source pixel lands): output (r, c) maps back to source (row, col).
template <class T>
std::vector<T> reference(const std::vector<T>& in, size_t M, size_t N, size_t Mo, size_t No, double a,
                         const std::string& method) {
    // The angle is negated and turned into radians. The matrix [c s; -s c] used below is the
    // forward turn, and its transpose at the per-pixel step maps each output pixel back into the
    // source.
    const double t = -a * M_PI / 180, c = std::cos(t), s = std::sin(t);
    // Centre of the source's corners (0, 0) and (M - 1, N - 1) after the turn.
    const double x1 = M - 1.0, y1 = N - 1.0;
    // The (0, 0) corner turns to the origin, so only the far corner (M - 1, N - 1) adds anything.
    // Half of it is the turned centre.
    const double qx = (0.0 * c + 0.0 * s + (x1 * c + y1 * s)) / 2, qy = (-0.0 * s + 0.0 * c + (-x1 * s + y1 * c)) / 2;
    // Shift that puts the turned source centre on the output centre. For angle 0 and Mo == M, qx
    // is (M - 1) / 2 and sx is 0, so output (r, c) reads source (r, c).
    const double sx = (0.5 * Mo - 0.5) - qx, sy = (0.5 * No - 0.5) - qy;
    // Only the exact lowercase texts select bilinear or bicubic. Any other text, in any case or
    // empty, falls to nearest, as OtherMethodTextsAreNearest expects.
    const int mode = method == "bilinear" ? 2 : method == "bicubic" ? 4 : 1;
    // Column-major read with both indices clamped to the image. Interpolation neighbours past the
    // border therefore repeat the edge pixel: at the last row, fx is 0 and ix + 1 reads row M - 1
    // again.
    auto at = [&](long r, long col) {
        return double(in[size_t(std::clamp<long>(col, 0, long(N) - 1)) * M + size_t(std::clamp<long>(r, 0, long(M) - 1))]);
    };
    // Floating results are kept unrounded. Integer and logical results are rounded to nearest and
    // clamped to [0, max], because bicubic weights can overshoot below 0 or above the top of the
    // class. For bool the top is 1.
    auto store = [](double v) {
        if constexpr (std::is_floating_point_v<T>) return T(v);
        else return T(std::clamp(std::round(v), 0.0, double(std::numeric_limits<T>::max())));
    };
    // Output pixels that map outside the source keep this zero.
    std::vector<T> out(Mo * No, T(0));
    for (size_t oc = 0; oc < No; ++oc)
        for (size_t orow = 0; orow < Mo; ++orow) {
            // Inverse of the forward turn: the transpose of [c s; -s c] applied to the offset from
            // the shift.
            const double dx = orow - sx, dy = oc - sy;
            const double x = c * dx - s * dy, y = s * dx + c * dy;
            // Only points inside [0, M - 1] x [0, N - 1] are filled, with a 1e-6 slack so a border
            // landing that rounds a hair outside still counts. For a 1x1 source into 2x2, sx is
            // 0.5, dx is -0.5 or 0.5, and every pixel is skipped.
            if (x < -1e-6 || x > M - 1 + 1e-6 || y < -1e-6 || y > N - 1 + 1e-6) continue;
            T o{};
            // The integer cell and the fraction in [0, 1) within it, shared by the bilinear and
            // bicubic paths.
            const long ix = long(std::floor(x)), iy = long(std::floor(y));
            const double fx = x - ix, fy = y - iy;
            if (mode == 1) {
                // Nearest rounds halves up through floor(x + 0.5). The result is a source value,
                // so it is cast directly without store().
                o = T(at(long(std::floor(x + 0.5)), long(std::floor(y + 0.5))));
            } else if (mode == 2) {
                // Bilinear blends along rows at two adjacent columns, then blends those two
                // results along the column fraction.
                const double r0 = at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx;
                const double r1 = at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx;
                o = store(r0 * (1 - fy) + r1 * fy);
            } else {
                double v = 0;
                // Bicubic sums a 4x4 neighbourhood from ix - 1 to ix + 2 and iy - 1 to iy + 2.
                // Each weight is the kernel at the distance from the sample point, with rows
                // weighted first.
                for (int j = -1; j <= 2; ++j) {
                    double row = 0;
                    for (int i = -1; i <= 2; ++i) row += keys(i - fx) * at(ix + i, iy + j);
                    v += keys(j - fy) * row;
                }
                o = store(v);
            }
            // Column-major index, matching the module's output layout.
            out[oc * Mo + orow] = o;
        }
    return out;
}

// Shares the caller's generator so successive pages differ. Bool takes parity, floating types take
// hundredths in [0, 1000), and integer types truncate a 32-bit draw, so uint8 keeps its low byte.
template <class T> std::vector<T> randomPage(size_t n, std::mt19937& g) {
    std::vector<T> v(n);
    if constexpr (std::is_same_v<T, bool>) for (size_t i = 0; i < n; ++i) v[i] = g() % 2;
    else if constexpr (std::is_floating_point_v<T>) for (auto& x : v) x = T(g() % 100000) / 100;
    else for (auto& x : v) x = T(g());
    return v;
}

// Inputs in module order: angle scalar, method text, and a 1x2 double [rows cols] output size.
// Only the first output is returned.
ph::Array call(const ph::Array& image, double angle, const std::string& method, double rows, double cols) {
    ph::Array a = ph::makeScalar(angle), m = ph::makeString(method), s = ph::makeArray<double>({1, 2}, {rows, cols});
    return pixo::test::callOne("swivixgpuvek", {&image, &a, &m, &s});
}

template <class T> void checkClass() {
    // The bool term keeps uint8 and bool, both one byte, from sharing a seed: 13 versus 14, with
    // 26 for uint16 and 52 for float.
    std::mt19937 g(sizeof(T) * 13 + std::is_same_v<T, bool>);
    struct Size { size_t M, N, Mo, No, pages; };
    // The last size puts every output pixel halfway between source pixels
    // along both axes (centres half a pixel apart): linear sums of exact
    // halves and quarters, whose rounding the bytes' fast sums leave to double.
    const Size sizes[] = {{21, 14, 21, 14, 1}, {16, 20, 30, 27, 2}, {9, 9, 4, 5, 1}, {64, 40, 61, 39, 1}};
    // Five angles by three methods by four sizes gives 60 module calls per class.
    for (double angle : {0.0, 90.0, 180.0, -30.0, 45.5})
        for (const char* method : {"nearest", "bilinear", "bicubic"})
            for (const Size& z : sizes) {
                std::vector<T> data;
                // Pages are drawn one after another from the same generator and stored back to
                // back.
                for (size_t p = 0; p < z.pages; ++p) {
                    const std::vector<T> page = randomPage<T>(z.M * z.N, g);
                    data.insert(data.end(), page.begin(), page.end());
                }
                std::vector<size_t> dims{z.M, z.N};
                // A third dimension appears only for more than one page, both here and in the
                // expected output dims.
                if (z.pages > 1) dims.push_back(z.pages);
                // Declared before the input and output, so it is destroyed last. Its check then
                // runs after this iteration's arrays are freed.
                LeakGuard guard;
                const ph::Array out = call(pixo::test::deviceArray<T>(dims, data), angle, method, double(z.Mo), double(z.No));
                std::vector<size_t> expectDims{z.Mo, z.No};
                if (z.pages > 1) expectDims.push_back(z.pages);
                ASSERT_EQ(out.dims(), expectDims);
                const std::vector<T> got = pixo::test::values<T>(out);
                // Single results may differ from the double reference in low bits. Integer and
                // logical results must match exactly.
                const double tolerance = std::is_same_v<T, float> ? 1e-3 : 0;
                for (size_t p = 0; p < z.pages; ++p) {
                    // Each page's reference is compared with the output slice at offset p * Mo *
                    // No.
                    const std::vector<T> page(data.begin() + p * z.M * z.N, data.begin() + (p + 1) * z.M * z.N);
                    const std::vector<T> expect = reference<T>(page, z.M, z.N, z.Mo, z.No, angle, method);
                    for (size_t i = 0; i < expect.size(); ++i)
                        ASSERT_NEAR(double(got[p * z.Mo * z.No + i]), double(expect[i]), tolerance)
                            << "angle " << angle << " " << method << " " << z.M << "x" << z.N << " -> " << z.Mo << "x"
                            << z.No << " page " << p << " element " << i;
                }
            }
}

TEST(Swivix, Uint8MatchesTheReference) { checkClass<uint8_t>(); }
TEST(Swivix, LogicalMatchesTheReference) { checkClass<bool>(); }

// Linear byte sums that lie within a hair of a half round as their double
// sums do: a few in a hundred thousand pixels of random bytes at arbitrary
// angles, so many pixels are checked.
TEST(Swivix, Uint8BilinearRoundsHalvesAsTheReference) {
    // One 320x288 page rotated at twelve angles into 327x285. This exercises many pixels whose
    // bilinear sum lies near a rounding half.
    std::mt19937 g(91);
    const size_t M = 320, N = 288;
    const std::vector<uint8_t> data = randomPage<uint8_t>(M * N, g);
    // Declared before the image, so the leak check runs once the image and every output are gone.
    LeakGuard guard;
    const ph::Array image = pixo::test::deviceArray<uint8_t>({M, N}, data);
    for (double angle : {0.7, 13.0, 29.3, 30.0, 44.9, 61.0, 77.7, 102.5, 151.0, -12.25, -65.0, 200.0}) {
        const std::vector<uint8_t> got = pixo::test::values<uint8_t>(call(image, angle, "bilinear", M + 7.0, N - 3.0));
        const std::vector<uint8_t> expect = reference<uint8_t>(data, M, N, M + 7, N - 3, angle, "bilinear");
        for (size_t i = 0; i < expect.size(); ++i)
            ASSERT_EQ(int(got[i]), int(expect[i])) << "angle " << angle << " element " << i;
    }
}
TEST(Swivix, Uint16MatchesTheReference) { checkClass<uint16_t>(); }
TEST(Swivix, SingleMatchesTheReference) { checkClass<float>(); }

// The image is built once, and each alternative method text must reproduce the nearest bytes
// exactly.
TEST(Swivix, OtherMethodTextsAreNearest) {
    std::mt19937 g(3);
    const std::vector<uint8_t> data = randomPage<uint8_t>(15 * 11, g);
    const ph::Array image = pixo::test::deviceArray<uint8_t>({15, 11}, data);
    const std::vector<uint8_t> nearest = call(image, 33, "nearest", 17, 17).real<uint8_t>();
    for (const char* m : {"Bilinear", "BICUBIC", "", "cubic"})
        EXPECT_EQ(call(image, 33, m, 17, 17).real<uint8_t>(), nearest) << m;
}

TEST(Swivix, UnsupportedClassesAreRefusedAndEmptyImagesGiveZeros) {
    LeakGuard guard;
    // int16, double and uint32 images are refused, while the empty image is accepted.
    const ph::Array i16 = pixo::test::deviceArray<int16_t>({4, 4}, std::vector<int16_t>(16, 7));
    const ph::Array dbl = pixo::test::deviceArray<double>({4, 4}, std::vector<double>(16, 7));
    const ph::Array u32 = pixo::test::deviceArray<uint32_t>({4, 4}, std::vector<uint32_t>(16, 7));
    for (const ph::Array* image : {&i16, &dbl, &u32})
        expectHostError([&] { call(*image, 10, "nearest", 5, 6); }, "pixo:swivixgpu:unsupportedClass");
    // The empty 0x4 input must give a zero-filled 3x2 output without calling the 8-bit rotate
    // primitive, so that primitive's call count must not move.
    const unsigned long before = pixo::npp::callCount(pixo::npp::Primitive::Rotate8u);
    const ph::Array empty = pixo::test::deviceArray<uint8_t>({0, 4}, {});
    const ph::Array out = call(empty, 10, "nearest", 3, 2);
    EXPECT_EQ(out.dims(), (std::vector<size_t>{3, 2}));
    EXPECT_EQ(out.real<uint8_t>(), std::vector<uint8_t>(6, 0));
    EXPECT_EQ(pixo::npp::callCount(pixo::npp::Primitive::Rotate8u), before);
    // A one-pixel image into a 2x2 output reaches no output pixel centre: zeros, no error.
    const ph::Array dot = pixo::test::deviceArray<uint8_t>({1, 1}, {200});
    // As in the reference trace for a 1x1 source, both output centres sit half a pixel off the
    // only source point.
    EXPECT_EQ(call(dot, 0, "nearest", 2, 2).real<uint8_t>(), std::vector<uint8_t>(4, 0));
}

TEST(Swivix, ArgumentChecks) {
    LeakGuard guard;
    const ph::Array image = pixo::test::deviceArray<uint8_t>({4, 4}, std::vector<uint8_t>(16, 1));
    // Negative or NaN sides are badOutputSize, an oversized side is tooLarge, and NaN or infinite
    // angles are badAngle.
    expectHostError([&] { call(image, 10, "nearest", -1, 4); }, "pixo:swivixgpu:badOutputSize");
    expectHostError([&] { call(image, 10, "nearest", NAN, 4); }, "pixo:swivixgpu:badOutputSize");
    expectHostError([&] { call(image, 10, "nearest", 3e9, 4); }, "pixo:swivixgpu:tooLarge");
    expectHostError([&] { call(image, NAN, "nearest", 4, 4); }, "pixo:swivixgpu:badAngle");
    expectHostError([&] { call(image, INFINITY, "nearest", 4, 4); }, "pixo:swivixgpu:badAngle");
    // A scalar output size, one element instead of a 1x2 pair, is refused as badOutputSize.
    ph::Array a = ph::makeScalar(1), m = ph::makeString("nearest"), one = ph::makeScalar(4);
    expectHostError([&] { pixo::test::callOne("swivixgpuvek", {&image, &a, &m, &one}); },
                    "pixo:swivixgpu:badOutputSize");
    // Complex pixels would be read as pairs of real ones.
    const std::vector<float> re(16, 1.f), im(16, 2.f);
    // Both complex classes are refused, whether their imaginary parts are nonzero or all zero.
    const ph::Array complexSingle = ph::toGPU(ph::makeComplex<float>({4, 4}, re, im));
    const ph::Array complexDouble = ph::toGPU(ph::makeComplex<double>({4, 4}, std::vector<double>(16, 1.0), std::vector<double>(16, 0.0)));
    expectHostError([&] { call(complexSingle, 10, "nearest", 4, 4); }, "pixo:swivixgpu:complexImage");
    expectHostError([&] { call(complexDouble, 10, "nearest", 4, 4); }, "pixo:swivixgpu:complexImage");
}

// Whole turns change nothing: any finite angle rotates as the angle modulo
// 360 (exact in double), with the same bits, however large it is.
TEST(Swivix, AnglesAreTakenModuloAWholeTurn) {
    LeakGuard guard;
    std::mt19937 g(17);
    const ph::Array image = pixo::test::deviceArray<float>({13, 9}, randomPage<float>(13 * 9, g));
    for (double angle : {370.0, -350.5, 720.0, 45.5 + 3600.0, 1e308, -1e308, 7.2e17 + 33.0, 4.9e-324})
        for (const char* method : {"nearest", "bilinear", "bicubic"}) {
            // fmod keeps the angle's sign: 370 gives 10, -350.5 stays -350.5, and 720 gives 0. The
            // comparison is exact element by element.
            const double within = std::fmod(angle, 360.0);
            EXPECT_EQ(call(image, angle, method, 15, 12).real<float>(), call(image, within, method, 15, 12).real<float>())
                << angle << " " << method;
        }
}

// Each R-by-C page of `v` (`pages` pages) transposed.
template <class T> std::vector<T> transposePages(const std::vector<T>& v, size_t R, size_t C, size_t pages) {
    // A page stored column-major as R x C holds (r, c) at c * R + r. The result holds it at r * C
    // + c, which is the same page as a column-major C x R.
    std::vector<T> t(v.size());
    for (size_t p = 0; p < pages; ++p)
        for (size_t c = 0; c < C; ++c)
            for (size_t r = 0; r < R; ++r) t[p * R * C + r * C + c] = v[p * R * C + c * R + r];
    return t;
}

ph::Array callTransposed(const ph::Array& image, double angle, const std::string& method, double rows, double cols) {
    ph::Array a = ph::makeScalar(angle), m = ph::makeString(method), s = ph::makeArray<double>({1, 2}, {rows, cols});
    // The fifth input selects the stored-transpose layout and must be exactly this text.
    ph::Array layout = ph::makeString("transposed");
    return pixo::test::callOne("swivixgpuvek", {&image, &a, &m, &s, &layout});
}

// An image held as its transpose (a row-major image where it lies): the
// output holds the transpose of the plain rotation of the image itself, every
// element the same bits, on any worker count. The output size names the
// stored output's dimensions.
template <class T> void checkTransposedClass() {
    std::mt19937 g(sizeof(T) * 29 + std::is_same_v<T, bool>);
    struct Size { size_t M, N, Mo, No, pages; };
    // The sizes cover thin images, single rows and columns, shrinking and growing outputs, and
    // multi-page inputs.
    const Size sizes[] = {{21, 15, 21, 15, 1}, {16, 20, 16, 20, 2}, {3, 140, 40, 150, 1}, {140, 3, 150, 40, 1},
                          {1, 17, 1, 17, 1},   {17, 1, 9, 9, 1},    {30, 26, 12, 11, 3}, {25, 22, 41, 37, 1}};
    // Each worker count must give identical bits. The count is reset to the default after the
    // loops, because these tests do not use the ModuleTest fixture.
    for (unsigned workers : {1u, 2u, 7u}) {
        pixo::device::setWorkerThreads(workers);
        for (double angle : {0.0, 90.0, 180.0, -30.0, 30.0, 1e-9, 1000.5, 7.2e17 + 33.0})
            for (const char* method : {"nearest", "bilinear", "bicubic"})
                for (const Size& z : sizes) {
                    const std::vector<T> data = randomPage<T>(z.M * z.N * z.pages, g);
                    std::vector<size_t> dims{z.M, z.N}, tdims{z.N, z.M};
                    if (z.pages > 1) dims.push_back(z.pages), tdims.push_back(z.pages);
                    LeakGuard guard;
                    const ph::Array plain = call(pixo::test::deviceArray<T>(dims, data), angle, method, double(z.Mo),
                                                 double(z.No));
                    // Input pages are transposed with swapped dims, and the output size is passed
                    // as No, Mo because it names the stored output's sides.
                    const ph::Array stored = callTransposed(
                        pixo::test::deviceArray<T>(tdims, transposePages(data, z.M, z.N, z.pages)), angle, method,
                        double(z.No), double(z.Mo));
                    std::vector<size_t> expectDims{z.No, z.Mo};
                    if (z.pages > 1) expectDims.push_back(z.pages);
                    ASSERT_EQ(stored.dims(), expectDims);
                    // Stored pages are No x Mo. Transposing them back must equal the plain
                    // rotation bit for bit.
                    ASSERT_TRUE(pixo::test::sameBits(transposePages(pixo::test::values<T>(stored), z.No, z.Mo, z.pages),
                                                     pixo::test::values<T>(plain)))
                        << "angle " << angle << " " << method << " " << z.M << "x" << z.N << " -> " << z.Mo << "x"
                        << z.No << ", " << workers << " workers";
                }
    }
    pixo::device::setWorkerThreads(0);
}

TEST(Swivix, TransposedUint8IsTheTransposeOfThePlainRotation) { checkTransposedClass<uint8_t>(); }
TEST(Swivix, TransposedLogicalIsTheTransposeOfThePlainRotation) { checkTransposedClass<bool>(); }
TEST(Swivix, TransposedUint16IsTheTransposeOfThePlainRotation) { checkTransposedClass<uint16_t>(); }
TEST(Swivix, TransposedSingleIsTheTransposeOfThePlainRotation) { checkTransposedClass<float>(); }

TEST(Swivix, LayoutChecks) {
    LeakGuard guard;
    const ph::Array image = pixo::test::deviceArray<uint8_t>({4, 4}, std::vector<uint8_t>(16, 1));
    const ph::Array a = ph::makeScalar(10), m = ph::makeString("nearest"), s = ph::makeArray<double>({1, 2}, {4, 4});
    const ph::Array upper = ph::makeString("Transposed"), longer = ph::makeString("transposed "),
                    noText = ph::makeEmpty(hxCHAR_CLASS, {0, 0}), number = ph::makeScalar(1),
                    layout = ph::makeString("transposed");
    // Layout matching is exact and case-sensitive. A capital letter, a trailing space, an empty
    // char array, a number or another word are all badLayout.
    for (const ph::Array* bad : {&upper, &longer, &noText, &number, &m})
        expectHostError([&] { pixo::test::callOne("swivixgpuvek", {&image, &a, &m, &s, bad}); },
                        "pixo:swivixgpu:badLayout");
    // Six inputs exceed the module's limit before the layout is examined.
    expectHostError([&] { pixo::test::callOne("swivixgpuvek", {&image, &a, &m, &s, &layout, &layout}); },
                    "pixo:validate:tooManyInputs");
    // The stored output sides are limited as the plain ones are.
    expectHostError([&] { callTransposed(image, 10, "nearest", 3e9, 4); }, "pixo:swivixgpu:tooLarge");
}

TEST(Swivix, PrimitiveFailuresAreReported) {
    // The image is made outside each guard, so each baseline includes it and only the call's own
    // allocations are checked.
    const ph::Array image = pixo::test::deviceArray<float>({6, 5, 3}, std::vector<float>(90, 2.f));
    using pixo::npp::Primitive;
    {
        LeakGuard guard;
        // The 32-bit float rotate runs once per page of this three-page image, so the second call
        // fails on the second page. The error carries the status as text.
        pixo::npp::injectFault(Primitive::Rotate32f, 2, NPP_ERROR);   // second page
        const ph::HostError e = expectHostError([&] { call(image, 30, "bilinear", 6, 5); }, "pixo:gpugeneric:nppFailure");
        ASSERT_EQ(e.arguments.size(), 1u);
        EXPECT_EQ(ph::argToString(e.arguments[0]), "-1");
    }
    {
        LeakGuard guard;   // the stored transpose goes through the same primitive's count and faults
        // The fault lands on the third call, which is the third page.
        pixo::npp::injectFault(Primitive::Rotate32f, 3, NPP_ERROR);
        expectHostError([&] { callTransposed(image, 30, "bicubic", 5, 6); }, "pixo:gpugeneric:nppFailure");
    }
    {
        LeakGuard guard;
        // A failing first quad query is reported as an NPP failure, just as a failing rotate is.
        pixo::npp::injectFault(Primitive::GetRotateQuad, 1, NPP_SIZE_ERROR);
        expectHostError([&] { call(image, 30, "bilinear", 6, 5); }, "pixo:gpugeneric:nppFailure");
    }
    {
        LeakGuard guard;
        // A failed first kernel launch is reported as a runtime error carrying the runtime's text
        // for that status.
        pixo::device::injectFault(pixo::device::Op::Launch, 1, cudaErrorLaunchFailure);
        const ph::HostError e = expectHostError([&] { call(image, 30, "bilinear", 6, 5); }, "pixo:gpugeneric:cudaError");
        ASSERT_EQ(e.arguments.size(), 1u);
        EXPECT_EQ(ph::argToString(e.arguments[0]), cudaGetErrorString(cudaErrorLaunchFailure));
    }
    // Clears whatever faults remain injected so they cannot fire in later tests.
    pixo::npp::clearFaults();
    pixo::device::clearFaults();
}

}  // namespace
