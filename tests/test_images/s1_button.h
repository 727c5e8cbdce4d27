// S1 (P1.1) as the button images set it up: pulled up, its falling edge
// (a press) flagged and interrupting through PORT1 (interrupt 35).
#pragma once

#include "trellow.h"

namespace s1 {
inline constexpr std::uint8_t kPin = 1u << 1;

inline void interrupt_on_press()
{
    P1->DIR = static_cast<std::uint8_t>(P1->DIR & ~kPin);
    P1->OUT = static_cast<std::uint8_t>(P1->OUT | kPin);
    P1->REN = static_cast<std::uint8_t>(P1->REN | kPin);
    P1->IES = static_cast<std::uint8_t>(P1->IES | kPin);
    P1->IFG = 0;
    P1->IE = kPin;
    *reinterpret_cast<volatile std::uint32_t*>(0xE000'E104) = 1u << (35 - 32);
}
} // namespace s1
