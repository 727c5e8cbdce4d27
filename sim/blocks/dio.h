// The digital I/O block (DIO): base 0x40004C00, window 0x400. Ports P1 to
// P10 in odd/even pairs of 0x20 bytes (PA = P1/P2 at 0x000, PB = P3/P4 at
// 0x020, ... PE = P9/P10 at 0x080) and PJ alone at 0x120. Byte registers:
// the odd-numbered port at the even offset of each pair, the even-numbered
// one after it; a halfword access at the even offset reaches the pair (PAOUT
// etc.), the odd port in the low byte. Word and odd halfword accesses are
// reported. Ports 1 to 6 have the interrupt registers (IES, IE, IFG, IV);
// P7 to P10 and PJ do not, and their offsets there are reported. P10 and PJ
// have six pins: bits 7 and 6 read 0 and take nothing.
//
// A pin's level: a general-purpose output (SEL0 = SEL1 = 0, DIR = 1) drives
// its latch (OUT). Otherwise something outside may drive it (a button to
// ground); failing that a pulled input (REN = 1) reads its pull direction
// (OUT), and an undriven pin reads 1: a floating input reads as if pulled up,
// and the module pins (the UART lines) idle high. IN reads the levels.
//
// Interrupts (ports 1 to 6): a pin's flag (IFG) is set by an edge of its
// level, rising with IES = 0 and falling with IES = 1, whatever the pin's
// function and whether IE is set. The edge detector sees the level through
// IES, so writing IES can set the flag as on the chip (0 to 1 while the pin
// reads 0, 1 to 0 while it reads 1), and writes to OUT, DIR, REN or SEL that
// move a pin's level count as edges. A port's interrupt line is asserted
// while one of its flags is set and enabled. Reading PxIV returns 2 * (n + 1)
// for the lowest such pin n and clears that flag. Everything happens at the
// write or the drive that causes it: an idle port costs nothing.
//
// Held pins (hold_pins(), the PCM's LOCKLPM5 through LPMx.5 and the reset
// that ends it): each pin keeps the direction, output, pull and function it
// had when the hold began, whatever the registers say, until the hold ends
// and the registers take over (a move then is an edge as any other). The
// interrupt flag that woke the chip survives that reset.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "sim/model/peripheral.h"

namespace trellow::sim {

class Dio : public Peripheral {
public:

    // Offsets within a pair, of its odd-numbered port; the even-numbered
    // port's is one higher, except the two IVs. What each register holds,
    // resets to and lets the guest change is in the table in dio.cpp.
    enum Reg : std::uint32_t {
        IN = 0x00,
        OUT = 0x02,
        DIR = 0x04,
        REN = 0x06,
        DS = 0x08,
        SEL0 = 0x0A,
        SEL1 = 0x0C,
        P1IV = 0x0E, // the odd port's IV
        SELC = 0x16,
        IES = 0x18,
        IE = 0x1A,
        IFG = 0x1C,
        P2IV = 0x1E, // the even port's IV
    };

    // Ports by number, 1..10; PJ is port 11 here.
    static constexpr unsigned kPorts = 11;
    static constexpr unsigned kPortJ = 11;
    static constexpr unsigned kPairSize = 0x20;
    static constexpr std::uint32_t kPortJBase = 0x120;
    // Offset of `reg` (one of the even-port-relative offsets above, not an
    // IV) of port `port`.
    static constexpr std::uint32_t offset_of(unsigned port, std::uint32_t reg)
    {
        return port == kPortJ ? kPortJBase + reg : (port - 1) / 2 * kPairSize + reg + (port - 1) % 2;
    }
    static constexpr std::uint32_t iv_offset(unsigned port)
    {
        return (port - 1) / 2 * kPairSize + ((port - 1) % 2 != 0 ? P2IV : P1IV);
    }
    static constexpr bool has_interrupts(unsigned port) { return port >= 1 && port <= 6; }

    explicit Dio(const BlockContext& ctx);

    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    void reset() override;
    void preset(std::uint32_t offset, unsigned size, std::uint32_t value) override;

    // Something outside the chip drives the pin to `level`, or (nullopt)
    // lets go of it. Edges it makes set flags as any other.
    void drive(unsigned port, unsigned pin, std::optional<bool> level);

    // Pins of `port` driven high by the port itself, as a mask.
    std::uint8_t driven_high(unsigned port) const;
    bool driven_high(unsigned port, unsigned pin) const { return bit(pin).any(driven_high(port)); }
    // What IN of `port` reads.
    std::uint8_t levels(unsigned port) const;
    // The pin is given to the module function its SEL1:SEL0 = `sel` selects
    // (1 primary, 2 secondary, 3 tertiary).
    bool selected(unsigned port, unsigned pin, unsigned sel) const;
    // A module's output function at `sel` of the pin: while selected, with
    // DIR set, the pin carries `level` instead of OUT, and the level's
    // changes are the pin's, as a GPIO write's would be.
    void connect_output(unsigned port, unsigned pin, unsigned sel, const Signal& level);
    // The same, for a pin whose function moves at run time (a port-mapped
    // pin): `level` replaces what drove the pin at `sel` before, and null
    // leaves it to no module. The pin moves at once if that changes its level.
    void route_output(unsigned port, unsigned pin, unsigned sel, const Signal* level);
    // A port's interrupt line is asserted (an enabled flag is set).
    bool interrupt_pending() const
    {
        for (const Signal& s : port_irq_)
            if (s.level()) return true;
        return false;
    }
    // The pins keep their state (true) until released (false).
    void hold_pins(bool hold);

    // What the register byte at `offset` reads, without a read's side effect.
    std::uint8_t byte_at(std::uint32_t offset) const;

    // A pin's driven level changed (port 1..11 or kPortJ, pin 0..7): output
    // enable and latch (or the module's level) combined, so an LED's state
    // follows from it.
    Event<unsigned, unsigned, bool> pin_changed;
    // A pin's level (what IN reads) changed: for module inputs that sense it.
    Event<unsigned, unsigned, bool> level_changed;

private:
    struct Snapshot {
        std::array<std::uint8_t, 2> driven, level, in;
    };
    std::uint32_t peek(const Register& r) const override;
    // Pins of `port` a connected module output drives now, as a mask, and
    // the levels it drives them to.
    std::uint8_t module_driven(unsigned port) const;
    std::uint8_t module_levels(unsigned port) const;
    // `level` is connected to one of `port`'s pins at some SEL setting.
    bool drives_any(unsigned port, const Signal* level) const;
    std::uint8_t read_byte(std::uint32_t offset);
    void write_byte(std::uint32_t offset, std::uint8_t value);
    std::uint8_t reg(unsigned port, std::uint32_t r) const { return static_cast<std::uint8_t>(stored(offset_of(port, r))); }
    // OUT, DIR, REN, SEL0 or SEL1 as the pins follow it: the register, or
    // what it was when the pins were held.
    std::uint8_t pin_reg(unsigned port, std::uint32_t r) const;
    using Held = std::array<std::array<std::uint8_t, 5>, kPorts + 1>;
    std::optional<Held> held_;
    // The pin's SEL1:SEL0, 0 for general-purpose I/O.
    unsigned selection(unsigned port, unsigned pin) const;
    std::uint8_t pending(unsigned port) const;
    // The two ports sharing `port`'s pair (PJ twice).
    static std::array<unsigned, 2> pair_of(unsigned port);
    Snapshot snapshot(const std::array<unsigned, 2>& ports) const;
    // After a change to `ports`: pin signals, edge flags, interrupt lines.
    void settle(const std::array<unsigned, 2>& ports, const Snapshot& before);
    void update_line(unsigned port);

    // Pins driven from outside, and the level they are driven to.
    std::array<std::uint8_t, kPorts + 1> external_{}, external_level_{};
    std::array<bool, kPorts + 1> line_{};
    // Each pair's pins as last settled, by pair (PJ last).
    std::array<Snapshot, 6> settled_{};
    // Module outputs by port, pin and SEL setting (0 unused); null: none.
    std::array<std::array<std::array<const Signal*, 4>, 8>, kPorts + 1> module_out_{};
    std::array<bool, kPorts + 1> has_modules_{};
    // The module outputs listened to, each once however many pins it drives.
    std::vector<const Signal*> heard_;
    // Ports 1 to 6 each assert theirs while an enabled flag is set.
    std::array<Signal, 6> port_irq_{Signal{"PORT1"}, Signal{"PORT2"}, Signal{"PORT3"},
                                    Signal{"PORT4"}, Signal{"PORT5"}, Signal{"PORT6"}};
};

} // namespace trellow::sim
