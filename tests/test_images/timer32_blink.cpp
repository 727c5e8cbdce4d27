// LED1 toggled from the interrupt of Timer32's first timer, periodic and
// 32-bit at MCLK / 1: the 3 MHz MCLK start-up leaves and LOAD 1'499'999
// make a period of LOAD + 1 = 1'500'000 ticks, half a second. main sleeps
// in WFI between the interrupts, so each wakes it the same way.
#include "trellow.h"
#include "timer32_block.h"

using namespace timer32;


extern "C" void T32_INT1_IRQHandler(void)
{
    kTimer1->INTCLR = 0;
    toggle(0x01);
}

int main()
{
    kTimer1->LOAD = 1'499'999;
    kTimer1->CONTROL = kSize32 | kPeriodic | kIe | kEnable;
    *kIser0 = 1u << 25;
    for (;;) asm volatile("wfi" ::: "memory");
}
