// zoomixvek: weighted resampling along dimension 1 or 2, checked against a
// straightforward reference on random inputs of every class it takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <tbb/task_arena.h>

#include "pixo/host.h"
#include "pixo_test.h"

namespace {

using pixo::host::Array;

using pixo::test::LeakGuard;

// Calls the module asking for one output and returns every output array it gave back.
std::vector<Array> resize(const Array& image, const Array& w, const Array& x, const Array& d) {
    return pixo::host::call("zoomixvek", 1, std::vector<const Array*>{&image, &w, &x, &d});
}

// ---- reference ----

template <class T> T refConvert(double s) {
    // Floating classes are a plain cast of the double sum. Integer classes round and then
    // saturate.
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(s);
    } else {
        // NaN becomes the class minimum for int32 and 0 for every other integer class.
        if (std::isnan(s)) return std::is_same_v<T, int32_t> ? std::numeric_limits<T>::min() : T(0);
        // Signed classes round halves away from zero, and unsigned classes round halves up.
        // Examples: int8 -2.5 gives ceil(-3.0) = -3; int16 -0.5 gives -1; uint8 2.5 gives 3.
        double r = std::is_unsigned_v<T> ? std::floor(s + 0.5) : (s < 0 ? std::ceil(s - 0.5) : std::floor(s + 0.5));
        // Clamping in double before the cast keeps out-of-range sums defined. Example: int8 127.6
        // rounds to 128 and is clamped to 127; uint8 -0.6 rounds to -1 and is clamped to 0.
        r = std::max(r, static_cast<double>(std::numeric_limits<T>::min()));
        r = std::min(r, static_cast<double>(std::numeric_limits<T>::max()));
        return static_cast<T>(r);
    }
}

struct Case {
    // R by C by L is the image. P contributions make up each of the N outputs along the resampled
    // dimension.
    size_t R, C, L, P, N;
    int dim;  // 1 or 2
};

// Output element (row r, column c, plane p) as the weighted sum of its inputs.
template <class T>
std::vector<T> refResize(const std::vector<T>& in, const Case& cs, const std::vector<double>& W,
                         const std::vector<double>& X) {
    // Along dimension 1 the rows become N; along dimension 2 the columns become N. The planes are
    // unchanged.
    const size_t outR = cs.dim == 1 ? cs.N : cs.R;
    const size_t outC = cs.dim == 1 ? cs.C : cs.N;
    std::vector<T> out(outR * outC * cs.L);
    for (size_t p = 0; p < cs.L; ++p)
        for (size_t c = 0; c < outC; ++c)
            for (size_t r = 0; r < outR; ++r) {
                // j is the output's index along the resampled dimension. It selects column j of
                // the P-by-N weight and position tables, stored column-major at j*P + k.
                const size_t j = cs.dim == 1 ? r : c;
                double s = 0.0;
                for (size_t k = 0; k < cs.P; ++k) {
                    // Positions are 1-based and truncated toward zero. Example: 2.7 reads element
                    // 2, index 1.
                    const size_t pos = static_cast<size_t>(X[j * cs.P + k]) - 1;
                    const size_t row = cs.dim == 1 ? pos : r;
                    const size_t col = cs.dim == 1 ? c : pos;
                    // The sum is kept in double from +0 and taken in tap order k = 0..P-1. It is
                    // converted to the class only once, at the end.
                    s += static_cast<double>(in[p * cs.R * cs.C + col * cs.R + row]) * W[j * cs.P + k];
                }
                out[p * outR * outC + c * outR + r] = refConvert<T>(s);
            }
    return out;
}

// Integer classes use their full range, and floating classes use -100..100.
template <class T> std::vector<T> randomImage(std::mt19937_64& rng, size_t n) {
    std::vector<T> v(n);
    if constexpr (std::is_floating_point_v<T>) {
        std::uniform_real_distribution<double> u(-100.0, 100.0);
        for (auto& e : v) e = static_cast<T>(u(rng));
    } else {
        std::uniform_int_distribution<long long> u(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
        for (auto& e : v) e = static_cast<T>(u(rng));
    }
    return v;
}

struct Sampling {
    // Flattened column-major P-by-N tables of weights and 1-based positions.
    std::vector<double> W, X;
};

// Weights around 1/P (so that sums reach and pass the class limits now and
// then) and 1-based positions with a random fractional part.
Sampling randomSampling(std::mt19937_64& rng, size_t P, size_t N, size_t len) {
    Sampling s;
    // Weights are drawn from [-0.6, 1.4), divided by P and scaled by 1.5. For P = 4 that gives
    // -0.225..0.525 per tap.
    std::uniform_real_distribution<double> w(-0.6, 1.4);
    std::uniform_int_distribution<size_t> pos(1, len);
    // The fractional part stays below 0.999, so every position truncates to a whole index in
    // 1..len.
    std::uniform_real_distribution<double> frac(0.0, 0.999);
    for (size_t e = 0; e < P * N; ++e) {
        s.W.push_back(w(rng) / static_cast<double>(P ? P : 1) * 1.5);
        s.X.push_back(static_cast<double>(pos(rng)) + frac(rng));
    }
    return s;
}

// Always three dimensions, plane count included. expectDims drops or adds trailing ones when
// comparing.
std::vector<size_t> outputDims(const Case& cs) {
    return {cs.dim == 1 ? cs.N : cs.R, cs.dim == 1 ? cs.C : cs.N, cs.L};
}

// Pads the result's dimensions with ones and strips extra trailing ones, so {6, 4} matches a
// wanted {6, 4, 1}.
void expectDims(const Array& a, const std::vector<size_t>& want) {
    std::vector<size_t> got = a.dims();
    while (got.size() < want.size()) got.push_back(1);
    while (got.size() > want.size() && got.back() == 1) got.pop_back();
    EXPECT_EQ(got, want);
}

template <class T> bool sameValue(T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
        // Any two NaNs count as equal whatever their bits. Every other float must match bit for
        // bit.
        if (std::isnan(a) && std::isnan(b)) return true;
        return std::memcmp(&a, &b, sizeof(T)) == 0;  // bit-exact, signed zeros included
    } else {
        return a == b;
    }
}

template <class T> void expectEqualData(const std::vector<T>& got, const std::vector<T>& want) {
    ASSERT_EQ(got.size(), want.size());
    size_t bad = 0;
    for (size_t e = 0; e < got.size(); ++e) {
        if (!sameValue(got[e], want[e])) {
            // Reports at most the first five mismatches. The unary plus prints 8-bit values as
            // numbers rather than characters.
            if (++bad <= 5) ADD_FAILURE() << "element " << e << ": got " << +got[e] << ", want " << +want[e];
        }
    }
    EXPECT_EQ(bad, 0u);
}

// R, C, L, P, N, dim. With P = 0 every sum stays +0, and N = 0 gives an empty resampled side.
const Case kCases[] = {
    {37, 23, 1, 4, 19, 1},   // shrink rows
    {37, 23, 1, 8, 80, 1},   // enlarge rows
    {37, 23, 3, 3, 11, 1},   // 3-D
    {1, 5, 1, 1, 1, 1},      // single row
    {29, 41, 1, 4, 21, 2},   // shrink columns: 2 blocks + 5 serial
    {29, 41, 1, 8, 96, 2},   // enlarge columns: whole blocks only
    {300, 17, 2, 5, 13, 2},  // 3-D, rows spanning several strips
    {13, 9, 1, 2, 7, 2},     // fewer than 8 columns: serial remainder only
    {13, 9, 2, 0, 5, 1},     // P = 0: zeros
    {13, 9, 2, 0, 10, 2},
    {13, 9, 1, 3, 0, 1},     // N = 0
    {13, 9, 1, 3, 0, 2},
};

template <class T> void checkRandomCases(bool complex) {
    // The seed depends on the element size and the complex flag, so each class gets its own data.
    std::mt19937_64 rng(1234 + sizeof(T) * 7 + complex);
    for (const Case& cs : kCases) {
        SCOPED_TRACE("R=" + std::to_string(cs.R) + " C=" + std::to_string(cs.C) + " L=" + std::to_string(cs.L) +
                     " P=" + std::to_string(cs.P) + " N=" + std::to_string(cs.N) + " dim=" + std::to_string(cs.dim));
        const size_t numel = cs.R * cs.C * cs.L;
        // Single planes are built as two-dimensional arrays.
        std::vector<size_t> idims = cs.L == 1 ? std::vector<size_t>{cs.R, cs.C} : std::vector<size_t>{cs.R, cs.C, cs.L};
        auto re = randomImage<T>(rng, numel);
        // The imaginary data is drawn even for real cases, so the random stream feeding the
        // weights does not depend on the complex flag.
        auto im = randomImage<T>(rng, numel);
        Sampling smp = randomSampling(rng, cs.P, cs.N, cs.dim == 1 ? cs.R : cs.C);
        Array image = complex ? pixo::host::makeComplex<T>(idims, re, im) : pixo::host::makeArray<T>(idims, re);
        Array w = pixo::host::makeArray<double>({cs.P, cs.N}, smp.W);
        Array x = pixo::host::makeArray<double>({cs.P, cs.N}, smp.X);
        Array d = pixo::host::makeScalar(cs.dim);
        // The guard is made after the inputs and outlives the inner block, so it spans only the
        // call and its result.
        LeakGuard guard;
        {
            auto out = resize(image, w, x, d);
            ASSERT_EQ(out.size(), 1u);
            ASSERT_TRUE(out[0]);
            EXPECT_EQ(out[0].classID(), pixo::host::classOf<T>());
            EXPECT_EQ(out[0].isComplex(), complex);
            expectDims(out[0], outputDims(cs));
            expectEqualData(out[0].real<T>(), refResize(re, cs, smp.W, smp.X));
            // Both parts are resampled with the same weights and positions, independently of each
            // other.
            if (complex) expectEqualData(out[0].imag<T>(), refResize(im, cs, smp.W, smp.X));
        }
    }
}

TEST(ZoomixvekTest, MatchesReferenceForEveryClass) {
    checkRandomCases<uint8_t>(false);
    checkRandomCases<int8_t>(false);
    checkRandomCases<uint16_t>(false);
    checkRandomCases<int16_t>(false);
    checkRandomCases<uint32_t>(false);
    checkRandomCases<int32_t>(false);
    checkRandomCases<float>(false);
    checkRandomCases<double>(false);
}

TEST(ZoomixvekTest, ComplexPartsAreResampledSeparately) {
    checkRandomCases<double>(true);
    checkRandomCases<float>(true);
    checkRandomCases<int16_t>(true);
    checkRandomCases<uint8_t>(true);
}

// Shapes around the vector widths (columns taken four and eight at a time
// along dimension 1, rows four to thirty-two at a time along dimension 2),
// every contribution count 1..9, and weights that are zero, negative, huge or
// NaN: the same bits as the reference for every class.
const Case kShapeCases[] = {
    {1, 1, 1, 1, 1, 1},    {1, 9, 1, 2, 3, 1},     {2, 17, 1, 3, 1, 1},   {5, 4, 1, 4, 6, 1},
    {33, 8, 1, 5, 9, 1},   {7, 13, 3, 6, 15, 1},   {64, 9, 2, 7, 31, 1},  {3, 40, 1, 8, 5, 1},
    {17, 12, 1, 9, 33, 1}, {1, 1, 1, 1, 1, 2},     {1, 9, 2, 2, 20, 2},   {3, 5, 1, 3, 1, 2},
    {4, 7, 1, 4, 9, 2},    {15, 6, 1, 5, 17, 2},   {16, 3, 3, 6, 8, 2},   {31, 11, 1, 7, 12, 2},
    {33, 4, 2, 8, 9, 2},   {67, 5, 1, 9, 10, 2},
};

// Random weights with special values sprinkled in.
Sampling specialSampling(std::mt19937_64& rng, size_t P, size_t N, size_t len) {
    // Starts from ordinary random weights and then overwrites some of them.
    Sampling s = randomSampling(rng, P, N, len);
    const double specials[] = {0.0, -0.0, -1.0, 1e300, -1e300, 1e12, -3e9, 0.5, -0.5,
                               std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    // pick takes 34 values (0..33), and 11 of them name a special. So roughly a third of the
    // weights become zero, signed zero, huge, NaN or infinite.
    std::uniform_int_distribution<size_t> pick(0, 3 * std::size(specials));
    for (double& w : s.W) {
        const size_t i = pick(rng);
        if (i < std::size(specials)) w = specials[i];
    }
    return s;
}

template <class T> void checkShapeCases(bool complex, unsigned workers) {
    // Workers are added to the seed, so each arena size also sees different data.
    std::mt19937_64 rng(77 + sizeof(T) * 3 + complex + workers);
    for (const Case& cs : kShapeCases) {
        SCOPED_TRACE("R=" + std::to_string(cs.R) + " C=" + std::to_string(cs.C) + " L=" + std::to_string(cs.L) +
                     " P=" + std::to_string(cs.P) + " N=" + std::to_string(cs.N) + " dim=" + std::to_string(cs.dim) +
                     " workers=" + std::to_string(workers));
        const size_t numel = cs.R * cs.C * cs.L;
        // The plane count is always given, so single-plane cases are built as three-dimensional
        // arrays with a last side of 1.
        const std::vector<size_t> idims{cs.R, cs.C, cs.L};
        auto re = randomImage<T>(rng, numel);
        auto im = randomImage<T>(rng, numel);
        // Class limits among the inputs.
        for (size_t e = 0; e < numel; e += 5) re[e] = std::numeric_limits<T>::max();
        for (size_t e = 2; e < numel; e += 7) re[e] = std::numeric_limits<T>::lowest();
        // With huge or infinite weights on class-limit inputs, sums reach infinity or NaN, which
        // exercises the saturation and NaN rules of the conversion.
        const Sampling smp = specialSampling(rng, cs.P, cs.N, cs.dim == 1 ? cs.R : cs.C);
        Array image = complex ? pixo::host::makeComplex<T>(idims, re, im) : pixo::host::makeArray<T>(idims, re);
        auto out = resize(image, pixo::host::makeArray<double>({cs.P, cs.N}, smp.W),
                          pixo::host::makeArray<double>({cs.P, cs.N}, smp.X), pixo::host::makeScalar(cs.dim));
        ASSERT_EQ(out[0].classID(), pixo::host::classOf<T>());
        expectDims(out[0], outputDims(cs));
        expectEqualData(out[0].real<T>(), refResize(re, cs, smp.W, smp.X));
        if (complex) expectEqualData(out[0].imag<T>(), refResize(im, cs, smp.W, smp.X));
    }
}

// The module's loop runs in the calling thread's task arena: arenas of 1, 2
// and 7 threads split the columns differently (and use different scratch
// slots), with the same bits.
TEST(ZoomixvekTest, ShapesAroundTheVectorWidthsMatchReference) {
    LeakGuard guard;
    for (unsigned workers : {1u, 2u, 7u}) {
        // The module's parallel loop runs inside this arena, so each worker count splits the work
        // differently. The expected bits do not change.
        tbb::task_arena arena(static_cast<int>(workers));
        arena.execute([workers] {
            checkShapeCases<uint8_t>(false, workers);
            checkShapeCases<int8_t>(false, workers);
            checkShapeCases<uint16_t>(false, workers);
            checkShapeCases<int16_t>(false, workers);
            checkShapeCases<uint32_t>(false, workers);
            checkShapeCases<int32_t>(false, workers);
            checkShapeCases<float>(false, workers);
            checkShapeCases<double>(false, workers);
            checkShapeCases<double>(true, workers);
            checkShapeCases<uint16_t>(true, workers);
        });
    }
}

// Large enough that the parallel loop splits the work among threads.
TEST(ZoomixvekTest, LargeImagesMatchReference) {
    std::mt19937_64 rng(99);
    // A row resample of 512x300 to 250 rows and a column resample of 300x512 to 777 columns.
    for (const Case& cs : {Case{512, 300, 1, 6, 250, 1}, Case{300, 512, 1, 6, 777, 2}}) {
        auto re = randomImage<float>(rng, cs.R * cs.C);
        Sampling smp = randomSampling(rng, cs.P, cs.N, cs.dim == 1 ? cs.R : cs.C);
        Array image = pixo::host::makeArray<float>({cs.R, cs.C}, re);
        Array w = pixo::host::makeArray<double>({cs.P, cs.N}, smp.W);
        Array x = pixo::host::makeArray<double>({cs.P, cs.N}, smp.X);
        Array d = pixo::host::makeScalar(cs.dim);
        auto out = resize(image, w, x, d);
        expectEqualData(out[0].real<float>(), refResize(re, cs, smp.W, smp.X));
    }
}

// Columns computed in parallel blocks equal the same columns computed by the
// serial remainder of a narrower call.
TEST(ZoomixvekTest, SerialRemainderEqualsParallelBlocks) {
    std::mt19937_64 rng(7);
    // Dimension 2, 30 columns resampled to 19 outputs with four taps each.
    const size_t R = 50, C = 30, P = 4, N = 19;
    auto re = randomImage<double>(rng, R * C);
    Sampling smp = randomSampling(rng, P, N, C);
    Array image = pixo::host::makeArray<double>({R, C}, re);
    Array d = pixo::host::makeScalar(2);
    auto full = resize(image, pixo::host::makeArray<double>({P, N}, smp.W), pixo::host::makeArray<double>({P, N}, smp.X), d);
    const auto all = full[0].real<double>();
    // Slices of outputs 0-4, 5-9, 10-14 and 15-18 are each resampled by a call with at most five
    // outputs.
    for (size_t j0 = 0; j0 < N; j0 += 5) {
        const size_t n = std::min<size_t>(5, N - j0);  // below 8: serial only
        // The slices are columns j0..j0+n-1 of the column-major P-by-N tables, which are
        // contiguous at offsets j0*P to (j0+n)*P.
        std::vector<double> w(smp.W.begin() + j0 * P, smp.W.begin() + (j0 + n) * P);
        std::vector<double> x(smp.X.begin() + j0 * P, smp.X.begin() + (j0 + n) * P);
        auto part = resize(image, pixo::host::makeArray<double>({P, n}, w), pixo::host::makeArray<double>({P, n}, x), d);
        const auto got = part[0].real<double>();
        // The part is R-by-n, so element e is column j0 + e/R of the full result, at index j0*R +
        // e.
        for (size_t e = 0; e < R * n; ++e) EXPECT_TRUE(sameValue(got[e], all[j0 * R + e])) << "column " << j0 + e / R;
    }
}

// One input element v and one weight: the sum is v * weight exactly.
struct RoundingRow {
    // The class under test, the single weight, and the value the class should hold after rounding
    // and saturating.
    hxClassID cls;
    double weight;
    double want;
};

// A 1x1 image holding 1 and one tap at position 1 along dimension 1, so the sum is exactly the
// weight. The result comes back as a double for comparison.
template <class T> double convertOne(double weight) {
    Array image = pixo::host::makeArray<T>({1, 1}, std::vector<T>{T(1)});
    auto out = resize(image, pixo::host::makeScalar(weight), pixo::host::makeScalar(1), pixo::host::makeScalar(1));
    return static_cast<double>(out[0].real<T>()[0]);
}

TEST(ZoomixvekTest, RoundsAndSaturatesPerClass) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Examples: int16 -0.5 gives -1 (halves away from zero); int32 -2147483648.6 rounds past the
    // minimum and saturates; int32 NaN gives the minimum; single 0.1 is the float nearest 0.1.
    const RoundingRow rows[] = {
        {hxUINT8_CLASS, 254.5, 255},   {hxUINT8_CLASS, 300, 255},     {hxUINT8_CLASS, -0.4, 0},
        {hxUINT8_CLASS, -0.6, 0},      {hxUINT8_CLASS, 2.5, 3},       {hxUINT8_CLASS, 2.4999, 2},
        {hxUINT8_CLASS, nan, 0},       {hxINT8_CLASS, 2.5, 3},        {hxINT8_CLASS, -2.5, -3},
        {hxINT8_CLASS, -128.6, -128},  {hxINT8_CLASS, 127.6, 127},    {hxINT8_CLASS, -2.4, -2},
        {hxINT8_CLASS, nan, 0},        {hxUINT16_CLASS, 65534.5, 65535}, {hxUINT16_CLASS, 1e9, 65535},
        {hxUINT16_CLASS, -7, 0},       {hxUINT16_CLASS, nan, 0},      {hxINT16_CLASS, -32768.7, -32768},
        {hxINT16_CLASS, 32766.5, 32767}, {hxINT16_CLASS, -0.5, -1},   {hxINT16_CLASS, nan, 0},
        {hxUINT32_CLASS, 4294967294.5, 4294967295.0}, {hxUINT32_CLASS, 1e12, 4294967295.0},
        {hxUINT32_CLASS, -1, 0},       {hxUINT32_CLASS, nan, 0},      {hxINT32_CLASS, -2147483648.6, -2147483648.0},
        {hxINT32_CLASS, 2147483646.5, 2147483647.0}, {hxINT32_CLASS, -3.5, -4},
        {hxINT32_CLASS, nan, -2147483648.0},
        {hxSINGLE_CLASS, 0.1, static_cast<double>(0.1f)}, {hxDOUBLE_CLASS, 0.1, 0.1},
    };
    LeakGuard guard;
    for (const RoundingRow& row : rows) {
        double got = 0;
        switch (row.cls) {
        case hxUINT8_CLASS: got = convertOne<uint8_t>(row.weight); break;
        case hxINT8_CLASS: got = convertOne<int8_t>(row.weight); break;
        case hxUINT16_CLASS: got = convertOne<uint16_t>(row.weight); break;
        case hxINT16_CLASS: got = convertOne<int16_t>(row.weight); break;
        case hxUINT32_CLASS: got = convertOne<uint32_t>(row.weight); break;
        case hxINT32_CLASS: got = convertOne<int32_t>(row.weight); break;
        case hxSINGLE_CLASS: got = convertOne<float>(row.weight); break;
        // Double takes the default branch, so every other class name must appear as a case above
        // it.
        default: got = convertOne<double>(row.weight); break;
        }
        EXPECT_EQ(got, row.want) << hxClassName(row.cls) << " weight " << row.weight;
    }
}

// The same rounding rules on whole images, where rows and columns are
// converted several at a time: every output is one weight times 1.
template <class T> void checkBulkRounding(const std::vector<double>& weightsTable) {
    // Every pixel is 1, so each output is just its one weight converted.
    const size_t R = 40, C = 20;
    Array image = pixo::host::makeArray<T>({R, C}, std::vector<T>(R * C, T(1)));
    for (int dim : {1, 2}) {
        const size_t N = weightsTable.size();
        std::vector<double> X(N);
        // Positions cycle through 1..R or 1..C, so N = 35 outputs revisit rows or columns when N
        // exceeds the side.
        for (size_t j = 0; j < N; ++j) X[j] = static_cast<double>(1 + j % (dim == 1 ? R : C));
        auto out = resize(image, pixo::host::makeArray<double>({1, N}, weightsTable), pixo::host::makeArray<double>({1, N}, X),
                          pixo::host::makeScalar(dim));
        const auto got = out[0].real<T>();
        for (size_t e = 0; e < got.size(); ++e) {
            // Along dimension 1 the output is N-by-C and output row e % N holds weight j. Along
            // dimension 2 it is R-by-N, so column e / R does.
            const size_t j = dim == 1 ? e % N : e / R;
            // Adding to +0 turns a -0.0 weight into +0.0, matching the module's sum.
            const double sum = 0.0 + 1.0 * weightsTable[j];  // the sum starts at +0
            ASSERT_TRUE(sameValue(got[e], refConvert<T>(sum))) << "dim " << dim << " element " << e << " weight " << weightsTable[j];
        }
    }
}

TEST(ZoomixvekTest, RoundsAndSaturatesWholeImages) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Weights just inside and just past each integer class's limits, halves of both signs, NaN,
    // -0.0 and ±1e300, all applied to every class.
    std::vector<double> w = {254.5, 255.5, 300, -0.4, -0.5, -0.6, 2.5, -2.5, 2.4999, -128.6, 127.6, -129, 65534.5, 65535.5, 1e9,
                             -32768.7, 32766.5, 4294967294.5, 4294967295.5, 1e12, -2147483648.6, 2147483646.5, 2147483647.5,
                             -3.5, nan, 0.1, -0.0, 7, 1e300, -1e300, 0.5, 1.5, 3.5, -1.5, 99.49999};
    checkBulkRounding<uint8_t>(w);
    checkBulkRounding<int8_t>(w);
    checkBulkRounding<uint16_t>(w);
    checkBulkRounding<int16_t>(w);
    checkBulkRounding<uint32_t>(w);
    checkBulkRounding<int32_t>(w);
    checkBulkRounding<float>(w);
    checkBulkRounding<double>(w);
}

TEST(ZoomixvekTest, SumStartsAtPositiveZero) {
    // -0.0 * 1 added to the starting 0.0 gives +0.0.
    Array image = pixo::host::makeArray<double>({1, 1}, std::vector<double>{-0.0});
    auto out = resize(image, pixo::host::makeScalar(1), pixo::host::makeScalar(1), pixo::host::makeScalar(1));
    EXPECT_FALSE(std::signbit(out[0].real<double>()[0]));
}

TEST(ZoomixvekTest, SelectorAndIndexTruncation) {
    // A 2x3 image; one output from position 2.7 (truncated to 2).
    const std::vector<double> img = {1, 2, 3, 4, 5, 6};
    Array image = pixo::host::makeArray<double>({2, 3}, img);
    Array w = pixo::host::makeScalar(1);
    Array x = pixo::host::makeScalar(2.7);
    struct Row {
        double selector;
        std::vector<size_t> dims;
        std::vector<double> want;
    };
    // Selectors 1 and 1.9 resample rows and take row 2 ({2, 4, 6}). Selectors 2, 3, 0 and -1
    // resample columns and take column 2 ({3, 4}).
    const Row rows[] = {
        {1, {1, 3, 1}, {2, 4, 6}},     {1.9, {1, 3, 1}, {2, 4, 6}}, {2, {2, 1, 1}, {3, 4}},
        {3, {2, 1, 1}, {3, 4}},        {0, {2, 1, 1}, {3, 4}},      {-1, {2, 1, 1}, {3, 4}},
    };
    for (const Row& row : rows) {
        auto out = resize(image, w, x, pixo::host::makeScalar(row.selector));
        expectDims(out[0], row.dims);
        EXPECT_EQ(out[0].real<double>(), row.want) << "selector " << row.selector;
    }
}

TEST(ZoomixvekTest, PlanesShareWeights) {
    // 2x2x2: each plane resampled with the same weights along dimension 2.
    Array image = pixo::host::makeArray<int16_t>({2, 2, 2}, std::vector<int16_t>{1, 2, 3, 4, 10, 20, 30, 40});
    // Half of column 1 plus half of column 2: (1 + 3)/2 = 2 and (2 + 4)/2 = 3 in plane 1, and 20
    // and 30 in plane 2.
    Array w = pixo::host::makeArray<double>({2, 1}, std::vector<double>{0.5, 0.5});
    Array x = pixo::host::makeArray<double>({2, 1}, std::vector<double>{1, 2});
    auto out = resize(image, w, x, pixo::host::makeScalar(2));
    expectDims(out[0], {2, 1, 2});
    EXPECT_EQ(out[0].real<int16_t>(), (std::vector<int16_t>{2, 3, 20, 30}));
}

// ---- byte images with weights that are multiples of a power of two ----
// Such weights (0.25 and 0.75 of linear enlarging by 2, say) let byte images
// be summed in integer lanes: the same bits as the double sums, which these
// cases check against the reference, every vector width and tail, windows of
// taps that fit 16 bytes and ones that do not, ranges of sums at the edge of
// what the integer lanes hold (either side), in arenas of 1, 2 and 7 threads.

struct DyadicCase {
    // R, C, L, P, N and dim as in Case.
    size_t R, C, L, P, N;
    int dim;
    int shift;        // weights are whole multiples of 2^-shift
    int spread;       // multiples drawn from -spread..spread (0: linear weights of enlarging by N / length)
    bool scattered;   // taps at random positions instead of neighbours
};

// R, C, L, P, N, dim, shift, spread, scattered.
const DyadicCase kDyadicCases[] = {
    {64, 5, 1, 2, 128, 1, 2, 0, false},   // linear x2 along columns: windows of 16 outputs
    {64, 5, 2, 2, 128, 2, 2, 0, false},   // and along rows, 3-D
    {40, 7, 1, 2, 83, 1, 2, 0, false},    // outputs after the last whole window
    {50, 9, 1, 2, 99, 2, 2, 0, false},    // rows after the 32- and 16-row vectors
    {15, 6, 1, 2, 30, 1, 2, 0, false},    // a column shorter than a window
    {100, 3, 1, 4, 70, 1, 7, 40, false},  // shrinking with negative weights
    {33, 4, 1, 3, 48, 1, 5, 30, true},    // taps beyond one window: scalar blocks
    {47, 35, 1, 5, 23, 2, 6, 25, true},
    {64, 3, 3, 1, 64, 1, 1, 1, false},    // halves: multiples of 0.5
    {70, 11, 1, 1, 19, 2, 1, 1, true},
    {16, 40, 1, 3, 33, 2, 8, 200, false}, // sums beyond 16 bits: the double path
};

Sampling dyadicSampling(std::mt19937_64& rng, const DyadicCase& cs) {
    Sampling s;
    const size_t len = cs.dim == 1 ? cs.R : cs.C;
    // unit = 2^-shift, and whole = 2^shift units make one. Example: shift 2 gives a unit of 0.25.
    const double unit = std::ldexp(1.0, -cs.shift);
    std::uniform_int_distribution<int> multiple(-cs.spread, cs.spread);
    std::uniform_int_distribution<size_t> pos(1, len);
    const int whole = 1 << cs.shift;
    // f is drawn from 0..whole inclusive, so the linear pair can be (1, 0) or (0, 1) as well as a
    // true mix.
    std::uniform_int_distribution<int> fraction(0, whole);
    for (size_t j = 0; j < cs.N; ++j) {
        // Neighbouring taps around the output's place along the input.
        const size_t first = std::min(len, 1 + j * len / cs.N);
        const int f = fraction(rng);
        for (size_t k = 0; k < cs.P; ++k) {
            // Linear mode gives tap 0 weight (whole - f) units, tap 1 weight f units, and any
            // further taps zero. Example: shift 2, f = 1 gives 0.75 and 0.25, which add to one.
            // Otherwise each tap gets a random multiple of the unit.
            const double w = cs.spread == 0 ? (k == 0 ? whole - f : k == 1 ? f : 0) * unit : multiple(rng) * unit;
            s.W.push_back(w);
            // Neighbouring taps are clamped at len, so taps near the end can repeat the last
            // position.
            s.X.push_back(static_cast<double>(cs.scattered ? pos(rng) : std::min(len, first + k)));
        }
    }
    return s;
}

template <class T> void checkDyadicCases(unsigned workers) {
    // The seed differs by size, signedness and worker count, so uint8 and int8 never share data.
    std::mt19937_64 rng(4321 + sizeof(T) + std::is_signed_v<T> * 13 + workers);
    for (const DyadicCase& dc : kDyadicCases) {
        // Narrowed to a Case so the shared reference and shape helpers apply.
        const Case cs{dc.R, dc.C, dc.L, dc.P, dc.N, dc.dim};
        SCOPED_TRACE("R=" + std::to_string(cs.R) + " C=" + std::to_string(cs.C) + " L=" + std::to_string(cs.L) +
                     " P=" + std::to_string(cs.P) + " N=" + std::to_string(cs.N) + " dim=" + std::to_string(cs.dim) +
                     " shift=" + std::to_string(dc.shift) + " workers=" + std::to_string(workers));
        auto re = randomImage<T>(rng, cs.R * cs.C * cs.L);
        // Class limits planted every fifth and seventh element push the sums to the edges the
        // dyadic paths must handle.
        for (size_t e = 0; e < re.size(); e += 5) re[e] = std::numeric_limits<T>::max();
        for (size_t e = 2; e < re.size(); e += 7) re[e] = std::numeric_limits<T>::lowest();
        const Sampling smp = dyadicSampling(rng, dc);
        const std::vector<Array> out = resize(pixo::host::makeArray<T>({cs.R, cs.C, cs.L}, re), pixo::host::makeArray<double>({cs.P, cs.N}, smp.W),
                          pixo::host::makeArray<double>({cs.P, cs.N}, smp.X), pixo::host::makeScalar(cs.dim));
        expectDims(out[0], outputDims(cs));
        expectEqualData(out[0].real<T>(), refResize(re, cs, smp.W, smp.X));
    }
}

TEST(ZoomixvekTest, ByteImagesWithPowerOfTwoWeightsMatchReference) {
    LeakGuard guard;
    for (unsigned workers : {1u, 2u, 7u}) {
        tbb::task_arena arena(static_cast<int>(workers));
        arena.execute([workers] {
            // Only the 8-bit classes are run here, in arenas of 1, 2 and 7 threads.
            checkDyadicCases<uint8_t>(workers);
            checkDyadicCases<int8_t>(workers);
        });
    }
}

// One tap of weight w on every element: the largest and smallest multiples
// whose sums the integer lanes still hold, and the first ones beyond, round
// and saturate as the reference does. Complex images: both parts.
TEST(ZoomixvekTest, ByteSumsAtTheEdgeOfTheIntegerRange) {
    // Weights at ±128 and ±127.5, their half-step neighbours, and small dyadic values.
    const double weights[] = {128.0, 128.5, -128.0, -128.5, 127.5, -127.5, 0.5, -0.5, 64.25, -64.25};
    std::mt19937_64 rng(11);
    LeakGuard guard;
    for (double wv : weights) {
        for (int dim : {1, 2}) {
            // 48x40 with one tap and 32 outputs, resampled along whichever dimension dim names.
            const Case cs{48, 40, 1, 1, 32, dim};
            const size_t len = dim == 1 ? cs.R : cs.C;
            std::vector<double> W(cs.N, wv), X(cs.N);
            // Positions 1 + j*len/N spread the 32 outputs evenly over the input. Example: len 48
            // gives 1, 2, 4, 5, and so on.
            for (size_t j = 0; j < cs.N; ++j) X[j] = static_cast<double>(1 + j * len / cs.N);
            auto re8 = randomImage<uint8_t>(rng, cs.R * cs.C), im8 = randomImage<uint8_t>(rng, cs.R * cs.C);
            auto s8 = randomImage<int8_t>(rng, cs.R * cs.C);
            SCOPED_TRACE("weight " + std::to_string(wv) + " dim " + std::to_string(dim));
            // A complex uint8 image tests both parts; a separate int8 image tests the signed edge.
            auto u = resize(pixo::host::makeComplex<uint8_t>({cs.R, cs.C}, re8, im8), pixo::host::makeArray<double>({1, cs.N}, W),
                            pixo::host::makeArray<double>({1, cs.N}, X), pixo::host::makeScalar(dim));
            expectEqualData(u[0].real<uint8_t>(), refResize(re8, cs, W, X));
            expectEqualData(u[0].imag<uint8_t>(), refResize(im8, cs, W, X));
            auto s = resize(pixo::host::makeArray<int8_t>({cs.R, cs.C}, s8), pixo::host::makeArray<double>({1, cs.N}, W),
                            pixo::host::makeArray<double>({1, cs.N}, X), pixo::host::makeScalar(dim));
            expectEqualData(s[0].real<int8_t>(), refResize(s8, cs, W, X));
        }
    }
}

// ---- argument checks, in their order ----

TEST(ZoomixvekTest, RejectsBadArgumentsInOrder) {
    Array image = pixo::host::makeArray<double>({4, 3}, std::vector<double>(12, 1.0));
    Array w = pixo::host::makeArray<double>({2, 5}, std::vector<double>(10, 0.5));
    Array x = pixo::host::makeArray<double>({2, 5}, std::vector<double>(10, 2.0));
    Array d = pixo::host::makeScalar(1);
    // Each input below is wrong in one way only, so each row isolates one check.
    Array sparseImage = pixo::host::markSparse(pixo::host::makeArray<double>({4, 3}, std::vector<double>(12, 1.0)));
    Array logicalImage = pixo::host::makeArray<bool>({2, 2}, std::vector<bool>{true, false, true, true});
    Array charImage = pixo::host::makeString("abc");
    Array image4d = pixo::host::makeEmpty(hxDOUBLE_CLASS, {2, 2, 2, 2});
    Array singleW = pixo::host::makeEmpty(hxSINGLE_CLASS, {2, 5});
    Array w3d = pixo::host::makeEmpty(hxDOUBLE_CLASS, {2, 5, 2});
    Array sparseW = pixo::host::markSparse(pixo::host::makeArray<double>({2, 5}, std::vector<double>(10, 0.5)));
    Array int32X = pixo::host::makeEmpty(hxINT32_CLASS, {2, 5});
    Array sparseX = pixo::host::markSparse(pixo::host::makeArray<double>({2, 5}, std::vector<double>(10, 2.0)));
    Array x3d = pixo::host::makeArray<double>({2, 5, 2}, std::vector<double>(20, 2.0));
    Array x3by5 = pixo::host::makeArray<double>({3, 5}, std::vector<double>(15, 2.0));
    Array x2by4 = pixo::host::makeArray<double>({2, 4}, std::vector<double>(8, 2.0));
    Array singleD = pixo::host::makeScalarOf<float>(1.0f);
    Array sparseD = pixo::host::markSparse(pixo::host::makeScalar(1));
    Array int64Image = pixo::host::makeEmpty(hxINT64_CLASS, {4, 3});

    using Args = std::vector<const Array*>;
    struct Row {
        const char* what;
        Args args;
        const char* id;
    };
    // The rows follow the order of checking: input count, image kind, image dimensions, weights,
    // indices, sizes, selector, class. A 4-D image with bad weights still reports tooManyDims, and
    // an int64 image passes every earlier check and fails only on its class.
    const Row rows[] = {
        {"three inputs", {&image, &w, &x}, "pixo:resizeDim:notThreeArgs"},
        {"five inputs", {&image, &w, &x, &d, &d}, "pixo:resizeDim:notThreeArgs"},
        {"sparse image", {&sparseImage, &w, &x, &d}, "pixo:resizeDim:invalidImage"},
        {"logical image", {&logicalImage, &w, &x, &d}, "pixo:resizeDim:invalidImage"},
        {"char image", {&charImage, &w, &x, &d}, "pixo:resizeDim:invalidImage"},
        {"4-D image", {&image4d, &w, &x, &d}, "pixo:resizeDim:tooManyDims"},
        {"4-D image, bad weights", {&image4d, &singleW, &x, &d}, "pixo:resizeDim:tooManyDims"},
        {"single weights", {&image, &singleW, &x, &d}, "pixo:resizeDim:badWeights"},
        {"3-D weights", {&image, &w3d, &x, &d}, "pixo:resizeDim:badWeights"},
        {"sparse weights", {&image, &sparseW, &x, &d}, "pixo:resizeDim:badWeights"},
        {"int32 indices", {&image, &w, &int32X, &d}, "pixo:resizeDim:badIndices"},
        {"sparse indices", {&image, &w, &sparseX, &d}, "pixo:resizeDim:badIndices"},
        {"3-D indices", {&image, &w, &x3d, &d}, "pixo:resizeDim:sizeMismatch"},
        {"3x5 indices, 2x5 weights", {&image, &w, &x3by5, &d}, "pixo:resizeDim:sizeMismatch"},
        {"2x4 indices, 2x5 weights", {&image, &w, &x2by4, &d}, "pixo:resizeDim:sizeMismatch"},
        {"single selector", {&image, &w, &x, &singleD}, "pixo:resizeDim:invalidDim"},
        {"sparse selector", {&image, &w, &x, &sparseD}, "pixo:resizeDim:invalidDim"},
        {"int64 image", {&int64Image, &w, &x, &d}, "pixo:resizeDim:invalidInputClass"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Requests one output. The error identifier must match and nothing may leak.
        pixo::test::expectHostErrorWithoutLeaks([&] { pixo::host::call("zoomixvek", 1, row.args); }, row.id);
    }
}

TEST(ZoomixvekTest, WeightsAndIndicesOfDifferentSizesAreRejected) {
    Array image = pixo::host::makeArray<double>({4, 3}, std::vector<double>(12, 1.0));
    Array w = pixo::host::makeArray<double>({3, 5}, std::vector<double>(15, 0.5));
    // Indices 3x4 against weights 3x5: the same count of taps but different output counts.
    Array x = pixo::host::makeArray<double>({3, 4}, std::vector<double>(12, 2.0));
    pixo::test::expectHostErrorWithoutLeaks([&] { resize(image, w, x, pixo::host::makeScalar(2)); }, "pixo:resizeDim:sizeMismatch");
}

// Positions outside the image are refused, never read.
TEST(ZoomixvekTest, RejectsIndicesOutsideTheImage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Array image = pixo::host::makeArray<uint8_t>({4, 3}, std::vector<uint8_t>(12, 7));
    Array w = pixo::host::makeArray<double>({2, 1}, std::vector<double>{0.5, 0.5});
    struct Row {
        double index;
        int dim;
    };
    // With R = 4 and C = 3: positions below 1, NaN, ±infinity and those past the resampled side
    // are refused. 4 and 4.5 are refused along columns.
    const Row rows[] = {{0, 1}, {0.9, 1}, {-1, 1}, {nan, 1}, {inf, 1}, {-inf, 1}, {5, 1}, {1e300, 1},
                        {0, 2}, {-3, 2},  {nan, 2}, {4, 2},  {4.5, 2}, {1e20, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE("index " + std::to_string(row.index) + " dim " + std::to_string(row.dim));
        Array x = pixo::host::makeArray<double>({2, 1}, std::vector<double>{1, row.index});
        pixo::test::expectHostErrorWithoutLeaks([&] { resize(image, w, x, pixo::host::makeScalar(row.dim)); }, "pixo:resizeDim:badIndices");
    }
    // The last valid positions are accepted: R + 0.5 along rows, C along columns.
    {
        LeakGuard guard;
        // 4.5 is accepted along rows of a 4-row image, giving a 1x3 result. 3.99 is accepted along
        // columns of a 3-column image, giving 4x1.
        Array x = pixo::host::makeArray<double>({2, 1}, std::vector<double>{4.5, 1});
        EXPECT_EQ(resize(image, w, x, pixo::host::makeScalar(1))[0].real<uint8_t>().size(), 3u);
        Array x2 = pixo::host::makeArray<double>({2, 1}, std::vector<double>{3.99, 1});
        EXPECT_EQ(resize(image, w, x2, pixo::host::makeScalar(2))[0].real<uint8_t>().size(), 4u);
    }
}

TEST(ZoomixvekTest, EmptyResultsAndZeroContributions) {
    Array image = pixo::host::makeArray<int32_t>({3, 4}, std::vector<int32_t>(12, 9));
    LeakGuard guard;
    {
        // P = 0 with six outputs along rows: a 6x4 int32 array of zeros, since every sum stays +0.
        auto out = resize(image, pixo::host::makeEmpty(hxDOUBLE_CLASS, {0, 6}), pixo::host::makeEmpty(hxDOUBLE_CLASS, {0, 6}),
                          pixo::host::makeScalar(1));
        expectDims(out[0], {6, 4, 1});
        EXPECT_EQ(out[0].classID(), hxINT32_CLASS);
        EXPECT_EQ(out[0].real<int32_t>(), std::vector<int32_t>(24, 0));
    }
    {
        // Two taps but no outputs along columns: an empty 3-by-0 result.
        auto out = resize(image, pixo::host::makeEmpty(hxDOUBLE_CLASS, {2, 0}), pixo::host::makeEmpty(hxDOUBLE_CLASS, {2, 0}),
                          pixo::host::makeScalar(2));
        EXPECT_EQ(out[0].numel(), 0u);
    }
}

}  // namespace
