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
