// zoomixgpuvek: the device bicubic resize against a straightforward per-pixel
// reference of its formulas (every kind of scale, single and double, 1 to 7
// planes and four-dimensional arrays), the same for an image held as its
// transpose, its edge cases, its errors in order of checking, an injected
// failure and leak checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <cuda_runtime.h>

#include "pixo/host.h"
#include "pixo_test.h"

namespace {

using pixo::host::Array;
using pixo::test::LeakGuard;

// Calls the module with only the image and the scale, leaving out method and layout. checkCase
// compares this two-input call against the bicubic reference.
Array resize(const Array& img, double s) {
    const Array scale = pixo::host::makeScalar(s);
    return pixo::test::callOne("zoomixgpuvek", {&img, &scale});
}

// The cubic kernel (a = -0.5) evaluated in T as the module does.
template <class T> T keys(T d) {
    // Computes 1.5t^3 - 2.5t^2 + 1 on [0,1] and -0.5t^3 + 2.5t^2 - 4t + 2 on (1,2] in Horner form
    // with fused multiply-adds. The results are compared bit for bit, so the fusing and its order
    // matter. Example: t = 0.5 gives 1 - 0.4375 = 0.5625; t = 1.5 gives -0.0625.
    const T t = std::fabs(d);
    if (t <= 1) return std::fma(t * t, std::fma(T(1.5), t, T(-2.5)), T(1));
    if (t <= 2) return std::fma(std::fma(std::fma(T(-0.5), t, T(2.5)), t, T(-4)), t, T(2));
    return 0;
}

// Every output pixel from its formulas: source position, taps, border
// replicated, column taps outer, row taps inner.
template <class T>
std::vector<T> reference(const std::vector<T>& in, long long R, long long C, long long J, double s, long long oR,
                         long long oC) {
    // When shrinking, the tap window widens to cover the kernel stretched by 1/s. For s = 0.5, inv
    // = 2, so lo = -4 and hi = 4, which is nine taps per axis. Enlarging or s = 1 always uses the
    // four taps -1..2.
    const double inv = 1.0 / s;
    const bool shrink = s < 1;
    const long long lo = shrink ? (long long)std::floor(-2 * inv) : -1, hi = shrink ? (long long)std::ceil(2 * inv) : 2;
    // Replicates the border: index -1 reads 0 and index n reads n - 1.
    auto clampTo = [](long long i, long long n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); };
    // The output is column-major, one oR-by-oC plane after another, with x (the row) varying
    // fastest.
    std::vector<T> out(size_t(oR * oC * J));
    for (long long P = 0; P < J; ++P)
        for (long long y = 0; y < oC; ++y)
            for (long long x = 0; x < oR; ++x) {
                // Maps output pixel centres onto input centres: u = (x + 0.5)/s - 0.5. Example: s
                // = 2, x = 0 gives u = -0.25, so iu = -1 and fu = 0.75. Taps k = -1..2 then read
                // rows -2..1, clamped to 0, 0, 0, 1.
                const double u = std::fma(inv, x + 0.5, -0.5), v = std::fma(inv, y + 0.5, -0.5);
                const double iu = std::floor(u), fu = u - iu, iv = std::floor(v), fv = v - iv;
                T acc = 0, wsum = 0;
                // Column taps form the outer loop and row taps the inner loop. The accumulation
                // order decides the last bits of acc, so it has to stay this way for the
                // bit-for-bit match.
                for (long long m = lo; m <= hi; ++m) {
                    // When shrinking, distances are scaled by s so the kernel spreads over 4/s
                    // input pixels; when enlarging, the raw distance is used.
                    const T wy = keys<T>(T(shrink ? (m - fv) * s : m - fv));
                    const long long c = clampTo((long long)iv + m, C);
                    for (long long k = lo; k <= hi; ++k) {
                        const T wx = keys<T>(T(shrink ? (k - fu) * s : k - fu));
                        const T w = wx * wy;
                        // When shrinking, taps where the stretched kernel is exactly zero are left
                        // out of both the weighted sum and the weight total.
                        if (shrink && w == 0) continue;
                        const T texel = in[size_t(P * R * C + c * R + clampTo((long long)iu + k, R))];
                        acc = std::fma(w, texel, acc);
                        wsum += w;
                    }
                }
                // Stretched weights no longer add to one (at s = 0.5 they add to about 2), so
                // shrinking divides by their total. Enlarging uses the raw sum, because the
                // kernel's weights already add to about one.
                out[size_t(P * oR * oC + y * oR + x)] = shrink ? acc / wsum : acc;
            }
    return out;
}

// Each R-by-C plane of `v` (J planes) transposed.
template <class T> std::vector<T> transposePlanes(const std::vector<T>& v, size_t R, size_t C, size_t J) {
    // Moves element (r, c) of each column-major R-by-C plane to (c, r) of a C-by-R plane. Example:
    // with R = 2 and C = 3, v[c*2 + r] lands in t[r*3 + c].
    std::vector<T> t(v.size());
    for (size_t P = 0; P < J; ++P)
        for (size_t c = 0; c < C; ++c)
            for (size_t r = 0; r < R; ++r) t[P * R * C + r * C + c] = v[P * R * C + c * R + r];
    return t;
}

// Resizes one random image, checks its shape, class and bits against reference, then repeats the
// resize on the stored transpose and checks that the result is the transpose of the first output.
template <class T> void checkCase(std::vector<size_t> dims, double s, unsigned seed) {
    LeakGuard guard;
    // n is the element count and J is the product of every dimension after the second. Example:
    // {6, 5, 2, 3} gives n = 180 and J = 6 planes.
    size_t n = 1, J = 1;
    for (size_t d = 0; d < dims.size(); ++d) {
        n *= dims[d];
        if (d >= 2) J *= dims[d];
    }
    const std::vector<T> data = pixo::test::randomData<T>(n, seed, -1, 1);
    const Array img = pixo::test::deviceArray<T>(dims, data);
    const Array out = resize(img, s);
    // Each output side is ceil(side * s). Example: 13 * 1.5 = 19.5 gives 20 rows, and 9 * 0.3 =
    // 2.7 gives 3 columns. Dimensions beyond the second are kept unchanged.
    const long long oR = (long long)std::ceil(dims[0] * s), oC = (long long)std::ceil(dims[1] * s);
    std::vector<size_t> want = dims;
    want[0] = size_t(oR);
    want[1] = size_t(oC);
    ASSERT_TRUE(out.isGPU());
    ASSERT_EQ(out.dims(), want);
    EXPECT_EQ(out.classID(), pixo::host::classOf<T>());
    // sameBits demands exact equality, so any change to the kernel's evaluation or tap order in
    // the module shows up here.
    EXPECT_TRUE(pixo::test::sameBits(out.real<T>(), reference<T>(data, (long long)dims[0], (long long)dims[1],
                                                                 (long long)J, s, oR, oC)))
        << "scale " << s << " planes " << J;

    // The image held as its transpose: the output is the transpose of the
    // same resized image, bit for bit.
    std::vector<size_t> tdims = dims;
    // The transposed image has its first two sides swapped and each plane transposed. It is
    // resized by the four-input call that names both the method and the "transposed" layout.
    std::swap(tdims[0], tdims[1]);
    const Array timg = pixo::test::deviceArray<T>(tdims, transposePlanes(data, dims[0], dims[1], J));
    const Array scale = pixo::host::makeScalar(s), method = pixo::host::makeString("bicubic");
    const Array layout = pixo::host::makeString("transposed");
    const Array tout = pixo::test::callOne("zoomixgpuvek", {&timg, &scale, &method, &layout});
    // The transposed call's output is oC-by-oR. Transposing it back must reproduce the plain
    // call's output exactly.
    std::swap(want[0], want[1]);
    ASSERT_EQ(tout.dims(), want);
    EXPECT_TRUE(pixo::test::sameBits(transposePlanes(tout.real<T>(), size_t(oC), size_t(oR), J), out.real<T>()))
        << "transposed, scale " << s << " planes " << J;
}

TEST(ZoomixGpu, EveryScaleKindAndPlaneCountMatchesTheReference) {
    // The seed is bumped on every call, so no two cases share input data.
    unsigned seed = 1;
    for (double s : {1.0, 2.0, 1.5, 3.7, 0.5, 0.3, 0.77, 0.1})
        for (size_t J : {1, 2, 3, 5, 7}) {
            // A third dimension is appended only for J > 1, so single planes are tested as
            // two-dimensional arrays.
            std::vector<size_t> dims{13, 9};
            if (J > 1) dims.push_back(J);
            checkCase<double>(dims, s, seed++);
            checkCase<float>(dims, s, seed++);
        }
    // Four dimensions: every plane resized.
    checkCase<double>({6, 5, 2, 3}, 1.5, 99);
    // 70 x 0.45 = 31.5 gives 32 rows and 40 x 0.45 = 18 gives 18 columns, with two-by-two planes
    // in dimensions 3 and 4.
    checkCase<float>({70, 40, 2, 2}, 0.45, 98);
    // Tiles crossed in both directions.
    checkCase<float>({150, 70}, 1.25, 97);
    // Whole tiles of lane groups whose windows take one register (x2, x3) or
    // two (x1.1), and a last tile ending inside a lane group, single and double.
    for (double s : {2.0, 3.0, 1.1, 0.5})
        for (size_t rows : {200, 131}) {
            // 200 and 131 rows at each scale, in both classes, with fresh seeds.
            checkCase<float>({rows, 37}, s, seed++);
            checkCase<double>({rows, 37}, s, seed++);
        }
}

// Scales whose output rows repeat their taps (x2, x1, x1/2, x1/3, x1/4, x2/3)
// and their neighbours that do not (1 +- tiny, 0.999, 1.999, 1.25, huge
// scales), on whole and partial tiles, thin and very wide images and 1 to 7
// planes, single and double (checkCase covers the stored transpose too).
TEST(ZoomixGpu, RepeatingAndNonRepeatingRowPhasesMatchTheReference) {
    // A shape and a scale; each entry is run in single and double precision with its own seed.
    struct Case {
        std::vector<size_t> dims;
        double s;
    };
    // Near-unit scales change the output size: ceil(130 * (1 + 1e-9)) = 131 rows, but ceil(130 *
    // (1 - 1e-9)) = 130.
    const Case cases[] = {
        {{128, 40}, 2.0},         {{37, 45, 2}, 2.0},          {{200, 70, 3}, 2.0},     {{70, 20, 7}, 2.0},
        {{150, 40, 3}, 1.0},      {{129, 67}, 0.5},            {{300, 90, 4}, 0.5},     {{300, 90}, 0.25},
        {{257, 33, 2}, 0.25},     {{200, 50}, 1.0 / 3.0},      {{200, 50, 3}, 2.0 / 3.0}, {{131, 40}, 0.75},
        {{130, 40}, 1.0 + 1e-9},  {{130, 40}, 1.0 - 1e-9},     {{130, 40}, 0.999},      {{130, 40}, 1.999},
        {{100, 30, 5}, 1.25},     {{3, 2}, 40.0},              {{1, 2}, 300.0},         {{1, 50}, 2.0},
        {{50, 1}, 2.0},           {{2, 200}, 0.5},             {{200, 2}, 0.5},         {{3, 100}, 2.0 / 3.0},
        {{1, 1}, 0.5},            {{1, 1}, 2.0},               {{65, 3, 6}, 0.5},       {{33, 64}, 2.0},
        // Wide enough that the call keeps no table of its columns' weights.
        {{8, 60000}, 0.25},       {{2, 65600}, 2.0},
    };
    // The seeds start at 200, so these cases never reuse the data of the previous test.
    unsigned seed = 200;
    for (const Case& c : cases) {
        checkCase<float>(c.dims, c.s, seed++);
        checkCase<double>(c.dims, c.s, seed++);
    }
}

// The same bits from 1, 2 and 7 workers, enlarging and shrinking.
TEST(ZoomixGpu, BitIdenticalWhateverTheWorkerCount) {
    // The worker count is saved first and restored at the end, so later tests run with the count
    // they started with.
    LeakGuard guard;
    const unsigned before = pixo::device::workerThreads();
    for (double s : {2.0, 0.5, 1.37}) {
        // The same seed is used for each scale, and the image is built once per scale, so the
        // three worker counts resize identical data.
        const std::vector<float> data = pixo::test::randomData<float>(300 * 170 * 3, 7, -1, 1);
        const Array img = pixo::test::deviceArray<float>({300, 170, 3}, data);
        std::vector<std::vector<float>> r;
        for (unsigned w : {1u, 2u, 7u}) {
            // The count is set before each call. r[0], the single-worker result, is the baseline
            // for the other two.
            pixo::device::setWorkerThreads(w);
            r.push_back(resize(img, s).real<float>());
        }
        EXPECT_TRUE(pixo::test::sameBits(r[0], r[1])) << "scale " << s;
        EXPECT_TRUE(pixo::test::sameBits(r[0], r[2])) << "scale " << s;
    }
    pixo::device::setWorkerThreads(before);
}

TEST(ZoomixGpu, EdgeCases) {
    LeakGuard guard;
    const std::vector<double> data = pixo::test::randomData<double>(35, 3);
    const Array img = pixo::test::deviceArray<double>({5, 7}, data);
    // At scale 1 the output must equal the input bit for bit, not merely be close to it.
    EXPECT_TRUE(pixo::test::sameBits(resize(img, 1.0).real<double>(), data));  // scale 1: unchanged
    const Array one = pixo::test::deviceArray<double>({1, 1}, {0.625});
    // A 1x1 image enlarged by 2: every tap clamps to the single pixel, and the enlarging weights
    // add to about one, so each of the four outputs stays near 0.625.
    const Array two = resize(one, 2.0);
    EXPECT_EQ(two.dims(), (std::vector<size_t>{2, 2}));
    for (double v : two.real<double>()) EXPECT_NEAR(v, 0.625, 1e-15);
    const Array odd = pixo::test::deviceArray<double>({3, 5}, std::vector<double>(15, 1.0));
    // 3 x 1.5 = 4.5 gives 5 and 5 x 1.5 = 7.5 gives 8, so both sides round up.
    EXPECT_EQ(resize(odd, 1.5).dims(), (std::vector<size_t>{5, 8}));
    const Array four = pixo::test::deviceArray<double>({4, 4}, std::vector<double>(16, 2.0));
    // A constant image shrunk by half stays constant because the shrinking path divides by the
    // weight total.
    for (double v : resize(four, 0.5).real<double>()) EXPECT_NEAR(v, 2.0, 1e-15);
    // Either method name.
    for (const char* m : {"bicubic", "cubic"}) {
        const Array s = pixo::host::makeScalar(2.0), method = pixo::host::makeString(m);
        // Both method spellings are accepted. The 5x7 image at scale 2 gives 10x14.
        EXPECT_EQ(pixo::test::callOne("zoomixgpuvek", {&img, &s, &method}).dims(), (std::vector<size_t>{10, 14}));
    }
}

TEST(ZoomixGpu, ErrorsInOrderOfChecking) {
    // Each call below is valid up to the check it targets, so the error identifier shows which
    // check fires first.
    const Array img = pixo::test::deviceArray<double>({4, 4}, std::vector<double>(16, 1.0));
    const Array s2 = pixo::host::makeScalar(2.0);
    const Array method = pixo::host::makeString("bicubic");
    const std::string id = "pixo:zoomixgpu:";
    // Requests one output. Only the error and the absence of leaks are checked.
    auto call = [](std::vector<const Array*> in) { pixo::host::call("zoomixgpuvek", 1, in); };
    pixo::test::expectHostErrorWithoutLeaks([&] { call({&img}); }, id + "tooFewInputs");
    const Array layout = pixo::host::makeString("transposed");
    // Five inputs are too many even though the first four would be valid.
    pixo::test::expectHostErrorWithoutLeaks([&] { call({&img, &s2, &method, &layout, &layout}); }, id + "tooManyInputs");
    const Array hostImg = pixo::host::makeArray<double>({4, 4}, std::vector<double>(16, 1.0));
    const Array u8 = pixo::test::deviceArray<uint8_t>({4, 4}, std::vector<uint8_t>(16, 1));
    const Array cplx = pixo::host::toGPU(
        pixo::host::makeComplex<double>({2, 2}, std::vector<double>(4, 1), std::vector<double>(4, 1)));
    const Array empty = pixo::host::toGPU(pixo::host::makeEmpty(hxDOUBLE_CLASS, {0, 5}));
    // A host array, a uint8 array, a complex array and a device array with a zero side are each
    // rejected as the image.
    for (const Array* bad : {&hostImg, &u8, &cplx, &empty}) pixo::test::expectHostErrorWithoutLeaks([&] { call({bad, &s2}); }, id + "badInputImage");
    std::vector<Array> items;
    items.push_back(pixo::host::makeScalar(1));
    items.push_back(pixo::host::makeScalar(2));
    const Array cell = pixo::host::makeCell({1, 2}, std::move(items));
    // A cell scale gets its own error, checked before the scale's other properties.
    pixo::test::expectHostErrorWithoutLeaks([&] { call({&img, &cell}); }, id + "customKernelNotSupportedOnGPU");
    const Array sparse = pixo::host::markSparse(pixo::host::makeScalar(2));
    pixo::test::expectHostErrorWithoutLeaks([&] { call({&img, &sparse}); }, id + "expectedNonsparse");
    const Array zero = pixo::host::makeScalar(0), neg = pixo::host::makeScalar(-1);
    const Array pair = pixo::host::makeArray<double>({1, 2}, {2, 2});
    const Array cs = pixo::host::makeComplex<double>({1, 1}, {2}, {0});
    const Array nan = pixo::host::makeScalar(std::nan("")), inf = pixo::host::makeScalar(INFINITY);
    const Array tiny = pixo::host::makeScalar(1e-9), text = pixo::host::makeString("2");
    // Scale rejects: zero, negative, two elements, complex, NaN, infinite, 1e-9 and a text "2".
    for (const Array* bad : {&zero, &neg, &pair, &cs, &nan, &inf, &tiny, &text})
        pixo::test::expectHostErrorWithoutLeaks([&] { call({&img, bad}); }, id + "badInputScale");
    const Array upper = pixo::host::makeString("Bicubic"), other = pixo::host::makeString("linear");
    const Array noText = pixo::host::makeEmpty(hxCHAR_CLASS, {0, 0});
    // The method name is case-sensitive. An empty char array and a number are refused as the
    // method.
    for (const Array* bad : {&upper, &other, &noText, &s2})
        pixo::test::expectHostErrorWithoutLeaks([&] { call({&img, &s2, bad}); }, id + "badInputMethod");
    const Array upperLayout = pixo::host::makeString("Transposed"), longer = pixo::host::makeString("transposed ");
    // The layout must be exactly "transposed": the method name, a capitalised form, a trailing
    // space, empty text and a number are all refused.
    for (const Array* bad : {&method, &upperLayout, &longer, &noText, &s2})
        pixo::test::expectHostErrorWithoutLeaks([&] { call({&img, &s2, &method, bad}); }, id + "badLayout");
    const Array huge = pixo::host::makeScalar(5e9);
    // Scale 5e9 on a 4x4 image asks for 2e10 by 2e10 pixels, which is refused before any
    // allocation happens.
    pixo::test::expectHostErrorWithoutLeaks([&] { call({&img, &huge}); }, id + "outputTooLarge");
}

TEST(ZoomixGpu, InjectedLaunchFailureIsReported) {
    LeakGuard guard;
    const Array img = pixo::test::deviceArray<float>({8, 8}, std::vector<float>(64, 1.0f));
    // Makes a device launch report cudaErrorLaunchFailure, so the shrink call fails inside the
    // module.
    pixo::device::injectFault(pixo::device::Op::Launch, 1, cudaErrorLaunchFailure);
    const pixo::host::HostError e = pixo::test::expectHostError([&] { resize(img, 0.5); }, "pixo:gpugeneric:cudaError");
    // The faults are cleared and CUDA's last-error state is read and reset, so the injected error
    // does not spill into later tests.
    pixo::device::clearFaults();
    cudaGetLastError();
    // The error carries one argument: the CUDA runtime's text for the failure.
    ASSERT_EQ(e.arguments.size(), 1u);
    EXPECT_EQ(pixo::host::argToString(e.arguments[0]), "unspecified launch failure");
}

}  // namespace
