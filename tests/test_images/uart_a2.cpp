// A second UART: eUSCI_A2 at 9600 baud 8N1 from the 3 MHz SMCLK start-up
// leaves (BRW 312), on P3.2/P3.3 as PMAP maps them by default, sending one
// line polled on UCTXIFG and then sleeping.
#include "eusci_a_block.h"
#include "trellow.h"

namespace {
auto* const kA2 = reinterpret_cast<EusciABlock*>(0x4000'1800);
// P3SEL0: P3 is the odd port of the second pair, 0x20 into the ports.
auto* const kP3Sel0 = reinterpret_cast<volatile std::uint8_t*>(0x4000'4C2A);
} // namespace

int main()
{
    *kP3Sel0 = 0x0C;
    kA2->CTLW0 = kUcSwrst | kUcSmclk;
    kA2->BRW = 312;
    kA2->MCTLW = 0;
    kA2->CTLW0 = kUcSmclk;
    for (const char* c = "A2 9600\r\n"; *c != '\0'; ++c) {
        while ((kA2->IFG & kUcTxIfg) == 0) {
        }
        kA2->TXBUF = static_cast<std::uint8_t>(*c);
    }
    for (;;) asm volatile("wfi" ::: "memory");
}
