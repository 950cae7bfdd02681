// A table of injectable failures, one per kind of call, and each kind's call
// count: the CPU device arms its runtime calls with it, the primitives their
// own entries. A fault armed with nth = k makes the k-th following call of its
// kind return `status` once; nth = 0 disarms it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

namespace pixo::device {

template <class Status, size_t Kinds, Status Success> class FaultTable {
public:
    void inject(size_t kind, unsigned long nth, Status status) {
        std::lock_guard lock(mutex_);
        Fault& f = faults_[kind];
        if (f.remaining != 0) armed_.fetch_sub(1);
        f.remaining = nth;
        f.status = status;
        if (nth != 0) armed_.fetch_add(1);
    }

    void clear() {
        std::lock_guard lock(mutex_);
        faults_ = {};
        armed_.store(0);
    }

    // Calls of the kind since the process started, faulted ones included.
    unsigned long calls(size_t kind) const { return calls_[kind].load(); }

    // Counts one call of the kind and returns its armed failure when this is
    // the call it waits for, Success otherwise.
    Status count(size_t kind) {
        calls_[kind].fetch_add(1, std::memory_order_relaxed);
        // Fast path: with nothing armed the calls skip the mutex.
        if (armed_.load() == 0) return Success;
        std::lock_guard lock(mutex_);
        Fault& f = faults_[kind];
        if (f.remaining == 0 || --f.remaining != 0) return Success;
        armed_.fetch_sub(1);
        return f.status;
    }

private:
    struct Fault {
        unsigned long remaining = 0;   // 0 = disarmed
        Status status = Success;
    };
    std::mutex mutex_;
    std::array<Fault, Kinds> faults_{};
    std::atomic<unsigned> armed_{0};
    std::array<std::atomic<unsigned long>, Kinds> calls_{};
};

}  // namespace pixo::device
