/*
 * Models two eight-pin ports whose byte registers lie side by side, so a halfword access reaches
 * both ports at once. Reads and writes are split into bytes; input levels and interrupt vectors
 * are computed by peek() when asked for, and the rest is stored. Guest writes and resets compare
 * which pins are driven high before and after, and signal each pin that differs. peek() and
 * byte_at() have no side effects; the clearing of a flag by a vector read is in read_byte().
 */
#include "sim/peripherals/dio_port_a.h"

#include <bit>
#include <iterator>

#include "sim/memory_map.h"

namespace trellow::sim {

namespace {
using P = DioPortA;

// A byte register of each port: port 1's at `offset`, port 2's after it.
struct PortRegister {
    std::uint32_t offset;
    std::string_view port1, port2;
    std::uint32_t reset;
    Access access = Access::ReadWrite;
    // Zero marks a register with nothing to store, which preset() refuses.
    std::uint32_t holds = 0xFF;
};

constexpr PortRegister kPortRegisters[] = {
    // Follow the pins.
    {P::IN, "P1IN", "P2IN", 0, Access::ReadOnly, 0},
    // Undefined on the chip; high so that a bring-up that makes pins outputs
    // before clearing the latch lights the LEDs, where tests see it.
    {P::OUT, "P1OUT", "P2OUT", 0xFF},
    // All inputs, no pulls, all general-purpose I/O.
    {P::DIR, "P1DIR", "P2DIR", 0},
    {P::REN, "P1REN", "P2REN", 0},
    {P::DS, "P1DS", "P2DS", 0},
    {P::SEL0, "P1SEL0", "P2SEL0", 0},
    {P::SEL1, "P1SEL1", "P2SEL1", 0},
    // Write 1 to flip both SEL0 and SEL1 bits; reads 0.
    {P::SELC, "P1SELC", "P2SELC", 0, Access::ReadWrite, 0},
    // Undefined on the chip; rising edges.
    {P::IES, "P1IES", "P2IES", 0},
    {P::IE, "P1IE", "P2IE", 0},
    {P::IFG, "P1IFG", "P2IFG", 0},
};

// The byte registers of both ports, and each port's interrupt vector, a
// halfword: the lowest pending enabled pin flag as 2 * (pin + 1); reading
// clears that flag.
constexpr auto kRegisters = [] {
    // Two entries for each row, one per port, and two for the vectors, so a new row resizes the
    // table by itself.
    std::array<Register, 2 * std::size(kPortRegisters) + 2> table{};
    std::size_t n = 0;
    for (const PortRegister& p : kPortRegisters) {
        const std::uint32_t writable = p.access == Access::ReadOnly ? 0 : 0xFF;
        table[n++] = {p.offset, p.port1, W8, p.reset, writable, p.access, p.holds};
        table[n++] = {p.offset + 1, p.port2, W8, p.reset, writable, p.access, p.holds};
    }
    table[n++] = {P::P1IV, "P1IV", W16, 0, 0, Access::ReadOnly, 0};
    table[n++] = {P::P2IV, "P2IV", W16, 0, 0, Access::ReadOnly, 0};
    return table;
}();
static_assert(well_formed(kRegisters));
} // namespace

DioPortA::DioPortA(PeripheralContext& ctx) : Peripheral(region(Device::Ports).name, ctx, kRegisters) { reset(); }

// Byte registers, and halfwords at even offsets reaching the pair.
std::uint32_t DioPortA::read(std::uint32_t offset, unsigned size)
{
    if (access(offset, size, W8 | W16) == nullptr) return 0;
    if (size == 1) return read_byte(offset);
    // Reading a vector's low byte clears its flag before the high byte is computed. That does no
    // harm, as a vector is at most 16 and its high byte is 0.
    const std::uint8_t low = read_byte(offset);
    return static_cast<std::uint32_t>(read_byte(offset + 1)) << 8 | low;
}

void DioPortA::write(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    const Register* r = access(offset, size, W8 | W16);
    if (r == nullptr) return;
    // Taken before any byte is stored, since signal_changes() needs the old levels to find the
    // difference.
    const std::array<std::uint8_t, 2> before = {driven_high(1), driven_high(2)};
    if (r->access == Access::ReadOnly) {
        read_only(offset, value);
        return;
    }
    for (unsigned i = 0; i < size; ++i) write_byte(offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
    // Called once both bytes are in, so a halfword write signals final levels only.
    signal_changes(before);
}

std::uint8_t DioPortA::read_byte(std::uint32_t offset)
{
    const std::uint8_t value = byte_at(offset);
    // Undoes the vector's encoding: 6 is pin 2, so bit 2 of that port's IFG is cleared. Other
    // pending flags stay and show up in the next read.
    if ((offset == P1IV || offset == P2IV) && value != 0) stored(IFG + (offset == P2IV)) &= ~(1u << (value / 2 - 1));
    return value;
}

void DioPortA::write_byte(std::uint32_t offset, std::uint8_t value)
{
    // One write flips both select bits of a pin, taking it from 00 to 11 or from 01 to 10 without
    // passing through another function.
    if ((offset & ~1u) == SELC) {
        stored(SEL0 + (offset & 1u)) ^= value;
        stored(SEL1 + (offset & 1u)) ^= value;
    } else {
        stored(offset) = value;
    }
}

std::uint32_t DioPortA::peek(const Register& r) const
{
    switch (r.offset) {
    case IN:
    case IN + 1: return input(r.offset);
    case P1IV:
    case P2IV: {
        const std::uint8_t flags = pending(r.offset == P2IV);
        // Zero is tested first because countr_zero gives 8 for an empty byte, which would read as
        // vector 18. Flags 0x06 give pin 1, so 4.
        return flags == 0 ? 0 : static_cast<std::uint32_t>(2 * (std::countr_zero(flags) + 1));
    }
    default: return stored(r);
    }
}

std::uint8_t DioPortA::byte_at(std::uint32_t offset) const
{
    const Register* r = find(offset);
    return r == nullptr ? 0 : static_cast<std::uint8_t>(bytes_of(peek(*r), offset - r->offset, 1));
}

void DioPortA::reset()
{
    const std::array<std::uint8_t, 2> before = {driven_high(1), driven_high(2)};
    Peripheral::reset();
    // A reset makes all pins inputs, so each pin that was driven high is signalled as going low.
    signal_changes(before);
}

void DioPortA::preset(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    const Register* r = access(offset, size, W8 | W16);
    if (r == nullptr) return;
    if (r->holds == 0) {
        not_stored(offset);
        return;
    }
    // Stores the bytes as they are and signals no pin change.
    for (unsigned i = 0; i < size; ++i) stored(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// Takes the port number, 1 or 2, where input() and pending() take an index, 0 or 1. A pin counts
// only as a general-purpose output with its latch high; a pulled-up input does not.
std::uint8_t DioPortA::driven_high(unsigned port) const
{
    const unsigned i = port - 1;
    return stored(DIR + i) & stored(OUT + i) & ~(stored(SEL0 + i) | stored(SEL1 + i));
}

bool DioPortA::uart_tx_routed() const
{
    const unsigned bit = 1u << kUartTxPin;
    return (stored(SEL0) & bit) != 0 && (stored(SEL1) & bit) == 0;
}

std::uint8_t DioPortA::input(unsigned i) const
{
    // The mask drops the upper bits that ~ sets after promotion to int.
    const unsigned gpio = ~(stored(SEL0 + i) | stored(SEL1 + i)) & 0xFFu;
    // An output reads back its latch, and an input with its resistor on reads the pull direction,
    // which the latch also holds. The other pins read high: with OUT 0x01, DIR 0x03 and no pulls
    // or selects, the result is 0xFD.
    const unsigned follows_latch = gpio & (stored(DIR + i) | stored(REN + i));
    return static_cast<std::uint8_t>((stored(OUT + i) & follows_latch) | (~follows_latch & 0xFFu));
}

std::uint8_t DioPortA::pending(unsigned i) const { return stored(IFG + i) & stored(IE + i); }

void DioPortA::signal_changes(const std::array<std::uint8_t, 2>& before)
{
    for (unsigned port = 1; port <= 2; ++port) {
        const unsigned now = driven_high(port);
        // Each round drops the lowest set bit, so pins are signalled in rising order. From 0x03 to
        // 0x05 the difference is 0x06: pin 1 goes low, then pin 2 high.
        for (unsigned changed = now ^ before[port - 1]; changed != 0; changed &= changed - 1) {
            const unsigned pin = static_cast<unsigned>(std::countr_zero(changed));
            signals().pin_changed(port, pin, (now >> pin) & 1u);
        }
    }
}

} // namespace trellow::sim
