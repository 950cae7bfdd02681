// The fixed-point driver of the iterative modules: launch, read the change
// word, launch again until a launch reports no change.
//
// Between launches it looks at the host's pending-interrupt word and leaves
// with pixo:frame:interrupted: the call's buffers are held by owners (the
// change word below, DeviceBuffer), so raising releases everything, and no
// kernel is running at that moment (a launch returns when its blocks are done).
//
// The change word is a word of device memory that belongs to the call, never
// a module-wide device variable (calls may run at once on several threads):
// either a word the driver owns, `DeviceChangeWord<T>`, or one word of the
// call's own `DeviceWords` (frame/device_flag.h) that its kernels also use,
// `DeviceChangeWordAt<T>`. Both are cleared with cudaMemset and read with
// cudaMemcpy, and keep the value the last launch left, `value()`, for launches
// whose next round depends on it (a count of tiles still to do, say).
//
//   pixo::framework::DeviceChangeWord<uint32_t> changed;
//   if ((status = changed.allocate()) != cudaSuccess) return status;
//   status = pixo::framework::runToFixedPoint(changed, [&] {
//       return pixo::framework::launchKernel(grid, block, 0, kernel, ..., changed.get());  // frame/launch.h
//   });
//
// or, with a word of the call's words: `DeviceChangeWordAt<unsigned> changed(&words.get()->d_modified);`
#pragma once

#include <cstdint>
#include <type_traits>

#include <cuda_runtime.h>

#include "device_controls.h"

#include "frame/device_buffer.h"
#include "frame/device_flag.h"
#include "frame/grid.h"
#include "frame/interrupt.h"

namespace pixo::framework {

// A change word of device memory, owned by this object.
template <class T = uint32_t> class DeviceChangeWord {
public:
    cudaError_t allocate() { return buffer_.allocate(sizeof(T)); }
    T* get() const { return buffer_.get<T>(); }
    cudaError_t clear() { return clearDeviceFlag(get()); }
    cudaError_t read() { return readDeviceFlag(get(), value_); }
    const T& value() const { return value_; }

private:
    DeviceBuffer buffer_;
    T value_{};
};

// A change word in device memory the caller owns (a word of its DeviceWords).
template <class T> class DeviceChangeWordAt {
public:
    explicit DeviceChangeWordAt(T* word) : word_(word) {}
    T* get() const { return word_; }
    cudaError_t clear() { return clearDeviceFlag(word_); }
    cudaError_t read() { return readDeviceFlag(word_, value_); }
    const T& value() const { return value_; }

private:
    T* word_;
    T value_{};
};

// Clears `word`, calls `launch()` (which configures and launches one round and
// returns the status of doing so), reads `word` back, and repeats while the
// word is non-zero. Returns the first failing status; a pending interrupt seen
// before a launch raises pixo:frame:interrupted. No cap on the number of
// rounds: each caller's kernel reports a change only when it made progress
// towards a fixed point that is reached in finitely many steps.
template <class Word, class Launch> cudaError_t runToFixedPoint(Word& word, Launch&& launch) {
    do {
        raiseIfInterrupted();
        cudaError_t status = word.clear();
        if (status != cudaSuccess) return status;
        if ((status = launch()) != cudaSuccess) return status;
        // Its own status is not examined: a failure of the launch shows in the
        // read below or in the caller's final check of the last error.
        (void)cudaDeviceSynchronize();
        if ((status = word.read()) != cudaSuccess) return status;
    } while (word.value() != std::remove_cvref_t<decltype(word.value())>{});
    return cudaSuccess;
}



// ---------------------------------------------------------------------------
// Tiled propagation to a fixed point: a worklist of tiles, drained inside one
// launch.
//
// A tiled kernel runs a tile to stability against its halo and wakes the
// neighbours whose halo it changed. Here the block that wakes a tile also runs
// it (its own stack of woken tiles), so a change travels on through any number
// of tiles within one launch, and a launch costs in proportion to the tiles it
// runs: the first launch runs every tile once, and a further launch runs only
// the tiles a block had no room for (its stack full), listed by the launch
// before. The number of those is the change word of the driver.
//
// Each tile has a state byte: bit kWoken (its halo changed since it was last
// loaded, or it has not run yet) and bit kRunning (a block is running it).
//  - wake: fetch_or(kWoken); the waker takes the tile onto its stack only when
//    it was idle (0), so a tile is held by at most one block or list at a time
//    and never runs on two blocks at once;
//  - claim: exchange(kRunning), by the one holder;
//  - finish: compare_exchange(kRunning -> 0); when it fails the tile was woken
//    while running: the bit is taken off and the tile runs again at once.
// Every state change is an acquire-release read-modify-write, so the block
// that runs a tile sees the pixels written by whoever woke it and by whoever
// ran it before (what a thread fence does on a GPU); pixels read from another
// tile's border while it may be written (the halo) are relaxed atomics.
// A launch ends when every block's stack is empty; at the end of the last one
// no tile is woken, so every tile is stable against its final halo: the
// whole image is a fixed point. For monotone rules with a unique fixed point
// (reconstruction) the result is therefore exact, whatever
// the number of workers and the order of the blocks.

namespace tile_state {
constexpr uint8_t kWoken = 1;
constexpr uint8_t kRunning = 2;
}  // namespace tile_state

// What a block of a tiled launch receives: the state bytes, the tiles of this
// launch (`list` == nullptr: every tile, 0..count-1, each on its first run),
// where to list the tiles left for the next launch, and how many woken tiles a
// block may hold (at most kTileHold).
constexpr unsigned kTileHold = 256;
struct TileLaunch {
    uint8_t* state;
    const uint64_t* list;
    uint64_t count;
    uint64_t* next;
    unsigned long long* nextCount;
    unsigned hold;
};

// The work of one block of a tiled launch: run its tiles of the list, and the
// tiles they wake, until none is left. `run(tile, firstRun, wake)` runs one
// tile; it calls wake(neighbour) for each neighbouring tile whose halo it
// changed, after writing those pixels.
template <class Run> void drainTiles(const pixo::device::Block& blk, const TileLaunch& launch, Run&& run) {
    using namespace tile_state;
    // The held tiles: a stack (the latest woken runs first, so a change goes on
    // travelling) kept in a ring, whose oldest entry goes to the next launch's
    // list when the ring is full.
    uint64_t stack[kTileHold];
    const unsigned hold = launch.hold < kTileHold ? launch.hold : kTileHold;
    unsigned bottom = 0, depth = 0;
    auto defer = [&](uint64_t tile) {
        const unsigned long long slot = atomicAdd(launch.nextCount, 1ull);
        launch.next[slot] = tile;  // read by the next launch only
    };
    auto state = [&](uint64_t tile) { return pixo::device::atomicRef(launch.state + tile); };
    auto wake = [&](uint64_t tile) {
        if (state(tile).fetch_or(kWoken, std::memory_order_acq_rel) != 0) return;  // held or running
        if (hold == 0) return defer(tile);
        if (depth == hold) {
            defer(stack[bottom]);
            bottom = bottom + 1 == hold ? 0 : bottom + 1;
            --depth;
        }
        const unsigned top = bottom + depth;
        stack[top < hold ? top : top - hold] = tile;
        ++depth;
    };
    auto runHeld = [&](uint64_t tile, bool firstRun) {
        state(tile).exchange(kRunning, std::memory_order_acq_rel);
        for (;;) {
            run(tile, firstRun, wake);
            firstRun = false;
            uint8_t expected = kRunning;
            if (state(tile).compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return;
            state(tile).fetch_and(uint8_t(~kWoken), std::memory_order_acq_rel);
        }
    };
    // A block may drain tiles woken across the whole image: it stops at a
    // pending interrupt (a relaxed load per tile), leaving tiles held; the
    // launch then reports that it was cut short and the call ends.
    const uint64_t blocks = uint64_t(blk.gridDim.x) * blk.gridDim.y;
    for (uint64_t i = uint64_t(blk.blockIdx.y) * blk.gridDim.x + blk.blockIdx.x; i < launch.count; i += blocks) {
        if (pixo::device::interruptPending()) return;
        runHeld(launch.list != nullptr ? launch.list[i] : i, launch.list == nullptr);
        while (depth > 0) {
            if (pixo::device::interruptPending()) return;
            --depth;
            const unsigned top = bottom + depth;
            runHeld(stack[top < hold ? top : top - hold], false);
        }
    }
}

// The host side: the state bytes and the two lists, held by owners, and the
// launches. `launch(grid, tiles)` configures `grid` and launches the module's
// kernel with `tiles`; the kernel calls drainTiles. Raises
// pixo:frame:interrupted between launches when an interrupt is pending.
class TileWorklist {
public:
    // Room for `tiles` tiles; returns the first failing status.
    cudaError_t allocate(uint64_t tiles) {
        tiles_ = tiles;
        cudaError_t status = state_.allocate(tiles);
        if (status == cudaSuccess) status = lists_[0].allocate(tiles * sizeof(uint64_t));
        if (status == cudaSuccess) status = lists_[1].allocate(tiles * sizeof(uint64_t));
        if (status == cudaSuccess) status = deferred_.allocate();
        return status;
    }

    // How many woken tiles a block may hold before it lists them for the next
    // launch (kTileHold, the default, and at most that). Fewer only make more
    // launches: tests use it to exercise the listing.
    void setHold(unsigned hold) { hold_ = hold; }

    // Runs every tile, then the tiles they leave, to the fixed point.
    template <class Launch> cudaError_t run(Launch&& launch) {
        // Every tile starts woken: held by the first launch.
        cudaError_t status = cudaMemset(state_.get<uint8_t>(), tile_state::kWoken, tiles_);
        if (status != cudaSuccess) return status;
        unsigned round = 0;
        return runToFixedPoint(deferred_, [&]() -> cudaError_t {
            const bool first = round == 0;
            const TileLaunch tiles{state_.get<uint8_t>(), first ? nullptr : lists_[(round + 1) & 1].get<uint64_t>(),
                                   first ? tiles_ : uint64_t(deferred_.value()), lists_[round & 1].get<uint64_t>(),
                                   deferred_.get(), hold_};
            ++round;
            // At most one block per tile within the runtime's limits; drainTiles
            // walks the list with a grid stride beyond that.
            return launch(stridedGrid(tiles.count, 1), tiles);
        });
    }

private:
    uint64_t tiles_ = 0;
    unsigned hold_ = kTileHold;
    DeviceBuffer state_;
    DeviceBuffer lists_[2];
    DeviceChangeWord<unsigned long long> deferred_;
};
}  // namespace pixo::framework
