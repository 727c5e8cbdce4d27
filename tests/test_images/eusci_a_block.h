// The eUSCI_A register block as the test images drive it, and the CTLW0
// and flag bits they use.
#pragma once

#include <cstdint>

struct EusciABlock {
    volatile std::uint16_t CTLW0, CTLW1, reserved0, BRW, MCTLW, STATW, RXBUF, TXBUF, ABCTL, IRCTL, reserved1[3], IE,
        IFG, IV;
};
inline constexpr std::uint16_t kUcSwrst = 1u << 0, kUcSmclk = 2u << 6, kUcSync = 1u << 8, kUcMaster = 1u << 11,
                               kUcMsb = 1u << 13, kUcCkph = 1u << 15, kUcTxIfg = 1u << 1, kUcBusy = 1u << 0;

// eUSCI_A2 as a UART at 9600 baud 8N1 from the 3 MHz SMCLK start-up leaves
// (BRW 312), on P3.2/P3.3 as PMAP maps them by default.
inline auto* const kA2 = reinterpret_cast<EusciABlock*>(0x4000'1800);
inline void a2_at_9600()
{
    // P3SEL0: P3 is the odd port of the second pair, 0x20 into the ports.
    *reinterpret_cast<volatile std::uint8_t*>(0x4000'4C2A) = 0x0C;
    kA2->CTLW0 = kUcSwrst | kUcSmclk;
    kA2->BRW = 312;
    kA2->MCTLW = 0;
    kA2->CTLW0 = kUcSmclk;
}
