// eUSCI_B0 as the test images drive it: its register block, the CTLW0 and
// flag bits they use, and an I2C controller on P1.6 SDA / P1.7 SCL at 100
// kHz (SMCLK / 30).
#pragma once

#include <cstdint>

struct EusciBBlock {
    volatile std::uint16_t CTLW0, CTLW1, reserved0, BRW, STATW, TBCNT, RXBUF, TXBUF, reserved1[2], I2COA0, I2COA1,
        I2COA2, I2COA3, ADDRX, ADDMASK, I2CSA, reserved2[4], IE, IFG, IV;
};
inline auto* const kB0 = reinterpret_cast<EusciBBlock*>(0x4000'2000);
inline auto* const kP1Sel0 = reinterpret_cast<volatile std::uint8_t*>(0x4000'4C0A);
inline constexpr std::uint16_t kSwrst = 0x0001, kTxstt = 0x0002, kTxstp = 0x0004, kTr = 0x0010, kSmclk = 0x0080,
                               kI2cMode = 0x0600, kMaster = 0x0800;
inline constexpr std::uint16_t kRxIfg0 = 0x0001, kTxIfg0 = 0x0002, kNackIfg = 0x0020;

inline void i2c_controller_on_p1(std::uint16_t target)
{
    *kP1Sel0 |= 0xC0;
    kB0->CTLW0 = kSwrst | kI2cMode | kMaster | kSmclk;
    kB0->BRW = 30;
    kB0->I2CSA = target;
    kB0->CTLW0 &= ~kSwrst;
}

inline void i2c_stop()
{
    kB0->CTLW0 |= kTxstp;
    while (kB0->CTLW0 & kTxstp) {
    }
}
