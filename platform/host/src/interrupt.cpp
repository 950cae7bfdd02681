// The pending-interrupt word. A lock-free atomic so that a signal handler may set it.
#include "hx/interrupt.h"

#include <atomic>

namespace {
std::atomic<bool> g_interruptPending{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

extern "C" bool hxIsInterruptPending(void) { return g_interruptPending.load(std::memory_order_relaxed); }

namespace pixo::host {
void requestInterrupt() { g_interruptPending.store(true, std::memory_order_relaxed); }
void clearInterrupt() { g_interruptPending.store(false, std::memory_order_relaxed); }
}  // namespace pixo::host
