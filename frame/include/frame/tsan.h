// Happens-before annotations for ThreadSanitizer builds. The TBB library is not
// instrumented, so work handed to its threads is announced with a release
// before the hand-over and taken with an acquire on the other side.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define PIXO_TSAN_ACQUIRE(p) __tsan_acquire((void*)(p))
#define PIXO_TSAN_RELEASE(p) __tsan_release((void*)(p))
#else
#define PIXO_TSAN_ACQUIRE(p) ((void)0)
#define PIXO_TSAN_RELEASE(p) ((void)0)
#endif
