// A field of a register: `width` bits from bit `shift`. Models name each
// register's fields once, as the chip documents them, and read and write
// them through these rather than shifting and masking by hand, so a field's
// position is written in one place.
#pragma once

#include <cstdint>

namespace trellow::sim {

struct Field {
    unsigned shift;
    unsigned width;

    // A field that does not fit a 32-bit register fails to compile where it
    // is declared constexpr.
    constexpr Field(unsigned at, unsigned bits) : shift(at), width(bits)
    {
        if (bits == 0 || at >= 32 || bits > 32 - at) throw "a field must lie within 32 bits";
    }

    // The field's bits in place.
    constexpr std::uint32_t mask() const { return (~0u >> (32 - width)) << shift; }
    // The field's value, from bit 0.
    constexpr std::uint32_t get(std::uint32_t word) const { return (word & mask()) >> shift; }
    // The field's value as a two's-complement number.
    constexpr std::int32_t get_signed(std::uint32_t word) const
    {
        return static_cast<std::int32_t>(get(word) << (32 - width)) >> (32 - width);
    }
    // `word` with the field set to `value` (cut to the field's width).
    constexpr std::uint32_t set(std::uint32_t word, std::uint32_t value) const
    {
        return (word & ~mask()) | ((value << shift) & mask());
    }
    // `value` in the field's place, every other bit 0.
    constexpr std::uint32_t place(std::uint32_t value) const { return set(0, value); }
    // Any of the field's bits set: for a one-bit field, the flag.
    constexpr bool any(std::uint32_t word) const { return (word & mask()) != 0; }
};

// The one-bit field at bit `n`: a flag.
constexpr Field bit(unsigned n) { return Field{n, 1}; }

} // namespace trellow::sim
