// Sleeps in WFI, deep (SCR.SLEEPDEEP), between the watchdog's interval
// interrupts, once a second on ACLK from REFO, and after each WFI prints how
// many interrupts it has had. On the chip every line is one more than the
// last; a sleep cut short before its wake-up shows as a line repeated.
#include "trellow.h"

namespace {
// NVIC ISER0: interrupts 0..31; WDT_A is interrupt 3.
auto* const kIser0 = reinterpret_cast<volatile std::uint32_t*>(0xE000'E100);
constexpr std::uint32_t kCsKey = 0x695A;
constexpr std::uint32_t kSelaMask = 7u << 8;
constexpr std::uint32_t kSelaRefo = 2u << 8;
// Password, ACLK (SSEL = 01), interval mode, counter cleared, 2^15 clocks.
constexpr std::uint16_t kWdtEverySecond = 0x5A00 | 0x20 | 0x10 | 0x08 | 0x4;
constexpr std::uint32_t kSleepDeep = 1u << 2;
constexpr std::uint16_t kUartBusy = 0x0001; // STATW
volatile std::uint32_t wakes;
} // namespace

extern "C" void WDT_A_IRQHandler(void) { wakes = wakes + 1; }

// For a test to call while the core sleeps.
extern "C" [[gnu::noinline]] std::uint32_t wake_count(void) { return wakes; }

int main()
{
    // A use the compiler must keep, so the linker keeps wake_count.
    asm volatile("" ::"r"(wake_count));
    CS->KEY = kCsKey;
    CS->CTL1 = (CS->CTL1 & ~kSelaMask) | kSelaRefo;
    CS->KEY = 0;
    WDT_A->CTL = kWdtEverySecond;
    *kIser0 = 1u << 3;
    SCB->SCR = SCB->SCR | kSleepDeep;
    for (;;) {
        asm volatile("wfi" ::: "memory");
        uart_println("wake %u", static_cast<unsigned>(wakes));
        // The line out before the next sleep: deep sleep stops the UART's clock.
        while ((EUSCI_A0->STATW & kUartBusy) != 0) {
        }
    }
}
