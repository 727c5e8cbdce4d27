// Timer_A0 in up mode blinks LED1 from its CCR0 interrupt: SMCLK (3 MHz)
// divided by 8 and by 5, 75 kHz, and CCR0 = 7499, a period of 0.1 s.
// Timer_A2 meanwhile makes a PWM on P5.6 (TA2.1) by itself: SMCLK, up
// mode, CCR0 = 999, CCR1 = 249, reset/set.
#include "trellow.h"

#include "timer_a_bits.h"

using namespace timer_a;

namespace {
constexpr std::uint8_t kP56 = 1u << 6;
// NVIC ISER0: interrupts 0..31; TA0_0 is interrupt 8.
auto* const kIser0 = reinterpret_cast<volatile std::uint32_t*>(0xE000'E100);
} // namespace

extern "C" void TA0_0_IRQHandler(void)
{
    // The flag stays until cleared: the interrupt's entry leaves it.
    TIMER_A0->CCTL[0] = static_cast<std::uint16_t>(TIMER_A0->CCTL[0] & ~kCcifg);
    toggle(0x01);
}

int main()
{
    P1->DIR = static_cast<std::uint8_t>(P1->DIR | 0x01);
    P1->OUT = static_cast<std::uint8_t>(P1->OUT & ~0x01);

    P5->SEL1 = static_cast<std::uint8_t>(P5->SEL1 & ~kP56);
    P5->SEL0 = static_cast<std::uint8_t>(P5->SEL0 | kP56);
    P5->DIR = static_cast<std::uint8_t>(P5->DIR | kP56);
    TIMER_A2->CCR[0] = 999;
    TIMER_A2->CCR[1] = 249;
    TIMER_A2->CCTL[1] = kResetSet;
    TIMER_A2->CTL = kSmclk | kUp | kClear;

    TIMER_A0->CCR[0] = 7499;
    TIMER_A0->EX0 = 4; // divide by 5
    TIMER_A0->CCTL[0] = kCcie;
    *kIser0 = 1u << 8;
    TIMER_A0->CTL = kSmclk | kBy8 | kUp | kClear;
    halt();
}
