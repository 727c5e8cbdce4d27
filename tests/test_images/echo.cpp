// Echoes each byte received on eUSCI_A0 back upper-cased, from the receive
// interrupt; main sleeps between bytes, as low-power firmware does, with
// nothing but the receiver to wake it.
#include "trellow.h"

namespace {
constexpr std::uint16_t kRxIe = 0x0001;
constexpr std::uint16_t kTxIfg = 0x0002;
constexpr std::uint16_t kIvRx = 2;
// NVIC ISER0: interrupts 0..31; EUSCIA0 is interrupt 16.
auto* const kIser0 = reinterpret_cast<volatile std::uint32_t*>(0xE000'E100);
} // namespace

extern "C" void EUSCIA0_IRQHandler(void)
{
    if (EUSCI_A0->IV != kIvRx) return;
    std::uint8_t c = static_cast<std::uint8_t>(EUSCI_A0->RXBUF);
    if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
    while ((EUSCI_A0->IFG & kTxIfg) == 0) {
    }
    EUSCI_A0->TXBUF = c;
}

int main()
{
    EUSCI_A0->IE = static_cast<std::uint16_t>(EUSCI_A0->IE | kRxIe);
    *kIser0 = 1u << 16;
    for (;;) asm volatile("wfi" ::: "memory");
}
