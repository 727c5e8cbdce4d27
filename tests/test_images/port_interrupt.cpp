// The buttons through PORT1's interrupt: S1 (P1.1) toggles LED1, S2 (P1.4)
// LED2's red element. Both pins pulled up and flagged on the falling edge
// a press makes; main does nothing after setting up.
#include "trellow.h"

namespace {
constexpr std::uint8_t kS1 = 1u << 1;
constexpr std::uint8_t kS2 = 1u << 4;
// NVIC ISER1: interrupts 32..63; PORT1 is interrupt 35.
auto* const kIser1 = reinterpret_cast<volatile std::uint32_t*>(0xE000'E104);
} // namespace

extern "C" void PORT1_IRQHandler(void)
{
    // Each read hands over (and clears) the lowest pending pin.
    for (std::uint16_t iv = P1->IV; iv != 0; iv = P1->IV) {
        if (iv == 2 * (1 + 1)) toggle(0x01);
        if (iv == 2 * (4 + 1)) toggle(0x02);
    }
}

int main()
{
    P1->DIR = static_cast<std::uint8_t>(P1->DIR & ~(kS1 | kS2));
    P1->OUT = static_cast<std::uint8_t>(P1->OUT | kS1 | kS2);
    P1->REN = static_cast<std::uint8_t>(P1->REN | kS1 | kS2);
    P1->IES = static_cast<std::uint8_t>(P1->IES | kS1 | kS2);
    P1->IFG = 0;
    P1->IE = kS1 | kS2;
    *kIser1 = 1u << (35 - 32);
    halt();
}
