// RGB <-> YCbCr of M-by-N-by-3 uint8 images (lumafwdgpuvek, lumainvgpuvek),
// called through the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

// Takes n as a value scaled by 1000 and divides with rounding: 500 is added to the magnitude
// before the integer division, so halves go away from zero (1500 gives 2, 1499 gives 1, -1500
// gives -2). The quotient is then clamped to 0..255, so -2 becomes 0 and 256 becomes 255.
uint8_t roundByte(long n) {   // n / 1000, halves away from zero, saturated
    const long q = n >= 0 ? (n + 500) / 1000 : -((-n + 500) / 1000);
    return uint8_t(std::clamp(q, 0L, 255L));
}

// The formulas on planar data (three planes of P bytes).
std::vector<uint8_t> reference(const std::vector<uint8_t>& in, size_t P, bool forward) {
    // Plane k of the input and output starts at k * P. The coefficients are the conversion factors
    // times 1000, so roundByte brings each sum back to a byte.
    std::vector<uint8_t> out(3 * P);
    for (size_t i = 0; i < P; ++i) {
        const long a = in[i], b = in[P + i], c = in[2 * P + i];
        if (forward) {
            // The offsets 16000 and 128000 add 16 and 128 after the division. For example, white
            // (255, 255, 255) gives Y = 859 * 255 + 16000 = 235045, which rounds to 235. Its Cb
            // and Cr coefficients each sum to 0, so they give 128000, which rounds to 128.
            out[i] = roundByte(257 * a + 504 * b + 98 * c + 16000);
            out[P + i] = roundByte(-148 * a - 291 * b + 439 * c + 128000);
            out[2 * P + i] = roundByte(439 * a - 368 * b - 71 * c + 128000);
        } else {
            // The inverse removes the offsets first. For example, (235, 128, 128) gives y = 1164 *
            // 219 = 254916, so each channel rounds to 255, and cb = cr = 0.
            const long y = 1164 * (a - 16), cb = b - 128, cr = c - 128;
            out[i] = roundByte(y + 1596 * cr);
            out[P + i] = roundByte(y - 813 * cr - 392 * cb);
            out[2 * P + i] = roundByte(y + 2017 * cb);
        }
    }
    return out;
}

const char* moduleFor(bool forward) { return forward ? "lumafwdgpuvek" : "lumainvgpuvek"; }

// Each size is tried in both directions, with the image on the host and on the device. The result
// is always a device uint8 array with the image's dimensions.
TEST(Luma, HostAndDeviceImagesOfSeveralSizesMatchTheFormulas) {
    struct Size { size_t M, N; };
    for (const Size z : {Size{1, 1}, Size{17, 33}, Size{64, 3}, Size{250, 301}})
        for (bool forward : {true, false})
            for (bool onDevice : {false, true}) {
                const size_t P = z.M * z.N;
                // Adding the direction to the seed gives each direction its own random data for a
                // size.
                const std::vector<uint8_t> data = pixo::test::randomData<uint8_t>(3 * P, unsigned(P + forward));
                ph::Array host = ph::makeArray<uint8_t>({z.M, z.N, 3}, data);
                // On the host path, host is moved into image and is not used again.
                ph::Array image = onDevice ? ph::toGPU(host) : std::move(host);
                // The guard is declared after the inputs and before out. So out is destroyed
                // before the guard, and the inputs after it.
                LeakGuard guard;
                const ph::Array out = pixo::test::callOne(moduleFor(forward), {&image});
                EXPECT_TRUE(out.isGPU());
                EXPECT_EQ(out.classID(), hxUINT8_CLASS);
                EXPECT_EQ(out.dims(), (std::vector<size_t>{z.M, z.N, 3}));
                EXPECT_EQ(out.real<uint8_t>(), reference(data, P, forward)) << z.M << "x" << z.N;
            }
}

TEST(Luma, RoundTripOfEveryTriple) {
    // 4096 * 4096 is 2^24 pixels. Pixel i takes bytes 2, 1 and 0 of i as its three channels, so
    // each of the 2^24 triples occurs exactly once; for example, i = 0x0102FF gives (1, 2, 255).
    const size_t M = 4096, N = 4096, P = M * N;
    std::vector<uint8_t> rgb(3 * P);
    for (size_t i = 0; i < P; ++i) {
        rgb[i] = uint8_t(i >> 16);
        rgb[P + i] = uint8_t(i >> 8);
        rgb[2 * P + i] = uint8_t(i);
    }
    LeakGuard guard;
    const ph::Array image = pixo::test::deviceArray<uint8_t>({M, N, 3}, rgb);
    const ph::Array ycc = pixo::test::callOne("lumafwdgpuvek", {&image});
    // The round trip is checked against the inverse formulas applied to the forward result, not
    // against rgb. Rounding and saturation keep it from giving every input back.
    const ph::Array back = pixo::test::callOne("lumainvgpuvek", {&ycc});
    const std::vector<uint8_t> expectYcc = reference(rgb, P, true);
    // EXPECT_TRUE on == reports a mismatch without printing two vectors of 3 * 2^24 bytes.
    EXPECT_TRUE(ycc.real<uint8_t>() == expectYcc);
    EXPECT_TRUE(back.real<uint8_t>() == reference(expectYcc, P, false));
    // Every triple read as YCbCr, too.
    const ph::Array direct = pixo::test::callOne("lumainvgpuvek", {&image});
    EXPECT_TRUE(direct.real<uint8_t>() == reference(rgb, P, false));
}

// A channels-first image (3-by-P-by-Q, each pixel's channels side by side)
// as the planar P-by-Q-by-3 image of the same pixels, and back.
std::vector<uint8_t> planesOf(const std::vector<uint8_t>& packed, size_t pixels) {
    // Byte 3 * i + k of the packed data goes to plane k at index i. For pixels = 2, {r0, g0, b0,
    // r1, g1, b1} becomes {r0, r1, g0, g1, b0, b1}.
    std::vector<uint8_t> planes(3 * pixels);
    for (size_t i = 0; i < pixels; ++i)
        for (size_t k = 0; k < 3; ++k) planes[k * pixels + i] = packed[3 * i + k];
    return planes;
}
// The inverse of planesOf: plane k at index i goes back to byte 3 * i + k.
std::vector<uint8_t> packedOf(const std::vector<uint8_t>& planes, size_t pixels) {
    std::vector<uint8_t> packed(3 * pixels);
    for (size_t i = 0; i < pixels; ++i)
        for (size_t k = 0; k < 3; ++k) packed[3 * i + k] = planes[k * pixels + i];
    return packed;
}

// One layout argument is shared by every test below.
const ph::Array kInterleaved = ph::makeString("interleaved");

// The interleaved call must give the planar call's result, repacked, whatever the worker count or
// where the image lives.
TEST(Luma, InterleavedImagesMatchThePlanarCallOnAnyWorkerCount) {
    struct Size { size_t P, Q; };
    for (const Size z : {Size{1, 1}, Size{1, 40}, Size{40, 1}, Size{15, 2}, Size{16, 3}, Size{17, 33}, Size{64, 3},
                         Size{250, 301}, Size{1000, 300}})
        for (bool forward : {true, false})
            for (bool onDevice : {false, true})
                for (unsigned workers : {1u, 2u, 7u}) {
                    pixo::device::setWorkerThreads(workers);
                    const size_t n = z.P * z.Q;
                    // The seed differs from that of the planar test, so the two tests draw
                    // different data for equal pixel counts.
                    const std::vector<uint8_t> data = pixo::test::randomData<uint8_t>(3 * n, unsigned(n + 2 * forward));
                    ph::Array host = ph::makeArray<uint8_t>({3, z.P, z.Q}, data);
                    ph::Array image = onDevice ? ph::toGPU(host) : std::move(host);
                    // The planar image holds the same pixels and is always a host array.
                    const ph::Array planar = ph::makeArray<uint8_t>({z.P, z.Q, 3}, planesOf(data, n));
                    LeakGuard guard;
                    const ph::Array out = pixo::test::callOne(moduleFor(forward), {&image, &kInterleaved});
                    const ph::Array plain = pixo::test::callOne(moduleFor(forward), {&planar});
                    const std::string where = std::to_string(z.P) + "x" + std::to_string(z.Q) + (forward ? " forward" : " inverse") +
                                              (onDevice ? " device " : " host ") + std::to_string(workers) + " workers";
                    EXPECT_TRUE(out.isGPU()) << where;
                    EXPECT_EQ(out.classID(), hxUINT8_CLASS) << where;
                    // The interleaved result keeps the channels-first shape 3-by-P-by-Q.
                    EXPECT_EQ(out.dims(), image.dims()) << where;
                    EXPECT_TRUE(out.real<uint8_t>() == packedOf(plain.real<uint8_t>(), n)) << where;
                }
    // This leaves the worker count at 0 for the tests that follow, none of which sets its own.
    pixo::device::setWorkerThreads(0);
}

TEST(Luma, LayoutsOtherThanInterleavedAreRefusedFirst) {
    LeakGuard guard;
    const ph::Array image = pixo::test::deviceArray<uint8_t>({3, 4, 5}, std::vector<uint8_t>(60, 7));
    const ph::Array notAnImage = ph::makeArray<double>({3, 4, 5}, std::vector<double>(60, 1));
    // The refused layouts differ from the accepted one only in case, in a trailing character, or
    // in not being text. The 13-character string matches "interleaved" in its first 11 characters
    // and then carries a NUL and an x.
    const ph::Array bad[] = {ph::makeString("transposed"), ph::makeString(""), ph::makeString("Interleaved"),
                             ph::makeString("interleaved "), ph::makeString(std::string("interleaved\0x", 13)),
                             ph::makeScalar(1), ph::makeArray<uint8_t>({1, 11}, std::vector<uint8_t>(11, 'i'))};
    for (bool forward : {true, false}) {
        for (const ph::Array& layout : bad) {
            // The expected error is badLayout even when the image is valid.
            expectHostError([&] { pixo::test::callOne(moduleFor(forward), {&image, &layout}); }, "pixo:lumagpu:badLayout");
            // The layout is read before the image is checked.
            expectHostError([&] { pixo::test::callOne(moduleFor(forward), {&notAnImage, &layout}); },
                            "pixo:lumagpu:badLayout");
        }
        // A third input is refused as too many, even when both extra inputs are valid layouts.
        expectHostError([&] { pixo::test::callOne(moduleFor(forward), {&image, &kInterleaved, &kInterleaved}); },
                        "pixo:validate:tooManyInputs");
    }
}

// An interleaved image must be a uint8 array of exactly three dimensions whose first is 3. Each
// array here breaks one of these rules.
TEST(Luma, InterleavedImagesWithoutThreeChannelsFirstAreRefused) {
    LeakGuard guard;
    const ph::Array planar = ph::makeArray<uint8_t>({4, 5, 3}, std::vector<uint8_t>(60, 1));
    const ph::Array four = ph::makeArray<uint8_t>({4, 5, 6}, std::vector<uint8_t>(120, 1));
    const ph::Array extra = ph::makeArray<uint8_t>({3, 4, 5, 2}, std::vector<uint8_t>(120, 1));
    const ph::Array dbl = ph::makeArray<double>({3, 4, 5}, std::vector<double>(60, 1));
    const ph::Array flat = ph::makeArray<uint8_t>({2, 6}, std::vector<uint8_t>(12, 1));
    for (bool forward : {true, false})
        for (const ph::Array* a : {&planar, &four, &extra, &dbl, &flat})
            expectHostError([&] { pixo::test::callOne(moduleFor(forward), {a, &kInterleaved}); }, "pixo:lumagpu:badImage");
}

// A zero in either pixel dimension is not an error: the result is an empty array with the input's
// dimensions.
TEST(Luma, EmptyInterleavedImagesConvertToEmptyImages) {
    LeakGuard guard;
    for (bool forward : {true, false})
        for (const std::vector<size_t>& dims : {std::vector<size_t>{3, 0, 5}, std::vector<size_t>{3, 5, 0}}) {
            const ph::Array image = pixo::test::deviceArray<uint8_t>(dims, {});
            const ph::Array out = pixo::test::callOne(moduleFor(forward), {&image, &kInterleaved});
            EXPECT_EQ(out.dims(), image.dims());
        }
}

TEST(Luma, EmptyImagesConvertToEmptyImages) {
    LeakGuard guard;
    for (bool forward : {true, false}) {
        const ph::Array image = pixo::test::deviceArray<uint8_t>({0, 5, 3}, {});
        const ph::Array out = pixo::test::callOne(moduleFor(forward), {&image});
        EXPECT_EQ(out.dims(), (std::vector<size_t>{0, 5, 3}));
    }
}

// A planar image must be real uint8 of exactly three dimensions, the last of which is 3. Each
// array here breaks one of these rules. Calling with no inputs at all is refused by the frame, not
// by the module.
TEST(Luma, ImagesOtherThanUint8WithThreeChannelsAreRefused) {
    LeakGuard guard;
    const ph::Array dbl = ph::makeArray<double>({2, 2, 3}, std::vector<double>(12, 1));
    const ph::Array two = ph::makeArray<uint8_t>({2, 2, 2}, std::vector<uint8_t>(8, 1));
    const ph::Array four = ph::makeArray<uint8_t>({2, 2, 4}, std::vector<uint8_t>(16, 1));
    const ph::Array flat = ph::makeArray<uint8_t>({2, 6}, std::vector<uint8_t>(12, 1));
    const ph::Array extra = ph::makeArray<uint8_t>({2, 2, 3, 2}, std::vector<uint8_t>(24, 1));
    const ph::Array cplx = ph::makeComplex<float>({1, 1, 3}, {1, 2, 3}, {0, 0, 0});
    for (bool forward : {true, false}) {
        for (const ph::Array* a : {&dbl, &two, &four, &flat, &extra, &cplx})
            expectHostError([&] { pixo::test::callOne(moduleFor(forward), {a}); }, "pixo:lumagpu:badImage");
        expectHostError([&] { pixo::host::call(moduleFor(forward), 1, std::vector<const ph::Array*>{}); },
                        "pixo:frame:tooFewInputs");
    }
}

TEST(Luma, PrimitiveStatusesAreRaisedWithTheStatus) {
    const ph::Array image = pixo::test::deviceArray<uint8_t>({4, 4, 3}, std::vector<uint8_t>(48, 9));
    using pixo::npp::Primitive;
    const ph::Array packed = pixo::test::deviceArray<uint8_t>({3, 4, 4}, std::vector<uint8_t>(48, 9));
    // NPP_WARNING is raised as well: any status the primitive reports from the injected fault,
    // whatever its kind, fails the call.
    for (NppStatus status : {NPP_ERROR, NPP_STEP_ERROR, NPP_WARNING})
        for (bool forward : {true, false})
            for (bool interleaved : {false, true}) {
                LeakGuard guard;
                // The injected primitive is chosen by direction and layout, so the fault hits the
                // one the call uses.
                const Primitive p = interleaved ? (forward ? Primitive::RGBToYCbCrPacked : Primitive::YCbCrToRGBPacked)
                                                : (forward ? Primitive::RGBToYCbCr : Primitive::YCbCrToRGB);
                pixo::npp::injectFault(p, 1, status);
                const ph::HostError e = expectHostError(
                    [&] {
                        if (interleaved) pixo::test::callOne(moduleFor(forward), {&packed, &kInterleaved});
                        else pixo::test::callOne(moduleFor(forward), {&image});
                    },
                    "pixo:gpugeneric:nppFailure");
                ASSERT_EQ(e.arguments.size(), 1u);
                // The status number is the error's only argument.
                EXPECT_EQ(ph::argToString(e.arguments[0]), std::to_string(status));
            }
    LeakGuard guard;
    // A failed kernel launch is reported under the same NPP failure identifier, not as a CUDA
    // error.
    pixo::device::injectFault(pixo::device::Op::Launch, 1, cudaErrorLaunchFailure);
    expectHostError([&] { pixo::test::callOne("lumafwdgpuvek", {&image}); }, "pixo:gpugeneric:nppFailure");
    // Both kinds of fault are cleared, so no fault is left for the call below or for the tests
    // that follow.
    pixo::npp::clearFaults();
    pixo::device::clearFaults();
    // The failed launch is not left for the next call to report.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    // A further call then succeeds and gives the image's dimensions.
    EXPECT_EQ(pixo::test::callOne("lumafwdgpuvek", {&image}).dims(), image.dims());
}

}  // namespace
