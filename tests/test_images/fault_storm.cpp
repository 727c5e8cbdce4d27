// main loads from an address where nothing answers, for ever; the HardFault
// handler steps the stacked PC over the 16-bit load and returns, so every
// pass of the loop is one more fault at the same instruction.
#include <cstdint>

extern "C" [[gnu::naked]] void HardFault_Handler(void)
{
    asm("tst lr, #4\n\t"
        "ite eq\n\t"
        "mrseq r0, msp\n\t"
        "mrsne r0, psp\n\t"
        "ldr r1, [r0, #24]\n\t"
        "adds r1, #2\n\t"
        "str r1, [r0, #24]\n\t"
        "bx lr");
}

int main()
{
    constexpr std::uintptr_t nothing_mapped = 0x30000000;
    for (;;) asm volatile("ldr.n r2, [%0]" : : "l"(nothing_mapped) : "r2", "memory");
}
