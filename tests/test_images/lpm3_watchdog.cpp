// LPM3 with the watchdog's interval timer as its wake-up: ACLK from REFO,
// 2^15 ticks, once a second. The PCM is asked for LPM3 (LPMR 0) and the
// core sleeps deep (SCR.SLEEPDEEP) in WFI; each wake-up toggles LED1 and
// samples Timer32, which counts MCLK: in LPM3 MCLK stops, so it moves only
// by the few cycles the core is awake.
#include "trellow.h"
#include "timer32_block.h"

using namespace timer32;

namespace {
auto* const kPcmCtl0 = reinterpret_cast<volatile std::uint32_t*>(0x4001'0000);
constexpr std::uint32_t kPcmKey = 0x695A'0000, kLpmrMask = 0xFu << 4, kLpmrLpm3 = 0u << 4;
constexpr std::uint32_t kCsKey = 0x695A;
constexpr std::uint32_t kSelaMask = 7u << 8, kSelaRefo = 2u << 8;
// Password, ACLK (SSEL = 01), interval mode, counter cleared, 2^15 clocks.
constexpr std::uint16_t kWdtEverySecond = 0x5A00 | 0x20 | 0x10 | 0x08 | 0x4;
constexpr std::uint32_t kSleepDeep = 1u << 2;
} // namespace

// What Timer32 counted down between the last two wake-ups: the MCLK cycles
// the core was awake.
volatile std::uint32_t mclk_while_asleep;
volatile std::uint32_t wakes;

extern "C" void WDT_A_IRQHandler(void)
{
    static std::uint32_t last = 0xFFFF'FFFF;
    const std::uint32_t now = kTimer1->VALUE;
    mclk_while_asleep = last - now;
    last = now;
    wakes = wakes + 1;
    toggle(0x01);
}

int main()
{
    CS->KEY = kCsKey;
    CS->CTL1 = (CS->CTL1 & ~kSelaMask) | kSelaRefo;
    CS->KEY = 0;
    kTimer1->LOAD = 0xFFFF'FFFF;
    kTimer1->CONTROL = kSize32 | kPeriodic | kEnable;
    *kPcmCtl0 = kPcmKey | ((*kPcmCtl0 & ~kLpmrMask & 0xFFFFu) | kLpmrLpm3);
    WDT_A->CTL = kWdtEverySecond;
    *kIser0 = 1u << 3;
    SCB->SCR = SCB->SCR | kSleepDeep;
    for (;;) asm volatile("wfi" ::: "memory");
}
