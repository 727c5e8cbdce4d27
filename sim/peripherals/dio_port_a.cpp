#include "sim/peripherals/dio_port_a.h"

#include <bit>

namespace trellow::sim {

DioPortA::DioPortA(PeripheralContext& ctx) : Peripheral("DIO", ctx) { reset(); }

std::uint32_t DioPortA::read(std::uint32_t offset, unsigned size)
{
    if (!access_ok(offset, size, W8 | W16)) return 0;
    if (size == 1) return read_byte(offset);
    const std::uint8_t low = read_byte(offset);
    return static_cast<std::uint32_t>(read_byte(offset + 1)) << 8 | low;
}

void DioPortA::write(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    if (!access_ok(offset, size, W8 | W16)) return;
    const std::array<std::uint8_t, 2> before = {driven_high(1), driven_high(2)};
    const std::uint32_t base = offset & ~1u;
    if (base == IN || base == P1IV || base == P2IV) {
        read_only(offset, value);
        return;
    }
    for (unsigned i = 0; i < size; ++i) write_byte(offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
    signal_changes(before);
}

std::uint8_t DioPortA::read_byte(std::uint32_t offset)
{
    const std::uint8_t value = byte_at(offset);
    if ((offset == P1IV || offset == P2IV) && value != 0) regs_[IFG + (offset == P2IV)] &= ~(1u << (value / 2 - 1));
    return value;
}

void DioPortA::write_byte(std::uint32_t offset, std::uint8_t value)
{
    if ((offset & ~1u) == SELC) {
        regs_[SEL0 + (offset & 1u)] ^= value;
        regs_[SEL1 + (offset & 1u)] ^= value;
    } else {
        regs_[offset] = value;
    }
}

std::uint8_t DioPortA::byte_at(std::uint32_t offset) const
{
    switch (offset) {
    case IN:
    case IN + 1: return input(offset);
    case P1IV:
    case P2IV: {
        const std::uint8_t flags = pending(offset == P2IV);
        return flags == 0 ? 0 : static_cast<std::uint8_t>(2 * (std::countr_zero(flags) + 1));
    }
    case P1IV + 1:
    case P2IV + 1:
    case SELC:
    case SELC + 1: return 0;
    default: return regs_[offset];
    }
}

void DioPortA::reset()
{
    const std::array<std::uint8_t, 2> before = {driven_high(1), driven_high(2)};
    regs_.fill(0);
    regs_[OUT] = regs_[OUT + 1] = 0xFF;
    signal_changes(before);
}

void DioPortA::preset(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    if (!access_ok(offset, size, W8 | W16)) return;
    const std::uint32_t base = offset & ~1u;
    if (base == IN || base == P1IV || base == P2IV || base == SELC) {
        not_stored(offset);
        return;
    }
    for (unsigned i = 0; i < size; ++i) regs_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::string_view DioPortA::register_name(std::uint32_t offset) const
{
    static constexpr std::string_view kNames[kWindow] = {
        "P1IN", "P2IN", "P1OUT", "P2OUT", "P1DIR", "P2DIR", "P1REN", "P2REN",
        "P1DS", "P2DS", "P1SEL0", "P2SEL0", "P1SEL1", "P2SEL1", "P1IV", "P1IV",
        {}, {}, {}, {}, {}, {}, "P1SELC", "P2SELC",
        "P1IES", "P2IES", "P1IE", "P2IE", "P1IFG", "P2IFG", "P2IV", "P2IV"};
    return offset < kWindow ? kNames[offset] : std::string_view{};
}

std::uint8_t DioPortA::driven_high(unsigned port) const
{
    const unsigned i = port - 1;
    return regs_[DIR + i] & regs_[OUT + i] & ~(regs_[SEL0 + i] | regs_[SEL1 + i]);
}

bool DioPortA::uart_tx_routed() const
{
    const unsigned bit = 1u << kUartTxPin;
    return (regs_[SEL0] & bit) != 0 && (regs_[SEL1] & bit) == 0;
}

std::uint8_t DioPortA::input(unsigned i) const
{
    const unsigned gpio = ~(regs_[SEL0 + i] | regs_[SEL1 + i]) & 0xFFu;
    const unsigned follows_latch = gpio & (regs_[DIR + i] | regs_[REN + i]);
    return static_cast<std::uint8_t>((regs_[OUT + i] & follows_latch) | (~follows_latch & 0xFFu));
}

std::uint8_t DioPortA::pending(unsigned i) const { return regs_[IFG + i] & regs_[IE + i]; }

void DioPortA::signal_changes(const std::array<std::uint8_t, 2>& before)
{
    for (unsigned port = 1; port <= 2; ++port) {
        const unsigned now = driven_high(port);
        for (unsigned changed = now ^ before[port - 1]; changed != 0; changed &= changed - 1) {
            const unsigned pin = static_cast<unsigned>(std::countr_zero(changed));
            signals().pin_changed(port, pin, (now >> pin) & 1u);
        }
    }
}

} // namespace trellow::sim
