// Runaway firmware for the LED timeline's bounds: the four LED elements
// toggled at random, mostly a few cycles apart, now and then after a pause
// long enough to be seen, for ever.
#include "trellow.h"

int main()
{
    P1->DIR = static_cast<std::uint8_t>(P1->DIR | 0x01u);
    P2->DIR = static_cast<std::uint8_t>(P2->DIR | 0x07u);
    std::uint32_t x = 2463534242u;
    for (;;) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        toggle(static_cast<std::uint8_t>(1u << (x & 3)));
        for (std::uint32_t n = (x >> 8) & ((x >> 24) == 0 ? 0x3FFFu : 0xFu); n != 0; --n) asm volatile("");
    }
}
