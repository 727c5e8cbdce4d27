// eUSCI_A1 as an SPI master, 3-pin, MSB first, clock phase 1, SMCLK / 3:
// CLK, SOMI and SIMO on P2.1..P2.3 as PMAP maps them by default. Sends four
// bytes polled on UCTXIFG, waits for the last to finish and sleeps.
#include "eusci_a_block.h"
#include "trellow.h"

namespace {
auto* const kA1 = reinterpret_cast<EusciABlock*>(0x4000'1400);
// P2SEL0: P2 is the even port of the first pair.
auto* const kP2Sel0 = reinterpret_cast<volatile std::uint8_t*>(0x4000'4C0B);
constexpr std::uint8_t kBytes[] = {0xDE, 0xAD, 0xBE, 0xEF};
} // namespace

int main()
{
    *kP2Sel0 = 0x0E;
    constexpr std::uint16_t ctlw0 = kUcSync | kUcMaster | kUcSmclk | kUcMsb | kUcCkph;
    kA1->CTLW0 = ctlw0 | kUcSwrst;
    kA1->BRW = 3;
    kA1->CTLW0 = ctlw0;
    for (const std::uint8_t b : kBytes) {
        while ((kA1->IFG & kUcTxIfg) == 0) {
        }
        kA1->TXBUF = b;
    }
    while ((kA1->STATW & kUcBusy) != 0) {
    }
    for (;;) asm volatile("wfi" ::: "memory");
}
