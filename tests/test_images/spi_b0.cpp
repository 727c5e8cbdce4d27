// eUSCI_B0 as a 4-pin SPI master: STE on P1.4 as an active-low slave
// select it drives itself, CLK P1.5, SIMO P1.6, SOMI P1.7; MSB first, clock
// idle high, SMCLK / 4. Shifts four bytes keeping TXBUF one ahead, so
// STE stays asserted over the four as one command, reads what came back
// with each, prints both and sleeps.
#include "trellow.h"

namespace {
struct EusciBBlock {
    volatile std::uint16_t CTLW0, CTLW1, reserved0, BRW, STATW, TBCNT, RXBUF, TXBUF, reserved1[13], IE, IFG, IV;
};
auto* const kB0 = reinterpret_cast<EusciBBlock*>(0x4000'2000);
auto* const kP1Sel0 = reinterpret_cast<volatile std::uint8_t*>(0x4000'4C0A);
constexpr std::uint16_t kSwrst = 1u << 0, kStem = 1u << 1, kSmclk = 2u << 6, kSync = 1u << 8,
                        kSteActiveLow = 2u << 9, kMaster = 1u << 11, kMsb = 1u << 13, kCkpl = 1u << 14;
constexpr std::uint16_t kRxIfg = 1u << 0, kTxIfg = 1u << 1, kBusy = 1u << 0;
constexpr std::uint8_t kBytes[] = {0x9F, 0x01, 0x02, 0x03};
} // namespace

int main()
{
    *kP1Sel0 |= 0xF0;
    constexpr std::uint16_t ctlw0 = kSync | kMaster | kSmclk | kMsb | kCkpl | kSteActiveLow | kStem;
    kB0->CTLW0 = ctlw0 | kSwrst;
    kB0->BRW = 4;
    kB0->CTLW0 = ctlw0;
    std::uint8_t got[4] = {};
    kB0->TXBUF = kBytes[0];
    for (unsigned i = 0; i < 4; ++i) {
        if (i + 1 < 4) {
            while ((kB0->IFG & kTxIfg) == 0) {
            }
            kB0->TXBUF = kBytes[i + 1];
        }
        while ((kB0->IFG & kRxIfg) == 0) {
        }
        got[i] = static_cast<std::uint8_t>(kB0->RXBUF);
    }
    while ((kB0->STATW & kBusy) != 0) {
    }
    uart_println("spi sent 9f 01 02 03 got %02x %02x %02x %02x", got[0], got[1], got[2], got[3]);
    for (;;) asm volatile("wfi" ::: "memory");
}
