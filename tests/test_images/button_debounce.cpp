// S1 debounced with a Timer_A0 compare: the first falling edge on P1.1
// turns the pin's interrupt off and sets CCR1 10 ms ahead of the count
// (continuous mode, SMCLK / 8 / 8 = 46,875 Hz: 469 timer clocks). When the
// compare comes, S1 still down is a press: LED1 toggles and main prints
// the count of presses. Chatter during the wait is never seen; a release's
// chatter finds the pin up again after its wait and counts nothing.
#include "trellow.h"

#include "s1_button.h"
#include "timer_a_bits.h"

using namespace timer_a;

namespace {
constexpr std::uint8_t kS1 = s1::kPin;
constexpr std::uint16_t kDebounceClocks = 469;
// NVIC ISER0: TA0_N is interrupt 9.
auto* const kIser0 = reinterpret_cast<volatile std::uint32_t*>(0xE000'E100);
volatile unsigned presses = 0;
} // namespace

extern "C" void PORT1_IRQHandler(void)
{
    P1->IE = static_cast<std::uint8_t>(P1->IE & ~kS1);
    TIMER_A0->CCR[1] = static_cast<std::uint16_t>(TIMER_A0->R + kDebounceClocks);
    TIMER_A0->CCTL[1] = kCcie;
    P1->IFG = static_cast<std::uint8_t>(P1->IFG & ~kS1);
}

extern "C" void TA0_N_IRQHandler(void)
{
    (void)TIMER_A0->IV; // hands over CCIFG1
    TIMER_A0->CCTL[1] = 0;
    if ((P1->IN & kS1) == 0) {
        toggle(0x01);
        presses = presses + 1;
    }
    P1->IFG = static_cast<std::uint8_t>(P1->IFG & ~kS1);
    P1->IE = static_cast<std::uint8_t>(P1->IE | kS1);
}

int main()
{
    s1::interrupt_on_press();
    TIMER_A0->EX0 = kExBy8;
    TIMER_A0->CTL = kSmclk | kBy8 | kContinuous | kClear;
    *kIser0 = 1u << 9;
    unsigned shown = 0;
    for (;;) {
        asm volatile("wfi" ::: "memory");
        if (presses != shown) {
            shown = presses;
            uart_println("presses %u", shown);
        }
    }
}
