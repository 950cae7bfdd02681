// Constant padding of one-byte images, called through the host as a user would.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <cuda_runtime.h>

#include "pixo/host.h"
#include "pixo_test.h"

namespace ph = pixo::host;

namespace {

// ---- an independent reference: every output element looks up its source ----

struct Padded {
    // Output dimensions, column-major, with the padded bytes in the same storage order.
    std::vector<size_t> dims;
    std::vector<uint8_t> data;
};

// `amounts` in storage order of an R-by-K array. Amounts missing for trailing
// dimensions are 0; a non-zero amount past the image's dimensions pads a
// singleton dimension.
Padded referencePad(const std::vector<uint8_t>& in, std::vector<size_t> dims, const std::vector<double>& amounts,
                    size_t R, uint8_t fill, const std::string& direction) {
    // Only "both" with an amounts array of two or more rows reads the before and after amounts
    // from separate rows. With `per` set to 2, amount k belongs to dimension k / 2; otherwise
    // amount k belongs to dimension k.
    const bool twoRow = direction == "both" && R >= 2;
    const size_t per = twoRow ? 2 : 1;
    // The result has at least the image's dimensions, plus one for each trailing dimension up to
    // the last non-zero amount. For example, dims {1, 2} with amounts {0, 0, 2} and R = 1 gives n
    // = 3.
    size_t n = dims.size();
    for (size_t k = 0; k < amounts.size(); ++k)
        if (amounts[k] != 0) n = std::max(n, k / per + 1);
    // The zero dimensions count the image's own dimensions, taken before the resize below. A 1x2x3
    // image therefore gives {0, 0, 0}.
    if (direction != "pre" && direction != "post" && direction != "both")
        return Padded{std::vector<size_t>(dims.size(), 0), {}};
    // Dimensions that exist only because of an amount start as singletons.
    dims.resize(n, 1);
    // Amounts past the array are 0. The size_t conversion truncates, so 1.9 becomes 1 and -0.5
    // becomes 0.
    auto amount = [&](size_t k) { return k < amounts.size() ? size_t(amounts[k]) : size_t(0); };
    std::vector<size_t> before(n), outDims(n);
    for (size_t j = 0; j < n; ++j) {
        size_t b = 0, a = 0;
        // For two rows, storage index 2j is dimension j's before amount (row 1) and 2j + 1 is its
        // after amount (row 2). For example, {1, 2, 0, 0} turns a 2x2 image into 5x2.
        if (direction == "pre") b = amount(j);
        else if (direction == "post") a = amount(j);
        else if (twoRow) b = amount(2 * j), a = amount(2 * j + 1);
        else b = a = amount(j);
        before[j] = b;
        outDims[j] = dims[j] + b + a;
    }
    size_t total = 1;
    for (size_t d : outDims) total *= d;
    // Every byte starts as the fill, and only positions inside the image are then overwritten.
    Padded p{outDims, std::vector<uint8_t>(total, fill)};
    for (size_t i = 0; i < total; ++i) {
        // Splits the output index into column-major subscripts o. Each subscript is shifted back
        // by `before` and the source index is rebuilt with the image's strides. For example, a 2x2
        // image with "pre" and {1, 1} gives 3x3 output, and i = 4 gives o = (1, 1), so src = 0.
        size_t rest = i, src = 0, stride = 1;
        bool inside = true;
        for (size_t j = 0; j < n; ++j) {
            const size_t o = rest % outDims[j];
            rest /= outDims[j];
            // A dimension of size 0 makes every position fill, so an empty image yields a result
            // made only of the fill.
            if (o < before[j] || o - before[j] >= dims[j]) inside = false;
            else src += (o - before[j]) * stride;
            stride *= dims[j];
        }
        if (inside) p.data[i] = in[src];
    }
    return p;
}

// Logical images draw only 0 or 1.
std::vector<uint8_t> randomBytes(size_t n, std::mt19937& rng, bool logical) {
    std::uniform_int_distribution<int> d(0, logical ? 1 : 255);
    std::vector<uint8_t> v(n);
    for (auto& x : v) x = uint8_t(d(rng));
    return v;
}

// Product of the dimensions; an empty list gives 1.
size_t numel(const std::vector<size_t>& dims) {
    size_t n = 1;
    for (size_t d : dims) n *= d;
    return n;
}

// Holds the four inputs in the order the call takes them, and asks for one output. Tests replace
// single members to vary one argument.
struct Pad {
    ph::Array image, amounts, fill, direction;
    std::vector<ph::Array> operator()() { return ph::call("bytefillvek", 1, {&image, &amounts, &fill, &direction}); }
};

Pad makePad(hxClassID cls, const std::vector<size_t>& dims, const std::vector<uint8_t>& in,
            const std::vector<size_t>& amountDims, const std::vector<double>& amounts, uint8_t fill,
            const std::string& direction) {
    // The image goes to the device, while the amounts stay as host doubles. The fill is a 1x1 of
    // the image's class.
    return Pad{ph::toGPU(ph::makeArray(cls, dims, in.data())), ph::makeArray<double>(amountDims, amounts),
               ph::makeArray(cls, {1, 1}, &fill), ph::makeString(direction)};
}

Padded run(Pad p) {
    auto out = p();
    // The padded result must stay on the device before its dimensions and bytes are read back.
    EXPECT_TRUE(out[0].isGPU());
    return Padded{out[0].dims(), out[0].real<uint8_t>()};
}

Padded pad(const std::vector<uint8_t>& in, const std::vector<size_t>& dims, const std::vector<size_t>& amountDims,
           const std::vector<double>& amounts, uint8_t fill, const std::string& direction,
           hxClassID cls = hxUINT8_CLASS) {
    return run(makePad(cls, dims, in, amountDims, amounts, fill, direction));
}

// Expects the call to raise `identifier`; a non-empty `argument` is the
// message's one expected argument.
void expectError(const std::string& identifier, Pad p, const std::string& argument = "") {
    pixo::test::expectHostErrorArgument([&] { p(); }, identifier, argument);
}

class BytefillTest : public pixo::test::ModuleTest {};

// ---- random inputs against the reference ----

TEST_F(BytefillTest, MatchesReferenceOnRandomInputs) {
    // A fixed seed keeps every run's inputs the same, so a failure can be repeated.
    std::mt19937 rng(7);
    struct Case {
        std::vector<size_t> dims;
        std::vector<size_t> amountDims;
        const char* direction;
    };
    // The cases cover empty images, a 1x1 image, three- and four-dimensional images, fewer amounts
    // than dimensions, and two-row amounts.
    const std::vector<Case> cases = {
        {{1, 1}, {1, 2}, "pre"},       {{1, 37}, {1, 2}, "post"},    {{41, 1}, {1, 2}, "both"},
        {{13, 17}, {2, 2}, "both"},    {{64, 3}, {1, 2}, "pre"},     {{5, 4, 3}, {1, 3}, "pre"},
        {{5, 4, 3}, {1, 3}, "post"},   {{5, 4, 3}, {1, 3}, "both"},  {{5, 4, 3}, {2, 3}, "both"},
        {{3, 2, 2, 2}, {1, 4}, "both"}, {{7, 9}, {1, 1}, "pre"},     {{7, 9}, {2, 1}, "both"},
        {{6, 5}, {1, 3}, "post"},      {{0, 4}, {1, 2}, "both"},     {{4, 0, 2}, {1, 3}, "pre"},
    };
    std::uniform_int_distribution<int> amountDist(0, 3);
    for (const auto& c : cases)
        for (hxClassID cls : {hxUINT8_CLASS, hxLOGICAL_CLASS})
            for (uint8_t fill : {uint8_t(0), uint8_t(1), uint8_t(201)}) {
                // A logical image receives only 0 or 1, so the 201 fill is tried on uint8 images
                // only.
                if (cls == hxLOGICAL_CLASS && fill > 1) continue;
                const auto in = randomBytes(numel(c.dims), rng, cls == hxLOGICAL_CLASS);
                std::vector<double> amounts(numel(c.amountDims));
                for (auto& a : amounts) a = amountDist(rng);
                const auto got = pad(in, c.dims, c.amountDims, amounts, fill, c.direction, cls);
                // The amounts' row count is what the reference uses to choose two-row reading.
                const auto want = referencePad(in, c.dims, amounts, c.amountDims[0], fill, c.direction);
                EXPECT_EQ(got.dims, want.dims) << c.direction << " fill " << int(fill);
                EXPECT_EQ(got.data, want.data) << c.direction << " fill " << int(fill);
            }
}

// ---- the worked examples ----

TEST_F(BytefillTest, TwoByTwoExamples) {
    const std::vector<uint8_t> in = {1, 2, 3, 4};  // [1 3; 2 4]
    // One row and one column before, so the first column and the first row hold the fill.
    auto p = pad(in, {2, 2}, {1, 2}, {1, 1}, 9, "pre");
    EXPECT_EQ(p.dims, (std::vector<size_t>{3, 3}));
    EXPECT_EQ(p.data, (std::vector<uint8_t>{9, 9, 9, 9, 1, 2, 9, 3, 4}));

    p = pad(in, {2, 2}, {1, 2}, {1, 1}, 9, "post");
    EXPECT_EQ(p.dims, (std::vector<size_t>{3, 3}));
    EXPECT_EQ(p.data, (std::vector<uint8_t>{1, 2, 9, 3, 4, 9, 9, 9, 9}));

    // A one-row amounts array under "both" applies each amount on both sides: 2 + 1 + 1 = 4.
    p = pad(in, {2, 2}, {1, 2}, {1, 1}, 9, "both");
    EXPECT_EQ(p.dims, (std::vector<size_t>{4, 4}));
    EXPECT_EQ(p.data, (std::vector<uint8_t>{9, 9, 9, 9, 9, 1, 2, 9, 9, 3, 4, 9, 9, 9, 9, 9}));

    // Two rows: one row before, two after, no columns.
    p = pad(in, {2, 2}, {2, 2}, {1, 2, 0, 0}, 9, "both");
    EXPECT_EQ(p.dims, (std::vector<size_t>{5, 2}));
    EXPECT_EQ(p.data, (std::vector<uint8_t>{9, 1, 2, 9, 9, 9, 3, 4, 9, 9}));
}

TEST_F(BytefillTest, ZeroAmountsGiveTheInput) {
    const std::vector<uint8_t> in = {5, 6, 7, 8, 9, 10};
    for (const char* direction : {"pre", "post", "both"}) {
        // With every amount 0, the fill of 4 must not appear anywhere.
        const auto p = pad(in, {2, 3}, {1, 2}, {0, 0}, 4, direction);
        EXPECT_EQ(p.dims, (std::vector<size_t>{2, 3}));
        EXPECT_EQ(p.data, in);
    }
}

TEST_F(BytefillTest, EmptyInputGivesOnlyTheFill) {
    // An empty image of 0x3 with 2 rows and 1 column before gives 2x4, all of it fill.
    const auto p = pad({}, {0, 3}, {1, 2}, {2, 1}, 7, "pre");
    EXPECT_EQ(p.dims, (std::vector<size_t>{2, 4}));
    EXPECT_EQ(p.data, std::vector<uint8_t>(8, 7));
}

// An unrecognised direction gives an array whose dimensions are all 0.
TEST_F(BytefillTest, UnrecognisedDirectionGivesZeroDimensions) {
    // The direction matches exactly and by case, so a trailing space or an empty string is
    // unrecognised.
    for (const char* direction : {"Pre", "POST", "both ", "", "circular"}) {
        const auto p = pad({1, 2, 3, 4, 5, 6}, {1, 2, 3}, {1, 3}, {1, 1, 1}, 9, direction);
        EXPECT_EQ(p.dims, (std::vector<size_t>{0, 0, 0})) << '"' << direction << '"';
        EXPECT_TRUE(p.data.empty());
    }
}

// ---- amounts that do not match the dimensions ----

// Fewer amounts than dimensions: the missing ones are 0, nothing is read past
// the amounts array.
TEST_F(BytefillTest, MissingAmountsCountAsZero) {
    const std::vector<uint8_t> in = {1, 2, 3, 4};
    // Only the row amount is given; the column amount counts as 0, so two fill rows come before
    // each column.
    auto p = pad(in, {2, 2}, {1, 1}, {2}, 0, "pre");
    EXPECT_EQ(p.dims, (std::vector<size_t>{4, 2}));
    EXPECT_EQ(p.data, (std::vector<uint8_t>{0, 0, 1, 2, 0, 0, 3, 4}));
    // A 2x1 amounts array is two-row: 1 row before and 1 row after, with no column amount.
    p = pad(in, {2, 2}, {2, 1}, {1, 1}, 9, "both");   // before/after rows only
    EXPECT_EQ(p.dims, (std::vector<size_t>{4, 2}));
    EXPECT_EQ(p.data, (std::vector<uint8_t>{9, 1, 2, 9, 9, 3, 4, 9}));
    // An empty amounts array leaves the image as it is.
    p = pad(in, {2, 2}, {0, 0}, {}, 9, "both");
    EXPECT_EQ(p.dims, (std::vector<size_t>{2, 2}));
    EXPECT_EQ(p.data, in);
}

// Later dimensions are padded like the first two: each input page lands at its
// offset page, the other pages hold only the fill.
TEST_F(BytefillTest, PadsTheThirdDimension) {
    const std::vector<uint8_t> in = {1, 2, 3, 4};   // 1x2x2
    // One page before and one after turns 2 pages into 4, and the outer pages hold only the fill.
    auto p = pad(in, {1, 2, 2}, {1, 3}, {0, 0, 1}, 8, "both");
    EXPECT_EQ(p.dims, (std::vector<size_t>{1, 2, 4}));
    EXPECT_EQ(p.data, (std::vector<uint8_t>{8, 8, 1, 2, 3, 4, 8, 8}));
    // A 2-D image with an amount for dimension 3 grows a third dimension.
    p = pad({1, 2}, {1, 2}, {1, 3}, {0, 0, 2}, 0, "pre");
    EXPECT_EQ(p.dims, (std::vector<size_t>{1, 2, 3}));
    EXPECT_EQ(p.data, (std::vector<uint8_t>{0, 0, 0, 0, 1, 2}));
    // Trailing zero amounts change nothing.
    p = pad({1, 2}, {1, 2}, {1, 4}, {0, 0, 0, 0}, 0, "post");
    EXPECT_EQ(p.dims, (std::vector<size_t>{1, 2}));
}

TEST_F(BytefillTest, AmountsAreTruncatedAndConverted) {
    const std::vector<uint8_t> in = {1};
    // 1.9 gives one row before, and -0.5 truncates to no columns instead of being refused.
    auto p = pad(in, {1, 1}, {1, 2}, {1.9, -0.5}, 3, "pre");
    EXPECT_EQ(p.dims, (std::vector<size_t>{2, 1}));
    EXPECT_EQ(p.data, (std::vector<uint8_t>{3, 1}));
    // Amounts of another numeric class are read by value.
    Pad q = makePad(hxUINT8_CLASS, {1, 1}, in, {1, 2}, {0, 0}, 3, "post");
    q.amounts = ph::makeArray<int32_t>({1, 2}, {2, 1});
    p = run(std::move(q));
    EXPECT_EQ(p.dims, (std::vector<size_t>{3, 2}));
    // The output is 3x2 in column-major order: the image byte and then five fill bytes.
    EXPECT_EQ(p.data, (std::vector<uint8_t>{1, 3, 3, 3, 3, 3}));
}

TEST_F(BytefillTest, FillOfAnotherClassIsConverted) {
    Pad q = makePad(hxUINT8_CLASS, {1, 1}, {1}, {1, 2}, {1, 0}, 0, "pre");
    // 300 does not fit a byte, and the expected value shows it saturates to 255.
    q.fill = ph::makeScalar(300.0);
    EXPECT_EQ(run(std::move(q)).data, (std::vector<uint8_t>{255, 1}));
    q = makePad(hxUINT8_CLASS, {1, 1}, {1}, {1, 2}, {1, 0}, 0, "pre");
    q.fill = ph::makeScalar(42.0);
    EXPECT_EQ(run(std::move(q)).data, (std::vector<uint8_t>{42, 1}));
    // A logical image only receives 0 or 1.
    q = makePad(hxLOGICAL_CLASS, {1, 1}, {0}, {1, 2}, {1, 0}, 0, "pre");
    // A non-zero fill on a logical image becomes 1.
    q.fill = ph::makeScalarOf<uint8_t>(7);
    EXPECT_EQ(run(std::move(q)).data, (std::vector<uint8_t>{1, 0}));
    // An empty fill means 0.
    q = makePad(hxUINT8_CLASS, {1, 1}, {1}, {1, 2}, {1, 0}, 0, "pre");
    q.fill = ph::makeEmpty(hxUINT8_CLASS, {0, 0});
    EXPECT_EQ(run(std::move(q)).data, (std::vector<uint8_t>{0, 1}));
}

// ---- refused arguments ----

TEST_F(BytefillTest, RefusesAmountsThatDescribeNoSize) {
    const double inf = std::numeric_limits<double>::infinity();
    // These fall below what truncation maps to 0, are not numbers, are infinite, or lie beyond the
    // range of size_t.
    for (double bad : {-1.0, -7.5, std::nan(""), inf, -inf, 1.9e19}) {
        expectError("pixo:bytefill:badPadAmount",
                    makePad(hxUINT8_CLASS, {2, 2}, {1, 2, 3, 4}, {1, 2}, {1, bad}, 9, "pre"));
    }
    // Sizes that wrap around.
    expectError("pixo:bytefill:badPadAmount",
                makePad(hxUINT8_CLASS, {2, 2}, {1, 2, 3, 4}, {1, 2}, {9.3e18, 0}, 9, "both"));
    // Each dimension fits on its own, but 5e9 × 5e9 elements exceeds 2^64.
    expectError("pixo:bytefill:badPadAmount",
                makePad(hxUINT8_CLASS, {2, 2}, {1, 2, 3, 4}, {1, 2}, {5.0e9, 5.0e9}, 9, "post"));
    // Amounts that are not numbers.
    Pad q = makePad(hxUINT8_CLASS, {2, 2}, {1, 2, 3, 4}, {1, 2}, {1, 1}, 9, "pre");
    // Text is refused as amounts, whatever its character codes.
    q.amounts = ph::makeString("ab");
    expectError("pixo:bytefill:badPadAmount", std::move(q));
}

TEST_F(BytefillTest, RefusesImagesOfWiderElements) {
    const std::vector<int16_t> wide = {1, 2, 3, 4};
    Pad q = makePad(hxUINT8_CLASS, {2, 2}, {1, 2, 3, 4}, {1, 2}, {1, 1}, 9, "pre");
    // Two-byte elements are refused even though their values would fit a byte.
    q.image = ph::toGPU(ph::makeArray<int16_t>({2, 2}, wide));
    expectError("pixo:bytefill:badImageClass", std::move(q));
    q = makePad(hxUINT8_CLASS, {2, 2}, {1, 2, 3, 4}, {1, 2}, {1, 1}, 9, "pre");
    const std::vector<uint8_t> re = {1, 2}, im = {3, 4};
    // One-byte elements are refused when the image is complex.
    q.image = ph::toGPU(ph::makeComplex<uint8_t>({1, 2}, re, im));
    expectError("pixo:bytefill:badImageClass", std::move(q));
}

// Fewer inputs than the padding needs are refused, never read past.
TEST_F(BytefillTest, RefusesTooFewInputs) {
    Pad p = makePad(hxUINT8_CLASS, {2, 2}, {1, 2, 3, 4}, {1, 2}, {1, 1}, 9, "pre");
    // The direction is missing, and the host frame refuses the call before padding starts.
    pixo::test::expectHostError(
        [&] { ph::call("bytefillvek", 1, std::vector<const ph::Array*>{&p.image, &p.amounts, &p.fill}); },
        "pixo:frame:tooFewInputs");
}

// ---- device failures ----

TEST_F(BytefillTest, RefusedLaunchRaisesTheRuntimeText) {
    PIXO_SKIP_UNLESS_CPU_DEVICE();
    struct Case {
        std::vector<size_t> dims;
        uint8_t fill;
        cudaError_t status;
    };
    // Even an empty image needs the launch, because its 1x4 output is all fill.
    const std::vector<Case> cases = {
        {{2, 2}, 9, cudaErrorInvalidValue}, {{2, 2}, 0, cudaErrorLaunchFailure},
        {{1, 1, 3}, 9, cudaErrorInvalidValue}, {{0, 3}, 4, cudaErrorLaunchFailure}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> in(numel(c.dims), 5);
        // The first launch is made to fail with the given status, and the call must raise the
        // runtime's text for it.
        pixo::test::expectRuntimeFaultRaised(
            pixo::test::RuntimeFault{pixo::device::Op::Launch, 1, c.status, "the padding launch"},
            [&] { makePad(hxUINT8_CLASS, c.dims, in, {1, 2}, {1, 1}, c.fill, "pre")(); });
    }
    // The next call works.
    EXPECT_EQ(pad({1, 2, 3, 4}, {2, 2}, {1, 2}, {1, 0}, 9, "pre").data, (std::vector<uint8_t>{9, 1, 2, 9, 3, 4}));
}

// The output is written in full by the padding itself: a zero fill is
// written too, so memory the device hands out again (a freed output of the
// same size) never shows through.
TEST_F(BytefillTest, ReusedMemoryNeverShowsThrough) {
    std::mt19937 rng(3);
    // The 0x5 image checks that an output made only of fill is also written in full.
    for (const std::vector<size_t>& dims : {std::vector<size_t>{300, 200}, std::vector<size_t>{0, 5}}) {
        const auto in = randomBytes(numel(dims), rng, false);
        for (int round = 0; round < 3; ++round) {
            (void)pad(in, dims, {1, 2}, {7, 9}, 255, "both");
            const auto got = pad(in, dims, {1, 2}, {7, 9}, 0, "both");
            EXPECT_EQ(got.data, referencePad(in, dims, {7, 9}, 1, 0, "both").data);
        }
    }
}

// Images of many blocks (several per page, several pages, pages of fill
// only) give the same bytes with any number of workers.
TEST_F(BytefillTest, LargeImagesGiveTheSameBytesOnAnyWorkerCount) {
    PIXO_SKIP_UNLESS_CPU_DEVICE();
    std::mt19937 rng(11);
    struct Case {
        std::vector<size_t> dims;
        std::vector<size_t> amountDims;
        std::vector<double> amounts;
    };
    // The second case uses two-row amounts: 3 rows before and 1 after, 700 columns after, and 1
    // page before and 2 after, so three of the six pages are fill only.
    const std::vector<Case> cases = {
        {{1000, 900}, {1, 2}, {24, 8}},
        {{517, 300, 3}, {2, 3}, {3, 1, 0, 700, 1, 2}},
        {{3, 200000}, {1, 2}, {1, 5}},
        {{600000, 2}, {1, 2}, {0, 1}},
    };
    // The worker count is saved here and restored at the end, because the loop changes it for
    // every case.
    const unsigned before = pixo::device::workerThreads();
    for (const Case& c : cases) {
        const auto in = randomBytes(numel(c.dims), rng, false);
        const auto want = referencePad(in, c.dims, c.amounts, c.amountDims[0], 77, "both");
        for (unsigned workers : {1u, 2u, 7u}) {
            pixo::device::setWorkerThreads(workers);
            const auto got = pad(in, c.dims, c.amountDims, c.amounts, 77, "both");
            EXPECT_EQ(got.dims, want.dims) << workers << " workers";
            // Comparing with == keeps a mismatch from printing vectors of hundreds of thousands of
            // bytes.
            EXPECT_TRUE(got.data == want.data) << workers << " workers";
        }
    }
    pixo::device::setWorkerThreads(before);
}

}  // namespace
