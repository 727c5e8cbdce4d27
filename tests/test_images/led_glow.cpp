// LED2's red element switched by hand at 1 kHz, too fast to see it blink:
// 300 periods at 25 % on, 300 at 75 %, then held on. SysTick runs free at
// the period from MCLK; the pin follows where the count is in it, so the
// rate holds whatever the loop costs.
#include "trellow.h"
#include "board/system_msp432p401r.h"

namespace {
struct SysTickRegs {
    volatile std::uint32_t CSR, RVR, CVR;
};
auto* const kSysTick = reinterpret_cast<SysTickRegs*>(0xE000'E010);
constexpr std::uint32_t kEnable = 1u << 0, kCoreClock = 1u << 2, kCountFlag = 1u << 16;
constexpr std::uint8_t kRed = 1u << 0; // P2.0

void glow(std::uint32_t reload, unsigned periods, unsigned percent)
{
    // The count runs down from `reload`: on for the first part of each period.
    const std::uint32_t off_below = reload + 1 - (reload + 1) / 100 * percent;
    for (unsigned n = 0; n < periods;) {
        if (kSysTick->CSR & kCountFlag) ++n; // the read clears the flag
        if (kSysTick->CVR >= off_below) P2->OUT = static_cast<std::uint8_t>(P2->OUT | kRed);
        else P2->OUT = static_cast<std::uint8_t>(P2->OUT & ~kRed);
    }
}
} // namespace

int main()
{
    P2->DIR = static_cast<std::uint8_t>(P2->DIR | kRed);
    P2->OUT = static_cast<std::uint8_t>(P2->OUT & ~kRed);
    const std::uint32_t reload = SystemCoreClock / 1000 - 1;
    kSysTick->RVR = reload;
    kSysTick->CVR = 0;
    kSysTick->CSR = kEnable | kCoreClock;
    glow(reload, 300, 25);
    glow(reload, 300, 75);
    P2->OUT = static_cast<std::uint8_t>(P2->OUT | kRed);
    halt();
}
