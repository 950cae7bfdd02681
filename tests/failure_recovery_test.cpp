// After any call fails, the next call works, of any module: for every module,
// each runtime call it makes and each image primitive it calls is made to
// fail in turn; the failing call raises an error (or, where the module
// recovers, gives its usual result), leaves no device error behind and
// leaks nothing, and then a call of the next module in the table and the
// module's own call again give exactly what they give alone.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <npp.h>

#include "module_calls.h"
#include "pixo_test.h"

namespace {

namespace dev = pixo::device;
using pixo::test::ModuleCall;
using pixo::test::ModuleCase;
using pixo::test::Outcome;

struct RuntimeKind {
    dev::Op op;
    cudaError_t status;
    const char* name;
};
const RuntimeKind kRuntimeKinds[] = {
    {dev::Op::Malloc, cudaErrorMemoryAllocation, "allocation"},
    {dev::Op::Memset, cudaErrorInvalidValue, "memory set"},
    {dev::Op::Memcpy, cudaErrorInvalidValue, "copy"},
    {dev::Op::Symbol, cudaErrorInvalidSymbol, "symbol copy"},
    {dev::Op::Launch, cudaErrorLaunchFailure, "launch"},
};

using pixo::npp::Primitive;
const struct {
    Primitive p;
    const char* name;
} kPrimitives[] = {{Primitive::RGBToYCbCr, "RGB to YCbCr"}, {Primitive::YCbCrToRGB, "YCbCr to RGB"},
                   {Primitive::Rotate8u, "rotation 8u"},    {Primitive::Rotate16u, "rotation 16u"},
                   {Primitive::Rotate32f, "rotation 32f"},  {Primitive::GetRotateQuad, "rotation quad"},
                   {Primitive::Erode, "erosion"},           {Primitive::Dilate, "dilation"},
                   {Primitive::ErodeBorder, "bordered erosion"},
                   {Primitive::DilateBorder, "bordered dilation"},
                   {Primitive::RGBToYCbCrPacked, "packed RGB to YCbCr"},
                   {Primitive::YCbCrToRGBPacked, "packed YCbCr to RGB"}};

// One kind of failure: arm it at the nth call (0 disarms) and count calls.
struct FailureKind {
    std::string name;
    std::function<void(unsigned long)> arm;
    std::function<unsigned long()> calls;
};

std::vector<FailureKind> failureKinds() {
    std::vector<FailureKind> kinds;
    for (const RuntimeKind& k : kRuntimeKinds)
        kinds.push_back({k.name, [k](unsigned long nth) { dev::injectFault(k.op, nth, k.status); },
                         [k] { return dev::callCount(k.op); }});
    for (const auto& k : kPrimitives) {
        const Primitive p = k.p;
        kinds.push_back({k.name, [p](unsigned long nth) { pixo::npp::injectFault(p, nth, NPP_CUDA_KERNEL_EXECUTION_ERROR); },
                         [p] { return pixo::npp::callCount(p); }});
    }
    return kinds;
}

class FailureRecovery : public testing::TestWithParam<ModuleCase> {};

TEST_P(FailureRecovery, EveryFailureLeavesTheNextCallsWorking) {
    const ModuleCase& c = GetParam();
    const std::vector<ModuleCase>& all = pixo::test::moduleCases();
    size_t at = 0;
    while (all[at].module != c.module) ++at;
    const ModuleCase& next = all[(at + 1) % all.size()];

    pixo::test::LeakGuard guard;
    const std::vector<ModuleCall> calls = c.calls(), nextCalls = next.calls();
    const Outcome alone = pixo::test::outcomeOf(c.module, calls[0]);
    const Outcome nextAlone = pixo::test::outcomeOf(next.module, nextCalls[0]);
    ASSERT_TRUE(alone.error.empty()) << alone;
    ASSERT_TRUE(nextAlone.error.empty()) << nextAlone;

    unsigned long failures = 0;
    for (const FailureKind& kind : failureKinds()) {
        const unsigned long before = kind.calls();
        (void)pixo::host::call(c.module, calls[0].nOut, calls[0].arguments());
        const unsigned long made = kind.calls() - before;
        for (unsigned long nth = 1; nth <= made; ++nth) {
            SCOPED_TRACE(testing::Message() << kind.name << " " << nth << " of " << made);
            {
                pixo::test::LeakGuard callGuard;
                kind.arm(nth);
                const Outcome failed = pixo::test::outcomeOf(c.module, calls[0], [&] { kind.arm(0); });
                if (!failed.error.empty()) ++failures;
                else EXPECT_EQ(failed, alone) << "a failure passed over must not change the result";
                EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the device error was left for the next call";
            }
            EXPECT_EQ(pixo::test::outcomeOf(next.module, nextCalls[0]), nextAlone) << "next module: " << next.module;
            EXPECT_EQ(pixo::test::outcomeOf(c.module, calls[0]), alone) << "the same call again";
        }
    }
    dev::clearFaults();
    pixo::npp::clearFaults();
    // Every module that works on the device makes at least one runtime call
    // or primitive call that can fail.
    const bool hostModule = c.module == "zoomixvek" || c.module == "raysumc" || c.module == "pairgapvek";
    if (!hostModule) EXPECT_GT(failures, 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryModule, FailureRecovery, testing::ValuesIn(pixo::test::moduleCases()),
                         pixo::test::caseName);

}  // namespace
