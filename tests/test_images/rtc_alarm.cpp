// RTC_C's calendar in BCD from Wednesday 2024-02-28 23:59:57, with an
// alarm on minute 00. The interrupt toggles LED2's blue element at each
// second's update (RTCRDYIFG) and LED1 at the alarm; main prints the date
// and time after each update and a line at the alarm.
#include "trellow.h"

namespace {
struct RtcBlock {
    volatile std::uint16_t CTL0, CTL13, OCAL, TCMP, PS0CTL, PS1CTL, PS, IV, TIM0, TIM1, DATE, YEAR, AMINHR, ADOWDAY,
        BIN2BCD, BCD2BIN;
};
auto* const kRtc = reinterpret_cast<RtcBlock*>(0x4000'4400);
auto* const kRtcKeyByte = reinterpret_cast<volatile std::uint8_t*>(0x4000'4401);
// NVIC ISER0: interrupts 0..31; RTC_C is interrupt 29.
auto* const kIser0 = reinterpret_cast<volatile std::uint32_t*>(0xE000'E100);
constexpr std::uint16_t kKey = 0xA500;
constexpr std::uint16_t kRdyIe = 1u << 4, kAIe = 1u << 5;
constexpr std::uint16_t kHold = 1u << 6, kBcd = 1u << 7;
constexpr std::uint16_t kAlarmEnable = 0x80;
constexpr std::uint16_t kIvReady = 4, kIvAlarm = 8;
volatile bool updated, alarmed;
} // namespace

extern "C" void RTC_C_IRQHandler(void)
{
    for (std::uint16_t iv = kRtc->IV; iv != 0; iv = kRtc->IV) {
        if (iv == kIvReady) {
            toggle(0x08);
            updated = true;
        }
        if (iv == kIvAlarm) {
            toggle(0x01);
            alarmed = true;
        }
    }
}

int main()
{
    kRtc->CTL0 = kKey;
    kRtc->CTL13 = kHold | kBcd;
    kRtc->YEAR = 0x2024;
    kRtc->DATE = 0x0228;         // month 02, day 28
    kRtc->TIM1 = 3u << 8 | 0x23; // Wednesday, 23 h
    kRtc->TIM0 = 0x5957;         // 59 min, 57 s
    kRtc->AMINHR = kAlarmEnable | 0x00;
    kRtc->CTL0 = kKey | kRdyIe | kAIe;
    kRtc->CTL13 = kBcd;
    *kRtcKeyByte = 0;
    *kIser0 = 1u << 29;
    for (;;) {
        asm volatile("wfi" ::: "memory");
        if (updated) {
            updated = false;
            const unsigned date = kRtc->DATE, tim0 = kRtc->TIM0, tim1 = kRtc->TIM1;
            uart_println("%04x-%02x-%02x %02x:%02x:%02x", static_cast<unsigned>(kRtc->YEAR), date >> 8, date & 0xFFu,
                         tim1 & 0xFFu, tim0 >> 8, tim0 & 0xFFu);
        }
        if (alarmed) {
            alarmed = false;
            uart_println("alarm");
        }
    }
}
