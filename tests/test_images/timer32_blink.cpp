// LED1 toggled from the interrupt of Timer32's first timer, periodic and
// 32-bit at MCLK / 1: the 3 MHz MCLK start-up leaves and LOAD 1'499'999
// make a period of LOAD + 1 = 1'500'000 ticks, half a second. main sleeps
// in WFI between the interrupts, so each wakes it the same way.
#include "trellow.h"

namespace {
struct Timer32Block {
    volatile std::uint32_t LOAD, VALUE, CONTROL, INTCLR, RIS, MIS, BGLOAD;
};
auto* const kTimer1 = reinterpret_cast<Timer32Block*>(0x4000'C000);
// NVIC ISER0: interrupts 0..31; T32_INT1 is interrupt 25.
auto* const kIser0 = reinterpret_cast<volatile std::uint32_t*>(0xE000'E100);
constexpr std::uint32_t kSize32 = 1u << 1, kIe = 1u << 5, kPeriodic = 1u << 6, kEnable = 1u << 7;
} // namespace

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
