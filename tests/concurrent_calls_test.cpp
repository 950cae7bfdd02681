// Calls of one module running at the same time on several threads are
// independent: every call gets exactly the outputs, error and warnings it
// gets when it runs alone (the host allows calls from several threads, and
// the threaded scheduler of pixo.dask relies on it). For every module, one
// thread per call of the module's table, each repeating its call.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "module_calls.h"
#include "pixo_test.h"

namespace {

using pixo::test::ModuleCall;
using pixo::test::ModuleCase;
using pixo::test::Outcome;

// Calls per thread: enough for the threads' calls to overlap many times,
// few enough for the sanitizer builds.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 6;
#else
constexpr int kRounds = 30;
#endif

class ConcurrentCalls : public testing::TestWithParam<ModuleCase> {};

TEST_P(ConcurrentCalls, EveryThreadGetsWhatItsCallGetsAlone) {
    const ModuleCase& c = GetParam();
    pixo::test::LeakGuard guard;
    {
        const std::vector<ModuleCall> calls = c.calls();
        ASSERT_GE(calls.size(), 2u);
        std::vector<Outcome> alone;
        for (const ModuleCall& call : calls) alone.push_back(pixo::test::outcomeOf(c.module, call));
        // The table's first call is valid, and the calls differ in what they
        // give, so that a result handed to the wrong call shows.
        ASSERT_TRUE(alone[0].error.empty()) << alone[0];
        for (size_t i = 1; i < alone.size(); ++i) ASSERT_NE(alone[i], alone[0]) << "call " << i;

        std::vector<std::vector<Outcome>> wrong(calls.size());
        std::latch start(std::ptrdiff_t(calls.size()));
        std::vector<std::thread> threads;
        for (size_t t = 0; t < calls.size(); ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int r = 0; r < kRounds; ++r) {
                    Outcome o = pixo::test::outcomeOf(c.module, calls[t]);
                    if (!(o == alone[t])) wrong[t].push_back(std::move(o));
                }
            });
        for (auto& th : threads) th.join();
        for (size_t t = 0; t < calls.size(); ++t) {
            EXPECT_EQ(wrong[t].size(), 0u) << "call " << t << " alone: " << alone[t];
            if (!wrong[t].empty()) ADD_FAILURE() << "call " << t << ", first differing outcome: " << wrong[t][0];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryModule, ConcurrentCalls, testing::ValuesIn(pixo::test::moduleCases()),
                         pixo::test::caseName);

}  // namespace
