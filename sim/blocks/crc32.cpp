/*
 * Computes two independent checksums, one 32 bits wide and one 16, as data is written to their
 * registers. Both share feed(), which shifts left whatever the input order; the data register
 * chosen decides just the order in which each byte's bits go in. The running values live in crc32_
 * and crc16_, and peek() derives the result registers from them, so a result can be read between
 * writes without disturbing the sum.
 */
#include "sim/blocks/crc32.h"

namespace trellow::sim {

namespace {

constexpr std::uint32_t kCrc32Poly = 0x04C1'1DB7;
constexpr std::uint32_t kCrc16Poly = 0x1021;
// The CRC-32 register's halves, as the _LO and _HI registers show them.
constexpr Field kLow{0, 16};
constexpr Field kHigh{16, 16};

// INIRES and RESR hold nothing of their own: they show the channel's
// shift register (reset all ones), in its order and reversed.
constexpr Register kRegisters[] = {
    {.offset = Crc32::CRC32DI, .name = "CRC32DI", .widths = W8 | W16, .writable = 0xFFFF},
    {.offset = Crc32::CRC32DIRB, .name = "CRC32DIRB", .widths = W8 | W16, .writable = 0xFFFF},
    {.offset = Crc32::CRC32INIRES_LO, .name = "CRC32INIRES_LO", .widths = W8 | W16, .reset = 0xFFFF, .writable = 0xFFFF, .holds = 0},
    {.offset = Crc32::CRC32INIRES_HI, .name = "CRC32INIRES_HI", .widths = W8 | W16, .reset = 0xFFFF, .writable = 0xFFFF, .holds = 0},
    {.offset = Crc32::CRC32RESR_LO, .name = "CRC32RESR_LO", .widths = W8 | W16, .reset = 0xFFFF, .access = Access::ReadOnly, .holds = 0},
    {.offset = Crc32::CRC32RESR_HI, .name = "CRC32RESR_HI", .widths = W8 | W16, .reset = 0xFFFF, .access = Access::ReadOnly, .holds = 0},
    {.offset = Crc32::CRC16DI, .name = "CRC16DI", .widths = W8 | W16, .writable = 0xFFFF},
    {.offset = Crc32::CRC16DIRB, .name = "CRC16DIRB", .widths = W8 | W16, .writable = 0xFFFF},
    {.offset = Crc32::CRC16INIRES, .name = "CRC16INIRES", .widths = W8 | W16, .reset = 0xFFFF, .writable = 0xFFFF, .holds = 0},
    {.offset = Crc32::CRC16RESR, .name = "CRC16RESR", .widths = W8 | W16, .reset = 0xFFFF, .access = Access::ReadOnly, .holds = 0},
};
static_assert(well_formed(kRegisters));

constexpr std::uint32_t reversed(std::uint32_t v, unsigned bits)
{
    std::uint32_t out = 0;
    // Bit i moves to bits - 1 - i: with 16 bits, 0x0001 becomes 0x8000.
    for (unsigned i = 0; i < bits; ++i) out |= ((v >> i) & 1u) << (bits - 1 - i);
    return out;
}

} // namespace

// The members start at 0, so reset() is needed here to load the all-ones seed.
Crc32::Crc32(const BlockContext& ctx) : Peripheral(ctx, kRegisters) { reset(); }

void Crc32::reset()
{
    Peripheral::reset();
    // Must agree with the reset values in the table, as peek() shows these members and not stored
    // values.
    crc32_ = 0xFFFF'FFFF;
    crc16_ = 0xFFFF;
}

std::uint32_t Crc32::feed(std::uint32_t state, std::uint32_t poly, unsigned bits, std::uint32_t data, unsigned count,
                          bool msb_first)
{
    const std::uint32_t top = 1u << (bits - 1);
    // Shifting a 32-bit 1 by 32 is undefined, so the full width has its own case.
    const std::uint32_t mask = bits == 32 ? ~0u : (1u << bits) - 1;
    for (unsigned b = 0; b < count; ++b) {
        const std::uint32_t byte = (data >> (8 * b)) & 0xFF;
        for (unsigned i = 0; i < 8; ++i) {
            const std::uint32_t in = msb_first ? (byte >> (7 - i)) & 1u : (byte >> i) & 1u;
            // The polynomial is applied when the bit leaving the top differs from the incoming
            // one. A 16-bit state of 0xFFFF fed a 0 shifts to 0xFFFE and, with 0x1021 applied,
            // becomes 0xEFDF.
            const bool feedback = ((state & top) != 0) != (in != 0);
            state = ((state << 1) ^ (feedback ? poly : 0)) & mask;
        }
    }
    return state;
}

std::uint32_t Crc32::peek(const Register& r) const
{
    switch (r.offset) {
    case CRC32INIRES_LO: return kLow.get(crc32_);
    case CRC32INIRES_HI: return kHigh.get(crc32_);
    // Reverses all 32 bits before splitting, so the low half here comes from the top half of the
    // register.
    case CRC32RESR_LO: return kLow.get(reversed(crc32_, 32));
    case CRC32RESR_HI: return kHigh.get(reversed(crc32_, 32));
    case CRC16INIRES: return crc16_;
    case CRC16RESR: return reversed(crc16_, 16);
    default: return stored(r);
    }
}

void Crc32::write_register(const Register& r, std::uint32_t value)
{
    switch (r.offset) {
    case CRC32DI:
    case CRC32DIRB:
    case CRC16DI:
    case CRC16DIRB: {
        store(r, value);
        const bool crc32 = r.offset == CRC32DI || r.offset == CRC32DIRB;
        const bool msb_first = r.offset == CRC32DIRB || r.offset == CRC16DIRB;
        // The other data register of the channel reads the same value.
        stored(msb_first ? r.offset - 4 : r.offset + 4) = stored(r);
        // A byte write arrives widened: only the byte written is data.
        const std::uint32_t data = value >> (8 * covered().first_byte);
        // The byte count matters as much as the shift: a byte write feeds 8 bits and a halfword
        // 16, so a wrong count would change the sum.
        if (crc32) crc32_ = feed(crc32_, kCrc32Poly, 32, data, covered().bytes, msb_first);
        else crc16_ = feed(crc16_, kCrc16Poly, 16, data, covered().bytes, msb_first);
        return;
    }
    // Seeding one half keeps the other, so a full seed takes a write to each half, in either
    // order, before data is fed.
    case CRC32INIRES_LO: crc32_ = kLow.set(crc32_, value); return;
    case CRC32INIRES_HI: crc32_ = kHigh.set(crc32_, value); return;
    case CRC16INIRES: crc16_ = value & 0xFFFF; return;
    default: store(r, value); return;
    }
}

} // namespace trellow::sim
