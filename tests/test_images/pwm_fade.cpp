// LED2's red fades up and down by Timer_A0's PWM: P2.0 is not a timer pin,
// so the port-mapping controller puts TA0.1 there. SMCLK (3 MHz), up mode,
// CCR0 = 2999: a period of 1 ms; reset/set on CCR1, which the CCR0
// interrupt moves by 300 every ten periods, between 300 and 2700.
#include "trellow.h"

#include "timer_a_bits.h"

using namespace timer_a;

namespace {
// The port-mapping controller: the key unlocks it, P2MAP01's low byte
// names what P2.0 carries.
auto* const kPmapKeyId = reinterpret_cast<volatile std::uint16_t*>(0x4000'5000);
auto* const kP2Map0 = reinterpret_cast<volatile std::uint8_t*>(0x4000'5010);
constexpr std::uint16_t kPmapKey = 0x2D52;
constexpr std::uint8_t kPmTa0Ccr1a = 20;
auto* const kIser0 = reinterpret_cast<volatile std::uint32_t*>(0xE000'E100);

// Only the handler touches these.
unsigned periods = 0;
int step = 300;
} // namespace

extern "C" void TA0_0_IRQHandler(void)
{
    TIMER_A0->CCTL[0] = static_cast<std::uint16_t>(TIMER_A0->CCTL[0] & ~kCcifg);
    if (++periods % 10 != 0) return;
    const int next = static_cast<int>(TIMER_A0->CCR[1]) + step;
    if (next > 2700 || next < 300) step = -step;
    TIMER_A0->CCR[1] = static_cast<std::uint16_t>(static_cast<int>(TIMER_A0->CCR[1]) + step);
}

int main()
{
    *kPmapKeyId = kPmapKey;
    *kP2Map0 = kPmTa0Ccr1a;
    *kPmapKeyId = 0; // lock again
    P2->SEL1 = static_cast<std::uint8_t>(P2->SEL1 & ~0x01);
    P2->SEL0 = static_cast<std::uint8_t>(P2->SEL0 | 0x01);
    P2->DIR = static_cast<std::uint8_t>(P2->DIR | 0x01);

    TIMER_A0->CCR[0] = 2999;
    TIMER_A0->CCR[1] = 300;
    TIMER_A0->CCTL[1] = kResetSet;
    TIMER_A0->CCTL[0] = kCcie;
    *kIser0 = 1u << 8; // TA0_0
    TIMER_A0->CTL = kSmclk | kUp | kClear;
    halt();
}
