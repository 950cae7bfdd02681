// Per-label pixel lists through the host: lists against a reference built with
// a stable argsort on random label images of every class (labels above the
// count, negative, fractional and NaN ones among them), the worked cases,
// every error in its order of checking, injected device failures (inside the
// sort too) and leak checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <cuda_runtime.h>

#include "hx/interrupt.h"
#include "pixo_test.h"

namespace ph = pixo::host;
using pixo::test::LeakGuard;

namespace {

// The label a pixel value stands for, -1 when it is in no list.
template <class T> long long labelOf(T v, long long L) {
    double d = double(v);
    if (std::isnan(d) || d < 1) return -1;
    d = std::trunc(d);
    return d <= double(L) ? (long long)d : -1;
}

struct Lists {
    std::vector<std::vector<double>> index;     // per label: 1-based linear indices
    std::vector<std::vector<double>> subscript; // per label: c_j-by-2, column-major [columns; rows]
};

// Reference: a stable argsort of the labels, split into runs.
template <class T> Lists reference(const std::vector<T>& v, size_t rows, long long L) {
    std::vector<size_t> order(v.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return labelOf(v[a], L) < labelOf(v[b], L); });
    Lists out;
    out.index.resize(size_t(L));
    std::vector<std::vector<double>> cols(static_cast<size_t>(L)), rws(static_cast<size_t>(L));
    for (size_t i : order) {
        const long long k = labelOf(v[i], L);
        if (k < 1) continue;
        out.index[k - 1].push_back(double(i + 1));
        cols[k - 1].push_back(double(i / rows + 1));
        rws[k - 1].push_back(double(i % rows + 1));
    }
    for (long long j = 0; j < L; ++j) {
        std::vector<double> s = cols[j];
        s.insert(s.end(), rws[j].begin(), rws[j].end());
        out.subscript.push_back(s);
    }
    return out;
}

Lists read(const std::vector<ph::Array>& out, double count, int nOut) {
    Lists got;
    const ph::Array* cells[2] = {&out[0], nOut >= 2 ? &out[1] : nullptr};
    for (int o = 0; o < (nOut >= 2 ? 2 : 1); ++o) {
        const ph::Array& cell = *cells[o];
        EXPECT_EQ(cell.classID(), hxCELL_CLASS);
        EXPECT_EQ(cell.dims(), (std::vector<size_t>{size_t(count), 1}));
        for (size_t j = 0; j < cell.numel(); ++j) {
            const hxArray* a = cell.cell(j);
            EXPECT_TRUE(a->onDevice);
            EXPECT_EQ(a->classID, hxDOUBLE_CLASS);
            const size_t m = a->dims[0];
            EXPECT_EQ(a->dims[1], size_t(o == 0 ? 1 : 2));
            std::vector<double> values(m * a->dims[1]);
            if (!values.empty()) {
                EXPECT_EQ(cudaMemcpy(values.data(), a->realData, values.size() * sizeof(double), cudaMemcpyDeviceToHost),
                          cudaSuccess);
            }
            (o == 0 ? got.index : got.subscript).push_back(values);
        }
    }
    return got;
}

Lists call(const ph::Array& image, double count, int nOut = 2) {
    ph::Array c = ph::makeScalar(count);
    return read(ph::call("blobstatgpuvek", nOut, {&image, &c}), count, nOut);
}

template <class T> std::vector<T> randomLabels(size_t n, long long L, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<T> v(n);
    for (auto& x : v) {
        const unsigned pick = gen() % 10;
        long long k = pick < 3 ? 0 : (long long)(gen() % (L + 3));  // some above L
        if constexpr (std::is_signed_v<T>) if (pick == 9) k = -(long long)(gen() % 5) - 1;
        if constexpr (std::is_floating_point_v<T>) {
            T f = T(k) + T(gen() % 10) / T(10);  // truncated to k
            if (pick == 8) f = std::numeric_limits<T>::quiet_NaN();
            if (pick == 9) f = T(-0.5) - T(gen() % 3);
            x = f;
        } else {
            x = T(k);
        }
    }
    return v;
}

template <class T> void checkRandom(unsigned seed) {
    LeakGuard guard;
    // Sizes on both sides of the 16384-element block edge, and a 3-D image.
    const std::vector<std::vector<size_t>> shapes = {{1, 1}, {7, 5}, {128, 128}, {129, 128}, {5, 4, 3}, {1, 40000}};
    for (const auto& dims : shapes)
        for (long long L : {1LL, 3LL, 40LL}) {
            size_t n = 1;
            for (size_t d : dims) n *= d;
            if (std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t>) L = std::min(L, 100LL);
            SCOPED_TRACE(testing::Message() << "n " << n << " L " << L);
            const std::vector<T> v = randomLabels<T>(n, L, seed++);
            const Lists expected = reference(v, dims[0], L);
            ph::Array img = ph::makeArray<T>(dims, v);
            const Lists a = call(img, double(L));
            const Lists b = call(ph::toGPU(img), double(L) + 0.9);  // 2.9 counts as 2
            EXPECT_EQ(a.index, expected.index);
            EXPECT_EQ(a.subscript, expected.subscript);
            EXPECT_EQ(b.index, expected.index);
            EXPECT_EQ(b.subscript, expected.subscript);
        }
}

TEST(Blobstat, RandomLabelImagesOfEveryClassMatchTheArgsort) {
    pixo::test::forEachNumericImageClass([](auto zero, unsigned i) { checkRandom<decltype(zero)>(1 + i); });
}

TEST(Blobstat, SameListsWithAnyNumberOfWorkers) {
    const std::vector<uint32_t> v = randomLabels<uint32_t>(300 * 211, 2000, 9);
    const Lists expected = reference(v, 300, 2000);
    ph::Array img = ph::toGPU(ph::makeArray<uint32_t>({300, 211}, v));
    const unsigned before = pixo::device::workerThreads();
    for (unsigned workers : {1u, 2u, 7u}) {
        pixo::device::setWorkerThreads(workers);
        const Lists got = call(img, 2000);
        EXPECT_EQ(got.index, expected.index) << workers;
        EXPECT_EQ(got.subscript, expected.subscript) << workers;
    }
    pixo::device::setWorkerThreads(before);
}

TEST(Blobstat, WorkedCases) {
    LeakGuard guard;
    // 3-by-4, label 1 only at row 2, column 3 (1-based; linear index 8).
    std::vector<double> a(12, 0.0);
    a[7] = 1;
    Lists r = call(ph::makeArray<double>({3, 4}, a), 1);
    EXPECT_EQ(r.index, (std::vector<std::vector<double>>{{8}}));
    EXPECT_EQ(r.subscript, (std::vector<std::vector<double>>{{3, 2}}));

    // 2-by-2-by-2, the pixel at row 1 of page 2, column 1 (linear index 5):
    // column 3, row 1.
    std::vector<uint8_t> b(8, 0);
    b[4] = 1;
    r = call(ph::toGPU(ph::makeArray<uint8_t>({2, 2, 2}, b)), 1);
    EXPECT_EQ(r.index, (std::vector<std::vector<double>>{{5}}));
    EXPECT_EQ(r.subscript, (std::vector<std::vector<double>>{{3, 1}}));

    // Truncation: 2.7 is label 2; -0.5, -3 and NaN are background; label 3
    // has no pixel.
    r = call(ph::makeArray<float>({1, 6}, {2.7f, -0.5f, -3.f, NAN, 1.f, 2.f}), 3);
    EXPECT_EQ(r.index, (std::vector<std::vector<double>>{{5}, {1, 6}, {}}));
    EXPECT_EQ(r.subscript, (std::vector<std::vector<double>>{{5, 1}, {1, 6, 1, 1}, {}}));

    // Labels above the count and negative labels are in no list.
    r = call(ph::makeArray<int16_t>({2, 3}, {1, 5, -1, 2, 1, 3}), 2);
    EXPECT_EQ(r.index, (std::vector<std::vector<double>>{{1, 5}, {4}}));

    // All zero, and an empty image: L empty pairs, nothing launched for the latter.
    r = call(ph::makeArray<int32_t>({4, 4}, std::vector<int32_t>(16, 0)), 3);
    EXPECT_EQ(r.index, (std::vector<std::vector<double>>(3)));
    EXPECT_EQ(r.subscript, (std::vector<std::vector<double>>(3)));
    const unsigned long launches = pixo::device::launchCount();
    r = call(ph::toGPU(ph::makeEmpty(hxDOUBLE_CLASS, {0, 4})), 2);
    EXPECT_EQ(r.index, (std::vector<std::vector<double>>(2)));
    EXPECT_EQ(pixo::device::launchCount(), launches);

    // One output asked for: the index lists only.
    r = call(ph::makeArray<double>({3, 4}, a), 1, 1);
    EXPECT_EQ(r.index, (std::vector<std::vector<double>>{{8}}));
    EXPECT_TRUE(r.subscript.empty());
}

TEST(Blobstat, ErrorsInTheirOrderOfChecking) {
    LeakGuard guard;
    ph::Array img = ph::toGPU(ph::makeArray<double>({2, 2}, {1, 0, 2, 1}));
    ph::Array logical = ph::toGPU(ph::makeArray<bool>({2, 2}, {true, false, true, true}));
    ph::Array cplx = ph::makeComplex<double>({2, 2}, {1, 0, 2, 1}, {0, 0, 0, 0});
    ph::Array int64 = ph::makeArray<int64_t>({2, 2}, {1, 0, 2, 1});
    ph::Array two = ph::makeScalar(2), half = ph::makeScalar(0.5), big = ph::makeScalar(4294967295.0);
    ph::Array minusOne = ph::makeScalar(-1), minusBig = ph::makeScalar(-4294967296.0), nan = ph::makeScalar(NAN);
    ph::Array pair = ph::makeArray<double>({1, 2}, {2, 2});
    ph::Array hundredMillion = ph::makeScalar(1e8);   // lists of tens of gigabytes, however small the image
    struct Case {
        std::vector<const ph::Array*> in;
        const char* identifier;
    };
    const std::vector<Case> cases = {
        {{}, "pixo:blobstatgpuvek:invalidNumInputs"},
        {{&img}, "pixo:blobstatgpuvek:invalidNumInputs"},
        {{&img, &two, &two}, "pixo:blobstatgpuvek:invalidNumInputs"},
        {{&logical, &pair}, "pixo:blobstatgpuvek:invalidNumLabels"},  // the count before the class
        {{&img, &half}, "pixo:blobstatgpuvek:invalidNumLabels"},
        {{&logical, &big}, "pixo:blobstatgpuvek:invalidLabelType"},
        {{&img, &minusOne}, "pixo:blobstatgpuvek:invalidNumLabels"},
        {{&img, &minusBig}, "pixo:blobstatgpuvek:invalidNumLabels"},
        {{&img, &nan}, "pixo:blobstatgpuvek:invalidNumLabels"},
        {{&logical, &hundredMillion}, "hxgpu:array:outOfMemory"},  // the count's lists before the class
        {{&logical, &two}, "pixo:blobstatgpuvek:invalidType"},
        {{&cplx, &two}, "pixo:blobstatgpuvek:invalidType"},
        {{&int64, &two}, "pixo:blobstatgpuvek:invalidType"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        pixo::test::expectHostError([&] { ph::call("blobstatgpuvek", 2, c.in); }, c.identifier);
    }
}

// Every label has its two lists, empty or not, so the count alone decides
// what the output holds: a count whose lists do not fit the device's free
// memory is refused before anything is allocated.
TEST(Blobstat, CountsWhoseListsDoNotFitAreRefusedBeforeAllocating) {
    LeakGuard guard;
    ph::Array dot = ph::toGPU(ph::makeArray<double>({1, 1}, {1}));
    const size_t cap = pixo::device::capacity();
    pixo::device::setCapacity(pixo::device::bytesInUse() + (size_t(64) << 20));
    ph::Array million = ph::makeScalar(1e6), tenThousand = ph::makeScalar(1e4);
    const ph::HostError e = pixo::test::expectHostError(
        [&] { ph::call("blobstatgpuvek", 2, {&dot, &million}); }, "hxgpu:array:outOfMemory");
    EXPECT_GT(std::stod(ph::argToString(e.arguments.at(0))), double(size_t(64) << 20));
    const Lists small = call(dot, 1e4);
    pixo::device::setCapacity(cap);
    ASSERT_EQ(small.index.size(), 10000u);
    EXPECT_EQ(small.index[0], std::vector<double>{1});
    for (size_t j = 1; j < small.index.size(); ++j) ASSERT_TRUE(small.index[j].empty()) << j;
}

// A request from another thread stops a call making millions of lists at its
// next check, leaving nothing behind. The request may come before the call
// starts (which withdraws it), so the requests go on until a call sees one.
TEST(Blobstat, ManyListsAreInterruptible) {
    LeakGuard guard;
    ph::Array dot = ph::toGPU(ph::makeArray<double>({1, 1}, {1}));
    ph::Array count = ph::makeScalar(1e6);
    std::atomic<bool> stop{false};
    std::thread requester([&] {
        while (!stop.load()) {
            pixo::host::requestInterrupt();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    bool interrupted = false;
    for (int attempt = 0; attempt < 20 && !interrupted; ++attempt) {
        try {
            ph::call("blobstatgpuvek", 2, {&dot, &count});
        } catch (const ph::HostError& e) {
            EXPECT_EQ(e.identifier, "pixo:frame:interrupted");
            interrupted = true;
        }
    }
    stop = true;
    requester.join();
    pixo::host::clearInterrupt();
    EXPECT_TRUE(interrupted);
}

TEST(Blobstat, ImagesBeyond32BitIndicesAreRefused) {
    PIXO_SKIP_HUGE_UNDER_SANITIZER();
    LeakGuard guard;
    // Refused before it is copied (a zero-filled host array: its pages are
    // never touched).
    ph::Array huge = ph::makeEmpty(hxUINT8_CLASS, {2, 2147483648});
    ph::Array two = ph::makeScalar(2);
    pixo::test::expectHostError([&] { ph::call("blobstatgpuvek", 2, {&huge, &two}); },
                                "pixo:blobstatgpuvek:tooManyElements");
}

TEST(Blobstat, InjectedDeviceFailuresAreRaisedAndReleaseEverything) {
    const std::vector<uint16_t> v = randomLabels<uint16_t>(200 * 150, 500, 11);
    ph::Array img = ph::toGPU(ph::makeArray<uint16_t>({200, 150}, v));
    const Lists expected = reference(v, 200, 500);
    struct Fault {
        pixo::device::Op op;
        const char* what;
    };
    // Three launches, two copies, and the sort's temporary allocations.
    for (Fault f : {Fault{pixo::device::Op::Launch, "launch"}, Fault{pixo::device::Op::Memcpy, "copy"},
                    Fault{pixo::device::Op::Malloc, "sort allocation"}}) {
        unsigned long failures = 0;
        for (unsigned long nth = 1;; ++nth) {
            SCOPED_TRACE(testing::Message() << f.what << " " << nth);
            LeakGuard guard;
            pixo::device::injectFault(f.op, nth, cudaErrorMemoryAllocation);
            bool failed = false;
            try {
                ph::Array c = ph::makeScalar(500);
                std::vector<ph::Array> out = ph::call("blobstatgpuvek", 2, {&img, &c});
                pixo::device::clearFaults();  // before the results are read back
                EXPECT_EQ(read(out, 500, 2).index, expected.index);
            } catch (const ph::HostError& e) {
                failed = true;
                EXPECT_EQ(e.identifier, "pixo:gpugeneric:cudaError");
                ASSERT_EQ(e.arguments.size(), 1u);
                EXPECT_EQ(ph::argToString(e.arguments[0]), cudaGetErrorString(cudaErrorMemoryAllocation));
            }
            pixo::device::clearFaults();
            if (!failed) break;
            ++failures;
        }
        EXPECT_GE(failures, f.op == pixo::device::Op::Launch ? 3u : f.op == pixo::device::Op::Memcpy ? 2u : 1u)
            << f.what;
    }
    // A device too small for the sort's temporary storage: a clear error, no leak.
    {
        LeakGuard guard;
        const size_t cap = pixo::device::capacity();
        ph::Array c = ph::makeScalar(500);
        // Room for the image's working arrays and the lists, not for the sort.
        pixo::device::setCapacity(pixo::device::bytesInUse() + v.size() * 8 + 4096);
        const ph::HostError e = pixo::test::expectHostError([&] { ph::call("blobstatgpuvek", 2, {&img, &c}); },
                                                            "pixo:gpugeneric:cudaError");
        pixo::device::setCapacity(cap);
        EXPECT_EQ(ph::argToString(e.arguments.at(0)), cudaGetErrorString(cudaErrorMemoryAllocation));
    }
    EXPECT_EQ(call(img, 500).index, expected.index);
}

}  // namespace
