// The watchdog left to run out: main starts it in watchdog mode at its
// shortest interval (2^6 SMCLK ticks) and never feeds it again, so the
// chip resets a few dozen microseconds later. What kind of reset that is
// SYSCTL's WDTRESET_CTL decides, and RSTCTL records.
#include "trellow.h"

namespace {
auto* const kWdtCtl = reinterpret_cast<volatile std::uint16_t*>(0x4000'480C);
constexpr std::uint16_t kPassword = 0x5A00, kCountClear = 1u << 3, kShortestInterval = 7;
} // namespace

int main()
{
    *kWdtCtl = kPassword | kCountClear | kShortestInterval;
    for (;;) asm volatile("" ::: "memory");
}
