// The CPU device against the runtime contract the modules rely on: status
// texts and the sticky last error, launch configurations and block execution,
// device memory and its range checks, symbol copies, fault injection and the
// controls. Device memory is host memory here, so the tests look at it
// directly to see what a call did or did not write.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <tbb/task_arena.h>

#include "cuda_runtime.h"

namespace dev = pixo::device;
using dev::Block;

namespace {

// Restores the device's settings after every test and checks that the test
// released all the device memory it took.
class Device : public ::testing::Test {
protected:
    // The last error is cleared so that a leftover from an earlier test cannot show up in this
    // one's checks. The baseline bytes and allocations are recorded so that TearDown compares
    // against them rather than against zero.
    void SetUp() override {
        cudaGetLastError();
        bytes0 = dev::bytesInUse();
        allocs0 = dev::liveAllocations();
    }
    // Faults, worker count and capacity go back to their defaults. Capacity returns to 8 GiB, the
    // value CapacityAndOutOfMemory expects at its start. The last error is read and discarded
    // before the leak check.
    void TearDown() override {
        dev::clearFaults();
        dev::setWorkerThreads(0);
        dev::setCapacity(size_t(8) << 30);
        cudaGetLastError();
        EXPECT_EQ(dev::bytesInUse(), bytes0);
        EXPECT_EQ(dev::liveAllocations(), allocs0);
    }
    size_t bytes0 = 0, allocs0 = 0;
};

// Device memory owned for the length of a test.
struct DevBuf {
    unsigned char* p = nullptr;
    // The constructor throws when allocation fails, so a test never goes on with a null buffer.
    // Copying is deleted so that the single cudaFree in the destructor runs once per allocation.
    explicit DevBuf(size_t n) {
        if (cudaMalloc(&p, n) != cudaSuccess) throw std::runtime_error("cudaMalloc");
    }
    ~DevBuf() { cudaFree(p); }
    DevBuf(const DevBuf&) = delete;
    DevBuf& operator=(const DevBuf&) = delete;
};

// A launch takes two runtime calls. A refused configuration returns at once, so cudaLaunch is
// never reached and no block runs; the arguments are passed on to the kernel after its Block
// parameter.
template <class... P, class... A>
cudaError_t launch(dim3 grid, dim3 block, size_t shared, void (*k)(const Block&, P...), A&&... args) {
    if (cudaError_t s = cudaConfigureCall(grid, block, shared, 0)) return s;
    return cudaLaunch(k, std::forward<A>(args)...);
}

// The last error is read and cleared in the same call, so a later check starts from success.
std::string lastErrorText() { return cudaGetErrorString(cudaGetLastError()); }

// The same seed always yields the same bytes. RegisteredHostMemory relies on this to check that
// registered memory was never written, by building the bytes again.
std::vector<unsigned char> randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(gen());
    return v;
}

// ---- kernels ----

void countBlocks(const Block& b, std::atomic<int>* hits, dim3* seen) {
    // The block's position in grid order: x + gx*(y + gy*z). In a 7x5x3 grid, block (2,1,1) gets 2
    // + 7*(1 + 5*1) = 44.
    size_t i = b.blockIdx.x + size_t(b.gridDim.x) * (b.blockIdx.y + size_t(b.gridDim.y) * b.blockIdx.z);
    hits[i].fetch_add(1);
    seen[i] = b.blockIdx;
    // A block that sees a shape or shared memory other than the 4x2x3 block launched with none
    // adds 100 to its count. Any such mismatch then fails the check that each count is exactly 1.
    if (b.blockDim.x != 4 || b.blockDim.y != 2 || b.blockDim.z != 3 || b.dynamicShared != nullptr ||
        b.dynamicSharedBytes != 0)
        hits[i].fetch_add(100);
}

void markRun(const Block&, std::atomic<int>* runs) { runs->fetch_add(1); }

void recordOrder(const Block& b, std::vector<size_t>* order) {
    // The push_back is not synchronised, so this kernel is launched only with one worker. Indices
    // are written in grid order, as in countBlocks.
    order->push_back(b.blockIdx.x + size_t(b.gridDim.x) * (b.blockIdx.y + size_t(b.gridDim.y) * b.blockIdx.z));
}

// Checks that shared memory starts zeroed and aligned, then dirties it.
void useShared(const Block& b, int* bad, int* out) {
    int* s = b.shared<int>();
    size_t n = b.dynamicSharedBytes / sizeof(int);
    // The start of shared memory must be 16-byte aligned, and every int of it must read zero
    // before this block writes any.
    int wrong = reinterpret_cast<uintptr_t>(s) % 16 != 0;
    for (size_t i = 0; i < n; ++i) wrong |= s[i] != 0;
    for (size_t i = 0; i < n; ++i) s[i] = int(b.blockIdx.x * 1000 + i);
    int sum = 0;
    for (size_t i = 0; i < n; ++i) sum += s[i];
    bad[b.blockIdx.x] = wrong;
    out[b.blockIdx.x] = sum;
}

// Blocks run on several workers at once, so inserting into the set of thread ids needs the mutex.
struct ThreadLog {
    std::mutex m;
    std::set<std::thread::id> ids;
};

// A result that depends only on the block: a small hash chain per block.
// The number of slots of the task arena a block runs in.
void recordArenaSlots(const Block& b, int* slots) { slots[b.blockIdx.x] = tbb::this_task_arena::max_concurrency(); }

// Each block records the thread that ran it. It then writes a value built only from blockIdx.x by
// a 2000-step chain, so the output cannot depend on which worker ran the block or in what order.
void hashBlocks(const Block& b, uint32_t* out, ThreadLog* log) {
    {
        std::lock_guard lock(log->m);
        log->ids.insert(std::this_thread::get_id());
    }
    uint32_t h = 2166136261u ^ b.blockIdx.x;
    for (int i = 0; i < 2000; ++i) h = (h ^ uint32_t(i)) * 16777619u;
    out[b.blockIdx.x] = h;
}

void throwInBlock(const Block& b, unsigned which) {
    // Only the chosen block throws; WorkerThreadSetting's sibling test checks that this surfaces
    // as a launch failure.
    if (b.blockIdx.x == which) throw std::runtime_error("kernel fault");
}

void writeByte(const Block&, unsigned char* p, unsigned char v) { *p = v; }

// Counts the blocks that ran; block `which` asks for an interrupt.
void requestInterruptInBlock(const Block& b, unsigned which, std::atomic<unsigned>* ran) {
    // The count is raised before the interrupt is requested, so the requesting block is itself
    // counted.
    ran->fetch_add(1);
    if (b.blockIdx.x == which) dev::requestInterrupt();
}

// 16 ints make this symbol 64 bytes long, which is the bound in SymbolCopies' range checks.
int d_table[16];   // a device variable of a module

// ---- status texts and the last error ----

TEST_F(Device, ErrorTexts) {
    // Codes 5, 12, 999 and -1 have no text of their own and must all give the shared fallback
    // text.
    const std::pair<int, const char*> table[] = {
        {0, "no error"},
        {1, "__global__ function call is not configured"},
        {2, "out of memory"},
        {3, "initialization error"},
        {4, "unspecified launch failure"},
        {7, "too many resources requested for launch"},
        {8, "invalid device function"},
        {9, "invalid configuration argument"},
        {10, "invalid device ordinal"},
        {11, "invalid argument"},
        {13, "invalid device symbol"},
        {17, "invalid device pointer"},
        {18, "invalid texture reference"},
        {19, "texture is not bound"},
        {20, "invalid channel descriptor"},
        {21, "invalid copy direction"},
        {30, "unknown error"},
        {33, "invalid resource handle"},
        {34, "device not ready"},
        {712, "part or all of the requested memory range is already mapped"},
        {713, "pointer does not correspond to a registered memory region"},
        {5, "unrecognized error code"},
        {12, "unrecognized error code"},
        {999, "unrecognized error code"},
        {-1, "unrecognized error code"},
    };
    for (auto [code, text] : table) EXPECT_STREQ(cudaGetErrorString(cudaError_t(code)), text) << code;
}

TEST_F(Device, LastErrorIsStickyUntilRead) {
    int x;
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    // A stack address is not device memory, so freeing it fails and sets the last error.
    EXPECT_EQ(cudaFree(&x), cudaErrorInvalidDevicePointer);
    // Successful calls and synchronisation leave it in place.
    void* p = nullptr;
    // These successful calls do not overwrite the recorded failure, and peeking twice shows that
    // reading without clearing leaves it in place.
    EXPECT_EQ(cudaMalloc(&p, 16), cudaSuccess);
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevicePointer);
    // A later failure replaces it.
    EXPECT_EQ(cudaMalloc(static_cast<void**>(nullptr), 16), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
}

// The failure is recorded only for the thread that made the call.
TEST_F(Device, LastErrorBelongsToTheHostThread) {
    int x;
    EXPECT_EQ(cudaFree(&x), cudaErrorInvalidDevicePointer);
    cudaError_t other = cudaErrorUnknown;
    // A fresh host thread sees success, while the failing thread still reads its own error
    // afterwards.
    std::thread([&] { other = cudaPeekAtLastError(); }).join();
    EXPECT_EQ(other, cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevicePointer);
}

// ---- queries ----

TEST_F(Device, DeviceAndAttributes) {
    int d = -1;
    EXPECT_EQ(cudaGetDevice(&d), cudaSuccess);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(cudaGetDevice(nullptr), cudaErrorInvalidValue);
    // The reported multiprocessor count follows the worker setting. With 3 workers it is 3; the
    // other attributes are fixed limits.
    dev::setWorkerThreads(3);
    const std::pair<cudaDeviceAttr, int> table[] = {
        {cudaDevAttrMaxThreadsPerBlock, 1024},  {cudaDevAttrMaxBlockDimX, 1024},
        {cudaDevAttrMaxBlockDimY, 1024},        {cudaDevAttrMaxBlockDimZ, 64},
        {cudaDevAttrMaxGridDimX, 2147483647},   {cudaDevAttrMaxGridDimY, 65535},
        {cudaDevAttrMaxGridDimZ, 65535},        {cudaDevAttrMaxSharedMemoryPerBlock, 49152},
        {cudaDevAttrWarpSize, 32},              {cudaDevAttrMultiProcessorCount, 3},
        {cudaDevAttrComputeCapabilityMajor, 3}, {cudaDevAttrComputeCapabilityMinor, 5},
    };
    for (auto [attr, want] : table) {
        int v = -1;
        EXPECT_EQ(cudaDeviceGetAttribute(&v, attr, 0), cudaSuccess) << attr;
        EXPECT_EQ(v, want) << attr;
    }
    // With the worker setting at 0, the count depends on the machine, so only a lower bound of 1
    // is checked.
    dev::setWorkerThreads(0);
    int sms = 0;
    EXPECT_EQ(cudaDeviceGetAttribute(&sms, cudaDevAttrMultiProcessorCount, 0), cudaSuccess);
    EXPECT_GE(sms, 1);
    // 7 is a marker: the failed queries below must leave their output untouched.
    int v = 7;
    EXPECT_EQ(cudaDeviceGetAttribute(&v, cudaDeviceAttr(9999), 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceGetAttribute(nullptr, cudaDevAttrWarpSize, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceGetAttribute(&v, cudaDevAttrWarpSize, 1), cudaErrorInvalidDevice);
    EXPECT_EQ(v, 7);
    // Three failures ran in a row, and only the last one, the bad device ordinal, remains as the
    // last error.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);

    // A valid cache preference is accepted, while an unknown value is refused and recorded.
    EXPECT_EQ(cudaFuncSetCacheConfig(markRun, cudaFuncCachePreferShared), cudaSuccess);
    EXPECT_EQ(cudaFuncSetCacheConfig(markRun, cudaFuncCache(7)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

// ---- launches ----

TEST_F(Device, RefusedConfigurationsLaunchNothing) {
    struct Case {
        dim3 grid, block;
        size_t shared;
    };
    // Rows cover each grid or block dimension at zero and just past its limit. They include grid x
    // above 2147483647, block sizes whose product is 2048 threads, and shared memory just over
    // 49152 bytes and far over it.
    const Case table[] = {
        {{0, 1, 1}, {32, 1, 1}, 0},           {{1, 0, 1}, {32, 1, 1}, 0},
        {{1, 1, 0}, {32, 1, 1}, 0},           {{2147483648u, 1, 1}, {32, 1, 1}, 0},
        {{1, 65536, 1}, {32, 1, 1}, 0},       {{1, 1, 65536}, {32, 1, 1}, 0},
        {{1, 1, 1}, {0, 1, 1}, 0},            {{1, 1, 1}, {1, 0, 1}, 0},
        {{1, 1, 1}, {1, 1, 0}, 0},            {{1, 1, 1}, {1025, 1, 1}, 0},
        {{1, 1, 1}, {1, 1025, 1}, 0},         {{1, 1, 1}, {1, 1, 65}, 0},
        {{1, 1, 1}, {64, 32, 1}, 0},          {{1, 1, 1}, {16, 8, 16}, 0},
        {{1, 1, 1}, {32, 1, 1}, 49153},       {{1, 1, 1}, {32, 1, 1}, size_t(1) << 40},
    };
    for (const Case& c : table) {
        std::atomic<int> runs{0};
        unsigned long before = dev::launchCount();
        EXPECT_EQ(cudaConfigureCall(c.grid, c.block, c.shared, 0), cudaErrorInvalidConfiguration);
        EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidConfiguration);
        EXPECT_EQ(lastErrorText(), "invalid configuration argument");
        // A refused configuration leaves nothing pending. The launch therefore reports a missing
        // configuration, runs no block and is not counted.
        EXPECT_EQ(cudaLaunch(markRun, &runs), cudaErrorMissingConfiguration);
        EXPECT_EQ(cudaGetLastError(), cudaErrorMissingConfiguration);
        EXPECT_EQ(runs.load(), 0);
        EXPECT_EQ(dev::launchCount(), before);
    }
    // A refusal also drops a configuration that was pending before it.
    std::atomic<int> runs{0};
    // The refusal on the next line also throws away this valid pending configuration.
    ASSERT_EQ(cudaConfigureCall(1, 1, 0, 0), cudaSuccess);
    EXPECT_EQ(cudaConfigureCall(0, 1, 0, 0), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaLaunch(markRun, &runs), cudaErrorMissingConfiguration);
    // Only the default stream exists.
    EXPECT_EQ(cudaConfigureCall(1, 1, 0, reinterpret_cast<cudaStream_t>(0x10)), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaLaunch(markRun, &runs), cudaErrorMissingConfiguration);
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(Device, LimitConfigurationsRun) {
    struct Case {
        dim3 grid, block;
        size_t shared;
        int blocks;
    };
    // Each row sits exactly at a limit: 1024 threads (16*4*16 = 1024), 49152 bytes of shared
    // memory, and 65535 blocks along y or z. `blocks` is the product of the grid's sides.
    const Case table[] = {
        {{1, 1, 1}, {1024, 1, 1}, 0, 1},  {{1, 1, 1}, {1, 1024, 1}, 0, 1},   {{1, 1, 1}, {1, 1, 64}, 0, 1},
        {{1, 1, 1}, {16, 4, 16}, 0, 1},   {{2, 1, 1}, {32, 1, 1}, 49152, 2}, {{1, 65535, 1}, {1, 1, 1}, 0, 65535},
        {{1, 1, 65535}, {1, 1, 1}, 0, 65535},
    };
    for (const Case& c : table) {
        std::atomic<int> runs{0};
        unsigned long before = dev::launchCount();
        EXPECT_EQ(launch(c.grid, c.block, c.shared, markRun, &runs), cudaSuccess);
        EXPECT_EQ(runs.load(), c.blocks);
        // launchCount counts launches, not blocks: one per successful launch.
        EXPECT_EQ(dev::launchCount(), before + 1);
        // The configuration was consumed.
        EXPECT_EQ(cudaLaunch(markRun, &runs), cudaErrorMissingConfiguration);
        // The missing-configuration error is cleared so it does not linger into the next row.
        cudaGetLastError();
    }
}

TEST_F(Device, EveryBlockOfA3DGridRunsOnce) {
    // The grids stretch along x alone, along z, and along y and z, so each grid axis is walked at
    // scale.
    const dim3 grids[] = {{7, 5, 3}, {1, 1, 1}, {20000, 1, 1}, {3, 1, 200}, {1, 300, 2}};
    for (dim3 g : grids) {
        size_t n = size_t(g.x) * g.y * g.z;
        std::vector<std::atomic<int>> hits(n);
        // The all-ones marker cannot be a real index in these grids, so a block that never wrote
        // its slot fails the position check.
        std::vector<dim3> seen(n, dim3(~0u, ~0u, ~0u));
        EXPECT_EQ(launch(g, dim3(4, 2, 3), 0, countBlocks, hits.data(), seen.data()), cudaSuccess);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(hits[i].load(), 1) << i;
            // This inverts the index of countBlocks. For i = 44 in 7x5x3: x = 44 % 7 = 2, y = 44 /
            // 7 % 5 = 1, z = 44 / 35 = 1.
            size_t x = i % g.x, y = i / g.x % g.y, z = i / (size_t(g.x) * g.y);
            ASSERT_TRUE(seen[i].x == x && seen[i].y == y && seen[i].z == z) << i;
        }
    }
}

// With one worker, the 5*4*3 = 60 blocks run with x fastest, then y, then z, which is exactly the
// index order 0..59.
TEST_F(Device, OneWorkerRunsBlocksInGridOrder) {
    dev::setWorkerThreads(1);
    std::vector<size_t> order;
    EXPECT_EQ(launch(dim3(5, 4, 3), 1, 0, recordOrder, &order), cudaSuccess);
    std::vector<size_t> want(60);
    std::iota(want.begin(), want.end(), size_t(0));
    EXPECT_EQ(order, want);
}

// A launch of fewer blocks than there are workers can use no more workers
// than blocks: it runs in an arena of as many slots, so that it wakes no more.
TEST_F(Device, SmallGridsRunInArenasOfTheirOwnSize) {
    // With 8 workers, 3 and 5 blocks see arenas of 3 and 5 slots, 8 blocks see 8, and 100 blocks
    // are capped at 8.
    dev::setWorkerThreads(8);
    for (unsigned blocks : {3u, 5u, 8u, 100u}) {
        std::vector<int> slots(blocks, -1);
        EXPECT_EQ(launch(blocks, 32, 0, recordArenaSlots, slots.data()), cudaSuccess);
        for (int s : slots) EXPECT_EQ(s, int(std::min(blocks, 8u))) << blocks << " blocks";
    }
}

TEST_F(Device, DynamicSharedMemoryIsBlockLocalAndZeroed) {
    // The test runs once with a single worker, where consecutive blocks reuse a thread that just
    // dirtied its shared memory, and once with the default.
    for (unsigned workers : {1u, 0u}) {
        dev::setWorkerThreads(workers);
        const unsigned blocks = 500;
        // 4000 bytes is 1000 ints per block. Block i's sum is 1000*1000*i + 499500; for block 499
        // that is 499499500, which still fits in an int.
        const size_t bytes = 4000;
        std::vector<int> bad(blocks, -1), out(blocks);
        EXPECT_EQ(launch(blocks, 64, bytes, useShared, bad.data(), out.data()), cudaSuccess);
        for (unsigned i = 0; i < blocks; ++i) {
            int want = 0;
            for (int k = 0; k < int(bytes / 4); ++k) want += int(i * 1000 + k);
            ASSERT_EQ(bad[i], 0) << i;
            ASSERT_EQ(out[i], want) << i;
        }
    }
}

TEST_F(Device, WorkerThreadSetting) {
    const unsigned blocks = 4096;
    std::vector<uint32_t> one(blocks), all(blocks);
    ThreadLog logOne, logAll;
    // A single worker means every block runs on one thread, so the log holds one id.
    dev::setWorkerThreads(1);
    EXPECT_EQ(dev::workerThreads(), 1u);
    EXPECT_EQ(launch(blocks, 32, 0, hashBlocks, one.data(), &logOne), cudaSuccess);
    EXPECT_EQ(logOne.ids.size(), 1u);
    dev::setWorkerThreads(0);
    EXPECT_EQ(dev::workerThreads(), 0u);
    EXPECT_EQ(launch(blocks, 32, 0, hashBlocks, all.data(), &logAll), cudaSuccess);
    // The hashes depend only on the block, so both settings must give the same values. With all
    // workers, the log may still show one id if the scheduler kept everything on one thread.
    EXPECT_EQ(one, all);
    EXPECT_GE(logAll.ids.size(), 1u);
    // Launches from several host threads at once each see their own blocks.
    std::vector<std::vector<uint32_t>> outs(4, std::vector<uint32_t>(blocks));
    std::vector<ThreadLog> logs(4);
    std::vector<std::thread> hosts;
    // Four host threads launch at the same moment, and each must get the one-worker result in its
    // own buffer.
    for (int t = 0; t < 4; ++t)
        hosts.emplace_back([&, t] { EXPECT_EQ(launch(blocks, 32, 0, hashBlocks, outs[t].data(), &logs[t]), cudaSuccess); });
    for (auto& h : hosts) h.join();
    for (auto& o : outs) EXPECT_EQ(o, one);
}

TEST_F(Device, ExceptionInABlockIsALaunchFailure) {
    for (unsigned workers : {1u, 0u}) {
        dev::setWorkerThreads(workers);
        // Block 123 of 1000 throws, and the launch is reported as a failure under both worker
        // settings.
        EXPECT_EQ(launch(1000, 1, 64, throwInBlock, 123u), cudaErrorLaunchFailure);
        EXPECT_EQ(lastErrorText(), "unspecified launch failure");
    }
    // The device stays usable.
    std::atomic<int> runs{0};
    EXPECT_EQ(launch(10, 1, 0, markRun, &runs), cudaSuccess);
    EXPECT_EQ(runs.load(), 10);
}

// Once an interrupt is pending, a launch hands out no further block and is
// reported as cut short (never as success); a launch started while one is
// pending runs nothing. Withdrawn, launches run in full again.
TEST_F(Device, APendingInterruptCutsTheLaunchShort) {
    // The pending interrupt is withdrawn even when an assertion leaves the test early. A leftover
    // interrupt would cut short every later launch.
    struct Restore {
        ~Restore() { dev::clearInterrupt(); }
    } restore;
    const unsigned blocks = 1000;
    for (unsigned workers : {1u, 0u}) {
        SCOPED_TRACE(workers);
        dev::setWorkerThreads(workers);
        std::atomic<unsigned> ran{0};
        // Block 9 asks for the interrupt. With one worker running in order, blocks 0 to 9 have
        // run, 10 in all; with more workers, blocks already started may still finish.
        EXPECT_EQ(launch(blocks, 1, 0, requestInterruptInBlock, 9u, &ran), cudaErrorLaunchTimeout);
        EXPECT_EQ(lastErrorText(), "the launch timed out and was terminated");
        EXPECT_TRUE(dev::interruptPending());
        // One worker runs the blocks in order: none after the tenth. Several
        // finish the blocks they had started.
        if (workers == 1) EXPECT_EQ(ran.load(), 10u);
        EXPECT_LT(ran.load(), blocks);

        ran = 0;
        // `which` equals `blocks`, so no block asks for an interrupt. The one still pending from
        // the launch above stops this launch before its first block.
        EXPECT_EQ(launch(blocks, 1, 0, requestInterruptInBlock, blocks, &ran), cudaErrorLaunchTimeout);
        EXPECT_EQ(ran.load(), 0u);
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchTimeout);

        // Once the interrupt is withdrawn, the same launch runs all 1000 blocks and succeeds.
        dev::clearInterrupt();
        EXPECT_EQ(launch(blocks, 1, 0, requestInterruptInBlock, blocks, &ran), cudaSuccess);
        EXPECT_EQ(ran.load(), blocks);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
}

// ---- allocations ----

TEST_F(Device, MallocAndFree) {
    // The pointer starts non-null so the test can see that a zero-byte request sets it to null and
    // still succeeds.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(cudaMalloc(&p, 0), cudaSuccess);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(cudaMalloc(static_cast<void**>(nullptr), 8), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);

    std::vector<unsigned char*> ps;
    // The sizes sit on both sides of 256. Each block must start on a 256-byte boundary, come
    // zeroed, and be exactly n bytes long for the range checks.
    for (size_t n : {1, 255, 256, 257, 10000}) {
        unsigned char* q = nullptr;
        ASSERT_EQ(cudaMalloc(&q, n), cudaSuccess);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 256, 0u);
        EXPECT_TRUE(std::all_of(q, q + n, [](unsigned char b) { return b == 0; }));   // nothing stale
        EXPECT_TRUE(dev::isDeviceRange(q, n));
        EXPECT_FALSE(dev::isDeviceRange(q, n + 1));
        EXPECT_FALSE(dev::isDeviceRange(q - 1, 1));
        ps.push_back(q);
    }
    // Bytes in use count the requested sizes, 10769 here, not sizes rounded up to the alignment.
    EXPECT_EQ(dev::bytesInUse(), bytes0 + 1 + 255 + 256 + 257 + 10000);
    EXPECT_EQ(dev::liveAllocations(), allocs0 + 5);
    // Only the start of an allocation can be freed; a pointer one byte inside is refused.
    EXPECT_EQ(cudaFree(ps[4] + 1), cudaErrorInvalidDevicePointer);   // interior pointer
    EXPECT_EQ(lastErrorText(), "invalid device pointer");
    for (auto* q : ps) EXPECT_EQ(cudaFree(q), cudaSuccess);
    // Freeing a block twice is refused, and the freed range is no longer device memory.
    EXPECT_EQ(cudaFree(ps[0]), cudaErrorInvalidDevicePointer);   // freed twice
    EXPECT_FALSE(dev::isDeviceRange(ps[0], 1));
}

// Host memory registered as mapped memory: device memory for every check
// while registered, never the device's to free, and no part of its capacity.
TEST_F(Device, RegisteredHostMemory) {
    std::vector<unsigned char> host = randomBytes(1000, 7);
    unsigned char* h = host.data();
    EXPECT_FALSE(dev::isDeviceRange(h, 1000));
    cudaPointerAttributes at{};
    ASSERT_EQ(cudaPointerGetAttributes(&at, h), cudaSuccess);
    EXPECT_EQ(at.type, cudaMemoryTypeUnregistered);

    // 900 bytes from h + 8 are registered. This adds one live allocation but no bytes in use,
    // since the memory is the host's.
    ASSERT_EQ(cudaHostRegister(h + 8, 900, cudaHostRegisterMapped | cudaHostRegisterReadOnly), cudaSuccess);
    EXPECT_EQ(dev::bytesInUse(), bytes0);
    EXPECT_EQ(dev::liveAllocations(), allocs0 + 1);
    EXPECT_TRUE(dev::isDeviceRange(h + 8, 900));
    EXPECT_FALSE(dev::isDeviceRange(h + 8, 901));
    EXPECT_FALSE(dev::isDeviceRange(h + 7, 1));
    void* d = nullptr;
    // Host and device share one address space, so the device pointer equals the host pointer.
    ASSERT_EQ(cudaHostGetDevicePointer(&d, h + 100, 0), cudaSuccess);
    EXPECT_EQ(d, h + 100);  // one address space
    // h + 908 is one byte past the registered range, so the call fails and also sets the output to
    // null. A device ordinal other than 0 is refused as well.
    EXPECT_EQ(cudaHostGetDevicePointer(&d, h + 908, 0), cudaErrorInvalidValue);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(cudaHostGetDevicePointer(&d, h + 100, 1), cudaErrorInvalidValue);
    ASSERT_EQ(cudaPointerGetAttributes(&at, h + 50), cudaSuccess);
    EXPECT_EQ(at.type, cudaMemoryTypeHost);
    EXPECT_EQ(at.devicePointer, h + 50);

    // Copies and sets take it as device memory, within its bounds only.
    DevBuf buf(900);
    EXPECT_EQ(cudaMemcpy(buf.p, h + 8, 900, cudaMemcpyDeviceToDevice), cudaSuccess);
    EXPECT_TRUE(std::equal(buf.p, buf.p + 900, h + 8));
    // 901 bytes from h + 8 would read one byte past the registration.
    EXPECT_EQ(cudaMemcpy(buf.p, h + 8, 901, cudaMemcpyDeviceToDevice), cudaErrorInvalidValue);
    ASSERT_EQ(cudaPointerGetAttributes(&at, buf.p), cudaSuccess);
    EXPECT_EQ(at.type, cudaMemoryTypeDevice);

    // Overlaps with a registration or an allocation are refused; so is
    // freeing it or unregistering anything but its start.
    EXPECT_EQ(cudaHostRegister(h, 9, 0), cudaErrorHostMemoryAlreadyRegistered);
    EXPECT_EQ(lastErrorText(), "part or all of the requested memory range is already mapped");
    EXPECT_EQ(cudaHostRegister(h + 907, 10, 0), cudaErrorHostMemoryAlreadyRegistered);
    EXPECT_EQ(cudaHostRegister(buf.p + 10, 10, 0), cudaErrorHostMemoryAlreadyRegistered);
    EXPECT_EQ(cudaHostRegister(h + 908, 10, cudaHostRegisterMapped), cudaSuccess);  // right after: fine
    EXPECT_EQ(cudaHostUnregister(h + 908), cudaSuccess);
    // A zero length, a null start and the I/O-memory flag are each refused.
    EXPECT_EQ(cudaHostRegister(h, 0, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaHostRegister(nullptr, 10, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaHostRegister(h, 4, cudaHostRegisterIoMemory), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(h + 8), cudaErrorInvalidDevicePointer);
    dev::hostSideFree(h + 8);  // ignored: not the device's memory
    EXPECT_EQ(cudaHostUnregister(h + 9), cudaErrorHostMemoryNotRegistered);
    EXPECT_EQ(cudaHostUnregister(buf.p), cudaErrorHostMemoryNotRegistered);
    EXPECT_EQ(lastErrorText(), "pointer does not correspond to a registered memory region");

    EXPECT_EQ(cudaHostUnregister(h + 8), cudaSuccess);
    EXPECT_FALSE(dev::isDeviceRange(h + 8, 1));
    EXPECT_EQ(cudaHostUnregister(h + 8), cudaErrorHostMemoryNotRegistered);
    EXPECT_EQ(dev::liveAllocations(), allocs0 + 1);  // buf
    // Registering and unregistering never wrote the host bytes; the seed rebuilds the original
    // contents.
    EXPECT_EQ(std::vector<unsigned char>(h, h + 1000), randomBytes(1000, 7));  // never written
}

TEST_F(Device, CapacityAndOutOfMemory) {
    EXPECT_EQ(dev::capacity(), size_t(8) << 30);
    // The limit is set relative to the baseline, so that 1000 bytes are left for this test
    // whatever earlier tests still hold.
    dev::setCapacity(bytes0 + 1000);
    EXPECT_EQ(dev::capacity(), bytes0 + 1000);
    void *a = nullptr, *b = reinterpret_cast<void*>(1), *c = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 600), cudaSuccess);
    // 600 + 401 = 1001 is one byte over the limit, so the request fails and the pointer is reset
    // to null. SIZE_MAX fails the same way.
    EXPECT_EQ(cudaMalloc(&b, 401), cudaErrorMemoryAllocation);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(lastErrorText(), "out of memory");
    EXPECT_EQ(cudaMalloc(&b, SIZE_MAX), cudaErrorMemoryAllocation);
    cudaGetLastError();
    // The host's arrays draw on the same capacity, without the error machinery.
    bool ok = false;
    // 600 + 300 = 900 bytes are now in use. A request of 101 would reach 1001 and fails through
    // `ok`, while a request of 0 returns null with ok true. Neither sets the last error.
    void* h = dev::hostSideAlloc(300, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(dev::bytesInUse(), bytes0 + 900);
    EXPECT_EQ(dev::liveAllocations(), allocs0 + 2);
    EXPECT_EQ(dev::hostSideAlloc(101, ok), nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(dev::hostSideAlloc(0, ok), nullptr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
    size_t free = 0, total = 0;
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    // Free memory is the capacity minus the live bytes: 1000 - 900 = 100.
    EXPECT_EQ(free, 100u);
    EXPECT_EQ(total, bytes0 + 1000);
    EXPECT_EQ(cudaMemGetInfo(nullptr, &total), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    ASSERT_EQ(cudaMalloc(&c, 100), cudaSuccess);   // exactly full
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_EQ(free, 0u);
    // With capacity below the live bytes, free memory is reported as 0 rather than a
    // wrapped-around value.
    dev::setCapacity(bytes0 + 500);   // below the live bytes: nothing free
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_EQ(free, 0u);
    dev::setCapacity(bytes0 + 1000);
    // Host array memory is not the module's to free.
    EXPECT_EQ(cudaFree(h), cudaErrorInvalidDevicePointer);
    dev::hostSideFree(h);
    dev::hostSideFree(nullptr);
    EXPECT_EQ(cudaFree(a), cudaSuccess);
    EXPECT_EQ(cudaFree(c), cudaSuccess);
    EXPECT_EQ(dev::bytesInUse(), bytes0);
}

// ---- memory sets and copies ----

TEST_F(Device, MemsetStaysInsideOneAllocation) {
    DevBuf d(100);
    struct Case {
        ptrdiff_t offset;
        size_t count;
        cudaError_t want;
    };
    // Offsets and counts are relative to the 100-byte buffer. A range running past either end,
    // including one starting a byte before it, is refused, while a zero count succeeds.
    const Case table[] = {
        {0, 100, cudaSuccess}, {10, 50, cudaSuccess},          {99, 1, cudaSuccess},
        {0, 0, cudaSuccess},   {0, 101, cudaErrorInvalidValue}, {99, 2, cudaErrorInvalidValue},
        {100, 1, cudaErrorInvalidValue}, {-1, 2, cudaErrorInvalidValue},
    };
    for (const Case& c : table) {
        for (bool async : {false, true}) {
            std::memset(d.p, 0x11, 100);
            unsigned char* p = d.p + c.offset;
            // The value is an int, but only its low byte, 0xab, is written to each byte.
            cudaError_t s = async ? cudaMemsetAsync(p, 0x1ab, c.count) : cudaMemset(p, 0x1ab, c.count);
            EXPECT_EQ(s, c.want) << c.offset << "+" << c.count;
            EXPECT_EQ(cudaGetLastError(), c.want);
            for (ptrdiff_t i = 0; i < 100; ++i) {
                // A byte changes only when the call succeeds and the byte lies in [offset, offset
                // + count); refused calls write nothing.
                bool written = c.want == cudaSuccess && i >= c.offset && i < c.offset + ptrdiff_t(c.count);
                ASSERT_EQ(d.p[i], written ? 0xab : 0x11) << i;
            }
        }
    }
    // Null and stack memory are not device memory, and a nonzero stream is refused with its own
    // error.
    EXPECT_EQ(cudaMemset(nullptr, 0, 4), cudaErrorInvalidValue);
    int host[4];
    EXPECT_EQ(cudaMemset(host, 0, sizeof host), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemsetAsync(d.p, 0, 4, reinterpret_cast<cudaStream_t>(0x10)), cudaErrorInvalidResourceHandle);
}

TEST_F(Device, MemcpyChecksTheDeviceSidesOfItsKind) {
    const size_t n = 64;
    DevBuf d(n), e(n);
    std::vector<unsigned char> hostMem(4 * n);
    unsigned char *D = d.p, *E = e.p, *H = hostMem.data();
    struct Case {
        int kind;
        unsigned char* dst;
        unsigned char* src;
        size_t count;
        cudaError_t want;
    };
    // Each kind checks only the pointers it names as device memory, and the whole count must fit
    // inside one allocation. Default checks whichever pointer lies in device memory, so a
    // host-to-host copy under Default succeeds.
    const Case table[] = {
        {cudaMemcpyHostToDevice, D, H, n, cudaSuccess},
        {cudaMemcpyHostToDevice, D + 1, H, n, cudaErrorInvalidValue},
        {cudaMemcpyHostToDevice, H, H + n, n, cudaErrorInvalidValue},
        {cudaMemcpyHostToDevice, D, nullptr, n, cudaErrorInvalidValue},
        {cudaMemcpyDeviceToHost, H, D, n, cudaSuccess},
        {cudaMemcpyDeviceToHost, H, D + 8, n, cudaErrorInvalidValue},
        {cudaMemcpyDeviceToHost, H, H + n, n, cudaErrorInvalidValue},
        {cudaMemcpyDeviceToDevice, D, E, n, cudaSuccess},
        {cudaMemcpyDeviceToDevice, D + 2, D, n - 2, cudaSuccess},   // overlapping
        {cudaMemcpyDeviceToDevice, E + 1, D, n, cudaErrorInvalidValue},
        {cudaMemcpyDeviceToDevice, D, H, n, cudaErrorInvalidValue},
        {cudaMemcpyHostToHost, H, H + n, 2 * n, cudaSuccess},
        {cudaMemcpyDefault, D, H, n, cudaSuccess},
        {cudaMemcpyDefault, H, D, n, cudaSuccess},
        {cudaMemcpyDefault, E, D, n, cudaSuccess},
        {cudaMemcpyDefault, H + n, H, n, cudaSuccess},
        {cudaMemcpyDefault, D + 1, H, n, cudaErrorInvalidValue},
        {cudaMemcpyDefault, D - 1, H, 2, cudaErrorInvalidValue},   // starts just before an allocation
        {cudaMemcpyDefault, H, D + n, 1, cudaErrorInvalidValue},   // starts at its end
        {cudaMemcpyDefault, H, nullptr, 1, cudaErrorInvalidValue},
        {7, D, H, n, cudaErrorInvalidMemcpyDirection},
        {-1, H, H + n, n, cudaErrorInvalidMemcpyDirection},
        {cudaMemcpyHostToDevice, D + n, H, 0, cudaSuccess},
    };
    int row = 0;
    for (const Case& c : table) {
        for (bool async : {false, true}) {
            auto seedD = randomBytes(n, 1), seedE = randomBytes(n, 2), seedH = randomBytes(4 * n, 3);
            std::memcpy(D, seedD.data(), n);
            std::memcpy(E, seedE.data(), n);
            std::memcpy(H, seedH.data(), 4 * n);
            // Kinds 7 and -1 are not copy directions, and both are refused before any pointer is
            // looked at.
            auto kind = cudaMemcpyKind(c.kind);
            cudaError_t s = async ? cudaMemcpyAsync(c.dst, c.src, c.count, kind) : cudaMemcpy(c.dst, c.src, c.count, kind);
            EXPECT_EQ(s, c.want) << "row " << row;
            EXPECT_EQ(cudaGetLastError(), c.want) << "row " << row;
            // Expected contents: the seeds, with the copy applied when it succeeds.
            std::vector<unsigned char> wantD = seedD, wantE = seedE, wantH = seedH;
            // The expected contents are built on copies of the seeds, since failed and zero-length
            // calls must leave all three buffers as seeded.
            if (c.want == cudaSuccess && c.count != 0) {
                // Each pointer is mapped to the same byte in the expected copy of whichever buffer
                // it lies in.
                auto locate = [&](unsigned char* p) -> unsigned char* {
                    if (p >= D && p < D + n) return wantD.data() + (p - D);
                    if (p >= E && p < E + n) return wantE.data() + (p - E);
                    return wantH.data() + (p - H);
                };
                // The source is copied out before writing, so overlapping rows expect the result
                // of reading every byte first. That applies to D+2 from D, and to H from H + n
                // with 2n bytes.
                std::vector<unsigned char> src(locate(c.src), locate(c.src) + c.count);
                std::memcpy(locate(c.dst), src.data(), c.count);
            }
            EXPECT_TRUE(std::equal(wantD.begin(), wantD.end(), D)) << "row " << row;
            EXPECT_TRUE(std::equal(wantE.begin(), wantE.end(), E)) << "row " << row;
            EXPECT_EQ(hostMem, wantH) << "row " << row;
        }
        ++row;
    }
}

// Pitched sets and copies against plain row loops.
TEST_F(Device, PitchedSetAndCopy) {
    struct Case {
        size_t width, height, dpitch, spitch;
    };
    // Rows include a destination pitch wider than the width, so bytes between rows must stay
    // untouched, a single row, a single column, and pitches that differ between source and
    // destination.
    const Case table[] = {{5, 7, 8, 5}, {16, 3, 16, 16}, {1, 9, 3, 1}, {13, 1, 13, 20}, {64, 10, 100, 70}};
    const size_t bytes = 4096;
    DevBuf a(bytes), b(bytes);
    // `dst` after copying width x height bytes from `src` (offsets doff, soff).
    auto reference = [](std::vector<unsigned char> dst, size_t doff, const std::vector<unsigned char>& src,
                        size_t soff, const Case& c) {
        for (size_t r = 0; r < c.height; ++r)
            for (size_t x = 0; x < c.width; ++x) dst[doff + r * c.dpitch + x] = src[soff + r * c.spitch + x];
        return dst;
    };
    for (const Case& c : table) {
        auto base = randomBytes(bytes, 7), other = randomBytes(bytes, 8);
        // Sets, at an offset and at the start.
        std::memcpy(a.p, base.data(), bytes);
        // The set starts 3 bytes into the buffer, so the expected image is shifted by 3 as well.
        ASSERT_EQ(cudaMemset2D(a.p + 3, c.dpitch, 0x7e, c.width, c.height), cudaSuccess);
        auto want = base;
        for (size_t r = 0; r < c.height; ++r)
            for (size_t x = 0; x < c.width; ++x) want[3 + r * c.dpitch + x] = 0x7e;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), a.p)) << c.width << "x" << c.height;
        ASSERT_EQ(cudaMemset2DAsync(a.p, c.dpitch, 0x11, c.width, c.height), cudaSuccess);
        for (size_t r = 0; r < c.height; ++r)
            for (size_t x = 0; x < c.width; ++x) want[r * c.dpitch + x] = 0x11;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), a.p));
        // Copies in every direction, plain and Async.
        for (int kind : {cudaMemcpyHostToDevice, cudaMemcpyDeviceToHost, cudaMemcpyDeviceToDevice,
                         cudaMemcpyHostToHost, cudaMemcpyDefault}) {
            for (bool async : {false, true}) {
                std::vector<unsigned char> hostSrc = other, hostDst = base;
                std::memcpy(a.p, other.data(), bytes);
                std::memcpy(b.p, base.data(), bytes);
                // Only the two device-source kinds read from device memory. Default reads host
                // memory and writes device memory here, and Default checks whichever side is
                // device memory.
                bool srcDev = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
                bool dstDev =
                    kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice || kind == cudaMemcpyDefault;
                unsigned char* src = srcDev ? a.p : hostSrc.data();
                unsigned char* dst = dstDev ? b.p : hostDst.data();
                auto k = cudaMemcpyKind(kind);
                cudaError_t s = async ? cudaMemcpy2DAsync(dst + 1, c.dpitch, src + 2, c.spitch, c.width, c.height, k)
                                      : cudaMemcpy2D(dst + 1, c.dpitch, src + 2, c.spitch, c.width, c.height, k);
                ASSERT_EQ(s, cudaSuccess) << kind;
                // The copy writes from dst + 1 and reads from src + 2, so the reference uses the
                // same offsets on the seeded buffers.
                auto expect = reference(base, 1, other, 2, c);
                EXPECT_TRUE(std::equal(expect.begin(), expect.end(), dst)) << kind;
                // A host source must come through the copy unchanged.
                if (!srcDev) {
                    EXPECT_EQ(hostSrc, other);
                }
            }
        }
    }
}

TEST_F(Device, PitchedSpansAreChecked) {
    DevBuf d(100), e(100);
    std::vector<unsigned char> host(1000, 0x33);
    struct Case {
        size_t width, height, pitch;
        cudaError_t want;
    };
    // Span = pitch * (height - 1) + width against 100 bytes.
    const Case table[] = {
        {10, 10, 10, cudaSuccess},           {10, 4, 30, cudaSuccess},           {10, 4, 31, cudaErrorInvalidValue},
        {11, 10, 10, cudaErrorInvalidValue}, {10, 11, 10, cudaErrorInvalidValue}, {0, 5, 10, cudaSuccess},
        {5, 0, 10, cudaSuccess},             {200, 0, 10, cudaErrorInvalidValue},  // width > pitch first
        {1, SIZE_MAX, SIZE_MAX / 2, cudaErrorInvalidValue},                     // span overflows
    };
    for (const Case& c : table) {
        std::memset(d.p, 0x11, 100);
        std::memset(e.p, 0x22, 100);
        EXPECT_EQ(cudaMemset2D(d.p, c.pitch, 0, c.width, c.height), c.want) << c.width << "," << c.height;
        EXPECT_EQ(cudaMemcpy2D(d.p, c.pitch, e.p, c.pitch, c.width, c.height, cudaMemcpyDeviceToDevice), c.want);
        EXPECT_EQ(cudaMemcpy2DAsync(d.p, c.pitch, host.data(), c.pitch, c.width, c.height, cudaMemcpyHostToDevice),
                  c.want);
        EXPECT_EQ(cudaMemcpy2D(host.data(), c.pitch, d.p, c.pitch, c.width, c.height, cudaMemcpyDeviceToHost),
                  c.want);
        // A refused call writes neither the device buffer nor the host array.
        if (c.want != cudaSuccess) {
            EXPECT_TRUE(std::all_of(d.p, d.p + 100, [](unsigned char v) { return v == 0x11; }));
            EXPECT_TRUE(std::all_of(host.begin(), host.end(), [](unsigned char v) { return v == 0x33; }));
        }
        // The last error from the failing rows is cleared before the next row.
        cudaGetLastError();
    }
    // Differing pitches: the source span is checked on its own.
    EXPECT_EQ(cudaMemcpy2D(d.p, 10, e.p, 20, 10, 5, cudaMemcpyDeviceToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy2D(d.p, 10, e.p, 25, 10, 5, cudaMemcpyDeviceToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy2D(d.p, 10, e.p, 10, 10, 5, cudaMemcpyKind(9)), cudaErrorInvalidMemcpyDirection);
    EXPECT_EQ(cudaMemset2DAsync(d.p, 10, 0, 10, 5, reinterpret_cast<cudaStream_t>(0x10)),
              cudaErrorInvalidResourceHandle);
}

// ---- device variables ----

TEST_F(Device, SymbolCopies) {
    std::vector<int> src(16), back(16, -1);
    std::iota(src.begin(), src.end(), 100);
    std::fill(std::begin(d_table), std::end(d_table), 0);
    EXPECT_EQ(cudaMemcpyToSymbol(d_table, src.data(), 16 * sizeof(int)), cudaSuccess);
    EXPECT_TRUE(std::equal(src.begin(), src.end(), d_table));
    // The offset is in bytes: 14 ints in, so the values 100 and 101 land in the last two entries.
    EXPECT_EQ(cudaMemcpyToSymbol(d_table, src.data(), 2 * sizeof(int), 14 * sizeof(int)), cudaSuccess);
    EXPECT_EQ(d_table[14], 100);
    EXPECT_EQ(d_table[15], 101);
    // Reading 4 ints from byte 16 gives entries 4..7, which are 104..107. back[4] keeps its marker
    // because only 4 ints were copied.
    EXPECT_EQ(cudaMemcpyFromSymbol(back.data(), d_table, 4 * sizeof(int), 4 * sizeof(int)), cudaSuccess);
    EXPECT_EQ(back[0], 104);
    EXPECT_EQ(back[3], 107);
    EXPECT_EQ(back[4], -1);

    // Device memory on the other side.
    DevBuf d(64);
    std::memset(d.p, 0x5a, 64);
    EXPECT_EQ(cudaMemcpyToSymbol(d_table, d.p, 64, 0, cudaMemcpyDeviceToDevice), cudaSuccess);
    EXPECT_EQ(uint32_t(d_table[0]), 0x5a5a5a5au);
    // 64 bytes from d.p + 1 would read one byte past the allocation, and both kinds refuse it.
    EXPECT_EQ(cudaMemcpyToSymbol(d_table, d.p + 1, 64, 0, cudaMemcpyDeviceToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpyToSymbol(d_table, d.p + 1, 64, 0, cudaMemcpyDefault), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpyFromSymbol(d.p, d_table, 64, 0, cudaMemcpyDefault), cudaSuccess);

    // Out of bounds and wrong directions: refused, nothing written.
    std::iota(std::begin(d_table), std::end(d_table), 0);
    struct Case {
        bool to;
        size_t count, offset;
        int kind;
        cudaError_t want;
    };
    // Offsets are in bytes against the 64-byte table. 61 + 4 and 60 + 8 pass its end, an offset of
    // 65 is refused even with zero bytes, and the SIZE_MAX offset must not wrap around. The
    // direction must match the side of the symbol.
    const Case table[] = {
        {true, 4, 61, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {true, 65, 0, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {true, 1, SIZE_MAX, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {false, 8, 60, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {false, 0, 65, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {true, 4, 0, cudaMemcpyDeviceToHost, cudaErrorInvalidMemcpyDirection},
        {true, 4, 0, cudaMemcpyHostToHost, cudaErrorInvalidMemcpyDirection},
        {false, 4, 0, cudaMemcpyHostToDevice, cudaErrorInvalidMemcpyDirection},
        {false, 4, 0, 17, cudaErrorInvalidMemcpyDirection},
        {true, 0, 64, cudaMemcpyHostToDevice, cudaSuccess},
        {true, 4, 60, cudaMemcpyDefault, cudaSuccess},
    };
    for (const Case& c : table) {
        std::vector<int> buf(32, -7);
        std::vector<int> before(std::begin(d_table), std::end(d_table));
        auto kind = cudaMemcpyKind(c.kind);
        cudaError_t s = c.to ? cudaMemcpyToSymbol(d_table, buf.data(), c.count, c.offset, kind)
                             : cudaMemcpyFromSymbol(buf.data(), d_table, c.count, c.offset, kind);
        EXPECT_EQ(s, c.want) << c.count << "@" << c.offset;
        EXPECT_EQ(cudaGetLastError(), c.want);
        // A refused copy leaves both the table and the host buffer exactly as they were.
        if (s != cudaSuccess) {
            EXPECT_TRUE(std::equal(before.begin(), before.end(), d_table));
            EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](int v) { return v == -7; }));
        }
    }
    EXPECT_EQ(d_table[15], -7);   // the last Default copy landed
}

// ---- fault injection ----

// Each call writes `i` into byte i of a device buffer (through the Op under
// test); the faulted call must leave its byte alone.
TEST_F(Device, InjectedFaultHitsTheNthCallOnly) {
    DevBuf d(16);
    unsigned char host[16];
    using Call = std::function<cudaError_t(unsigned char i)>;
    std::vector<void*> made;
    struct Case {
        dev::Op op;
        const char* name;
        Call call;
    };
    // Static storage makes this a fixed variable that can serve as a symbol, like d_table.
    static unsigned char d_bytes[16];
    const Case table[] = {
        {dev::Op::Malloc, "malloc",
         [&](unsigned char i) {
             void* p = nullptr;
             cudaError_t s = cudaMalloc(&p, 8);
             if (s == cudaSuccess) {
                 made.push_back(p);
                 d.p[i] = i;
             }
             return s;
         }},
        {dev::Op::Memset, "memset", [&](unsigned char i) { return cudaMemset(d.p + i, i, 1); }},
        {dev::Op::Memset, "memset2D", [&](unsigned char i) { return cudaMemset2DAsync(d.p + i, 1, i, 1, 1); }},
        {dev::Op::Memcpy, "memcpy",
         [&](unsigned char i) {
             host[i] = i;
             return cudaMemcpy(d.p + i, host + i, 1, cudaMemcpyHostToDevice);
         }},
        {dev::Op::Memcpy, "memcpy2D",
         [&](unsigned char i) {
             host[i] = i;
             return cudaMemcpy2D(d.p + i, 1, host + i, 1, 1, 1, cudaMemcpyDefault);
         }},
        {dev::Op::Symbol, "symbol",
         [&](unsigned char i) {
             host[i] = i;
             unsigned char got = 0;
             cudaError_t s = cudaMemcpyToSymbol(d_bytes, host + i, 1, i);
             if (s == cudaSuccess) s = cudaMemcpyFromSymbol(&got, d_bytes, 1, i);
             if (s == cudaSuccess) d.p[i] = got;
             return s;
         }},
        {dev::Op::Launch, "launch", [&](unsigned char i) { return launch(1, 1, 0, writeByte, d.p + i, i); }},
    };
    for (const Case& c : table) {
        for (const unsigned long nth : {1ul, 3ul}) {
            std::memset(d.p, 0xff, 16);
            std::memset(d_bytes, 0, sizeof d_bytes);
            // The nth call of the chosen operation fails with the given error. All other calls,
            // earlier or later, run normally.
            dev::injectFault(c.op, nth, cudaErrorUnknown);
            unsigned long launches = dev::launchCount();
            // For symbols each successful step is two counted calls: the fault hits
            // the to-copy of call (nth + 1) / 2 when nth is odd.
            unsigned long failing = c.op == dev::Op::Symbol ? (nth + 1) / 2 : nth;
            for (unsigned char i = 1; i <= 5; ++i) {
                cudaError_t s = c.call(i);
                bool hit = i == failing;
                EXPECT_EQ(s, hit ? cudaErrorUnknown : cudaSuccess) << c.name << " call " << int(i);
                EXPECT_EQ(cudaGetLastError(), s);
                // A faulted step must leave its byte at the 0xff fill.
                EXPECT_EQ(d.p[i], hit ? 0xff : i) << c.name << " call " << int(i);
            }
            if (c.op == dev::Op::Launch) {
                // Five launches ran, one of them faulted, and only the four that ran are counted.
                EXPECT_EQ(dev::launchCount(), launches + 4);
            }
            // Only the successful allocations were recorded, and each is freed before the next
            // run.
            for (void* p : made) cudaFree(p);
            made.clear();
        }
    }
    // A failed launch consumes its configuration.
    dev::injectFault(dev::Op::Launch, 1, cudaErrorLaunchOutOfResources);
    ASSERT_EQ(cudaConfigureCall(1, 1, 0, 0), cudaSuccess);
    // Even a failed launch uses up its configuration, so the next launch finds none.
    EXPECT_EQ(cudaLaunch(writeByte, d.p, (unsigned char)1), cudaErrorLaunchOutOfResources);
    EXPECT_EQ(lastErrorText(), "too many resources requested for launch");
    EXPECT_EQ(cudaLaunch(writeByte, d.p, (unsigned char)1), cudaErrorMissingConfiguration);
    // Faults of other kinds stay armed; clearFaults disarms them.
    dev::injectFault(dev::Op::Malloc, 1, cudaErrorMemoryAllocation);
    dev::injectFault(dev::Op::Memset, 2, cudaErrorUnknown);
    EXPECT_EQ(cudaMemset(d.p, 0, 1), cudaSuccess);
    dev::clearFaults();
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 8), cudaSuccess);
    EXPECT_EQ(cudaMemset(d.p, 0, 1), cudaSuccess);
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    // Host-side allocations are outside fault injection.
    dev::injectFault(dev::Op::Malloc, 1, cudaErrorMemoryAllocation);
    bool ok = false;
    // hostSideAlloc is not counted as a Malloc call, so the armed fault is still waiting for the
    // next cudaMalloc. That call fails and sets the pointer to null.
    void* h = dev::hostSideAlloc(32, ok);
    EXPECT_TRUE(ok);
    dev::hostSideFree(h);
    EXPECT_EQ(cudaMalloc(&p, 8), cudaErrorMemoryAllocation);
    EXPECT_EQ(p, nullptr);
}

// Freed large blocks are kept up to the cache limit; releasing gives them all
// back and lowering the limit trims the cache (sanitizer builds keep none).
TEST_F(Device, CacheOfFreedBlocksIsBoundedAndReleasable) {
    // A saved limit of 0 means this build keeps no freed blocks, and every expectation below then
    // reduces to 0.
    const size_t savedLimit = dev::cacheLimit();
    dev::releaseCachedBlocks();
    EXPECT_EQ(dev::cachedBytes(), 0u);
    const size_t big = size_t(2) << 20;
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(cudaMalloc(&a, big), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&b, big), cudaSuccess);
    ASSERT_EQ(cudaFree(a), cudaSuccess);
    ASSERT_EQ(cudaFree(b), cudaSuccess);
    const bool keeps = savedLimit > 0;
    EXPECT_EQ(dev::cachedBytes(), keeps ? 2 * big : 0u);
    // A limit of one block trims the cache from two blocks down to one. releaseCachedBlocks
    // returns the number of bytes it gave back.
    dev::setCacheLimit(big);
    EXPECT_EQ(dev::cachedBytes(), keeps ? big : 0u);
    EXPECT_EQ(dev::releaseCachedBlocks(), keeps ? big : 0u);
    EXPECT_EQ(dev::cachedBytes(), 0u);
    // With the limit at 0, a freed block is released at once rather than kept.
    dev::setCacheLimit(0);
    ASSERT_EQ(cudaMalloc(&a, big), cudaSuccess);
    ASSERT_EQ(cudaFree(a), cudaSuccess);
    EXPECT_EQ(dev::cachedBytes(), 0u);
    dev::setCacheLimit(savedLimit);
    EXPECT_EQ(dev::cacheLimit(), savedLimit);
}

// Freed small blocks are kept too, but a bounded number of them (256, and
// 4 MiB in all); a request of a kept size gets a kept block back. The live
// bytes and allocations count only blocks in use, whatever is kept.
TEST_F(Device, SmallFreedBlocksAreKeptBoundedInNumberAndBytes) {
    const size_t savedLimit = dev::cacheLimit();
    if (savedLimit == 0) GTEST_SKIP() << "this build keeps no freed blocks";
    dev::releaseCachedBlocks();
    struct Case {
        size_t bytes, count, keptAtMost;
    };
    // 300 blocks of 1000 bytes are bounded by count, so 256 are kept. 60 KiB blocks are bounded by
    // bytes: 4 MiB / 60 KiB keeps 68 of 100. All ten 1-byte blocks are kept.
    for (const Case& c : {Case{1000, 300, 256}, Case{60 << 10, 100, (size_t(4) << 20) / (60 << 10)},
                          Case{1, 10, 10}}) {
        SCOPED_TRACE(c.bytes);
        std::vector<void*> blocks(c.count, nullptr);
        for (void*& p : blocks) ASSERT_EQ(cudaMalloc(&p, c.bytes), cudaSuccess);
        EXPECT_EQ(dev::bytesInUse(), bytes0 + c.count * c.bytes);
        EXPECT_EQ(dev::liveAllocations(), allocs0 + c.count);
        for (void* p : blocks) ASSERT_EQ(cudaFree(p), cudaSuccess);
        EXPECT_EQ(dev::cachedBytes(), std::min(c.count, c.keptAtMost) * c.bytes);
        EXPECT_EQ(dev::bytesInUse(), bytes0);
        EXPECT_EQ(dev::liveAllocations(), allocs0);
        // A kept block comes back for its size, and is counted in use again.
        void* again = nullptr;
        ASSERT_EQ(cudaMalloc(&again, c.bytes), cudaSuccess);
        // The returned block must be one of the freed ones, which shows it came from the cache. It
        // is counted in use again and leaves the cache one block shorter.
        EXPECT_NE(std::find(blocks.begin(), blocks.end(), again), blocks.end());
        EXPECT_EQ(dev::cachedBytes(), (std::min(c.count, c.keptAtMost) - 1) * c.bytes);
        EXPECT_EQ(dev::bytesInUse(), bytes0 + c.bytes);
        ASSERT_EQ(cudaFree(again), cudaSuccess);
        EXPECT_EQ(dev::releaseCachedBlocks(), std::min(c.count, c.keptAtMost) * c.bytes);
        EXPECT_EQ(dev::cachedBytes(), 0u);
    }
    // No room left under the cache limit: small blocks are not kept either.
    dev::setCacheLimit(0);
    void* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 100), cudaSuccess);
    ASSERT_EQ(cudaFree(p), cudaSuccess);
    EXPECT_EQ(dev::cachedBytes(), 0u);
    dev::setCacheLimit(savedLimit);
}

}  // namespace
