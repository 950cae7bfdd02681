// Every module reads device inputs lent to the call (the caller's memory,
// pixo::host::LentArray) exactly as it reads its own device arrays: the same
// outcome bit for bit, the lent memory unchanged after the call (modules only
// read their inputs), and nothing registered or kept afterwards. The lent
// buffers are allocated to the byte, so that a read past an input's end shows
// under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "hx/gpu.h"
#include "module_calls.h"
#include "pixo/device_array.h"
#include "pixo_test.h"

namespace {

using pixo::host::LentArray;
using pixo::test::ModuleCall;
using pixo::test::ModuleCase;
using pixo::test::Outcome;

struct FreeBuffer {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char, FreeBuffer>;

// A copy of a device array's bytes in a buffer of exactly that size.
Buffer exactCopyOf(const hxArray* a, size_t& bytes) {
    std::unique_ptr<const hxGPUArray, void (*)(const hxGPUArray*)> g(hxGPUArray::extractFromInput(a),
                                                                     hxGPUDestroyGPUArray);
    bytes = g->getDataBytes();
    Buffer b(static_cast<unsigned char*>(std::malloc(bytes)));
    if (!b) throw std::bad_alloc();
    std::memcpy(b.get(), g->getUntypedPointer(), bytes);
    return b;
}

class LentInputs : public testing::TestWithParam<ModuleCase> {};

TEST_P(LentInputs, ReadLikeTheModulesOwnDeviceArrays) {
    PIXO_SKIP_UNLESS_CPU_DEVICE();
    const ModuleCase& c = GetParam();
    pixo::test::LeakGuard guard;
    {
        const std::vector<ModuleCall> calls = c.calls();
        size_t lentCalls = 0;
        for (size_t k = 0; k < calls.size(); ++k) {
            const ModuleCall& call = calls[k];
            const Outcome own = pixo::test::outcomeOf(c.module, call);
            std::vector<Buffer> buffers;
            std::vector<std::vector<unsigned char>> before;
            std::vector<LentArray> lent;
            std::vector<const hxArray*> inputs;
            for (const auto& a : call.inputs) {
                const hxArray* in = a.get();
                if (hxIsGPUArray(in) && in->cells.empty() && hxGetNumberOfElements(in) != 0) {
                    size_t bytes = 0;
                    buffers.push_back(exactCopyOf(in, bytes));
                    before.emplace_back(buffers.back().get(), buffers.back().get() + bytes);
                    lent.push_back(LentArray::lend(hxGetClassID(in), in->dims, in->complex, buffers.back().get()));
                    ASSERT_NE(lent.back().get(), nullptr) << "call " << k;
                    inputs.push_back(lent.back().get());
                } else {
                    inputs.push_back(in);
                }
            }
            if (lent.empty()) continue;  // a host module's call: nothing to lend
            ++lentCalls;
            const Outcome got = pixo::test::outcomeOf(c.module, call.nOut, inputs);
            EXPECT_EQ(got, own) << "call " << k;
            for (size_t i = 0; i < buffers.size(); ++i)
                EXPECT_EQ(std::memcmp(buffers[i].get(), before[i].data(), before[i].size()), 0)
                    << "call " << k << ": lent input " << i << " was written";
            lent.clear();
            for (const auto& b : buffers) EXPECT_FALSE(pixo::device::isDeviceRange(b.get(), 1));
        }
        if (lentCalls == 0) GTEST_SKIP() << c.module << " takes host arrays only";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryModule, LentInputs, testing::ValuesIn(pixo::test::moduleCases()),
                         pixo::test::caseName);

}  // namespace
