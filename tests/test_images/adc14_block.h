// ADC14's and REF_A's registers as the analog images drive them.
#pragma once

#include <cstdint>

namespace adc14 {
// Overlays the ADC's registers on memory, so member order and padding fix each address; images set
// MCTL, start through CTL0, then poll IFGR0.
struct Block {
    volatile std::uint32_t CTL0, CTL1, LO0, HI0, LO1, HI1, MCTL[32], MEM[32];
    std::uint32_t reserved[9];
    volatile std::uint32_t IER0, IER1, IFGR0, IFGR1, CLRIFGR0, CLRIFGR1, IV;
};
// 6 + 32 + 32 + 9 words precede IER0: 79 * 4 = 0x13C.
static_assert(__builtin_offsetof(Block, IER0) == 0x13C);
inline auto* const kAdc = reinterpret_cast<Block*>(0x4001'2000);
inline auto* const kRefCtl0 = reinterpret_cast<volatile std::uint16_t*>(0x4000'3000);

inline constexpr std::uint16_t kRefOn = 1u << 0, kRefGenRdy = 1u << 12;
inline constexpr std::uint32_t kSc = 1u << 0, kEnc = 1u << 1, kOn = 1u << 4, kShp = 1u << 26;
// kRes14 belongs in CTL1, kVrefBuffered in an MCTL entry.
inline constexpr std::uint32_t kRes14 = 3u << 4, kVrefBuffered = 1u << 8;
} // namespace adc14
