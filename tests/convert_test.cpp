// The frame's rounding rules against straightforward references, and their
// vector forms against the scalar ones, on halves, near-halves, limits, NaN
// and random values for every integer class of up to 32 bits.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "frame/convert.h"
#include "pixo_test.h"

namespace {

// Fixed probes come first: exact halves on both sides of zero, values just inside and past the
// edges of each integer class, huge values, both infinities and NaN. Then come 2000 uniform draws
// from a generator seeded with 7, so every run sees the same sequence. The total is 30 + 2000 +
// 1201 = 3231 values.
std::vector<double> probes() {
    std::vector<double> v = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 2.9, -2.9, 0.49999999999999994,
                             -0.49999999999999994, 127.5, 128.0, -128.5, -129.0, 255.5, 256.0, 32767.5, -32768.5,
                             65535.49, 2147483647.5, -2147483648.5, 4294967295.5, 1e300, -1e300,
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(), 4503599627370497.0};
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-70000.0, 70000.0);
    for (int i = 0; i < 2000; ++i) v.push_back(u(rng));
    // These are the multiples of 0.5 from -300 to 300. All are exact in double, so each rounding
    // rule has many exact ties to settle.
    for (int i = -600; i <= 600; ++i) v.push_back(i * 0.5);
    return v;
}

// Saturate, NaN to 0, then the rounding `r` (done in long double on the
// clamped value: every case here is exact there).
template <class T, class R> T reference(double v, R&& r) {
    if (std::isnan(v)) return T(0);
    const double lo = double(std::numeric_limits<T>::lowest()), hi = double(std::numeric_limits<T>::max());
    // Clamping first keeps the rounded value inside T. For int8_t, 300.7 becomes 127 and -1e300
    // becomes -128. Infinities are clamped the same way.
    const double c = v < lo ? lo : v > hi ? hi : v;
    // The cast goes through long long because every clamped value of the classes tested fits
    // there, up to 4294967295 for uint32_t; the narrowing to T then loses nothing.
    return static_cast<T>(static_cast<long long>(r(c)));
}

template <class T> void checkClass() {
    for (double v : probes()) {
        SCOPED_TRACE(v);
        // trunc goes toward zero, round sends halves away from zero, and nearbyint follows the
        // current rounding mode, which by default sends halves to even. So 2.5 gives 2, 3 and 2,
        // and -2.5 gives -2, -3 and -2.
        EXPECT_EQ(pixo::framework::truncateSaturate<T>(v), reference<T>(v, [](double c) { return std::trunc(c); }));
        EXPECT_EQ(pixo::framework::halfAwaySaturate<T>(v), reference<T>(v, [](double c) { return std::round(c); }));
        EXPECT_EQ(pixo::framework::nearestSaturate<T>(v), reference<T>(v, [](double c) { return std::nearbyint(c); }));
    }
#ifdef PIXO_FRAME_CONVERT_AVX512
    // The vector forms take eight doubles at a time. 3231 probes make 403 full groups, and the
    // last 7 probes are checked only in scalar form.
    const std::vector<double> p = probes();
    for (size_t i = 0; i + 8 <= p.size(); i += 8) {
        const __m512d x = _mm512_loadu_pd(p.data() + i);
        // Each vector result is eight int32 lanes in a 256-bit register, and _mm256_store_si256
        // needs a 32-byte aligned destination.
        alignas(32) int32_t t[8], h[8], n[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(t), pixo::framework::vec::truncateSaturate8<T>(x));
        _mm256_store_si256(reinterpret_cast<__m256i*>(h), pixo::framework::vec::halfAwaySaturate8<T>(x));
        _mm256_store_si256(reinterpret_cast<__m256i*>(n), pixo::framework::vec::nearestSaturate8<T>(x));
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(p[i + k]);
            // Each lane is narrowed to T and compared with the scalar form. Since the scalar forms
            // were checked against the references above, a match here ties the vector form to the
            // same rules.
            EXPECT_EQ(T(t[k]), pixo::framework::truncateSaturate<T>(p[i + k]));
            EXPECT_EQ(T(h[k]), pixo::framework::halfAwaySaturate<T>(p[i + k]));
            EXPECT_EQ(T(n[k]), pixo::framework::nearestSaturate<T>(p[i + k]));
        }
    }
#endif
}

// All six integer classes of up to 32 bits go through the same probes and the same three rules.
TEST(Convert, IntegerClassesFollowTheirRules) {
    checkClass<int8_t>();
    checkClass<uint8_t>();
    checkClass<int16_t>();
    checkClass<uint16_t>();
    checkClass<int32_t>();
    checkClass<uint32_t>();
}

// For float, all three rules reduce to a plain conversion to float, so every result must equal
// static_cast<float>(v). For double, nearestSaturate gives v back. NaN is matched with isnan
// because NaN never compares equal.
TEST(Convert, FloatingClassesRoundToNearest) {
    for (double v : probes()) {
        const float f = static_cast<float>(v);
        for (float got : {pixo::framework::truncateSaturate<float>(v), pixo::framework::halfAwaySaturate<float>(v),
                          pixo::framework::nearestSaturate<float>(v)})
            EXPECT_TRUE(got == f || (std::isnan(got) && std::isnan(f))) << v;
        const double d = pixo::framework::nearestSaturate<double>(v);
        EXPECT_TRUE(d == v || (std::isnan(d) && std::isnan(v))) << v;
    }
}

}  // namespace
