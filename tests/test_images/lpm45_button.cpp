// LPM4.5 woken by S1 through a reset. The first start lights LED1, arms
// S1 (P1.1, pulled up, falling edge), asks the PCM for LPM4.5 and sleeps
// deep: the core domain goes off and the pins hold LED1 lit. A press wakes
// the chip through a reset; the firmware that starts again finds
// PCMCTL1.LOCKLPM5 set and RSTCTL's PCMRESET_STAT naming LPM4.5, sets the
// pins up again (LED1 off now, LED2 green on) while they are still held,
// prints what it found, and only then clears LOCKLPM5 so the pins take
// the new set-up.
#include "trellow.h"

namespace {
auto* const kPcmCtl0 = reinterpret_cast<volatile std::uint32_t*>(0x4001'0000);
auto* const kPcmCtl1 = reinterpret_cast<volatile std::uint32_t*>(0x4001'0004);
constexpr std::uint32_t kPcmKey = 0x695A'0000, kLpmrLpm45 = 0xAu << 4, kLockLpm5 = 1u << 0;
auto* const kPcmresetStat = reinterpret_cast<volatile std::uint32_t*>(0xE004'2108);
auto* const kPcmresetClr = reinterpret_cast<volatile std::uint32_t*>(0xE004'210C);
constexpr std::uint32_t kLpm45 = 1u << 1;
constexpr std::uint8_t kS1 = 1u << 1;
constexpr std::uint32_t kSleepDeep = 1u << 2;
constexpr std::uint16_t kUartBusy = 0x0001; // STATW
} // namespace

volatile std::uint32_t woke_flags; // P1IFG as the wake-up left it

int main()
{
    if ((*kPcmCtl1 & kLockLpm5) != 0) {
        woke_flags = P1->IFG;
        P1->DIR = static_cast<std::uint8_t>(P1->DIR | 0x01);
        P1->OUT = static_cast<std::uint8_t>(P1->OUT & ~0x01);
        P2->DIR = static_cast<std::uint8_t>(P2->DIR | 0x02);
        P2->OUT = static_cast<std::uint8_t>(P2->OUT | 0x02);
        uart_println("woke from LPM4.5: LOCKLPM5 1, PCMRESET_STAT %u, P1IFG %u",
                     static_cast<unsigned>(*kPcmresetStat), static_cast<unsigned>(woke_flags));
        *kPcmresetClr = 1;
        *kPcmCtl1 = kPcmKey; // LOCKLPM5 to 0: the pins follow the registers
        halt();
    }
    P1->DIR = static_cast<std::uint8_t>((P1->DIR | 0x01) & ~kS1);
    P1->OUT = static_cast<std::uint8_t>(P1->OUT | 0x01 | kS1);
    P1->REN = static_cast<std::uint8_t>(P1->REN | kS1);
    P1->IES = static_cast<std::uint8_t>(P1->IES | kS1);
    P1->IFG = 0;
    P1->IE = kS1;
    uart_println("into LPM4.5");
    while ((EUSCI_A0->STATW & kUartBusy) != 0) {
    }
    *kPcmCtl0 = kPcmKey | kLpmrLpm45;
    SCB->SCR = SCB->SCR | kSleepDeep;
    for (;;) asm volatile("wfi" ::: "memory");
}
