// Happens-before annotations for ThreadSanitizer builds, written once for the
// device, the frame and the modules. TBB's task hand-over happens inside the
// (uninstrumented) library, so the ordering it guarantees is stated by hand: a
// release before work is handed to other threads, an acquire where they take
// it, and the same pair for the way back. pixo::device::parallelChunks
// (device_parallel.h) already does this around every chunk; other code seldom
// needs the macros directly.
#pragma once

// PIXO_TSAN_ENABLED may also be predefined by the build, for a file compiled
// without the sanitizer that still hands work over (the device's dispatch.cpp).
#if defined(PIXO_TSAN_ENABLED)
#elif defined(__SANITIZE_THREAD__)
#define PIXO_TSAN_ENABLED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PIXO_TSAN_ENABLED 1
#endif
#endif

#ifdef PIXO_TSAN_ENABLED
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define PIXO_TSAN_ACQUIRE(p) __tsan_acquire((void*)(p))
#define PIXO_TSAN_RELEASE(p) __tsan_release((void*)(p))
#else
#define PIXO_TSAN_ACQUIRE(p) ((void)0)
#define PIXO_TSAN_RELEASE(p) ((void)0)
#endif
