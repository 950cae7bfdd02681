// pairgapvek: every metric name against straightforward per-pair loops on
// random data in double and single (bit for bit, except the dot products of
// the cosine group, which the BLAS sums in its own order).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "pixo/host.h"
#include "pixo_test.h"

namespace {

using pixo::host::Array;
using pixo::test::LeakGuard;

// Forwards the argument list unchanged to the "pairgapvek" entry point and asks for nOut outputs;
// the argument-check test passes 2 to reach the TooManyOutputs branch.
std::vector<Array> pdist(const std::vector<const Array*>& args, int nOut = 1) {
    return pixo::host::call("pairgapvek", nOut, args);
}

// ---- reference: one pair at a time, straight from the definitions ----

template <class T> struct Ref {
    // Observations are stored one after another: observation i occupies the p consecutive elements
    // starting at i * p. Only a reference is held, so the vector must outlive the Ref.
    const std::vector<T>& X;
    size_t p;
    const T* col(size_t i) const { return X.data() + i * p; }

    // Squares are added in coordinate order and rooted once; because the comparison is bit for
    // bit, any other summation order in the tested code would show up as a mismatch.
    T euc(size_t i, size_t j) const {
        T s = 0;
        for (size_t k = 0; k < p; ++k) s += (col(i)[k] - col(j)[k]) * (col(i)[k] - col(j)[k]);
        return std::sqrt(s);
    }
    // The weight multiplies the already squared difference, and the parentheses fix that rounding
    // order. Example: difference 2 and weight 0.5 give 4 * 0.5 = 2, so the distance is sqrt(2).
    T seu(size_t i, size_t j, const std::vector<T>& w) const {
        T s = 0;
        for (size_t k = 0; k < p; ++k) s += ((col(i)[k] - col(j)[k]) * (col(i)[k] - col(j)[k])) * w[k];
        return std::sqrt(s);
    }
    T cit(size_t i, size_t j) const {
        T s = 0;
        for (size_t k = 0; k < p; ++k) s += std::fabs(col(i)[k] - col(j)[k]);
        return s;
    }
    // The double branch works entirely in double. The float branch first rounds the exponent to
    // float and forms 1/ef in float. It then rounds each pow term to float before adding, so the
    // expected value depends on exactly these roundings.
    T min(size_t i, size_t j, double e) const {
        if constexpr (std::is_same_v<T, double>) {
            double s = 0;
            for (size_t k = 0; k < p; ++k) s += std::pow(std::fabs(col(i)[k] - col(j)[k]), e);
            return std::pow(s, 1.0 / e);
        } else {
            const float ef = static_cast<float>(e), inv = 1.0f / ef;
            float s = 0;
            for (size_t k = 0; k < p; ++k) s += static_cast<float>(std::pow(static_cast<double>(std::fabs(col(i)[k] - col(j)[k])), static_cast<double>(ef)));
            return static_cast<float>(std::pow(static_cast<double>(s), static_cast<double>(inv)));
        }
    }
    // True as soon as any coordinate of observation i is NaN; ham, jac and che use it to force NaN
    // for the whole pair.
    bool hasNaN(size_t i) const {
        for (size_t k = 0; k < p; ++k)
            if (std::isnan(col(i)[k])) return true;
        return false;
    }
    // Returns the fraction of differing coordinates; the NaN check comes first because NaN != x is
    // true and would otherwise just count as a difference. Example: (1,2,3) against (1,5,3) gives
    // 1/3. With p == 0 this is 0/0, which is NaN in IEEE arithmetic.
    T ham(size_t i, size_t j) const {
        if (hasNaN(i) || hasNaN(j)) return std::numeric_limits<T>::quiet_NaN();
        size_t c = 0;
        for (size_t k = 0; k < p; ++k) c += col(i)[k] != col(j)[k];
        return static_cast<T>(c) / static_cast<T>(p);
    }
    // e counts coordinates where either value is nonzero and f counts those among them that
    // differ. Example: (0,1,0) against (0,2,0) gives e = 1, f = 1, distance 1. When both
    // observations are all zero, or p == 0, e is 0 and the result is NaN.
    T jac(size_t i, size_t j) const {
        if (hasNaN(i) || hasNaN(j)) return std::numeric_limits<T>::quiet_NaN();
        size_t e = 0, f = 0;
        for (size_t k = 0; k < p; ++k) {
            if (col(i)[k] != 0 || col(j)[k] != 0) {
                ++e;
                if (col(i)[k] != col(j)[k]) ++f;
            }
        }
        return e ? static_cast<T>(f) / static_cast<T>(e) : std::numeric_limits<T>::quiet_NaN();
    }
    // The NaN check is needed because std::max(m, NaN) compares m < NaN, which is false, so it
    // returns m and would silently drop the NaN. With p == 0 the result is 0.
    T che(size_t i, size_t j) const {
        if (hasNaN(i) || hasNaN(j)) return std::numeric_limits<T>::quiet_NaN();
        T m = 0;
        for (size_t k = 0; k < p; ++k) m = std::max(m, std::fabs(col(i)[k] - col(j)[k]));
        return m;
    }
    // Only entries S[k * p + l] with l <= k are read, so the other half of the random matrix never
    // affects the result. The distance is the Euclidean norm of that triangular product applied to
    // the difference vector.
    T mah(size_t i, size_t j, const std::vector<T>& S) const {
        T s = 0;
        for (size_t k = 0; k < p; ++k) {
            T t = 0;
            for (size_t l = 0; l <= k; ++l) t += (col(i)[l] - col(j)[l]) * S[k * p + l];
            s += t * t;
        }
        return std::sqrt(s);
    }
    // This is the raw dot product of the two columns, without any normalisation, accumulated in
    // long double and rounded once to T.
    T cosDot(size_t i, size_t j) const {  // the dot product in long double
        long double s = 0;
        for (size_t k = 0; k < p; ++k) s += static_cast<long double>(col(i)[k]) * col(j)[k];
        return static_cast<T>(s);
    }
};

// Pairs come row by row: (0,1), (0,2), ..., (0,n-1), (1,2), ..., giving n(n-1)/2 values. The test
// i + 1 < n instead of i < n - 1 keeps n == 0 from wrapping the unsigned bound, so n of 0 or 1
// yields an empty vector.
template <class T, class F> std::vector<T> allPairs(size_t n, F&& f) {
    std::vector<T> d;
    for (size_t i = 0; i + 1 < n; ++i)
        for (size_t j = i + 1; j < n; ++j) d.push_back(f(i, j));
    return d;
}

// Any NaN matches any NaN regardless of sign or payload; otherwise the bytes must agree, so +0 and
// -0 count as different, unlike with ==.
template <class T> bool sameBits(T a, T b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof(T)) == 0;
}

// A size mismatch aborts only this helper. Otherwise every element is checked, the first five
// mismatches are printed, and the total count is reported once.
template <class T> void expectBitEqual(const std::vector<T>& got, const std::vector<T>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    size_t bad = 0;
    for (size_t e = 0; e < got.size(); ++e)
        if (!sameBits(got[e], want[e]) && ++bad <= 5)
            ADD_FAILURE() << what << " pair " << e << ": got " << got[e] << ", want " << want[e];
    EXPECT_EQ(bad, 0u) << what;
}

// Real values are uniform in [-2, 3) and then rounded to T. The small-integer mode draws only 0, 1
// or 2, so ham, jac and che meet ties, equal coordinates and zeros often.
template <class T> std::vector<T> randomData(std::mt19937_64& rng, size_t count, bool smallIntegers) {
    std::vector<T> v(count);
    std::uniform_real_distribution<double> u(-2.0, 3.0);
    std::uniform_int_distribution<int> small(0, 2);
    for (auto& e : v) e = smallIntegers ? static_cast<T>(small(rng)) : static_cast<T>(u(rng));
    return v;
}

template <class T> Array matrix(size_t m, size_t n, const std::vector<T>& v) { return pixo::host::makeArray<T>({m, n}, v); }

// The metric name goes second and the optional parameter third. The class and the single-row shape
// are checked with EXPECT rather than ASSERT, so the values are still returned and compared after
// a failure.
template <class T> std::vector<T> run(const Array& X, const std::string& name, const Array* param = nullptr) {
    Array metric = pixo::host::makeString(name);
    std::vector<const Array*> args{&X, &metric};
    if (param) args.push_back(param);
    auto out = pdist(args);
    EXPECT_EQ(out[0].classID(), pixo::host::classOf<T>());
    EXPECT_EQ(out[0].dims()[0], 1u);
    return out[0].real<T>();
}

// p is the number of variables per observation, n the number of observations.
struct Shape {
    size_t p, n;
};
// n around the block width (32 doubles, 64 floats per block) and below it.
const Shape kShapes[] = {{3, 2}, {7, 9}, {5, 33}, {64, 150}, {1, 70}, {13, 97}, {0, 6}, {4, 1}, {4, 0}};

template <class T> void checkMetrics() {
    // Adding sizeof(T) gives the double and single runs different seeds, so they do not see the
    // same draws.
    std::mt19937_64 rng(21 + sizeof(T));
    for (const Shape& sh : kShapes) {
        const std::string shape = std::to_string(sh.p) + "x" + std::to_string(sh.n) + (sizeof(T) == 8 ? " double" : " single");
        // Each shape is run twice: once with real data and once with the small-integer data.
        for (bool smallInts : {false, true}) {
            const auto x = randomData<T>(rng, sh.p * sh.n, smallInts);
            Array X = matrix<T>(sh.p, sh.n, x);
            const Ref<T> ref{x, sh.p};
            // Weights fall in [0.1, 2) and are therefore positive. Matrix entries fall in [-0.9,
            // 1.0), and w and S are drawn after x from the same generator.
            std::vector<T> w(sh.p), S(sh.p * sh.p);
            std::uniform_real_distribution<double> u(0.1, 2.0);
            for (auto& e : w) e = static_cast<T>(u(rng));
            for (auto& e : S) e = static_cast<T>(u(rng) - 1.0);
            Array W = matrix<T>(1, sh.p, w);
            Array Sm = matrix<T>(sh.p, sh.p, S);
            LeakGuard guard;
            expectBitEqual(run<T>(X, "euclidean"), allPairs<T>(sh.n, [&](size_t i, size_t j) { return ref.euc(i, j); }), "euc " + shape);
            expectBitEqual(run<T>(X, "seuclidean", &W), allPairs<T>(sh.n, [&](size_t i, size_t j) { return ref.seu(i, j, w); }), "seu " + shape);
            expectBitEqual(run<T>(X, "cityblock"), allPairs<T>(sh.n, [&](size_t i, size_t j) { return ref.cit(i, j); }), "cit " + shape);
            // Exponents 1 and 2 should reproduce cityblock and euclidean, while 3.5 exercises a
            // non-integer power.
            for (double e : {1.0, 2.0, 3.5}) {
                Array E = pixo::host::makeScalar(e);
                expectBitEqual(run<T>(X, "minkowski", &E), allPairs<T>(sh.n, [&](size_t i, size_t j) { return ref.min(i, j, e); }),
                               "min " + std::to_string(e) + " " + shape);
            }
            expectBitEqual(run<T>(X, "hamming"), allPairs<T>(sh.n, [&](size_t i, size_t j) { return ref.ham(i, j); }), "ham " + shape);
            expectBitEqual(run<T>(X, "jaccard"), allPairs<T>(sh.n, [&](size_t i, size_t j) { return ref.jac(i, j); }), "jac " + shape);
            expectBitEqual(run<T>(X, "chebychev"), allPairs<T>(sh.n, [&](size_t i, size_t j) { return ref.che(i, j); }), "che " + shape);
            expectBitEqual(run<T>(X, "mahalanobis", &Sm), allPairs<T>(sh.n, [&](size_t i, size_t j) { return ref.mah(i, j, S); }), "mah " + shape);
            // The tolerance grows with the number of variables. Example: double with p = 64 gives
            // 1e-12 * 65 * 9 = 5.85e-10; single with p = 3 gives 2e-5 * 4 * 9 = 7.2e-4.
            const double tol = (sizeof(T) == 8 ? 1e-12 : 2e-5) * static_cast<double>(sh.p + 1) * 9;
            for (const char* name : {"cosine", "correlation", "spearman"}) {
                const auto got = run<T>(X, name);
                const auto want = allPairs<T>(sh.n, [&](size_t i, size_t j) {
                    const T s = ref.cosDot(i, j);
                    // A dot product that rounds above 1 maps to exactly 0 instead of a small
                    // negative distance; the KnownValues cases check this.
                    return s > 1 ? T(0) : T(1) - s;
                });
                ASSERT_EQ(got.size(), want.size());
                for (size_t e = 0; e < got.size(); ++e) EXPECT_NEAR(got[e], want[e], tol) << name << " " << shape << " pair " << e;
            }
        }
    }
}

TEST(PairgapvekTest, EveryMetricMatchesReferenceDouble) { checkMetrics<double>(); }
TEST(PairgapvekTest, EveryMetricMatchesReferenceSingle) { checkMetrics<float>(); }

// A NaN anywhere in an observation makes every "ham", "jac" and "che"
// distance involving it NaN; the summing metrics propagate it arithmetically.
template <class T> void checkNaNs() {
    // A fixed seed with small-integer data, so NaN-free pairs still produce ties and zeros.
    std::mt19937_64 rng(33);
    const size_t p = 6, n = 90;
    auto x = randomData<T>(rng, p * n, true);
    // Observation i gets a NaN at coordinate i % p, for example observation 40 at coordinate 4,
    // element 244. Observations 0, 5, 40 and 89 are each poisoned in exactly one coordinate.
    for (size_t i : {0, 5, 40, 89}) x[i * p + (i % p)] = std::numeric_limits<T>::quiet_NaN();
    Array X = matrix<T>(p, n, x);
    const Ref<T> ref{x, p};
    LeakGuard guard;
    // Three-letter names select the same metrics as the full names.
    expectBitEqual(run<T>(X, "ham"), allPairs<T>(n, [&](size_t i, size_t j) { return ref.ham(i, j); }), "ham");
    expectBitEqual(run<T>(X, "jac"), allPairs<T>(n, [&](size_t i, size_t j) { return ref.jac(i, j); }), "jac");
    expectBitEqual(run<T>(X, "che"), allPairs<T>(n, [&](size_t i, size_t j) { return ref.che(i, j); }), "che");
    // euclidean is compared exactly, because the reference propagates the NaN through the sum and
    // sameBits accepts any NaN against any NaN.
    expectBitEqual(run<T>(X, "euc"), allPairs<T>(n, [&](size_t i, size_t j) { return ref.euc(i, j); }), "euc");
    // cityblock and cosine are checked only for whether each result is NaN, not for their values.
    const auto cit = run<T>(X, "cit");
    const auto cos = run<T>(X, "cos");
    // e walks the pairs in the same order allPairs produces them, so it indexes cit and cos
    // directly.
    size_t e = 0;
    for (size_t i = 0; i + 1 < n; ++i)
        for (size_t j = i + 1; j < n; ++j, ++e) {
            const bool nan = ref.hasNaN(i) || ref.hasNaN(j);
            EXPECT_EQ(std::isnan(cit[e]), nan) << i << "," << j;
            EXPECT_EQ(std::isnan(cos[e]), nan) << i << "," << j;
        }
}

TEST(PairgapvekTest, MissingValues) {
    checkNaNs<double>();
    checkNaNs<float>();
}

TEST(PairgapvekTest, KnownValues) {
    LeakGuard guard;
    // The two observations are (0,0) and (3,4). That gives euclidean 5, cityblock 3 + 4 = 7,
    // chebychev 4, minkowski with exponent 1 equal to 7, and with exponent 2 equal to 5.
    Array X = matrix<double>(2, 2, {0, 0, 3, 4});
    Array one = pixo::host::makeScalar(1), two = pixo::host::makeScalar(2);
    struct Row {
        const char* name;
        const Array* param;
        double want;
    };
    const Row rows[] = {{"euc", nullptr, 5}, {"cit", nullptr, 7}, {"che", nullptr, 4}, {"min", &one, 7}, {"min", &two, 5}};
    for (const Row& row : rows) EXPECT_EQ(run<double>(X, row.name, row.param), std::vector<double>{row.want}) << row.name;
    Array Xs = matrix<float>(2, 2, {0, 0, 3, 4});
    EXPECT_EQ(run<float>(Xs, "euc"), std::vector<float>{5});

    EXPECT_EQ(run<double>(matrix<double>(3, 2, {1, 2, 3, 1, 5, 3}), "ham"), std::vector<double>{1.0 / 3.0});
    EXPECT_EQ(run<double>(matrix<double>(3, 2, {0, 1, 0, 0, 2, 0}), "jac"), std::vector<double>{1});
    // Two all-zero observations have no nonzero coordinate, so jaccard must return NaN.
    EXPECT_TRUE(std::isnan(run<double>(matrix<double>(3, 2, {0, 0, 0, 0, 0, 0}), "jac")[0]));
    // Identical unit columns: 0, also when the dot product rounds above 1.
    const double h = std::sqrt(0.5);
    EXPECT_EQ(run<double>(matrix<double>(2, 2, {h, h, h, h}), "cos"), std::vector<double>{0});
    // 1.0000001 squared exceeds 1, so without the clamp 1 - s would be negative.
    EXPECT_EQ(run<double>(matrix<double>(1, 2, {1.0000001, 1.0000001}), "cos"), std::vector<double>{0});
    // The single-precision columns (0,1) and (0,1) have a dot product of exactly 1, giving exactly
    // 0.
    EXPECT_EQ(run<float>(matrix<float>(2, 2, {0, 1, 0, 1}), "cos"), std::vector<float>{0});
    EXPECT_EQ(run<float>(matrix<float>(1, 2, {1.001f, 1.001f}), "cos"), std::vector<float>{0});
}

TEST(PairgapvekTest, PairOrderAndEmptyResults) {
    LeakGuard guard;
    // Observations 0, 1, 3, 6 on one variable: d(i, j) = |x_i - x_j| in the order (0,1), (0,2), ...
    EXPECT_EQ(run<double>(matrix<double>(1, 4, {0, 1, 3, 6}), "cit"), (std::vector<double>{1, 3, 6, 2, 5, 3}));
    // With zero or one observation there are no pairs, and the result must still be a 1-by-0 row
    // rather than 0-by-0; pdist is called directly so the dimensions can be compared as a whole.
    for (size_t n : {0, 1}) {
        Array X = matrix<double>(3, n, std::vector<double>(3 * n, 1.0));
        Array metric = pixo::host::makeString("euc");
        auto out = pdist({&X, &metric});
        EXPECT_EQ(out[0].dims(), (std::vector<size_t>{1, 0}));
    }
}

// Only the first three characters count, case-sensitively; an unknown name
// returns the distances as created (zeros).
TEST(PairgapvekTest, MetricNames) {
    LeakGuard guard;
    // The observations are (0,0), (3,4) and (6,8), so the pairs give 5, 10 and 5.
    Array X = matrix<double>(2, 3, {0, 0, 3, 4, 6, 8});
    EXPECT_EQ(run<double>(X, "euc"), (std::vector<double>{5, 10, 5}));
    // Extra characters after the first three are ignored.
    EXPECT_EQ(run<double>(X, "eucalyptus"), (std::vector<double>{5, 10, 5}));
    for (const char* name : {"Euclidean", "xyz", "eu", "", "EUC"}) EXPECT_EQ(run<double>(X, name), std::vector<double>(3, 0.0)) << name;
    // A name that is not text selects nothing either.
    Array notText = pixo::host::makeScalar(3);
    auto out = pdist({&X, &notText});
    EXPECT_EQ(out[0].real<double>(), std::vector<double>(3, 0.0));
}

// ---- argument checks, in their order ----

TEST(PairgapvekTest, RejectsBadArgumentsInOrder) {
    Array X = matrix<double>(3, 4, std::vector<double>(12, 1.0));
    Array Xs = matrix<float>(3, 4, std::vector<float>(12, 1.0f));
    Array euc = pixo::host::makeString("euc"), seu = pixo::host::makeString("seu"), mah = pixo::host::makeString("mah"),
          min = pixo::host::makeString("min"), cos = pixo::host::makeString("cos");
    Array int32X = pixo::host::makeEmpty(hxINT32_CLASS, {3, 4});
    Array logicalX = pixo::host::makeArray<bool>({1, 2}, std::vector<bool>{true, false});
    Array uint8X = pixo::host::makeEmpty(hxUINT8_CLASS, {3, 4});
    Array singleW = matrix<float>(1, 3, {1, 1, 1});
    Array doubleW = matrix<double>(1, 3, {1, 1, 1});
    Array shortW = matrix<double>(1, 2, {1, 1});
    Array singleS = matrix<float>(3, 3, std::vector<float>(9, 1.0f));
    Array wrongS = matrix<double>(3, 2, std::vector<double>(6, 1.0));
    Array emptyParam = pixo::host::makeEmpty(hxDOUBLE_CLASS, {0, 0});
    Array singleExponent = pixo::host::makeScalarOf<float>(2.0f);
    // With p = 0 there is no data to allocate, yet the pair count n(n-1)/2 is huge. The
    // output-size check therefore depends on n alone.
    Array huge = pixo::host::makeEmpty(hxDOUBLE_CLASS, {0, 23726567});    // 281474978939461 pairs

    // The rows fix the order of checks. Input count comes before output count, output count before
    // data class, and data class before parameter class. Parameter class comes before the exponent
    // and size checks, and all of those before output size. A mismatched parameter is refused even
    // for metrics that ignore it, such as euc or cos.
    const std::vector<pixo::test::RefusedCall> rows = {
        {"no input", {}, 1, "quanto:pairgapvek:TooFewInputs"},
        {"one input", {&X}, 1, "quanto:pairgapvek:TooFewInputs"},
        {"one input, two outputs", {&X}, 2, "quanto:pairgapvek:TooFewInputs"},
        {"two outputs", {&X, &euc}, 2, "quanto:pairgapvek:TooManyOutputs"},
        {"two outputs, int32 data", {&int32X, &euc}, 2, "quanto:pairgapvek:TooManyOutputs"},
        {"int32 data", {&int32X, &euc}, 1, "quanto:pairgapvek:BadInputType"},
        {"logical data", {&logicalX, &euc}, 1, "quanto:pairgapvek:BadInputType"},
        {"uint8 data", {&uint8X, &euc, &singleW}, 1, "quanto:pairgapvek:BadInputType"},
        {"single weights, double data", {&X, &seu, &singleW}, 1, "quanto:pairgapvek:MixedInputTypes"},
        {"double weights, single data", {&Xs, &seu, &doubleW}, 1, "quanto:pairgapvek:MixedInputTypes"},
        {"single matrix, double data", {&X, &mah, &singleS}, 1, "quanto:pairgapvek:MixedInputTypes"},
        {"single parameter with euc", {&X, &euc, &singleW}, 1, "quanto:pairgapvek:MixedInputTypes"},
        {"mixed parameter, too many pairs", {&huge, &cos, &singleW}, 1, "quanto:pairgapvek:MixedInputTypes"},
        {"min without exponent", {&X, &min}, 1, "quanto:pairgapvek:MissingExponent"},
        {"min with empty exponent", {&X, &min, &emptyParam}, 1, "quanto:pairgapvek:MissingExponent"},
        {"seu without weights", {&X, &seu}, 1, "quanto:pairgapvek:ParameterSizeMismatch"},
        {"seu with empty weights", {&X, &seu, &emptyParam}, 1, "quanto:pairgapvek:ParameterSizeMismatch"},
        {"seu with two weights for three variables", {&X, &seu, &shortW}, 1, "quanto:pairgapvek:ParameterSizeMismatch"},
        {"mah without matrix", {&X, &mah}, 1, "quanto:pairgapvek:ParameterSizeMismatch"},
        {"mah with a 3x2 matrix", {&X, &mah, &wrongS}, 1, "quanto:pairgapvek:ParameterSizeMismatch"},
        {"too many pairs", {&huge, &euc}, 1, "quanto:pairgapvek:OutputTooLarge"},
        {"too many pairs, unknown name", {&huge, &X}, 1, "quanto:pairgapvek:OutputTooLarge"},
    };
    pixo::test::expectRefused("pairgapvek", rows);
    // The exponent of "min" may be of any class; a single-class parameter is
    // fine for single data.
    LeakGuard guard;
    // For double data the exponent may be single. All columns equal 1, so the six pairs of a
    // 3-by-4 matrix are all 0.
    EXPECT_EQ(pdist({&X, &min, &singleExponent})[0].real<double>(), std::vector<double>(6, 0.0));
    EXPECT_EQ(pdist({&Xs, &seu, &singleW})[0].real<float>(), std::vector<float>(6, 0.0f));
    // With no variables no weight is needed.
    Array X0 = pixo::host::makeEmpty(hxDOUBLE_CLASS, {0, 3});
    EXPECT_EQ(pdist({&X0, &seu})[0].real<double>(), std::vector<double>(3, 0.0));
}

}  // namespace
