// The instruction set a library runs, chosen once per process.
//
// Units with vector code are compiled once per target (cmake/cpu_targets.cmake):
// the baseline (x86-64-v2: SSE4.2, POPCNT), avx2 (x86-64-v3: AVX2, FMA, BMI2)
// and avx512 (x86-64-v4: AVX-512 F/CD/BW/DQ/VL). Every library picks the best
// target that both the processor and the operating system support (a
// processor's AVX state is usable only when the OS saves it: XCR0), so one
// build runs on any x86-64-v2 machine. PIXO_CPU_TARGET=baseline|avx2|avx512
// forces a lower target; a target above what the machine supports is lowered
// to it, and an unknown name is ignored (the best supported target is used), so
// the setting can never make a library run instructions the CPU lacks.
//
// Header-only on purpose: each plug-in makes the choice itself (the host that
// loads it is not necessarily ours); every copy reads the same processor and
// the same setting, so every library of a process runs the same target. The
// results are the same bits on every target.
#pragma once

#include <cpuid.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// The highest target the build made copies of (0 baseline, 1 avx2, 2
// avx512; the build's PIXO_CPU_TARGET_MAX, given to the units that choose).
#ifndef PIXO_CPU_TARGET_MAX
#define PIXO_CPU_TARGET_MAX 2
#endif

namespace pixo::cpu {

enum class Target : int { baseline = 0, avx2 = 1, avx512 = 2 };

inline const char* name(Target t) {
    switch (t) {
    case Target::avx2: return "avx2";
    case Target::avx512: return "avx512";
    default: return "baseline";
    }
}

namespace detail {

// The register state the OS saves on context switches (XCR0). Read with the
// instruction itself: the intrinsic would need -mxsave in a baseline unit.
inline uint64_t enabledState() {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t(hi) << 32) | lo;
}

}  // namespace detail

// The best target this processor and OS can run.
inline Target supported() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return Target::baseline;
    const bool avxBasics = (c & bit_OSXSAVE) && (c & bit_AVX) && (c & bit_FMA) && (c & bit_F16C) && (c & bit_MOVBE);
    if (!avxBasics) return Target::baseline;
    const uint64_t state = detail::enabledState();
    constexpr uint64_t kYmm = 0x6;    // SSE and AVX state
    constexpr uint64_t kZmm = 0xE6;   // plus opmask and both halves of the 512-bit registers
    if ((state & kYmm) != kYmm) return Target::baseline;
    unsigned b7 = 0, c7 = 0, d7 = 0, a7 = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return Target::baseline;
    __cpuid_count(7, 0, a7, b7, c7, d7);
    unsigned ae = 0, be = 0, ce = 0, de = 0;
    if (!__get_cpuid(0x80000001u, &ae, &be, &ce, &de)) return Target::baseline;
    const bool v3 = (b7 & bit_AVX2) && (b7 & bit_BMI) && (b7 & bit_BMI2) && (ce & bit_LZCNT);
    if (!v3) return Target::baseline;
    const unsigned v4Bits = bit_AVX512F | bit_AVX512CD | bit_AVX512BW | bit_AVX512DQ | bit_AVX512VL;
    if ((b7 & v4Bits) == v4Bits && (state & kZmm) == kZmm) return Target::avx512;
    return Target::avx2;
}

// The supported target (at most the highest built), lowered by
// PIXO_CPU_TARGET if set.
inline Target resolve() {
    const Target machine = supported();
    const Target best = int(machine) < PIXO_CPU_TARGET_MAX ? machine : Target(PIXO_CPU_TARGET_MAX);
    const char* forced = std::getenv("PIXO_CPU_TARGET");
    if (!forced) return best;
    for (Target t : {Target::baseline, Target::avx2, Target::avx512}) {
        if (std::strcmp(forced, name(t)) == 0) return int(t) < int(best) ? t : best;
    }
    return best;
}

// The target in use: decided on first use, then fixed for the process.
inline Target current() {
    static const Target chosen = resolve();
    return chosen;
}

// One of three per-target copies of a function (or table), for the target in
// use (copies above the highest built are never chosen: pass nullptr).
template <class T>
T select(T baseline, T avx2, T avx512) {
    switch (current()) {
    case Target::avx512: return avx512;
    case Target::avx2: return avx2;
    default: return baseline;
    }
}

}  // namespace pixo::cpu
