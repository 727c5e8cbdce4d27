// LPM3.5 woken by RTC_C through a reset. The first start enables the
// RTC's once-a-second ready interrupt, asks the PCM for LPM3.5 and sleeps
// deep; the firmware that starts again finds LOCKLPM5 set and RSTCTL's
// PCMRESET_STAT naming LPM3.5, prints it and clears LOCKLPM5.
#include "trellow.h"

namespace {
auto* const kPcmCtl0 = reinterpret_cast<volatile std::uint32_t*>(0x4001'0000);
auto* const kPcmCtl1 = reinterpret_cast<volatile std::uint32_t*>(0x4001'0004);
constexpr std::uint32_t kPcmKey = 0x695A'0000, kLpmrLpm35 = 0x5u << 4, kLockLpm5 = 1u << 0;
auto* const kPcmresetStat = reinterpret_cast<volatile std::uint32_t*>(0xE004'2108);
auto* const kRtcCtl0 = reinterpret_cast<volatile std::uint16_t*>(0x4000'4400);
auto* const kRtcCtl13 = reinterpret_cast<volatile std::uint16_t*>(0x4000'4402);
auto* const kRtcKeyByte = reinterpret_cast<volatile std::uint8_t*>(0x4000'4401);
constexpr std::uint16_t kRtcKey = 0xA500, kRdyIe = 1u << 4;
constexpr std::uint32_t kSleepDeep = 1u << 2;
} // namespace

int main()
{
    if ((*kPcmCtl1 & kLockLpm5) != 0) {
        uart_println("woke from LPM3.5: PCMRESET_STAT %u", static_cast<unsigned>(*kPcmresetStat));
        *kPcmCtl1 = kPcmKey;
        halt();
    }
    *kRtcCtl0 = kRtcKey | kRdyIe;
    *kRtcCtl13 = 0; // out of hold: the calendar counts
    *kRtcKeyByte = 0;
    *kPcmCtl0 = kPcmKey | kLpmrLpm35;
    SCB->SCR = SCB->SCR | kSleepDeep;
    for (;;) asm volatile("wfi" ::: "memory");
}
