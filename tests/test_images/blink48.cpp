// LED1 toggled every half second at 48 MHz, set up the standard way: the
// PCM to LDO at VCORE1 (waiting out PMR_BUSY), one flash wait state in
// both banks, then the DCO to its 48 MHz range with SMCLK at half that.
// Timer32's first timer, periodic at MCLK / 1 with LOAD 23'999'999, makes
// the half second. Built with BLINK48_IN_VCORE0 it skips the PCM step, with
// BLINK48_NO_WAIT_STATE the flash wait state: the two classic mistakes.
#include "trellow.h"
#include "timer32_block.h"

using namespace timer32;

namespace {
auto* const kPcmCtl0 = reinterpret_cast<volatile std::uint32_t*>(0x4001'0000);
auto* const kPcmCtl1 = reinterpret_cast<volatile std::uint32_t*>(0x4001'0004);
constexpr std::uint32_t kPcmKey = 0x695A'0000, kAmLdoVcore1 = 0x1, kPmrBusy = 1u << 8;

auto* const kFlBank0Rdctl = reinterpret_cast<volatile std::uint32_t*>(0x4001'1010);
auto* const kFlBank1Rdctl = reinterpret_cast<volatile std::uint32_t*>(0x4001'1014);
constexpr std::uint32_t kWaitMask = 0xFu << 12, kOneWait = 1u << 12;

auto* const kCsKey = reinterpret_cast<volatile std::uint32_t*>(0x4001'0400);
auto* const kCsCtl0 = reinterpret_cast<volatile std::uint32_t*>(0x4001'0404);
auto* const kCsCtl1 = reinterpret_cast<volatile std::uint32_t*>(0x4001'0408);
constexpr std::uint32_t kCsKeyValue = 0x695A, kDco48 = 5u << 16;
// MCLK and SMCLK from the DCO (SELM, SELS 3), SMCLK divided by 2.
constexpr std::uint32_t kCtl1 = 0x33u | (1u << 28);
} // namespace

extern "C" void T32_INT1_IRQHandler(void)
{
    kTimer1->INTCLR = 0;
    toggle(0x01);
}

int main()
{
#ifndef BLINK48_IN_VCORE0
    while (*kPcmCtl1 & kPmrBusy) {}
    *kPcmCtl0 = kPcmKey | kAmLdoVcore1;
    while (*kPcmCtl1 & kPmrBusy) {}
#endif
#ifndef BLINK48_NO_WAIT_STATE
    *kFlBank0Rdctl = (*kFlBank0Rdctl & ~kWaitMask) | kOneWait;
    *kFlBank1Rdctl = (*kFlBank1Rdctl & ~kWaitMask) | kOneWait;
#endif
    *kCsKey = kCsKeyValue;
    *kCsCtl1 = kCtl1;
    *kCsCtl0 = kDco48;
    *kCsKey = 0;

    kTimer1->LOAD = 23'999'999;
    kTimer1->CONTROL = kSize32 | kPeriodic | kIe | kEnable;
    *kIser0 = 1u << 25;
    for (;;) asm volatile("wfi" ::: "memory");
}
