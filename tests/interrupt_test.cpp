// Interrupts inside long calls: a request made while a module's long part runs
// (inside a launch: between its blocks or inside a block that walks a whole
// image; or in a host module's loops) ends the call with
// pixo:frame:interrupted, well before the call would have finished, leaving
// nothing behind, and the next call gives the full result.
//
// Each case is sized to run a fraction of a second uninterrupted (seconds
// under a sanitizer). It first runs uninterrupted; then a helper thread waits
// until the device has started the call's long launch (host modules: until the
// call runs) and asks for an interrupt every few milliseconds until the call
// returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <cuda_runtime.h>

#include "device_controls.h"

#include "hx/interrupt.h"
#include "pixo_test.h"

namespace ph = pixo::host;
using pixo::host::Array;
using pixo::test::LeakGuard;

namespace {

using Clock = std::chrono::steady_clock;

// One case of the parameterised test: the module to call, how many outputs to ask for, which
// launch counts as the long one, and a factory that builds the inputs only when the case runs.
struct SlowCase {
    // Shown through SCOPED_TRACE so a failure names the case, since test names only carry the
    // module and index.
    const char* name;
    // File name without ".so", used both to check the module is built and to call it.
    const char* module;
    // Number of outputs passed to ph::call; the nearfggpuvek and ccmarkgpuvek cases ask for two.
    int nOut;
    // Launches of the call up to and including its long one; 0 for a host
    // module (no launches: the request comes as soon as the call runs).
    unsigned longLaunch;
    // Called once per test; the returned arrays stay alive for all three calls of that test.
    std::function<std::vector<Array>()> inputs;
};

// The element count is the product of the dims, so {2^21, 2} gives 4194304 copies of value.
template <class T> Array deviceFilled(std::vector<size_t> dims, T value) {
    size_t n = 1;
    for (size_t d : dims) n *= d;
    return pixo::test::deviceArray<T>(dims, std::vector<T>(n, value));
}

// Evenly spaced angles in [0, 180): count 4 gives 0, 45, 90, 135, and 180 itself is never
// included.
Array degrees(size_t count, bool onDevice = false) {
    std::vector<double> theta(count);
    for (size_t k = 0; k < count; ++k) theta[k] = 180.0 * double(k) / double(count);
    Array a = ph::makeArray<double>({1, count}, theta);
    return onDevice ? ph::toGPU(a) : std::move(a);
}

// A 1x2 double row on the host, used for window sizes, centres, offsets and output sizes.
Array pair(double a, double b) { return ph::makeArray<double>({1, 2}, {a, b}); }

// The pointers point into v, so they are valid only while v lives and is not resized; the test
// keeps its inputs const for that reason.
std::vector<const Array*> pointers(const std::vector<Array>& v) {
    std::vector<const Array*> p;
    for (const Array& a : v) p.push_back(&a);
    return p;
}

// The outputs' elements as raw words, for comparing two runs of a call.
template <class W> void appendWords(std::vector<uint64_t>& all, const Array& a) {
    // Real part first, then imaginary part, each element widened to 64 bits, so two runs compare
    // element by element in order.
    for (W w : a.real<W>()) all.push_back(w);
    for (W w : a.imag<W>()) all.push_back(w);
}
std::vector<uint64_t> wordsOf(const std::vector<Array>& outs) {
    std::vector<uint64_t> all;
    for (const Array& a : outs) {
        // The element size picks the word width; sizes other than 1, 2 or 4 are read as 8-byte
        // words.
        switch (hxElementSize(a.classID())) {
        case 1: appendWords<uint8_t>(all, a); break;
        case 2: appendWords<uint16_t>(all, a); break;
        case 4: appendWords<uint32_t>(all, a); break;
        default: appendWords<uint64_t>(all, a); break;
        }
    }
    return all;
}

// Looks for <module>.so in the host's module directory, so a module that is not built skips its
// case instead of failing it.
bool isBuilt(const std::string& module) {
    return std::filesystem::exists(std::filesystem::path(ph::modulePath()) / (module + ".so"));
}

// Built once, on first use, as a function-local static; the suite reads its size and module names
// at instantiation, and each test indexes it.
const std::vector<SlowCase>& slowCases() {
    static const std::vector<SlowCase> cases{
        {"median 15x15 of a double image", "rankwingpuvek", 1, 1,
         [] {
             std::vector<Array> in;
             in.push_back(pixo::test::deviceArray<double>({320, 320}, pixo::test::randomData<double>(320 * 320, 3)));
             in.push_back(pair(15, 15));
             return in;
         }},
        {"Radon transform, many angles", "raysumgpuvek", 1, 1,
         [] {
             std::vector<Array> in;
             in.push_back(pixo::test::deviceArray<double>({200, 200}, pixo::test::randomData<double>(200 * 200, 4)));
             in.push_back(degrees(360));
             return in;
         }},
        {"Radon transform, one angle of a tall image", "raysumgpuvek", 1, 1,
         [] {
             std::vector<Array> in;
             // 2^21 rows by 2 columns at a single angle, so one launch has to walk the whole tall
             // image.
             in.push_back(deviceFilled<double>({size_t(1) << 21, 2}, 1.0));
             in.push_back(degrees(1));
             return in;
         }},
        {"back-projection", "backprojgpuvek", 1, 2,
         [] {
             // C = 2N = 800 rows per projection over A = 240 angles; longLaunch is 2, so the
             // request waits for the second launch.
             const size_t N = 400, A = 240, C = 2 * N;
             std::vector<Array> in;
             in.push_back(ph::makeScalar(double(N)));
             in.push_back(degrees(A));
             in.push_back(pixo::test::deviceArray<double>({C, A}, pixo::test::randomData<double>(C * A, 5)));
             in.push_back(ph::makeScalarOf<bool>(true));
             return in;
         }},
        {"distance transform of one long row", "nearfggpuvek", 2, 1,
         [] {
             // 2^21 background pixels and one foreground pixel at the far end, so the distances
             // span the whole row.
             std::vector<uint8_t> row(size_t(1) << 21, 0);
             row.back() = 1;
             std::vector<Array> in;
             in.push_back(pixo::test::deviceArray<uint8_t>({1, row.size()}, row));
             return in;
         }},
        {"distance transform of one tall column", "nearfggpuvek", 2, 2,
         [] {
             // 2^22 pixels with every third one set; here the long launch is the call's second.
             std::vector<uint8_t> column(size_t(1) << 22, 0);
             for (size_t i = 0; i < column.size(); i += 3) column[i] = 1;
             std::vector<Array> in;
             in.push_back(pixo::test::deviceArray<uint8_t>({column.size(), 1}, column));
             return in;
         }},
        {"reconstruction flooding a long row", "georebuildgpuvek", 1, 1,
         [] {
             // The marker is zero except a 5 at the end and the mask is 5 everywhere, so the flood
             // travels from the last pixel across all 2^22.
             const size_t n = size_t(1) << 22;
             std::vector<uint8_t> marker(n, 0);
             marker.back() = 5;
             std::vector<Array> in;
             in.push_back(pixo::test::deviceArray<uint8_t>({1, n}, marker));
             in.push_back(deviceFilled<uint8_t>({1, n}, 5));
             in.push_back(ph::makeScalar(8));
             return in;
         }},
        {"regional maxima of a long plateau", "crestfindgpuvek", 1, 1,
         [] {
             const size_t n = size_t(1) << 21;
             std::vector<uint8_t> image(n, 5);
             image.back() = 6;  // the plateau is no maximum: clearing it travels the whole row
             std::vector<Array> in;
             in.push_back(pixo::test::deviceArray<uint8_t>({1, n}, image));
             in.push_back(ph::makeScalar(8));
             return in;
         }},
        {"labelling", "ccmarkgpuvek", 2, 1,
         [] {
             std::vector<bool> image(2000 * 2000);
             const std::vector<uint8_t> bits = pixo::test::randomData<uint8_t>(image.size(), 6);
             // Each bit comes from the parity of a random byte, which gives a roughly even
             // foreground over 2000x2000.
             for (size_t i = 0; i < image.size(); ++i) image[i] = bits[i] % 2;
             std::vector<Array> in;
             in.push_back(pixo::test::deviceArray<bool>({2000, 2000}, image));
             in.push_back(ph::makeScalar(8));
             return in;
         }},
        {"labelling numbered in row-major order", "ccmarkgpuvek", 2, 1,
         [] {
             std::vector<bool> image(2000 * 2000);
             const std::vector<uint8_t> bits = pixo::test::randomData<uint8_t>(image.size(), 9);
             for (size_t i = 0; i < image.size(); ++i) image[i] = bits[i] % 2;
             std::vector<Array> in;
             in.push_back(pixo::test::deviceArray<bool>({2000, 2000}, image));
             in.push_back(ph::makeScalar(4));
             in.push_back(ph::makeString("rowmajor"));
             return in;
         }},
        {"erosion with a large mask", "shapeopvekgpu", 1, 1,
         [] {
             // The input is padded by S-1 in each dimension, 4030x5030, so a 31x31 mask fits
             // around every pixel of the 4000x5000 output.
             const size_t M = 4000, N = 5000, S = 31;
             std::vector<Array> in;
             in.push_back(pixo::test::deviceArray<uint8_t>({M + S - 1, N + S - 1},
                                                          pixo::test::randomData<uint8_t>((M + S - 1) * (N + S - 1), 7)));
             std::vector<uint8_t> mask(S * S, 0);
             for (size_t i = 0; i < mask.size(); i += 2) mask[i] = 1;  // many runs: the slower route
             in.push_back(pixo::test::deviceArray<uint8_t>({S, S}, mask));
             // S / 2 is integer division, so the mask centre is (15, 15).
             in.push_back(pair(double(S / 2), double(S / 2)));
             in.push_back(pair(0, 0));
             in.push_back(pair(double(M), double(N)));
             in.push_back(ph::makeString("erode"));
             return in;
         }},
        {"bicubic rotation", "swivixgpuvek", 1, 1,
         [] {
             std::vector<Array> in;
             in.push_back(pixo::test::deviceArray<float>({3000, 3000}, pixo::test::randomData<float>(3000 * 3000, 8)));
             in.push_back(ph::makeScalar(30));
             in.push_back(ph::makeString("bicubic"));
             in.push_back(pair(3000, 3000));
             return in;
         }},
        {"host resampling along one dimension", "zoomixvek", 1, 0,
         [] {
             const size_t R = 2000, C = 4000, P = 16, N = 1500;
             std::vector<double> w(P * N, 1.0 / P), x(P * N);
             for (size_t j = 0; j < N; ++j)
                 for (size_t p = 0; p < P; ++p) x[j * P + p] = double(1 + (j + p) % R);
             std::vector<Array> in;
             in.push_back(ph::makeArray<double>({R, C}, pixo::test::randomData<double>(R * C, 9)));
             in.push_back(ph::makeArray<double>({P, N}, w));
             in.push_back(ph::makeArray<double>({P, N}, x));
             in.push_back(ph::makeScalar(1));
             return in;
         }},
        {"host Radon transform", "raysumc", 1, 0,
         [] {
             std::vector<Array> in;
             in.push_back(ph::makeArray<double>({300, 300}, pixo::test::randomData<double>(300 * 300, 10)));
             in.push_back(degrees(180));
             return in;
         }},
        {"host pairwise distances", "pairgapvek", 1, 0,
         [] {
             const size_t p = 64, n = 4000;
             std::vector<Array> in;
             in.push_back(ph::makeArray<double>({p, n}, pixo::test::randomData<double>(p * n, 11)));
             in.push_back(ph::makeString("cityblock"));
             return in;
         }},
    };
    return cases;
}

// The parameter is an index into slowCases().
class InterruptInsideLongCalls : public ::testing::TestWithParam<size_t> {};

TEST_P(InterruptInsideLongCalls, StopsPromptlyLeavesNothingAndTheNextCallWorks) {
    const SlowCase& c = slowCases()[GetParam()];
    SCOPED_TRACE(c.name);
    if (!isBuilt(c.module)) GTEST_SKIP() << c.module << " is not built";
    const std::vector<Array> inputs = c.inputs();
    const std::vector<const Array*> in = pointers(inputs);

    // The uninterrupted run gives both the reference result and the time that bounds the
    // interrupted call.
    auto t0 = Clock::now();
    const std::vector<uint64_t> full = wordsOf(ph::call(c.module, c.nOut, in));
    const double uninterrupted = std::chrono::duration<double>(Clock::now() - t0).count();

    std::atomic<bool> done{false};
    // Holds the steady_clock tick count of the first request, with 0 meaning none yet;
    // compare_exchange only replaces 0, so later requests never move it.
    std::atomic<Clock::rep> firstRequest{0};
    {
        // Scoped to the interrupted call alone, so check() sees only what that call left behind.
        LeakGuard guard;
        // Launch count before the interrupted call; the requester waits for launches0 +
        // longLaunch, and a host module's 0 ends the wait at once.
        const unsigned long launches0 = pixo::device::launchCount();
        std::thread requester([&] {
            while (!done.load() && pixo::device::launchCount() < launches0 + c.longLaunch) std::this_thread::yield();
            // A request made before the call starts is withdrawn by it: ask
            // again until the call has returned.
            while (!done.load()) {
                // Requests every 2 ms until done, so a request withdrawn when the call starts is
                // followed by one the call sees.
                ph::requestInterrupt();
                Clock::rep none = 0;
                firstRequest.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        pixo::test::expectHostError([&] { ph::call(c.module, c.nOut, in); }, "pixo:frame:interrupted");
        // Taken before done is set, so the join is not counted in the latency.
        const auto end = Clock::now();
        done = true;
        requester.join();
        // If the call returned before the long launch began, no request was made and the latency
        // would be meaningless.
        ASSERT_NE(firstRequest.load(), 0);
        // Time from the first request to the call's return; for example, an uninterrupted run of
        // 0.4 s must stop within 0.2 s.
        const double latency =
            std::chrono::duration<double>(end - Clock::time_point(Clock::duration(firstRequest.load()))).count();
        // Cut short: far less than the rest of an uninterrupted call.
        EXPECT_LT(latency, 0.5 * uninterrupted) << "stopped " << latency << " s after the request; uninterrupted "
                                                << uninterrupted << " s";
        guard.check();
    }
    // Checked after the guard's scope, once the interrupted call and the requester thread are both
    // finished.
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess) << "the device's last error is left clean";
    // The next call withdraws the request and gives the full result.
    EXPECT_EQ(wordsOf(ph::call(c.module, c.nOut, in)), full);
    // The third call must also clear the pending request that its start withdrew.
    EXPECT_FALSE(hxIsInterruptPending());
}

// Names join the module and the index, such as raysumgpuvek_1, because several cases share a
// module and test names must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, InterruptInsideLongCalls, ::testing::Range(size_t(0), slowCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = slowCases()[info.param].module;
                             name += "_" + std::to_string(info.param);
                             return name;
                         });

}  // namespace
