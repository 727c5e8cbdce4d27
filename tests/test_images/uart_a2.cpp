// A second UART: eUSCI_A2 at 9600 baud 8N1 from the 3 MHz SMCLK start-up
// leaves (BRW 312), on P3.2/P3.3 as PMAP maps them by default, sending one
// line polled on UCTXIFG and then sleeping.
#include "trellow.h"

namespace {
struct EusciABlock {
    volatile std::uint16_t CTLW0, CTLW1, reserved0, BRW, MCTLW, STATW, RXBUF, TXBUF, ABCTL, IRCTL, reserved1[3], IE,
        IFG, IV;
};
auto* const kA2 = reinterpret_cast<EusciABlock*>(0x4000'1800);
// P3SEL0: P3 is the odd port of the second pair, 0x20 into the ports.
auto* const kP3Sel0 = reinterpret_cast<volatile std::uint8_t*>(0x4000'4C2A);
constexpr std::uint16_t kSwrst = 1u << 0, kSmclk = 2u << 6, kTxIfg = 1u << 1;
} // namespace

int main()
{
    *kP3Sel0 = 0x0C;
    kA2->CTLW0 = kSwrst | kSmclk;
    kA2->BRW = 312;
    kA2->MCTLW = 0;
    kA2->CTLW0 = kSmclk;
    for (const char* c = "A2 9600\r\n"; *c != '\0'; ++c) {
        while ((kA2->IFG & kTxIfg) == 0) {
        }
        kA2->TXBUF = static_cast<std::uint8_t>(*c);
    }
    for (;;) asm volatile("wfi" ::: "memory");
}
