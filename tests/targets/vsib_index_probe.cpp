// Asks the processor (or emulator) running it whether a vector gather honours
// an index held in ymm4. The VSIB encoding of ymm4 is the bit pattern that in
// ordinary addressing means "no index"; an emulator that decodes it that way
// reads the base element for every lane. Prints "ok" or "drops-ymm4-index".
// Built with -mavx2 only; it is run by scripts/check-emulated.sh.
#include <cstdio>

int main() {
    alignas(32) const long long index[4] = {3, 10, 20, 66};
    double table[100];
    for (int i = 0; i < 100; ++i) table[i] = i;
    alignas(32) double got[4];
    asm volatile(
        "vpcmpeqd %%ymm6, %%ymm6, %%ymm6\n\t"
        "vxorpd %%ymm0, %%ymm0, %%ymm0\n\t"
        "vmovdqu (%[index]), %%ymm4\n\t"
        "vgatherqpd %%ymm6, (%[table], %%ymm4, 8), %%ymm0\n\t"
        "vmovupd %%ymm0, (%[got])\n\t"
        "vzeroupper\n\t"
        :
        : [index] "r"(index), [table] "r"(table), [got] "r"(got)
        : "xmm0", "xmm4", "xmm6", "memory");
    for (int i = 0; i < 4; ++i)
        if (got[i] != static_cast<double>(index[i])) {
            std::puts("drops-ymm4-index");
            return 0;
        }
    std::puts("ok");
    return 0;
}
