/*
 * Puts recorded events into words and works out what a UART frame looks like on its line.
 * UartFrame::wire() brings two computations together: UartFormat gives the level of each bit and
 * UartTiming the cycle where it begins, both counting the start bit as bit 0. Nothing here keeps
 * state; the results come from the records' own fields.
 */
#include "sim/base/events.h"

#include <algorithm>
#include <bit>

#include "sim/base/hex.h"

namespace trellow::sim {

std::string_view to_string(FaultKind kind)
{
    switch (kind) {
    case FaultKind::Bus: return "bus fault";
    case FaultKind::Usage: return "usage fault";
    case FaultKind::MemManage: return "memory management fault";
    case FaultKind::Hard: return "hard fault";
    }
    return "?";
}

std::string_view to_string(Led led)
{
    switch (led) {
    case Led::Led1: return "LED1";
    case Led::Led2Red: return "LED2 red";
    case Led::Led2Green: return "LED2 green";
    case Led::Led2Blue: return "LED2 blue";
    }
    return "?";
}

std::string_view to_string(Button button) { return button == Button::S1 ? "S1" : "S2"; }

unsigned UartFormat::bits() const
{
    // With 8 data bits, even parity and one stop bit: 1 + 8 + 0 + 1 + 1 = 11.
    return 1u + data_bits + (address_bit ? 1u : 0u) + (parity != Parity::None ? 1u : 0u) + stop_bits;
}

std::uint32_t UartFormat::levels(std::uint8_t value, bool address) const
{
    // Bits above data_bits are dropped first, so they reach neither the line nor the parity count.
    // 0x41 sent as 8 data bits, LSB first, no parity, one stop bit gives 0x282: data in bits 1 and
    // 7, the stop bit in bit 9.
    const unsigned data = value & ((1u << data_bits) - 1u);
    std::uint32_t levels = 0;
    unsigned n = 1; // after the start bit, low
    for (unsigned i = 0; i < data_bits; ++i, ++n) {
        const unsigned bit = msb_first ? data_bits - 1 - i : i;
        levels |= ((data >> bit) & 1u) << n;
    }
    if (address_bit) levels |= static_cast<std::uint32_t>(address) << n++;
    if (parity != Parity::None) {
        const unsigned ones = static_cast<unsigned>(std::popcount(data));
        // Parity covers the data bits alone, not the address bit. 0x41 has two ones, so even
        // parity sends 0 and odd parity 1.
        levels |= ((ones & 1u) ^ (parity == Parity::Odd ? 1u : 0u)) << n++;
    }
    for (unsigned i = 0; i < stop_bits; ++i) levels |= 1u << n++;
    return levels;
}

std::uint64_t UartTiming::ticks_before(unsigned n) const
{
    // Whole rounds of the eight-bit modulation pattern, then the rest.
    const std::uint64_t per_round = 8ull * bit_ticks + static_cast<unsigned>(std::popcount(extra));
    // With bit_ticks 3 and extra 0x03 a round is 8 * 3 + 2 = 26 ticks; bit 10 begins after 26 + 4
    // + 4 = 34.
    std::uint64_t t = (n / 8) * per_round;
    for (unsigned i = 0; i < n % 8; ++i) t += ticks(i);
    return t;
}

Cycles UartTiming::cycles_before(unsigned n) const
{
    // A stopped clock never reaches the bit: a far-off cycle stands for that, halved so that
    // wire() can add the start without overflow.
    if (clock_hz == 0) return UINT64_MAX / 2;
    // Ticks times hertz can exceed 64 bits. One tick at 32768 Hz under a 48 MHz MCLK is 1464.84
    // cycles, rounded up to 1465.
    const unsigned __int128 num = static_cast<unsigned __int128>(ticks_before(n)) * mclk_hz;
    return static_cast<Cycles>((num + clock_hz - 1) / clock_hz);
}

UartWire UartFrame::wire() const
{
    UartWire w;
    w.count = std::min(format.bits(), UartWire::kMaxBits);
    w.levels = format.levels(value, address);
    // One edge more than there are bits, the last being the frame's end. Each is converted from
    // the start of the frame, so rounding does not add up from bit to bit.
    for (unsigned n = 0; n <= w.count; ++n) w.edges[n] = start + timing.cycles_before(n);
    return w;
}

std::string Fault::describe() const
{
    std::string s = std::string(to_string(kind)) + " (" + cause + ") at " + hex(pc, 8, HexCase::Lower);
    if (!where.empty()) s += " (" + where + ")";
    if (address) s += ", address " + hex(*address, 8, HexCase::Lower);
    if (lockup) s += ", lockup";
    else if (escalated) s += ", escalated to HardFault";
    return s;
}

std::string exception_name(unsigned number)
{
    static constexpr const char* kSystem[16] = {"Thread", "Reset", "NMI", "HardFault", "MemManage", "BusFault",
                                                "UsageFault", "Reserved7", "Reserved8", "Reserved9", "Reserved10",
                                                "SVCall", "DebugMonitor", "Reserved13", "PendSV", "SysTick"};
    return number < 16 ? kSystem[number] : "IRQ" + std::to_string(number - 16);
}

} // namespace trellow::sim
