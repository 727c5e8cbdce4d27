// printf over the ITM, as firmware for a debug probe's SWO pin does it:
// DEMCR.TRCENA on, the ITM unlocked, ports 0 and 3 enabled in TER, ITMENA
// set; then formatted lines on port 0 a byte at a time (each after
// FIFOREADY), a word on port 3, and a word on port 1, which TER leaves
// off. A line on the UART says when it is through.
#include <cstdarg>
#include <cstdio>

#include "trellow.h"

namespace {
auto* const kStim = reinterpret_cast<volatile std::uint32_t*>(0xE000'0000);
auto* const kTer = reinterpret_cast<volatile std::uint32_t*>(0xE000'0E00);
auto* const kTcr = reinterpret_cast<volatile std::uint32_t*>(0xE000'0E80);
auto* const kLar = reinterpret_cast<volatile std::uint32_t*>(0xE000'0FB0);
auto* const kDemcr = reinterpret_cast<volatile std::uint32_t*>(0xE000'EDFC);

void itm_put(char c)
{
    while ((kStim[0] & 1u) == 0) {
    }
    *reinterpret_cast<volatile char*>(&kStim[0]) = c;
}

[[gnu::format(printf, 1, 2)]] void itm_printf(const char* format, ...)
{
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    for (const char* p = text; *p != '\0'; ++p) itm_put(*p);
}
} // namespace

int main()
{
    *kDemcr |= 1u << 24;
    *kLar = 0xC5AC'CE55;
    *kTer = (1u << 0) | (1u << 3);
    *kTcr = 1u;
    for (int i = 0; i < 3; ++i) itm_printf("itm line %d of %d\n", i + 1, 3);
    kStim[3] = 0x0000'002A;
    kStim[1] = 0xDEAD'BEEF;
    uart_println("itm: done");
    for (;;) asm volatile("wfi" ::: "memory");
}
