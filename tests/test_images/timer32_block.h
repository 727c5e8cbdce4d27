// Timer32's first timer as the blink images drive it: periodic, 32-bit,
// its interrupt (T32_INT1, interrupt 25) enabled at the NVIC.
#pragma once

#include <cstdint>

namespace timer32 {
struct Block {
    volatile std::uint32_t LOAD, VALUE, CONTROL, INTCLR, RIS, MIS, BGLOAD;
};
inline auto* const kTimer1 = reinterpret_cast<Block*>(0x4000'C000);
// NVIC ISER0: interrupts 0..31; T32_INT1 is interrupt 25.
inline auto* const kIser0 = reinterpret_cast<volatile std::uint32_t*>(0xE000'E100);
inline constexpr std::uint32_t kSize32 = 1u << 1, kIe = 1u << 5, kPeriodic = 1u << 6, kEnable = 1u << 7;
} // namespace timer32
