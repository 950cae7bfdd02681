// The pending-interrupt word: a user's request to stop the running work. The
// host sets it (from a signal handler too: a lock-free atomic) and withdraws
// it; launches and long kernels read it with relaxed loads.
#include <atomic>

#include "internal.h"

namespace pixo::device {

std::atomic<bool> interruptWord{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void requestInterrupt() { interruptWord.store(true, std::memory_order_relaxed); }
void clearInterrupt() { interruptWord.store(false, std::memory_order_relaxed); }

}  // namespace pixo::device
