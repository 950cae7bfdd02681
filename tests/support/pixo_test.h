// Helpers for the module tests: leak checks, expected host errors, seeded
// random data and array builders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "device_controls.h"
#include "pixo/host.h"
#include "pixo/image_classes.h"

// A test that needs an array of several GiB which it never writes (its
// pages stay untouched in a plain build) is skipped under a sanitizer: the
// sanitizer runtimes touch the whole block or its shadow, many GiB of
// resident memory on a small machine.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PIXO_SKIP_HUGE_UNDER_SANITIZER() GTEST_SKIP() << "a multi-GiB array under a sanitizer"
#else
#define PIXO_SKIP_HUGE_UNDER_SANITIZER() ((void)0)
#endif

// A test that drives the CPU device's own controls (fault injection, worker
// threads, capacity, launch count) is skipped on the CUDA device, which has
// none of them.
#define PIXO_SKIP_UNLESS_CPU_DEVICE()                                         \
    do {                                                                      \
        if (!pixo::device::isCpuDevice())                                     \
            GTEST_SKIP() << "drives the CPU device's own controls";           \
    } while (0)

namespace pixo::test {

using pixo::host::Accounting;
using pixo::host::Array;
using pixo::host::HostError;

// Records the live resources on construction; check() (and the destructor,
// unless check() ran) expects them back at that baseline.
class LeakGuard {
public:
    LeakGuard() : before_(pixo::host::accounting()) {}
    ~LeakGuard() {
        if (!checked_) check();
    }
    LeakGuard(const LeakGuard&) = delete;
    LeakGuard& operator=(const LeakGuard&) = delete;

    void check() {
        checked_ = true;
        const Accounting now = pixo::host::accounting();
        EXPECT_EQ(now.arrays, before_.arrays) << "live host arrays";
        EXPECT_EQ(now.gpuArrayObjects, before_.gpuArrayObjects) << "live hxGPUArray objects";
        EXPECT_EQ(now.hostBlocks, before_.hostBlocks) << "live hxMalloc/hxCalloc blocks";
        EXPECT_EQ(now.deviceBytes, before_.deviceBytes) << "live device bytes";
        EXPECT_EQ(now.deviceAllocations, before_.deviceAllocations) << "live device allocations";
    }
    const Accounting& baseline() const { return before_; }

private:
    Accounting before_;
    bool checked_ = false;
};

// Runs f, expects it to throw HostError with `identifier`, and returns the
// error for further checks (an empty one when the expectation failed).
template <class F> HostError expectHostError(F&& f, const std::string& identifier) {
    try {
        f();
    } catch (const HostError& e) {
        EXPECT_EQ(e.identifier, identifier) << e.what();
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "expected HostError " << identifier << ", got another exception: " << e.what();
        return HostError("", {}, "");
    }
    ADD_FAILURE() << "expected HostError " << identifier << ", nothing was thrown";
    return HostError("", {}, "");
}

// expectHostError, and the failing call leaves nothing behind.
template <class F> HostError expectHostErrorWithoutLeaks(F&& f, const std::string& identifier) {
    LeakGuard guard;
    return expectHostError(std::forward<F>(f), identifier);
}

// One call a module must refuse: what it shows, its inputs, the number of
// outputs asked for, and the identifier it raises.
struct RefusedCall {
    const char* what;
    std::vector<const Array*> args;
    int nOut;
    const char* id;
};

// Makes each call of `module` and expects its identifier, with no leak.
inline void expectRefused(const std::string& module, const std::vector<RefusedCall>& calls) {
    for (const RefusedCall& c : calls) {
        SCOPED_TRACE(c.what);
        expectHostErrorWithoutLeaks([&] { pixo::host::call(module, c.nOut, c.args); }, c.id);
    }
}

// n seeded random values: the whole range of an integer type, [0, 1) for
// floating types, 0/1 for bool.
template <class T> std::vector<T> randomData(size_t n, unsigned seed = 1) {
    std::mt19937 gen(seed);
    std::vector<T> v(n);
    if constexpr (std::is_same_v<T, bool>) {
        std::bernoulli_distribution d(0.5);
        for (size_t i = 0; i < n; ++i) v[i] = d(gen);
    } else if constexpr (std::is_floating_point_v<T>) {
        std::uniform_real_distribution<T> d(0, 1);
        for (auto& x : v) x = d(gen);
    } else if constexpr (std::is_same_v<T, char>) {
        std::uniform_int_distribution<int> d(32, 126);
        for (auto& x : v) x = static_cast<char>(d(gen));
    } else {
        using W = std::conditional_t<(sizeof(T) < sizeof(int)), int, T>;
        std::uniform_int_distribution<W> d(std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max());
        for (auto& x : v) x = static_cast<T>(d(gen));
    }
    return v;
}

// n seeded random values in [lo, hi] (integer types: integers of that range).
template <class T> std::vector<T> randomData(size_t n, unsigned seed, double lo, double hi) {
    std::mt19937 gen(seed);
    std::vector<T> v(n);
    if constexpr (std::is_same_v<T, bool>) {
        std::bernoulli_distribution d(hi >= 1 ? (lo >= 1 ? 1.0 : 0.5) : 0.0);
        for (size_t i = 0; i < n; ++i) v[i] = d(gen);
    } else if constexpr (std::is_floating_point_v<T>) {
        std::uniform_real_distribution<double> d(lo, hi);
        for (auto& x : v) x = static_cast<T>(d(gen));
    } else {
        std::uniform_int_distribution<long long> d(static_cast<long long>(lo), static_cast<long long>(hi));
        for (auto& x : v) x = static_cast<T>(d(gen));
    }
    return v;
}

// An M-by-N host / device array of T holding `data` in column-major order.
template <class T> Array hostImage(size_t M, size_t N, const std::vector<T>& data) {
    return pixo::host::makeArray<T>({M, N}, data);
}
template <class T> Array gpuImage(size_t M, size_t N, const std::vector<T>& data) {
    return pixo::host::toGPU(hostImage<T>(M, N, data));
}
template <class T> Array deviceArray(const std::vector<size_t>& dims, const std::vector<T>& data) {
    return pixo::host::toGPU(pixo::host::makeArray<T>(dims, data));
}

// The elements of an array as T (bool reads the bytes of a logical array).
template <class T> std::vector<T> values(const Array& a) {
    if constexpr (std::is_same_v<T, bool>) {
        std::vector<uint8_t> b = a.real<uint8_t>();
        return std::vector<bool>(b.begin(), b.end());
    } else {
        return a.real<T>();
    }
}

// Equal element by element, bit for bit (NaNs of one pattern compare equal).
template <class T> bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    if constexpr (std::is_same_v<T, bool>) return a == b;
    else return a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Calls f(T(0), i) once per image class T, in dispatch order, with
// i = 0, 1, ...: a test covers every class from the one list without naming
// them. The numeric variant leaves out logical.
template <class F> void forEachImageClass(F&& f) {
    unsigned i = 0;
#define PIXO_TEST_EACH_CLASS(T, ID, NAME) f(static_cast<T>(0), i++);
    PIXO_IMAGE_CLASSES(PIXO_TEST_EACH_CLASS)
#undef PIXO_TEST_EACH_CLASS
}
template <class F> void forEachNumericImageClass(F&& f) {
    unsigned i = 0;
#define PIXO_TEST_EACH_CLASS(T, ID, NAME) f(static_cast<T>(0), i++);
    PIXO_NUMERIC_IMAGE_CLASSES(PIXO_TEST_EACH_CLASS)
#undef PIXO_TEST_EACH_CLASS
}

// Calls a module for its first output.
inline Array callOne(const std::string& name, const std::vector<const Array*>& inputs) {
    std::vector<Array> out = pixo::host::call(name, 1, inputs);
    return std::move(out.at(0));
}

// Makes the host's error report return instead of unwinding, for the scope.
class ScopedLegacyErrorReturns {
public:
    ScopedLegacyErrorReturns() { pixo::host::setLegacyErrorReturns(true); }
    ~ScopedLegacyErrorReturns() { pixo::host::setLegacyErrorReturns(false); }
};

// One runtime call made to fail: the nth call of `op` returns `status`.
struct RuntimeFault {
    pixo::device::Op op;
    unsigned long nth;
    cudaError_t status;
    const char* where = "";
};

// Runs `call` with `fault` injected and expects the failure raised as
// pixo:gpugeneric:cudaError with the runtime's text, and no device error left
// behind for the next call.
template <class F> void expectRuntimeFaultRaised(const RuntimeFault& fault, F&& call) {
    pixo::device::injectFault(fault.op, fault.nth, fault.status);
    const HostError e = expectHostError(call, "pixo:gpugeneric:cudaError");
    pixo::device::clearFaults();
    ASSERT_EQ(e.arguments.size(), 1u) << fault.where;
    EXPECT_EQ(pixo::host::argToString(e.arguments[0]), cudaGetErrorString(fault.status)) << fault.where;
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << fault.where;
}

// Expects f to raise `identifier`; a non-empty `argument` is the message's
// one expected argument.
template <class F> void expectHostErrorArgument(F&& f, const std::string& identifier, const std::string& argument) {
    const HostError e = expectHostError(f, identifier);
    if (argument.empty()) return;
    ASSERT_EQ(e.arguments.size(), 1u);
    EXPECT_EQ(pixo::host::argToString(e.arguments[0]), argument);
}

// A module test's fixture: every test ends with the host's resources where
// they were (no call leaks, on success or on any error path), with no fault
// left injected and the device's worker count back to its default.
class ModuleTest : public ::testing::Test {
protected:
    void TearDown() override {
        pixo::device::clearFaults();
        pixo::device::setWorkerThreads(0);
    }
    LeakGuard guard_;
};

}  // namespace pixo::test
