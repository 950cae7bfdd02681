// The vendor image primitives on the CPU device, called directly with device
// memory, against straightforward references of their documented semantics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <npp.h>

namespace {

// Device memory holding a copy of a host vector (or n zero bytes).
template <class T> class DeviceVec {
public:
    // Allocates at least one element even for n = 0, so the pointer is never null for an empty
    // vector; n_ keeps the requested count, which host() uses, so an empty vector still reads back
    // as empty.
    explicit DeviceVec(size_t n) : n_(n) {
        EXPECT_EQ(cudaMalloc(&p_, std::max<size_t>(n, 1) * sizeof(T)), cudaSuccess);
    }
    // Delegates the allocation, then uploads the host contents; an empty vector skips the copy and
    // leaves the single placeholder element unset.
    explicit DeviceVec(const std::vector<T>& v) : DeviceVec(v.size()) {
        if (!v.empty()) cudaMemcpy(p_, v.data(), v.size() * sizeof(T), cudaMemcpyHostToDevice);
    }
    // Each object owns its allocation and frees it here; copying is deleted below so no two
    // objects free the same pointer.
    ~DeviceVec() { cudaFree(p_); }
    DeviceVec(const DeviceVec&) = delete;
    T* get() const { return p_; }
    // Downloads all n_ elements into a fresh host vector on every call, so the result reflects the
    // device memory at that moment.
    std::vector<T> host() const {
        std::vector<T> v(n_);
        if (n_) cudaMemcpy(v.data(), p_, n_ * sizeof(T), cudaMemcpyDeviceToHost);
        return v;
    }

private:
    T* p_ = nullptr;
    size_t n_;
};

// The generator is seeded with seed alone, so the same seed and n give the same data on every run
// and every call.
template <class T> std::vector<T> randomVec(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::vector<T> v(n);
    if constexpr (std::is_floating_point_v<T>) {
        // Floating types get values in [-100, 400), reaching outside the 8-bit range so the float
        // paths see negative and large values.
        std::uniform_real_distribution<float> d(-100.f, 400.f);
        for (auto& x : v) x = d(g);
    } else {
        // Integer types cover 0 through the type's maximum; the distribution is over int, which
        // holds the maximum of both 8- and 16-bit unsigned types.
        std::uniform_int_distribution<int> d(0, std::numeric_limits<T>::max());
        for (auto& x : v) x = T(d(g));
    }
    return v;
}

// ---------------------------------------------------------------- colour

// round(n / 1000), halves away from zero, saturated to a byte.
uint8_t refRound(long n) {
    // Adds half the divisor to the magnitude and truncates, so 1500 gives 2 and -1500 gives -2,
    // which the clamp raises to 0; 255499 gives 255, while 255500 gives 256 and is clamped to 255.
    long q = n >= 0 ? (n + 500) / 1000 : -((-n + 500) / 1000);
    return uint8_t(std::clamp(q, 0L, 255L));
}
// Forward conversion in thousandths: each channel is a weighted sum of the three inputs plus an
// offset, rounded by refRound; black (0, 0, 0) gives 16000, 128000 and 128000, hence (16, 128,
// 128).
void refForward(int R, int G, int B, uint8_t out[3]) {
    out[0] = refRound(257L * R + 504L * G + 98L * B + 16000);
    out[1] = refRound(-148L * R - 291L * G + 439L * B + 128000);
    out[2] = refRound(439L * R - 368L * G - 71L * B + 128000);
}
// Inverse conversion in thousandths, with the offsets removed from each input first; (16, 128,
// 128) makes y, b and r all zero and so returns (0, 0, 0).
void refInverse(int Y, int Cb, int Cr, uint8_t out[3]) {
    const long y = 1164L * (Y - 16), b = Cb - 128, r = Cr - 128;
    out[0] = refRound(y + 1596 * r);
    out[1] = refRound(y - 813 * r - 392 * b);
    out[2] = refRound(y + 2017 * b);
}

// A 2^16-triple slice through each direction at once, as a planar image (the
// module tests take all 2^24 triples through the host).
TEST(NppColour, TriplesBothDirectionsMatchTheFormulas) {
    // 256 by 256 pixels gives P = 65536 triples, one per pixel of each plane.
    const int W = 256, H = 256;
    const size_t P = size_t(W) * H;
    std::vector<uint8_t> planes(3 * P);
    for (size_t i = 0; i < P; ++i) {
        // The first plane is the line index and the third the column, so together they take each
        // of the 65536 pairs once; the middle plane is a mixing function of the index (i = 1 gives
        // 48).
        planes[i] = uint8_t(i >> 8);
        planes[P + i] = uint8_t(i * 37 + 11);
        planes[2 * P + i] = uint8_t(i);
    }
    // out and back are separate buffers, so the forward result can be fed into the inverse for the
    // round trip while it stays readable.
    DeviceVec<uint8_t> in(planes), out(3 * P), back(3 * P);
    const Npp8u* src[3] = {in.get(), in.get() + P, in.get() + 2 * P};
    Npp8u* dst[3] = {out.get(), out.get() + P, out.get() + 2 * P};
    // The inverse takes const source pointers, so the forward output planes are repeated here as
    // const for the round trip.
    const Npp8u* dstc[3] = {dst[0], dst[1], dst[2]};
    Npp8u* bk[3] = {back.get(), back.get() + P, back.get() + 2 * P};
    ASSERT_EQ(nppiRGBToYCbCr_8u_P3R(src, W, dst, W, NppiSize{W, H}), NPP_NO_ERROR);
    ASSERT_EQ(nppiYCbCrToRGB_8u_P3R(dstc, W, bk, W, NppiSize{W, H}), NPP_NO_ERROR);
    // Both results are downloaded now, before the next call writes over out's planes.
    const std::vector<uint8_t> fwd = out.host(), rt = back.host();
    Npp8u* inv[3] = {dst[0], dst[1], dst[2]};
    // Feeds the original planes straight into the inverse, read as luma and chroma, and writes
    // over out; the forward result is already saved in fwd.
    ASSERT_EQ(nppiYCbCrToRGB_8u_P3R(src, W, inv, W, NppiSize{W, H}), NPP_NO_ERROR);
    const std::vector<uint8_t> direct = out.host();
    // Failures are capped at ten so a systematic mismatch does not flood the log with 65536
    // reports.
    size_t bad = 0;
    for (size_t i = 0; i < P && bad < 10; ++i) {
        uint8_t f[3], r[3], d[3];
        // Three references per triple: the forward result, the inverse of that (the round trip),
        // and the inverse applied directly to the input bytes.
        refForward(planes[i], planes[P + i], planes[2 * P + i], f);
        refInverse(f[0], f[1], f[2], r);
        refInverse(planes[i], planes[P + i], planes[2 * P + i], d);
        for (int k = 0; k < 3; ++k) {
            if (fwd[k * P + i] != f[k] || rt[k * P + i] != r[k] || direct[k * P + i] != d[k]) {
                ++bad;
                ADD_FAILURE() << "triple " << i << " plane " << k << ": " << int(fwd[k * P + i]) << "/" << int(f[k])
                              << " " << int(rt[k * P + i]) << "/" << int(r[k]) << " " << int(direct[k * P + i])
                              << "/" << int(d[k]);
            }
        }
    }
}

// Only the W pixels of each line may be written; the bytes between W and the step must keep their
// old value.
TEST(NppColour, StepsLeaveThePaddingAlone) {
    // Lines are 50 bytes apart but only 37 pixels wide, leaving 13 bytes of padding per line in
    // each plane.
    const int W = 37, H = 5, step = 50;
    std::vector<uint8_t> host = randomVec<uint8_t>(3 * size_t(step) * H, 3);
    // The output is prefilled with 7 so untouched padding can be told from written pixels.
    DeviceVec<uint8_t> in(host), out(std::vector<uint8_t>(3 * size_t(step) * H, 7));
    // Each plane spans step * H bytes, and the three planes follow each other in one buffer.
    const size_t P = size_t(step) * H;
    const Npp8u* src[3] = {in.get(), in.get() + P, in.get() + 2 * P};
    Npp8u* dst[3] = {out.get(), out.get() + P, out.get() + 2 * P};
    ASSERT_EQ(nppiRGBToYCbCr_8u_P3R(src, step, dst, step, NppiSize{W, H}), NPP_NO_ERROR);
    const std::vector<uint8_t> got = out.host();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < step; ++x) {
            const size_t i = size_t(y) * step + x;
            uint8_t f[3];
            refForward(host[i], host[P + i], host[2 * P + i], f);
            // Columns below W must hold the formula's result; columns W through 49 must still hold
            // 7.
            for (int k = 0; k < 3; ++k) EXPECT_EQ(got[k * P + i], x < W ? f[k] : 7);
        }
}

TEST(NppColour, ArgumentChecks) {
    DeviceVec<uint8_t> buf(64);
    const Npp8u* src[3] = {buf.get(), buf.get(), buf.get()};
    Npp8u* dst[3] = {buf.get(), buf.get(), buf.get()};
    const Npp8u* nullSrc[3] = {buf.get(), nullptr, buf.get()};
    // A null middle plane is reported as a null pointer even though the other two planes are
    // valid.
    EXPECT_EQ(nppiRGBToYCbCr_8u_P3R(nullSrc, 4, dst, 4, NppiSize{4, 4}), NPP_NULL_POINTER_ERROR);
    EXPECT_EQ(nppiRGBToYCbCr_8u_P3R(src, 4, dst, 4, NppiSize{-1, 4}), NPP_SIZE_ERROR);
    // A source step of 3 bytes cannot hold a line of 4 pixels, so it is rejected, as is the
    // destination step of 0 below.
    EXPECT_EQ(nppiRGBToYCbCr_8u_P3R(src, 3, dst, 4, NppiSize{4, 4}), NPP_STEP_ERROR);
    EXPECT_EQ(nppiYCbCrToRGB_8u_P3R(src, 4, dst, 0, NppiSize{4, 4}), NPP_STEP_ERROR);
    // A zero-width image is accepted as an empty job; only the negative width above is a size
    // error.
    EXPECT_EQ(nppiYCbCrToRGB_8u_P3R(src, 4, dst, 4, NppiSize{0, 4}), NPP_NO_ERROR);
}

// ---------------------------------------------------------------- packed colour

using PackedColour = NppStatus (*)(const Npp8u*, int, Npp8u*, int, NppiSize);
using PlanarColour = NppStatus (*)(const Npp8u* const[3], int, Npp8u*[3], int, NppiSize);
// Pairs each direction's packed primitive with its planar one, so the packed tests can take the
// planar result as their reference.
const struct ColourDirection {
    const char* name;
    PackedColour packed;
    PlanarColour planar;
} kColourDirections[] = {{"RGB to YCbCr", nppiRGBToYCbCr_8u_C3R, nppiRGBToYCbCr_8u_P3R},
                         {"YCbCr to RGB", nppiYCbCrToRGB_8u_C3R, nppiYCbCrToRGB_8u_P3R}};

// The planar primitive's result for the W-by-H pixels of a packed image
// (pixel x of line y at y * step + 3x), written over a copy of `dst`.
std::vector<uint8_t> viaPlanes(const ColourDirection& d, const std::vector<uint8_t>& src, int srcStep,
                               std::vector<uint8_t> dst, int dstStep, int W, int H) {
    // Splits the packed source into three tight planes (step W), runs the planar primitive on
    // them, then scatters the result back into the packed layout; dst is taken by value, so bytes
    // beyond 3 * W in each line keep the caller's values.
    const size_t P = size_t(W) * H;
    std::vector<uint8_t> planes(3 * P);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int k = 0; k < 3; ++k) planes[k * P + size_t(y) * W + x] = src[size_t(y) * srcStep + 3 * x + k];
    DeviceVec<uint8_t> in(planes), out(3 * P);
    const Npp8u* s[3] = {in.get(), in.get() + P, in.get() + 2 * P};
    Npp8u* o[3] = {out.get(), out.get() + P, out.get() + 2 * P};
    // EXPECT rather than ASSERT, since an ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(d.planar(s, W, o, W, NppiSize{W, H}), NPP_NO_ERROR);
    const std::vector<uint8_t> r = out.host();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int k = 0; k < 3; ++k) dst[size_t(y) * dstStep + 3 * x + k] = r[k * P + size_t(y) * W + x];
    return dst;
}

// Sizes around the vector blocks (16 pixels), single lines and columns, lines
// with padding on either side (left alone), and images of several pieces.
const struct PackedSize {
    // The pads are extra bytes added to each line's 3 * W, on the source and destination side
    // respectively.
    int W, H, srcPad, dstPad;
} kPackedSizes[] = {{1, 1, 0, 0},    {1, 50, 0, 0},   {50, 1, 0, 0},   {2, 3, 1, 0},     {15, 3, 0, 0},
                    {16, 4, 0, 0},   {17, 5, 0, 0},   {31, 2, 0, 0},   {32, 3, 0, 0},    {33, 7, 0, 0},
                    {47, 3, 1, 0},   {48, 5, 0, 2},   {49, 4, 5, 3},   {64, 3, 0, 0},    {65, 2, 0, 0},
                    {257, 9, 0, 0},  {255, 9, 3, 16}, {1023, 70, 0, 0}, {1000, 300, 0, 0}, {999, 130, 7, 1}};

// Every direction, size and worker count, packed output compared byte for byte with the planar
// route, then the same again in place.
TEST(NppColour, PackedPixelsMatchThePlanarPrimitiveOnAnyWorkerCount) {
    for (const ColourDirection& d : kColourDirections)
        for (const PackedSize& z : kPackedSizes)
            for (unsigned workers : {1u, 2u, 7u}) {
                // The same case runs under 1, 2 and 7 workers; the bytes must not change.
                pixo::device::setWorkerThreads(workers);
                const int srcStep = 3 * z.W + z.srcPad, dstStep = 3 * z.W + z.dstPad;
                // The seed depends only on the size, so all three worker counts and both
                // directions see the same source for a given size.
                const std::vector<uint8_t> src = randomVec<uint8_t>(size_t(srcStep) * z.H, unsigned(z.W * 7 + z.H));
                // 0xA5 marks untouched destination bytes; viaPlanes starts from the same buffer,
                // so padding must still hold 0xA5 afterwards.
                const std::vector<uint8_t> before(size_t(dstStep) * z.H, 0xA5);
                DeviceVec<uint8_t> in(src), out(before);
                ASSERT_EQ(d.packed(in.get(), srcStep, out.get(), dstStep, NppiSize{z.W, z.H}), NPP_NO_ERROR);
                const std::vector<uint8_t> expected = viaPlanes(d, src, srcStep, before, dstStep, z.W, z.H);
                const std::string where = std::string(d.name) + " " + std::to_string(z.W) + "x" +
                                          std::to_string(z.H) + " steps " + std::to_string(srcStep) + "/" +
                                          std::to_string(dstStep) + ", " + std::to_string(workers) + " workers";
                // Compares whole buffers, padding included.
                EXPECT_TRUE(out.host() == expected) << where;
                // In place: the same pixels, the padding as it was.
                ASSERT_EQ(d.packed(in.get(), srcStep, in.get(), srcStep, NppiSize{z.W, z.H}), NPP_NO_ERROR);
                EXPECT_TRUE(in.host() == viaPlanes(d, src, srcStep, src, srcStep, z.W, z.H)) << where << ", in place";
            }
    // Sets the worker count back to 0 so the 7 chosen last does not carry into later tests.
    pixo::device::setWorkerThreads(0);
}

// All 2^24 triples through each direction, packed against planar, in slices
// of 2^20 (one line per value of the first channel's high half).
TEST(NppColour, PackedPixelsOfEveryTripleMatchThePlanarPrimitive) {
    // 4096 by 256 pixels is 2^20 per slice; 16 slices cover all 2^24 triples.
    const int W = 4096, H = 256;
    const size_t P = size_t(W) * H;
    for (const ColourDirection& d : kColourDirections)
        for (uint32_t slice = 0; slice < 16; ++slice) {
            std::vector<uint8_t> src(3 * P);
            for (size_t i = 0; i < P; ++i) {
                // The slice supplies the top four bits of a 24-bit value and the pixel index the
                // low twenty; slice 3 with i = 0x12345 gives t = 0x312345, so the pixel is (0x31,
                // 0x23, 0x45).
                const uint32_t t = uint32_t(slice << 20 | i);
                src[3 * i] = uint8_t(t >> 16);
                src[3 * i + 1] = uint8_t(t >> 8);
                src[3 * i + 2] = uint8_t(t);
            }
            DeviceVec<uint8_t> in(src), out(3 * P);
            // Both steps equal 3 * W, so there is no padding and every byte of out is written;
            // that is why out needs no fill and the expected buffer can start as zeros.
            ASSERT_EQ(d.packed(in.get(), 3 * W, out.get(), 3 * W, NppiSize{W, H}), NPP_NO_ERROR);
            const std::vector<uint8_t> expected = viaPlanes(d, src, 3 * W, std::vector<uint8_t>(3 * P), 3 * W, W, H);
            // ASSERT stops at the first failing slice, since later slices would only repeat a
            // systematic mismatch.
            ASSERT_TRUE(out.host() == expected) << d.name << ", slice " << slice;
        }
}

TEST(NppColour, PackedArgumentChecks) {
    DeviceVec<uint8_t> buf(64);
    for (const ColourDirection& d : kColourDirections) {
        // Null source and null destination are each reported on their own.
        EXPECT_EQ(d.packed(nullptr, 12, buf.get(), 12, NppiSize{4, 4}), NPP_NULL_POINTER_ERROR) << d.name;
        EXPECT_EQ(d.packed(buf.get(), 12, nullptr, 12, NppiSize{4, 4}), NPP_NULL_POINTER_ERROR) << d.name;
        // A negative height is a size error, as a negative width is for the planar form.
        EXPECT_EQ(d.packed(buf.get(), 12, buf.get(), 12, NppiSize{4, -1}), NPP_SIZE_ERROR) << d.name;
        // A source step of 11 bytes is one short of the 12 that four packed pixels need.
        EXPECT_EQ(d.packed(buf.get(), 11, buf.get(), 12, NppiSize{4, 4}), NPP_STEP_ERROR) << d.name;
        // A destination step of 0 is rejected even though source and destination are otherwise
        // valid.
        EXPECT_EQ(d.packed(buf.get(), 12, buf.get(), 0, NppiSize{4, 4}), NPP_STEP_ERROR) << d.name;
        // A line of three bytes per pixel beyond the int range is still compared exactly.
        EXPECT_EQ(d.packed(buf.get(), 2147483647, buf.get(), 2147483647, NppiSize{715827883, 0}), NPP_STEP_ERROR)
            << d.name;
        // A zero-width image is an empty job and succeeds.
        EXPECT_EQ(d.packed(buf.get(), 12, buf.get(), 12, NppiSize{0, 4}), NPP_NO_ERROR) << d.name;
    }
}

// ---------------------------------------------------------------- rotation

double refKeys(double t) {
    // Symmetric cubic weight: t = 0 gives 1, t = 1 and t >= 2 give 0, and t = 1.5 gives -0.0625;
    // taking the absolute value first makes negative distances weigh the same.
    t = std::fabs(t);
    if (t <= 1) return (1.5 * t - 2.5) * t * t + 1.0;
    if (t < 2) return ((-0.5 * t + 2.5) * t - 4.0) * t + 2.0;
    return 0;
}

// Integer types are rounded half away from zero and clamped to the type's range (255.6 stores 255
// in 8 bits, -0.4 stores 0); floating types are only converted.
template <class T> T refStore(double v) {
    if constexpr (std::is_floating_point_v<T>) return T(v);
    else return T(std::clamp(std::round(v), 0.0, double(std::numeric_limits<T>::max())));
}

// Straightforward reference: every destination pixel of the region, mapped back.
template <class T>
void refRotate(const std::vector<T>& src, int W, int H, NppiRect sroi, std::vector<T>& dst, int dstW, NppiRect droi,
               double angle, double sx, double sy, int interp) {
    // The angle is given in degrees and converted to radians once for the whole region.
    const double t = angle * M_PI / 180, c = std::cos(t), s = std::sin(t);
    // The source region is cut to the image; x1 and y1 are the last pixel indices included.
    const int x0 = std::max(sroi.x, 0), x1 = std::min(sroi.x + sroi.width, W) - 1;
    const int y0 = std::max(sroi.y, 0), y1 = std::min(sroi.y + sroi.height, H) - 1;
    // Reads outside the cut region take the nearest pixel of the region, so interpolation near an
    // edge repeats the edge pixels.
    auto at = [&](long x, long y) {
        return double(src[size_t(std::clamp<long>(y, y0, y1)) * W + size_t(std::clamp<long>(x, x0, x1))]);
    };
    for (int yd = droi.y; yd < droi.y + droi.height; ++yd)
        for (int xd = droi.x; xd < droi.x + droi.width; ++xd) {
            // Each destination pixel, less the shift, is turned back by the angle into source
            // coordinates; at 90 degrees this gives x = -dy and y = dx.
            const double dx = xd - sx, dy = yd - sy;
            const double x = c * dx - s * dy, y = s * dx + c * dy;
            // Destination pixels whose source point lies outside the region keep their previous
            // value; 1e-6 of slack admits points that rounding of the sine and cosine puts just
            // outside, such as edges of quarter turns.
            if (x < x0 - 1e-6 || x > x1 + 1e-6 || y < y0 - 1e-6 || y > y1 + 1e-6) continue;
            T& o = dst[size_t(yd) * dstW + xd];
            if (interp == 1) {
                // Nearest neighbour: floor(x + 0.5) rounds halves upward, so 2.5 picks column 3
                // and -0.5 picks column 0.
                o = T(at(long(std::floor(x + 0.5)), long(std::floor(y + 0.5))));
            } else if (interp == 2) {
                const long ix = long(std::floor(x)), iy = long(std::floor(y));
                const double fx = x - ix, fy = y - iy;
                const double r0 = at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx;
                const double r1 = at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx;
                o = refStore<T>(r0 * (1 - fy) + r1 * fy);
            } else {
                // Bicubic: a 4 by 4 block from ix - 1 to ix + 2, weighted per axis by refKeys of
                // the distance; at fx = 0 the weights are 0, 1, 0, 0, so the pixel itself is
                // returned.
                const long ix = long(std::floor(x)), iy = long(std::floor(y));
                const double fx = x - ix, fy = y - iy;
                double v = 0;
                for (int j = -1; j <= 2; ++j) {
                    double row = 0;
                    for (int i = -1; i <= 2; ++i) row += refKeys(i - fx) * at(ix + i, iy + j);
                    v += refKeys(j - fy) * row;
                }
                o = refStore<T>(v);
            }
        }
}

// Chooses the primitive by element type at compile time; any type other than the two integer ones
// goes to the float primitive.
template <class T> NppStatus rotateCall(const T* s, NppiSize ss, int sst, NppiRect sr, T* d, int dst, NppiRect dr,
                                        double a, double x, double y, int i) {
    if constexpr (std::is_same_v<T, uint8_t>) return nppiRotate_8u_C1R(s, ss, sst, sr, d, dst, dr, a, x, y, i);
    else if constexpr (std::is_same_v<T, uint16_t>) return nppiRotate_16u_C1R(s, ss, sst, sr, d, dst, dr, a, x, y, i);
    else return nppiRotate_32f_C1R(s, ss, sst, sr, d, dst, dr, a, x, y, i);
}

template <class T> void checkRotation(int W, int H, int dW, int dH, double angle, int interp, NppiRect sroi,
                                      NppiRect droi, double sx, double sy) {
    // The seed includes interp, so each mode sees a different source.
    const std::vector<T> src = randomVec<T>(size_t(W) * H, unsigned(W * 7 + H + interp));
    // Both the device destination and the reference start at 3, so pixels the rotation skips must
    // match too.
    std::vector<T> expect(size_t(dW) * dH, T(3));
    // ddst is copied from expect here, before refRotate writes into expect below; the reverse
    // order would compare against written values.
    DeviceVec<T> dsrc(src), ddst(expect);
    // Steps are given in bytes, hence the multiplication by the element size.
    const NppStatus st = rotateCall<T>(dsrc.get(), NppiSize{W, H}, int(W * sizeof(T)), sroi, ddst.get(),
                                       int(dW * sizeof(T)), droi, angle, sx, sy, interp);
    refRotate<T>(src, W, H, sroi, expect, dW, droi, angle, sx, sy, interp);
    // The no-overlap warning is accepted as well as success; with it every pixel must still equal
    // the reference, i.e. keep its 3.
    ASSERT_TRUE(st == NPP_NO_ERROR || st == NPP_WRONG_INTERSECTION_QUAD_WARNING) << st;
    const std::vector<T> got = ddst.host();
    size_t bad = 0;
    for (size_t i = 0; i < got.size() && bad < 5; ++i) {
        // Floating results may differ from the double reference by 1e-4; integer results must be
        // equal.
        const bool same = std::is_floating_point_v<T> ? std::fabs(double(got[i]) - double(expect[i])) <= 1e-4
                                                      : got[i] == expect[i];
        if (!same) {
            ++bad;
            ADD_FAILURE() << "pixel " << i % dW << "," << i / dW << ": " << double(got[i]) << " vs "
                          << double(expect[i]) << " (angle " << angle << ", interp " << interp << ")";
        }
    }
}

// The shift that centres the rotated source on the destination.
void centredShift(int W, int H, int dW, int dH, double angle, double& sx, double& sy) {
    // q gets the corners of the whole source rotated with no shift; corners 0 and 2 are opposite,
    // so their midpoint is the rotated centre, and the shift moves it onto the destination centre
    // (dW - 1) / 2. At angle 0 with W = dW = 31 the corners are at x = 0 and 30, so sx = 15.5 -
    // 0.5 - 15 = 0.
    double q[4][2];
    ASSERT_EQ(nppiGetRotateQuad(NppiRect{0, 0, W, H}, q, angle, 0, 0), NPP_NO_ERROR);
    sx = 0.5 * dW - 0.5 - (q[0][0] + q[2][0]) / 2;
    sy = 0.5 * dH - 0.5 - (q[0][1] + q[2][1]) / 2;
}

TEST(NppRotate, AllInterpolationsAnglesAndSizesMatchTheReference) {
    struct Size { int W, H, dW, dH; };
    // Destinations equal to, larger than and smaller than the source, and a source one pixel wide.
    const Size sizes[] = {{31, 20, 31, 20}, {32, 17, 48, 45}, {16, 16, 8, 9}, {1, 5, 6, 6}};
    // Zero, two quarter turns, and two angles that put source points between pixel centres.
    for (double angle : {0.0, 90.0, 180.0, -30.0, 45.5})
        for (int interp : {1, 2, 4})
            for (const Size& z : sizes) {
                double sx, sy;
                centredShift(z.W, z.H, z.dW, z.dH, angle, sx, sy);
                const NppiRect sroi{0, 0, z.W, z.H}, droi{0, 0, z.dW, z.dH};
                checkRotation<uint8_t>(z.W, z.H, z.dW, z.dH, angle, interp, sroi, droi, sx, sy);
                checkRotation<uint16_t>(z.W, z.H, z.dW, z.dH, angle, interp, sroi, droi, sx, sy);
                checkRotation<float>(z.W, z.H, z.dW, z.dH, angle, interp, sroi, droi, sx, sy);
            }
}

// Lines longer than the primitive's chunks of pixels, thin images, angles near
// and far from the quarter turns, rotations that put part of the picture off
// the destination (so that the written spans end at either edge), on several
// worker counts: every pixel as the reference computes it.
TEST(NppRotate, LongLinesThinImagesAndEdgeSpansOnAnyWorkerCount) {
    struct Case { int W, H, dW, dH; double offX, offY; };
    // offX and offY are added to the centred shift, moving the picture up to 170 pixels off
    // centre.
    const Case cases[] = {{300, 260, 300, 260, 0, 0},   {260, 300, 310, 270, 120, -90}, {1000, 3, 1000, 40, 0, 0},
                          {3, 700, 40, 700, 0, 0},      {300, 260, 300, 260, -170, 60}};
    for (unsigned workers : {1u, 2u, 7u}) {
        pixo::device::setWorkerThreads(workers);
        // 1e-9 is all but zero, and 3599.7 is 0.3 degrees short of ten full turns.
        for (double angle : {0.0, 90.0, 180.0, -30.0, 1e-9, 30.0, 3599.7})
            for (int interp : {1, 2, 4})
                for (const Case& z : cases) {
                    double sx, sy;
                    centredShift(z.W, z.H, z.dW, z.dH, angle, sx, sy);
                    sx += z.offX, sy += z.offY;
                    const NppiRect sroi{0, 0, z.W, z.H}, droi{0, 0, z.dW, z.dH};
                    checkRotation<uint8_t>(z.W, z.H, z.dW, z.dH, angle, interp, sroi, droi, sx, sy);
                    // The 16-bit and float types run with one worker only; the 8-bit type carries
                    // the multi-worker passes.
                    if (workers != 1) continue;
                    checkRotation<uint16_t>(z.W, z.H, z.dW, z.dH, angle, interp, sroi, droi, sx, sy);
                    checkRotation<float>(z.W, z.H, z.dW, z.dH, angle, interp, sroi, droi, sx, sy);
                }
    }
    pixo::device::setWorkerThreads(0);
}

TEST(NppRotate, SubRegionsOfSourceAndDestination) {
    for (int interp : {1, 2, 4}) {
        // The source region starts at (5, 3) and the destination region at (4, 6); destination
        // pixels outside that region must keep their 3.
        checkRotation<uint8_t>(40, 30, 50, 40, 17.0, interp, NppiRect{5, 3, 20, 22}, NppiRect{4, 6, 40, 30}, 10, -3);
        // A source region reaching past the image is cut to the image.
        checkRotation<float>(40, 30, 50, 40, -60.0, interp, NppiRect{-5, 10, 100, 100}, NppiRect{0, 0, 50, 40}, 5,
                             30);
    }
}

// Values 1 to 24 are all distinct, so any misplaced pixel shows.
TEST(NppRotate, QuarterTurnsAreExactPermutations) {
    const int W = 6, H = 4;
    std::vector<uint8_t> src(W * H);
    for (int i = 0; i < W * H; ++i) src[i] = uint8_t(i + 1);
    // The destination is H pixels wide and W lines tall, with a step of H bytes.
    DeviceVec<uint8_t> dsrc(src), ddst(size_t(H) * W);
    // 90 degrees: (x, y) -> (y, -x); shift W - 1 along y brings it back into view.
    for (int interp : {1, 2, 4}) {
        ASSERT_EQ(nppiRotate_8u_C1R(dsrc.get(), NppiSize{W, H}, W, NppiRect{0, 0, W, H}, ddst.get(), H,
                                    NppiRect{0, 0, H, W}, 90.0, 0.0, W - 1.0, interp),
                  NPP_NO_ERROR);
        const std::vector<uint8_t> got = ddst.host();
        for (int x = 0; x < W; ++x)
            for (int y = 0; y < H; ++y) EXPECT_EQ(got[size_t(W - 1 - x) * H + y], src[size_t(y) * W + x]);
    }
}

// The rectangle at (2, 3), 5 by 4, has corners (2, 3), (6, 3), (6, 6), (2, 6); turned by 90
// degrees and shifted by (1, 2), each (x, y) becomes (y + 1, -x + 2), the table below in the same
// order.
TEST(NppRotate, QuadCornersAndMissedDestination) {
    double q[4][2];
    ASSERT_EQ(nppiGetRotateQuad(NppiRect{2, 3, 5, 4}, q, 90.0, 1.0, 2.0), NPP_NO_ERROR);
    const double expect[4][2] = {{3 + 1, -2 + 2}, {3 + 1, -6 + 2}, {6 + 1, -6 + 2}, {6 + 1, -2 + 2}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(q[k][0], expect[k][0], 1e-12);
        EXPECT_NEAR(q[k][1], expect[k][1], 1e-12);
    }
    // Source all 9, destination all 5, so any write would show.
    DeviceVec<uint8_t> s(std::vector<uint8_t>(16, 9)), d(std::vector<uint8_t>(16, 5));
    // A shift of 100 in x puts every rotated source pixel far right of the 4-wide destination, so
    // the status is the no-overlap warning.
    EXPECT_EQ(nppiRotate_8u_C1R(s.get(), NppiSize{4, 4}, 4, NppiRect{0, 0, 4, 4}, d.get(), 4, NppiRect{0, 0, 4, 4},
                                0.0, 100.0, 0.0, 1),
              NPP_WRONG_INTERSECTION_QUAD_WARNING);
    // The warning comes with no writes at all.
    EXPECT_EQ(d.host(), std::vector<uint8_t>(16, 5));
}

TEST(NppRotate, ArgumentChecks) {
    DeviceVec<uint8_t> s(64), d(64);
    const NppiSize sz{4, 4};
    const NppiRect r{0, 0, 4, 4};
    // A null source pointer.
    EXPECT_EQ(nppiRotate_8u_C1R(nullptr, sz, 4, r, d.get(), 4, r, 0, 0, 0, 1), NPP_NULL_POINTER_ERROR);
    // A negative source width.
    EXPECT_EQ(nppiRotate_8u_C1R(s.get(), NppiSize{-1, 4}, 4, r, d.get(), 4, r, 0, 0, 0, 1), NPP_SIZE_ERROR);
    // Mode 3 is rejected, unlike the 1, 2 and 4 used above.
    EXPECT_EQ(nppiRotate_8u_C1R(s.get(), sz, 4, r, d.get(), 4, r, 0, 0, 0, 3), NPP_INTERPOLATION_ERROR);
    // A destination region starting at x = -1 is a rectangle error.
    EXPECT_EQ(nppiRotate_8u_C1R(s.get(), sz, 4, r, d.get(), 4, NppiRect{-1, 0, 4, 4}, 0, 0, 0, 1), NPP_RECT_ERROR);
    // A source step of 3 bytes is shorter than the 4-pixel line.
    EXPECT_EQ(nppiRotate_8u_C1R(s.get(), sz, 3, r, d.get(), 4, r, 0, 0, 0, 1), NPP_STEP_ERROR);
    // For 16-bit pixels a source step of 9 bytes is rejected although it exceeds the 8 bytes a
    // line of four needs.
    EXPECT_EQ(nppiRotate_16u_C1R(reinterpret_cast<Npp16u*>(s.get()), sz, 9, r, reinterpret_cast<Npp16u*>(d.get()), 8,
                                 r, 0, 0, 0, 1),
              NPP_STEP_ERROR);
    // A source region starting at x = 10 lies wholly outside the 4-wide image: an intersection
    // error, not the no-overlap warning.
    EXPECT_EQ(nppiRotate_8u_C1R(s.get(), sz, 4, NppiRect{10, 0, 4, 4}, d.get(), 4, r, 0, 0, 0, 1),
              NPP_WRONG_INTERSECTION_ROI_ERROR);
    // A zero-width destination region succeeds as an empty job.
    EXPECT_EQ(nppiRotate_8u_C1R(s.get(), sz, 4, r, d.get(), 4, NppiRect{0, 0, 0, 4}, 0, 0, 0, 1), NPP_NO_ERROR);
    // The quad query rejects a null output array.
    EXPECT_EQ(nppiGetRotateQuad(r, nullptr, 0, 0, 0), NPP_NULL_POINTER_ERROR);
}

// ---------------------------------------------------------------- rotation of stored transposes

template <class T> NppStatus rotateTransposedCall(const T* s, NppiSize ss, int sst, NppiRect sr, T* d, int dst,
                                                  NppiRect dr, double a, double x, double y, int i) {
    // Same dispatch as rotateCall, to the variant that reads and writes stored transposes.
    if constexpr (std::is_same_v<T, uint8_t>) return pixoRotateTransposed_8u_C1R(s, ss, sst, sr, d, dst, dr, a, x, y, i);
    else if constexpr (std::is_same_v<T, uint16_t>)
        return pixoRotateTransposed_16u_C1R(s, ss, sst, sr, d, dst, dr, a, x, y, i);
    else return pixoRotateTransposed_32f_C1R(s, ss, sst, sr, d, dst, dr, a, x, y, i);
}

// An image of `lines` lines of `length` pixels, `step` pixels apart, stored
// as its transpose with `tstep` pixels between stored lines (padding keeps `fill`).
template <class T>
std::vector<T> transposed(const std::vector<T>& v, int length, int lines, int step, int tstep, T fill) {
    std::vector<T> t(size_t(tstep) * length, fill);
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < length; ++x) t[size_t(x) * tstep + y] = v[size_t(y) * step + x];
    return t;
}

// The variant on the stored transpose against the plain primitive on the
// image itself: every destination element the same bits (padding and pixels
// outside the region untouched alike), and the same status.
template <class T> void checkTransposedRotation(int W, int H, int dW, int dH, double angle, int interp,
                                                NppiRect sroi, NppiRect droi, double sx, double sy) {
    // Every one of the four buffers gets padding, each by a different amount.
    const int step = W + 3, tstep = H + 2, dstep = dW + 1, tdstep = dH + 5;   // padded lines both ways
    const std::vector<T> src = randomVec<T>(size_t(step) * H, unsigned(W * 5 + H + interp));
    // A random destination gives untouched pixels distinct values rather than a uniform fill.
    const std::vector<T> dst0 = randomVec<T>(size_t(dstep) * dH, unsigned(dW + 3 * dH));
    DeviceVec<T> psrc(src), pdst(dst0);
    // The transposed source's padding is 7 and the transposed destination's padding is 9.
    DeviceVec<T> tsrc(transposed(src, W, H, step, tstep, T(7))), tdst(transposed(dst0, dW, dH, dstep, tdstep, T(9)));
    const int E = int(sizeof(T));
    const NppStatus plain = rotateCall<T>(psrc.get(), NppiSize{W, H}, step * E, sroi, pdst.get(), dstep * E, droi,
                                          angle, sx, sy, interp);
    const NppStatus stored = rotateTransposedCall<T>(tsrc.get(), NppiSize{W, H}, tstep * E, sroi, tdst.get(),
                                                     tdstep * E, droi, angle, sx, sy, interp);
    // Both variants must report the same status, warnings included.
    EXPECT_EQ(stored, plain);
    // Transposing the plain result with the same padding value 9 gives exactly what the stored
    // destination must hold if its padding was left alone.
    const std::vector<T> expect = transposed(pdst.host(), dW, dH, dstep, tdstep, T(9));
    const std::vector<T> got = tdst.host();
    // memcmp compares bits, so float results must agree exactly, with no tolerance.
    ASSERT_EQ(std::memcmp(got.data(), expect.data(), got.size() * sizeof(T)), 0)
        << W << "x" << H << " -> " << dW << "x" << dH << ", angle " << angle << ", interp " << interp;
}

TEST(NppRotateTransposed, SameBitsAsThePlainPrimitiveOnAnyWorkerCount) {
    struct Case { int W, H, dW, dH; double offX, offY; };
    // Besides the plain-rotation cases, a source one pixel wide and a destination smaller than its
    // source.
    const Case cases[] = {{300, 260, 300, 260, 0, 0}, {260, 300, 310, 270, 120, -90}, {400, 3, 400, 40, 0, 0},
                          {3, 300, 40, 300, 0, 0},    {1, 9, 5, 11, 0, 0},            {31, 20, 16, 9, 0, 0},
                          {300, 260, 300, 260, -170, 60}};
    for (unsigned workers : {1u, 2u, 7u}) {
        pixo::device::setWorkerThreads(workers);
        for (double angle : {0.0, 90.0, 180.0, -30.0, 30.0, 1e-9, 3599.7})
            for (int interp : {1, 2, 4})
                for (const Case& z : cases) {
                    double sx, sy;
                    centredShift(z.W, z.H, z.dW, z.dH, angle, sx, sy);
                    sx += z.offX, sy += z.offY;
                    const NppiRect sroi{0, 0, z.W, z.H}, droi{0, 0, z.dW, z.dH};
                    checkTransposedRotation<uint8_t>(z.W, z.H, z.dW, z.dH, angle, interp, sroi, droi, sx, sy);
                    checkTransposedRotation<uint16_t>(z.W, z.H, z.dW, z.dH, angle, interp, sroi, droi, sx, sy);
                    checkTransposedRotation<float>(z.W, z.H, z.dW, z.dH, angle, interp, sroi, droi, sx, sy);
                }
    }
    pixo::device::setWorkerThreads(0);
}

TEST(NppRotateTransposed, SubRegionsAndMissedDestination) {
    for (int interp : {1, 2, 4}) {
        checkTransposedRotation<uint8_t>(40, 30, 50, 40, 17.0, interp, NppiRect{5, 3, 20, 22}, NppiRect{4, 6, 40, 30},
                                         10, -3);
        checkTransposedRotation<float>(40, 30, 50, 40, -60.0, interp, NppiRect{-5, 10, 100, 100},
                                       NppiRect{0, 0, 50, 40}, 5, 30);
        // A shift of 100 moves the whole 8 by 8 source off the 8 by 8 destination; both variants
        // must agree on the status and on every element.
        checkTransposedRotation<uint16_t>(8, 8, 8, 8, 0.0, interp, NppiRect{0, 0, 8, 8}, NppiRect{0, 0, 8, 8}, 100, 0);
    }
}

// The stored lines run along y: the steps are checked against the heights.
TEST(NppRotateTransposed, ArgumentChecks) {
    // The image is 8 wide and 4 tall, so one stored line (one column) is 4 bytes.
    DeviceVec<uint8_t> s(64), d(64);
    const NppiSize wide{8, 4};
    const NppiRect r{0, 0, 8, 4};
    // A step of 4 is accepted although it is less than the width 8, since it only has to cover the
    // height.
    EXPECT_EQ(pixoRotateTransposed_8u_C1R(s.get(), wide, 4, r, d.get(), 4, r, 0, 0, 0, 1), NPP_NO_ERROR);
    // A step of 3 falls short of the 4-line height.
    EXPECT_EQ(pixoRotateTransposed_8u_C1R(s.get(), wide, 3, r, d.get(), 4, r, 0, 0, 0, 1), NPP_STEP_ERROR);
    // A destination region reaching to y = 5 needs stored lines of five bytes, so a step of 4 is a
    // step error rather than a rectangle error.
    EXPECT_EQ(pixoRotateTransposed_8u_C1R(s.get(), wide, 4, r, d.get(), 4, NppiRect{0, 1, 8, 4}, 0, 0, 0, 1),
              NPP_STEP_ERROR);
    // For 16-bit elements the source step 8 covers the four lines, while the destination step 7
    // falls short.
    EXPECT_EQ(pixoRotateTransposed_16u_C1R(reinterpret_cast<Npp16u*>(s.get()), wide, 8, r,
                                           reinterpret_cast<Npp16u*>(d.get()), 7, r, 0, 0, 0, 1),
              NPP_STEP_ERROR);
    EXPECT_EQ(pixoRotateTransposed_32f_C1R(nullptr, wide, 16, r, reinterpret_cast<Npp32f*>(d.get()), 16, r, 0, 0, 0,
                                           1),
              NPP_NULL_POINTER_ERROR);
    // Mode 3 is rejected here as in the plain primitive.
    EXPECT_EQ(pixoRotateTransposed_8u_C1R(s.get(), wide, 4, r, d.get(), 4, r, 0, 0, 0, 3), NPP_INTERPOLATION_ERROR);
    // A destination region starting at y = -1 is a rectangle error.
    EXPECT_EQ(pixoRotateTransposed_8u_C1R(s.get(), wide, 4, r, d.get(), 4, NppiRect{0, -1, 8, 4}, 0, 0, 0, 1),
              NPP_RECT_ERROR);
}

// ---------------------------------------------------------------- morphology

void refMorph(bool dilate, const std::vector<uint8_t>& src, int step, size_t origin, std::vector<uint8_t>& dst,
              int w, int h, const std::vector<uint8_t>& mask, int mw, int mh, int ax, int ay) {
    // Dilation starts at 0 and erosion at 255, so an empty mask gives those values everywhere.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v = dilate ? 0 : 255;
            for (int j = 0; j < mh; ++j)
                for (int i = 0; i < mw; ++i)
                    if (mask[size_t(j) * mw + i]) {
                        // Reads lie y - ay + j lines and x - ax + i columns from the region
                        // origin; negative offsets reach before the region, so callers must place
                        // readable bytes there.
                        const int p = src[origin + ptrdiff_t(y - ay + j) * step + (x - ax + i)];
                        v = dilate ? std::max(v, p) : std::min(v, p);
                    }
            // The reference output is packed, with a step of w.
            dst[size_t(y) * w + x] = uint8_t(v);
        }
}

TEST(NppMorphology, MasksOfSeveralShapesAndAnchors) {
    struct Case { int mw, mh, ax, ay; int shape; };  // shape: 0 full, 1 cross, 2 random, 3 empty, 4 ring
    const Case cases[] = {{1, 1, 0, 0, 0}, {3, 3, 1, 1, 0}, {7, 7, 3, 3, 0}, {5, 3, 0, 2, 0}, {5, 5, 2, 2, 1},
                          {9, 4, 8, 0, 2}, {6, 6, 1, 4, 2}, {3, 3, 1, 1, 3}, {15, 15, 7, 7, 4}, {1, 12, 0, 5, 0},
                          {31, 2, 30, 1, 2}};
    for (const Case& c : cases)
        for (bool dilate : {false, true}) {
            // A pad of 32 on every side exceeds the largest reach of any mask here (31 wide
            // anchored at 30), so every read stays inside src.
            const int w = 53, h = 41, pad = 32, step = w + 2 * pad;
            const std::vector<uint8_t> src = randomVec<uint8_t>(size_t(step) * (h + 2 * pad), unsigned(c.mw * 31 + c.mh));
            // The mask starts all 1, which is the full shape.
            std::vector<uint8_t> mask(size_t(c.mw) * c.mh, 1);
            // Seeded by the mask size, so each case has a fixed mask across runs.
            std::mt19937 g(c.mw + 100 * c.mh);
            for (int j = 0; j < c.mh; ++j)
                for (int i = 0; i < c.mw; ++i) {
                    uint8_t& m = mask[size_t(j) * c.mw + i];
                    // Cross: the middle column and middle line only; a 5 by 5 mask gets nine set
                    // entries.
                    if (c.shape == 1) m = (i == c.mw / 2 || j == c.mh / 2) ? 1 : 0;
                    // About a third of entries are zero and the rest take values 1 to 200, so any
                    // nonzero entry, not only 1, must count as set.
                    if (c.shape == 2) m = uint8_t(g() % 3 == 0 ? 0 : 1 + g() % 200);
                    // An empty mask must give 255 for erosion and 0 for dilation everywhere.
                    if (c.shape == 3) m = 0;
                    if (c.shape == 4) {
                        // Ring: entries whose centre lies between a quarter and half the width
                        // from the mask centre; in the 15 by 15 case the middle entry is at
                        // distance 0 and left out.
                        const double r = std::hypot(i - c.mw / 2.0 + 0.5, j - c.mh / 2.0 + 0.5);
                        m = r <= c.mw / 2.0 && r >= c.mw / 4.0;
                    }
                }
            // The region's first pixel sits pad lines and pad columns into the buffer.
            const size_t origin = size_t(pad) * step + pad;
            DeviceVec<uint8_t> dsrc(src), dmask(mask), ddst(size_t(w) * h);
            // Both primitives share a signature, so one pointer serves either operation.
            const auto call = dilate ? nppiDilate_8u_C1R : nppiErode_8u_C1R;
            // The source pointer is advanced to the origin, so the mask's reads before it land in
            // the padding.
            ASSERT_EQ(call(dsrc.get() + origin, step, ddst.get(), w, NppiSize{w, h}, dmask.get(),
                           NppiSize{c.mw, c.mh}, NppiPoint{c.ax, c.ay}),
                      NPP_NO_ERROR);
            std::vector<uint8_t> expect(size_t(w) * h);
            refMorph(dilate, src, step, origin, expect, w, h, mask, c.mw, c.mh, c.ax, c.ay);
            EXPECT_EQ(ddst.host(), expect) << c.mw << "x" << c.mh << " shape " << c.shape << " dilate " << dilate;
        }
}

// A mask too tall to keep its source lines per band takes the line-by-line path.
TEST(NppMorphology, TallMaskMatchesTheReference) {
    // A 2000-line mask on a 3-line region, so each output line reads 2000 source lines.
    const int w = 2100, h = 3, mw = 2, mh = 2000;
    // With the anchor at (0, 0), reads reach mw - 1 columns right and mh - 1 lines down, which the
    // step w + mw and h + mh lines cover.
    const int step = w + mw, lines = h + mh;
    const std::vector<uint8_t> src = randomVec<uint8_t>(size_t(step) * lines, 5);
    std::vector<uint8_t> mask(size_t(mw) * mh);
    std::mt19937 g(9);
    // Roughly one entry in fifty is set.
    for (auto& m : mask) m = g() % 50 == 0;
    DeviceVec<uint8_t> dsrc(src), dmask(mask), ddst(size_t(w) * h);
    ASSERT_EQ(nppiDilate_8u_C1R(dsrc.get(), step, ddst.get(), w, NppiSize{w, h}, dmask.get(), NppiSize{mw, mh},
                                NppiPoint{0, 0}),
              NPP_NO_ERROR);
    std::vector<uint8_t> expect(size_t(w) * h);
    // Origin 0 because nothing is read before the region when the anchor is (0, 0).
    refMorph(true, src, step, 0, expect, w, h, mask, mw, mh, 0, 0);
    EXPECT_EQ(ddst.host(), expect);
}

TEST(NppMorphology, ArgumentChecks) {
    DeviceVec<uint8_t> s(64), d(64), m(std::vector<uint8_t>(9, 1));
    const NppiSize roi{4, 4}, ms{3, 3};
    // A null mask pointer.
    EXPECT_EQ(nppiErode_8u_C1R(s.get(), 8, d.get(), 4, roi, nullptr, ms, NppiPoint{1, 1}), NPP_NULL_POINTER_ERROR);
    // A negative region height.
    EXPECT_EQ(nppiErode_8u_C1R(s.get(), 8, d.get(), 4, NppiSize{4, -1}, m.get(), ms, NppiPoint{1, 1}), NPP_SIZE_ERROR);
    // A zero mask width is a size error, unlike a zero region width.
    EXPECT_EQ(nppiErode_8u_C1R(s.get(), 8, d.get(), 4, roi, m.get(), NppiSize{0, 3}, NppiPoint{0, 0}), NPP_SIZE_ERROR);
    // Anchor x = 3 lies outside a 3-wide mask.
    EXPECT_EQ(nppiDilate_8u_C1R(s.get(), 8, d.get(), 4, roi, m.get(), ms, NppiPoint{3, 1}), NPP_BAD_ARG_ERROR);
    // A negative anchor line.
    EXPECT_EQ(nppiDilate_8u_C1R(s.get(), 8, d.get(), 4, roi, m.get(), ms, NppiPoint{1, -1}), NPP_BAD_ARG_ERROR);
    // A destination step of 3 is shorter than the 4-pixel width.
    EXPECT_EQ(nppiDilate_8u_C1R(s.get(), 8, d.get(), 3, roi, m.get(), ms, NppiPoint{1, 1}), NPP_STEP_ERROR);
    // A zero-width region succeeds as an empty job.
    EXPECT_EQ(nppiDilate_8u_C1R(s.get(), 8, d.get(), 4, NppiSize{0, 4}, m.get(), ms, NppiPoint{1, 1}), NPP_NO_ERROR);
}

// The bordered primitives: a whole image, a region anchored at an offset in
// it, every read outside the image replaced by its nearest pixel.
void refMorphBorder(bool dilate, const std::vector<uint8_t>& src, int step, int sw, int sh, int ox, int oy,
                    std::vector<uint8_t>& dst, int w, int h, const std::vector<uint8_t>& mask, int mw, int mh, int ax,
                    int ay) {
    // Each read is clamped into the image separately in x and y, so reads past a corner repeat the
    // corner pixel.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v = dilate ? 0 : 255;
            for (int j = 0; j < mh; ++j)
                for (int i = 0; i < mw; ++i)
                    if (mask[size_t(j) * mw + i]) {
                        // ox + x is the image column of region pixel x, before the anchor and mask
                        // offsets.
                        const int sx = std::clamp(ox + x - ax + i, 0, sw - 1);
                        const int sy = std::clamp(oy + y - ay + j, 0, sh - 1);
                        const int p = src[size_t(sy) * step + sx];
                        v = dilate ? std::max(v, p) : std::min(v, p);
                    }
            dst[size_t(y) * w + x] = uint8_t(v);
        }
}

// Same distribution as the random masks above: about a third zero, the rest 1 to 200.
std::vector<uint8_t> randomMask(int mw, int mh, unsigned seed) {
    std::vector<uint8_t> mask(size_t(mw) * mh);
    std::mt19937 g(seed);
    for (auto& m : mask) m = uint8_t(g() % 3 == 0 ? 0 : 1 + g() % 200);
    return mask;
}

TEST(NppMorphologyBorder, ImagesRegionsAndMasksMatchTheReferenceOnAnyWorkerCount) {
    // Image sw x sh, region w x h at (ox, oy); mask mw x mh anchored at (ax, ay).
    struct Case { int sw, sh, ox, oy, w, h, mw, mh, ax, ay; bool full; };
    // The case of a 5 by 4 region on a 1 by 1 image clamps every read to the single pixel, so both
    // operations must fill the output with it; the 6 by 5 region at (39, 29) starts on the image's
    // last pixel and reaches past it.
    const Case cases[] = {
        {53, 41, 0, 0, 53, 41, 3, 3, 1, 1, true},     {53, 41, 0, 0, 53, 41, 3, 3, 1, 1, false},
        {64, 64, 0, 0, 64, 64, 5, 5, 2, 2, true},     {254, 9, 0, 0, 254, 9, 7, 3, 3, 1, true},
        {33, 20, 5, 3, 28, 17, 9, 4, 8, 0, false},    {40, 30, 39, 29, 6, 5, 4, 4, 0, 0, true},
        {1, 1, 0, 0, 5, 4, 3, 3, 1, 1, true},         {1, 37, 0, 0, 1, 37, 5, 5, 2, 2, false},
        {37, 1, 0, 0, 37, 1, 5, 5, 2, 2, false},      {31, 31, 0, 0, 31, 31, 31, 2, 30, 1, false},
        {32, 8, 0, 0, 32, 8, 2, 2, 0, 0, true},       {95, 12, 10, 0, 70, 12, 16, 6, 3, 5, true},
        {2100, 3, 0, 0, 2100, 3, 2, 2000, 0, 1000, false},   // the line-by-line path
        {600, 300, 0, 0, 600, 300, 9, 7, 4, 3, false},      // several bands of a mask with holes
        {500, 260, 7, 5, 480, 250, 12, 3, 11, 0, false},    // windows longer than eight at the image's edges
        {2100, 3, 0, 0, 2100, 3, 2, 2000, 1, 1000, true},    // a rectangle too tall for the chunks
    };
    for (const Case& c : cases)
        for (bool dilate : {false, true}) {
            // Three extra bytes per line; the reference never reads them, since clamping keeps x
            // below sw.
            const int step = c.sw + 3;
            const std::vector<uint8_t> src = randomVec<uint8_t>(size_t(step) * c.sh, unsigned(c.sw * 7 + c.mh));
            // full cases use an all-ones mask; the others draw a random mask seeded by the case.
            std::vector<uint8_t> mask =
                c.full ? std::vector<uint8_t>(size_t(c.mw) * c.mh, 1) : randomMask(c.mw, c.mh, unsigned(c.mw + c.sh));
            std::vector<uint8_t> expect(size_t(c.w) * c.h);
            // The reference is computed once and shared by every worker count.
            refMorphBorder(dilate, src, step, c.sw, c.sh, c.ox, c.oy, expect, c.w, c.h, mask, c.mw, c.mh, c.ax, c.ay);
            DeviceVec<uint8_t> dsrc(src), dmask(mask), ddst(size_t(c.w) * c.h);
            const auto call = dilate ? nppiDilateBorder_8u_C1R : nppiErodeBorder_8u_C1R;
            for (unsigned workers : {1u, 2u, 7u}) {
                pixo::device::setWorkerThreads(workers);
                // Cleared before each run so the result of an earlier worker count cannot satisfy
                // the comparison.
                ASSERT_EQ(cudaMemset(ddst.get(), 0, size_t(c.w) * c.h), cudaSuccess);
                ASSERT_EQ(call(dsrc.get(), step, NppiSize{c.sw, c.sh}, NppiPoint{c.ox, c.oy}, ddst.get(), c.w,
                               NppiSize{c.w, c.h}, dmask.get(), NppiSize{c.mw, c.mh}, NppiPoint{c.ax, c.ay},
                               NPP_BORDER_REPLICATE),
                          NPP_NO_ERROR);
                EXPECT_EQ(ddst.host(), expect) << c.sw << "x" << c.sh << " mask " << c.mw << "x" << c.mh << " dilate "
                                               << dilate << " workers " << workers;
            }
            // Restores 0 after each case so the last count does not carry over.
            pixo::device::setWorkerThreads(0);
        }
}

// Full rectangles on images whose lines follow each other at the region's
// width (a whole image, as the erosion module passes it): widths around the
// vector blocks, regions taller than one chunk of window lines, output lines
// at the region's width or wider, any worker count.
TEST(NppMorphologyRectangles, ContiguousLinesMatchTheReferenceOnAnyWorkerCount) {
    // dstPad is extra bytes after each output line.
    struct Case { int w, h, mw, mh, ax, ay, dstPad; };
    const Case cases[] = {
        {1, 9, 3, 3, 1, 1, 0},     {2, 5, 8, 2, 7, 0, 0},    {31, 17, 3, 3, 1, 1, 0},   {32, 40, 7, 7, 3, 3, 0},
        {33, 12, 5, 9, 0, 8, 0},   {63, 30, 1, 4, 0, 2, 0},  {65, 33, 8, 8, 4, 4, 5},   {257, 64, 2, 11, 1, 5, 0},
        {3000, 70, 7, 7, 3, 3, 0}, {3000, 41, 3, 12, 2, 0, 3}, {300, 300, 6, 1, 5, 0, 0}, {256, 256, 3, 3, 1, 1, 0},
        {2000, 400, 5, 5, 2, 2, 0},   // several bands
    };
    for (const Case& c : cases)
        for (bool bordered : {true, false})
            for (bool dilate : {false, true}) {
                const int dstStep = c.w + c.dstPad;
                // Plain: the lines the region reads lie inside a larger buffer at the same step.
                const int lines = bordered ? c.h : c.h + c.mh - 1, extra = bordered ? 0 : c.mw;
                // Plain reads from region pixel (x, y) land at (y + j) * w + x + i, up to (h + mh
                // - 1) * w + mw - 2; with w = 2, h = 5, mw = 8, mh = 2 that is 18, inside the 6
                // lines plus 8 extra bytes (20). Since the step is w, reads past a line's end run
                // into the next line, as in the reference.
                const std::vector<uint8_t> src =
                    randomVec<uint8_t>(size_t(c.w) * lines + size_t(extra), unsigned(c.w * 5 + c.mh + dilate));
                const std::vector<uint8_t> mask(size_t(c.mw) * c.mh, 1);
                std::vector<uint8_t> expect(size_t(c.w) * c.h);
                // ay lines and ax columns in, so the first window of the plain call starts at
                // src[0].
                const size_t origin = size_t(c.ay) * c.w + size_t(c.ax);
                // The bordered reference clamps into the w by h image at offset (0, 0).
                if (bordered)
                    refMorphBorder(dilate, src, c.w, c.w, c.h, 0, 0, expect, c.w, c.h, mask, c.mw, c.mh, c.ax, c.ay);
                else
                    refMorph(dilate, src, c.w, origin, expect, c.w, c.h, mask, c.mw, c.mh, c.ax, c.ay);
                DeviceVec<uint8_t> dsrc(src), dmask(mask), ddst(size_t(dstStep) * c.h);
                for (unsigned workers : {1u, 2u, 7u}) {
                    pixo::device::setWorkerThreads(workers);
                    ASSERT_EQ(cudaMemset(ddst.get(), 0, size_t(dstStep) * c.h), cudaSuccess);
                    // Bordered calls pass the whole image from its start; plain calls pass the
                    // origin pointer with the same step w.
                    const NppStatus status =
                        bordered ? (dilate ? nppiDilateBorder_8u_C1R : nppiErodeBorder_8u_C1R)(
                                       dsrc.get(), c.w, NppiSize{c.w, c.h}, NppiPoint{0, 0}, ddst.get(), dstStep,
                                       NppiSize{c.w, c.h}, dmask.get(), NppiSize{c.mw, c.mh}, NppiPoint{c.ax, c.ay},
                                       NPP_BORDER_REPLICATE)
                                 : (dilate ? nppiDilate_8u_C1R : nppiErode_8u_C1R)(
                                       dsrc.get() + origin, c.w, ddst.get(), dstStep, NppiSize{c.w, c.h}, dmask.get(),
                                       NppiSize{c.mw, c.mh}, NppiPoint{c.ax, c.ay});
                    ASSERT_EQ(status, NPP_NO_ERROR);
                    const std::vector<uint8_t> got = ddst.host();
                    // Only the first w bytes of each output line are compared; the dstPad bytes
                    // after them are not checked.
                    std::vector<uint8_t> region(size_t(c.w) * c.h);
                    for (int y = 0; y < c.h; ++y)
                        std::copy_n(got.begin() + ptrdiff_t(y) * dstStep, c.w, region.begin() + ptrdiff_t(y) * c.w);
                    EXPECT_EQ(region, expect) << c.w << "x" << c.h << " mask " << c.mw << "x" << c.mh << " bordered "
                                              << bordered << " dilate " << dilate << " workers " << workers;
                }
                pixo::device::setWorkerThreads(0);
            }
}

TEST(NppMorphologyBorder, ArgumentChecks) {
    DeviceVec<uint8_t> s(64), d(64), m(std::vector<uint8_t>(9, 1));
    const NppiSize size{8, 8}, roi{4, 4}, ms{3, 3};
    const NppiPoint at{0, 0}, an{1, 1};
    // Only replicated borders are supported; constant and mirror borders are reported as
    // unsupported modes.
    EXPECT_EQ(nppiErodeBorder_8u_C1R(s.get(), 8, size, at, d.get(), 4, roi, m.get(), ms, an, NPP_BORDER_CONSTANT),
              NPP_NOT_SUPPORTED_MODE_ERROR);
    EXPECT_EQ(nppiDilateBorder_8u_C1R(s.get(), 8, size, at, d.get(), 4, roi, m.get(), ms, an, NPP_BORDER_MIRROR),
              NPP_NOT_SUPPORTED_MODE_ERROR);
    // A null source pointer.
    EXPECT_EQ(nppiErodeBorder_8u_C1R(nullptr, 8, size, at, d.get(), 4, roi, m.get(), ms, an, NPP_BORDER_REPLICATE),
              NPP_NULL_POINTER_ERROR);
    // A zero image width is a size error here, unlike a zero region width.
    EXPECT_EQ(nppiErodeBorder_8u_C1R(s.get(), 8, NppiSize{0, 8}, at, d.get(), 4, roi, m.get(), ms, an,
                                     NPP_BORDER_REPLICATE),
              NPP_SIZE_ERROR);
    // Offset x = 8 equals the image width, so the region starts outside the image.
    EXPECT_EQ(nppiErodeBorder_8u_C1R(s.get(), 8, size, NppiPoint{8, 0}, d.get(), 4, roi, m.get(), ms, an,
                                     NPP_BORDER_REPLICATE),
              NPP_BAD_ARG_ERROR);
    // A negative offset line.
    EXPECT_EQ(nppiErodeBorder_8u_C1R(s.get(), 8, size, NppiPoint{0, -1}, d.get(), 4, roi, m.get(), ms, an,
                                     NPP_BORDER_REPLICATE),
              NPP_BAD_ARG_ERROR);
    // A source step of 7 is shorter than the image width 8.
    EXPECT_EQ(nppiErodeBorder_8u_C1R(s.get(), 7, size, at, d.get(), 4, roi, m.get(), ms, an, NPP_BORDER_REPLICATE),
              NPP_STEP_ERROR);
    // Anchor x = 3 lies outside a 3-wide mask.
    EXPECT_EQ(nppiDilateBorder_8u_C1R(s.get(), 8, size, at, d.get(), 4, roi, m.get(), ms, NppiPoint{3, 0},
                                      NPP_BORDER_REPLICATE),
              NPP_BAD_ARG_ERROR);
    // A zero-width region succeeds as an empty job.
    EXPECT_EQ(nppiDilateBorder_8u_C1R(s.get(), 8, size, at, d.get(), 4, NppiSize{0, 4}, m.get(), ms, an,
                                      NPP_BORDER_REPLICATE),
              NPP_NO_ERROR);
    using pixo::npp::Primitive;
    // The count picks which call from now on fails: 1 makes the very next ErodeBorder call return
    // the injected status, as 2 in the next test delays it by one call.
    pixo::npp::injectFault(Primitive::ErodeBorder, 1, NPP_TEXTURE_BIND_ERROR);
    EXPECT_EQ(nppiErodeBorder_8u_C1R(s.get(), 8, size, at, d.get(), 4, roi, m.get(), ms, an, NPP_BORDER_REPLICATE),
              NPP_TEXTURE_BIND_ERROR);
    // Cleared so the injected fault cannot reach later tests.
    pixo::npp::clearFaults();
}

// ---------------------------------------------------------------- faults and workers

TEST(NppControls, InjectedStatusesAndDeviceLaunchFailures) {
    // The 1 by 1 mask is set, so erosion copies the source, turning d's zeros into 4s.
    DeviceVec<uint8_t> s(std::vector<uint8_t>(64, 4)), d(std::vector<uint8_t>(64, 0)), m(std::vector<uint8_t>(1, 1));
    using pixo::npp::Primitive;
    // With 2, the next Erode call runs normally and the one after returns the injected status.
    pixo::npp::injectFault(Primitive::Erode, 2, NPP_TEXTURE_BIND_ERROR);
    EXPECT_EQ(nppiErode_8u_C1R(s.get(), 8, d.get(), 8, NppiSize{8, 8}, m.get(), NppiSize{1, 1}, NppiPoint{0, 0}),
              NPP_NO_ERROR);
    std::vector<uint8_t> zeros(64, 0);
    // d is reset to zeros so that the faulted call's lack of writes is visible.
    cudaMemcpy(d.get(), zeros.data(), 64, cudaMemcpyHostToDevice);
    EXPECT_EQ(nppiErode_8u_C1R(s.get(), 8, d.get(), 8, NppiSize{8, 8}, m.get(), NppiSize{1, 1}, NppiPoint{0, 0}),
              NPP_TEXTURE_BIND_ERROR);
    EXPECT_EQ(d.host(), zeros) << "a faulted call does nothing";
    // The count is read before the faulted call so the increment can be checked.
    const unsigned long before = pixo::npp::callCount(Primitive::GetRotateQuad);
    pixo::npp::injectFault(Primitive::GetRotateQuad, 1, NPP_WARNING);
    double q[4][2];
    EXPECT_EQ(nppiGetRotateQuad(NppiRect{0, 0, 2, 2}, q, 0, 0, 0), NPP_WARNING);
    // The faulted call is still counted.
    EXPECT_EQ(pixo::npp::callCount(Primitive::GetRotateQuad), before + 1);
    // Cleared before the device fault below so only that one is in effect.
    pixo::npp::clearFaults();

    // The work is a device launch: a failing launch is the library's kernel failure.
    pixo::device::injectFault(pixo::device::Op::Launch, 1, cudaErrorLaunchFailure);
    // The failed launch surfaces from the primitive as the kernel execution error, and the
    // device's own error stays available through cudaGetLastError.
    EXPECT_EQ(nppiDilate_8u_C1R(s.get(), 8, d.get(), 8, NppiSize{8, 8}, m.get(), NppiSize{1, 1}, NppiPoint{0, 0}),
              NPP_CUDA_KERNEL_EXECUTION_ERROR);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    // Cleared so later tests launch normally.
    pixo::device::clearFaults();
}

TEST(NppControls, ResultsDoNotDependOnTheWorkerCount) {
    // 301 is 7 times 43 and 257 is prime, so neither dimension is a multiple of 2 or 5.
    const int W = 301, H = 257;
    const std::vector<uint8_t> src = randomVec<uint8_t>(size_t(W) * H, 11);
    DeviceVec<uint8_t> dsrc(src), a(size_t(W) * H), m(std::vector<uint8_t>(25, 1));
    std::vector<std::vector<uint8_t>> results;
    for (unsigned workers : {1u, 2u, 5u}) {
        pixo::device::setWorkerThreads(workers);
        ASSERT_EQ(cudaMemset(a.get(), 0, size_t(W) * H), cudaSuccess);
        // Bicubic rotation by 33 degrees with a shift of (50, -20); pixels it does not write keep
        // the 0 from the memset, the same for every count.
        ASSERT_EQ(nppiRotate_8u_C1R(dsrc.get(), NppiSize{W, H}, W, NppiRect{0, 0, W, H}, a.get(), W,
                                    NppiRect{0, 0, W, H}, 33.0, 50, -20, 4),
                  NPP_NO_ERROR);
        std::vector<uint8_t> r = a.host();
        // Erosion over the interior W - 4 by H - 4, starting 2 lines and 2 columns in; with the 5
        // by 5 mask anchored at its centre the reads reach exactly to the image's edges. It writes
        // into a with a step of W - 4, over the rotation result.
        ASSERT_EQ(nppiErode_8u_C1R(dsrc.get() + 2 * W + 2, W, a.get(), W - 4, NppiSize{W - 4, H - 4}, m.get(),
                                   NppiSize{5, 5}, NppiPoint{2, 2}),
                  NPP_NO_ERROR);
        // a.host() returns the whole W * H buffer, so bytes after the erosion output still hold
        // rotation values, which are deterministic too.
        const std::vector<uint8_t> e = a.host();
        r.insert(r.end(), e.begin(), e.end());
        // One concatenated rotation and erosion result per worker count.
        results.push_back(r);
    }
    pixo::device::setWorkerThreads(0);
    // Both multi-worker results are compared with the single-worker one.
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

}  // namespace
