// The fixed-point driver: rounds until the change word stays zero, with a word
// the driver owns or a word of the call's own words; failures of its own steps returned;
// a pending interrupt ends the loop with pixo:frame:interrupted and releases
// the driver's buffers.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "frame/fixed_point.h"
#include "frame/status.h"
#include "pixo_test.h"

namespace {

using pixo::device::Block;
template <class Id> using Exc = fl::except::Exception<Id, std::exception, void>;

// The call's words, the change word among them.
struct CallWords {
    uint32_t before;
    uint32_t d_modified;
};

// One round: while the countdown is positive, take one off and report a change
// in the word given.
__global__ void countDown(const Block&, int* countdown, uint32_t* word) {
    if (*countdown <= 0) return;
    --*countdown;
    *word = 1;
}

struct Countdown {
    pixo::framework::DeviceBuffer buffer;
    explicit Countdown(int start) {
        EXPECT_EQ(buffer.allocate(sizeof(int)), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(buffer.get<int>(), &start, sizeof start, cudaMemcpyHostToDevice), cudaSuccess);
    }
    int left() const {
        int v = -1;
        EXPECT_EQ(cudaMemcpy(&v, buffer.get<int>(), sizeof v, cudaMemcpyDeviceToHost), cudaSuccess);
        return v;
    }
};

cudaError_t launchOne(int* countdown, uint32_t* word) {
    const cudaError_t s = cudaConfigureCall(dim3(1), dim3(1), 0, 0);
    return s != cudaSuccess ? s : cudaLaunch(countDown, countdown, word);
}

TEST(FixedPoint, RunsUntilARoundChangesNothing) {
    for (int start : {0, 1, 7}) {
        SCOPED_TRACE(start);
        {
            Countdown c(start);
            pixo::framework::DeviceChangeWord<uint32_t> word;
            ASSERT_EQ(word.allocate(), cudaSuccess);
            int rounds = 0;
            const cudaError_t s = pixo::framework::runToFixedPoint(word, [&] {
                ++rounds;
                return launchOne(c.buffer.get<int>(), word.get());
            });
            EXPECT_EQ(s, cudaSuccess);
            EXPECT_EQ(rounds, start + 1);
            EXPECT_EQ(c.left(), 0);
        }
        {
            Countdown c(start);
            pixo::framework::DeviceWords<CallWords> words;
            ASSERT_EQ(words.allocate(), cudaSuccess);
            pixo::framework::DeviceChangeWordAt<uint32_t> word(&words.get()->d_modified);
            int rounds = 0;
            const cudaError_t s = pixo::framework::runToFixedPoint(word, [&] {
                ++rounds;
                return launchOne(c.buffer.get<int>(), word.get());
            });
            EXPECT_EQ(s, cudaSuccess);
            EXPECT_EQ(rounds, start + 1);
            EXPECT_EQ(c.left(), 0);
        }
    }
}

// Each step's failure is returned as it is, and nothing is left allocated.
TEST(FixedPoint, ReturnsTheFailureOfAnyStep) {
    using pixo::device::Op;
    const struct {
        const char* name;
        Op op;
        bool owned;
    } cases[] = {{"clear word", Op::Memset, true},        {"read word", Op::Memcpy, true},
                 {"launch", Op::Launch, true},            {"clear call word", Op::Memset, false},
                 {"read call word", Op::Memcpy, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = pixo::device::bytesInUse();
        {
            Countdown cd(3);
            pixo::framework::DeviceChangeWord<uint32_t> word;
            ASSERT_EQ(word.allocate(), cudaSuccess);
            pixo::framework::DeviceWords<CallWords> words;
            ASSERT_EQ(words.allocate(), cudaSuccess);
            pixo::framework::DeviceChangeWordAt<uint32_t> at(&words.get()->d_modified);
            pixo::device::injectFault(c.op, 2, cudaErrorInvalidValue);
            const cudaError_t s =
                c.owned
                    ? pixo::framework::runToFixedPoint(word, [&] { return launchOne(cd.buffer.get<int>(), word.get()); })
                    : pixo::framework::runToFixedPoint(at, [&] { return launchOne(cd.buffer.get<int>(), at.get()); });
            pixo::device::clearFaults();
            EXPECT_EQ(s, cudaErrorInvalidValue);
        }
        (void)cudaGetLastError();
        EXPECT_EQ(pixo::device::bytesInUse(), before);
    }
}

// An interrupt requested between rounds stops the loop before the next
// launch; one requested as a round launches cuts that launch short, and the
// driver returns its failure, which the status rule raises as the interrupt.
TEST(FixedPoint, PendingInterruptRaisesAndReleases) {
    for (bool beforeLaunch : {false, true}) {
        SCOPED_TRACE(beforeLaunch ? "as a round launches" : "between rounds");
        const size_t before = pixo::device::bytesInUse();
        int rounds = 0;
        try {
            Countdown c(100);
            pixo::framework::DeviceChangeWord<uint32_t> word;
            ASSERT_EQ(word.allocate(), cudaSuccess);
            const cudaError_t status = pixo::framework::runToFixedPoint(word, [&] {
                ++rounds;
                if (beforeLaunch && rounds == 3) pixo::host::requestInterrupt();
                const cudaError_t s = launchOne(c.buffer.get<int>(), word.get());
                if (!beforeLaunch && rounds == 3) pixo::host::requestInterrupt();
                return s;
            });
            EXPECT_TRUE(beforeLaunch) << "the driver returned";
            EXPECT_EQ(status, cudaErrorLaunchTimeout);
            EXPECT_EQ(c.left(), 98);  // the third round's block did not run
            pixo::framework::raiseStatusOrLastError(status);
            ADD_FAILURE() << "the status rule returned";
        } catch (const Exc<pixo::frame::interrupted>& e) {
            EXPECT_EQ(e.GetID(), "pixo:frame:interrupted");
        }
        pixo::host::clearInterrupt();
        EXPECT_EQ(rounds, 3);
        EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
        EXPECT_EQ(pixo::device::bytesInUse(), before);
    }
}

}  // namespace

namespace {

// The tiled form on a one-dimensional row of "tiles" of one value each: a tile
// takes the largest of itself and its two neighbours and wakes them when it
// grew. The fixed point is the largest value everywhere.
__global__ void spreadMax(const Block& blk, int* values, uint64_t n, pixo::framework::TileLaunch tiles) {
    pixo::framework::drainTiles(blk, tiles, [&](uint64_t t, bool, auto& wake) {
        const int v = pixo::device::loadRelaxed(values + t);
        int m = v;
        if (t > 0) m = std::max(m, pixo::device::loadRelaxed(values + t - 1));
        if (t + 1 < n) m = std::max(m, pixo::device::loadRelaxed(values + t + 1));
        if (m == v) return;
        pixo::device::storeRelaxed(values + t, m);
        if (t > 0) wake(t - 1);
        if (t + 1 < n) wake(t + 1);
    });
}

TEST(TileWorklist, ReachesTheFixedPointWithAnyHoldAndWorkers) {
    const uint64_t n = 3000;
    std::vector<int> start(n);
    for (uint64_t i = 0; i < n; ++i) start[i] = int((i * 7919) % 1000);
    start[n - 1] = 5000;  // the largest, at the end: it travels against the order of the first launch
    for (unsigned workers : {1u, 0u})
        for (unsigned hold : {0u, 1u, 4u, pixo::framework::kTileHold}) {
            SCOPED_TRACE(::testing::Message() << "workers " << workers << " hold " << hold);
            pixo::device::setWorkerThreads(workers);
            const size_t before = pixo::device::bytesInUse();
            {
                pixo::framework::DeviceBuffer values;
                ASSERT_EQ(values.allocate(n * sizeof(int)), cudaSuccess);
                ASSERT_EQ(cudaMemcpy(values.get<int>(), start.data(), n * sizeof(int), cudaMemcpyHostToDevice),
                          cudaSuccess);
                pixo::framework::TileWorklist work;
                ASSERT_EQ(work.allocate(n), cudaSuccess);
                work.setHold(hold);
                unsigned launches = 0;
                const cudaError_t s = work.run([&](dim3 grid, const pixo::framework::TileLaunch& tiles) {
                    ++launches;
                    const cudaError_t c = cudaConfigureCall(grid, dim3(1), 0, 0);
                    return c != cudaSuccess ? c
                                            : cudaLaunch(spreadMax, values.get<int>(), n, tiles);
                });
                EXPECT_EQ(s, cudaSuccess);
                std::vector<int> got(n);
                ASSERT_EQ(cudaMemcpy(got.data(), values.get<int>(), n * sizeof(int), cudaMemcpyDeviceToHost),
                          cudaSuccess);
                EXPECT_EQ(got, std::vector<int>(n, 5000));
                // A block that may hold two woken tiles carries the change on
                // within the launch; one that may hold none leaves every step
                // of it to the next launch.
                if (hold >= 2) {
                    EXPECT_LE(launches, 2u);
                } else if (hold == 0) {
                    EXPECT_GT(launches, 100u);
                }
            }
            EXPECT_EQ(pixo::device::bytesInUse(), before);
        }
    pixo::device::setWorkerThreads(0);
}

}  // namespace
