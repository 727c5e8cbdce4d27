// S1's edges timestamped by Timer_A0's capture unit: S1 (P1.1) is no timer
// pin on this board, so PORT1's interrupt makes the capture by software,
// toggling CCR2's input between GND and VCC (CM both edges), which copies
// the count into CCR2. Continuous mode at SMCLK / 8 / 8 = 46,875 Hz. Each
// edge's capture is printed, "down 1234" or "up 5678", and each release
// the press's length in timer clocks, "held 14062".
#include "trellow.h"

#include "s1_button.h"
#include "timer_a_bits.h"

using namespace timer_a;

namespace {
constexpr std::uint8_t kS1 = s1::kPin;

struct Edge {
    std::uint16_t at;
    bool down;
};
constexpr unsigned kQueue = 16;
Edge edges[kQueue];
volatile unsigned written = 0;
} // namespace

extern "C" void PORT1_IRQHandler(void)
{
    const bool down = (P1->IES & kS1) != 0;
    TIMER_A0->CCTL[2] = static_cast<std::uint16_t>(TIMER_A0->CCTL[2] ^ (kCcisGnd ^ kCcisVcc));
    const std::uint16_t at = TIMER_A0->CCR[2];
    TIMER_A0->CCTL[2] = static_cast<std::uint16_t>(TIMER_A0->CCTL[2] & ~kCcifg);
    // The other edge next.
    P1->IES = static_cast<std::uint8_t>(P1->IES ^ kS1);
    P1->IFG = static_cast<std::uint8_t>(P1->IFG & ~kS1);
    const unsigned w = written;
    edges[w % kQueue] = {at, down};
    written = w + 1;
}

int main()
{
    s1::interrupt_on_press();
    TIMER_A0->CCTL[2] = kCapture | kBothEdges | kCcisGnd;
    TIMER_A0->EX0 = kExBy8;
    TIMER_A0->CTL = kSmclk | kBy8 | kContinuous | kClear;
    unsigned read = 0;
    std::uint16_t pressed_at = 0;
    for (;;) {
        asm volatile("wfi" ::: "memory");
        for (; read != written; ++read) {
            const Edge e = edges[read % kQueue];
            uart_println("%s %u", e.down ? "down" : "up", static_cast<unsigned>(e.at));
            if (e.down) pressed_at = e.at;
            else uart_println("held %u", static_cast<unsigned>(static_cast<std::uint16_t>(e.at - pressed_at)));
        }
    }
}
