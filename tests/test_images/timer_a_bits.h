// Timer_A's register bits as the test images use them.
#pragma once

#include <cstdint>

namespace timer_a {
// CTL: TASSEL (bits 9..8), ID (7..6), MC (5..4), TACLR.
constexpr std::uint16_t kAclk = 1u << 8;
constexpr std::uint16_t kSmclk = 2u << 8;
constexpr std::uint16_t kBy8 = 3u << 6;
constexpr std::uint16_t kUp = 1u << 4;
constexpr std::uint16_t kContinuous = 2u << 4;
constexpr std::uint16_t kUpDown = 3u << 4;
constexpr std::uint16_t kClear = 1u << 2;
// CCTL: CCIFG, CCIE, OUTMOD (bits 7..5).
constexpr std::uint16_t kCcifg = 1u << 0;
constexpr std::uint16_t kCcie = 1u << 4;
constexpr std::uint16_t kResetSet = 7u << 5;
} // namespace timer_a

namespace timer_a {
// EX0: TAIDEX divides by its value + 1.
constexpr std::uint16_t kExBy8 = 7;
// CCTL: CAP, CCIS (bits 13..12: CCInA, CCInB, GND, VCC), CM (15..14).
constexpr std::uint16_t kCapture = 1u << 8;
constexpr std::uint16_t kCcisGnd = 2u << 12, kCcisVcc = 3u << 12;
constexpr std::uint16_t kBothEdges = 3u << 14;
} // namespace timer_a
