// Times a loop with the DWT's cycle counter, as CoreMark ports and RTOS
// run-time statistics do: DEMCR.TRCENA on, CYCCNT cleared and started,
// read before and after, the difference printed.
#include <initializer_list>

#include "trellow.h"

namespace {
auto* const kDemcr = reinterpret_cast<volatile std::uint32_t*>(0xE000'EDFC);
auto* const kDwtCtrl = reinterpret_cast<volatile std::uint32_t*>(0xE000'1000);
auto* const kCyccnt = reinterpret_cast<volatile std::uint32_t*>(0xE000'1004);
constexpr std::uint32_t kTrcena = 1u << 24, kCyccntena = 1u << 0;
} // namespace

int main()
{
    *kDemcr = *kDemcr | kTrcena;
    *kCyccnt = 0;
    *kDwtCtrl = *kDwtCtrl | kCyccntena;
    for (std::uint32_t n : {10u, 100u, 1000u}) {
        const std::uint32_t start = *kCyccnt;
        for (std::uint32_t i = 0; i < n; ++i) asm volatile("" ::: "memory");
        const std::uint32_t end = *kCyccnt;
        uart_println("loop of %u: %u cycles", static_cast<unsigned>(n), static_cast<unsigned>(end - start));
    }
    halt();
}
