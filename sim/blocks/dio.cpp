/*
 * Models the digital I/O ports: byte registers laid out in odd/even port pairs, pin levels worked
 * out from them, and edge-triggered interrupt flags. A register write, an outside drive, a
 * rerouted output or a released hold takes a snapshot of the pair, makes its change and hands the
 * old snapshot to settle(), which reports pin changes, latches edges into IFG and updates the
 * port's interrupt line. Pin levels take their settings through pin_reg(), so a hold can freeze
 * the pins while the registers go on changing.
 */
#include "sim/blocks/dio.h"

#include <algorithm>
#include <bit>
#include <iterator>


namespace trellow::sim {

namespace {
using P = Dio;

// A byte register of every port, by its offset in a pair.
struct PortRegister {
    std::uint32_t offset;
    std::string_view name; // after the port's: "P1" + "OUT"
    std::uint8_t reset = 0;
    Access access = Access::ReadWrite;
    // Bits a preset may store; 0 marks a register that is computed from other state or only acts
    // when written.
    std::uint32_t holds = 0xFF;
    bool interrupts = false; // ports 1 to 6 only
};

// A row's index also picks its name in kNames, where the index one past the last row stands for
// the IV.
constexpr PortRegister kPortRegisters[] = {
    // Follows the pins.
    {.offset = P::IN, .name = "IN", .access = Access::ReadOnly, .holds = 0},
    // Undefined on the chip; high so that a bring-up that makes pins outputs
    // before clearing the latch lights the LEDs, where tests see it.
    {.offset = P::OUT, .name = "OUT", .reset = 0xFF},
    // All inputs, no pulls, all general-purpose I/O.
    {.offset = P::DIR, .name = "DIR"},
    {.offset = P::REN, .name = "REN"},
    {.offset = P::DS, .name = "DS"},
    {.offset = P::SEL0, .name = "SEL0"},
    {.offset = P::SEL1, .name = "SEL1"},
    // Write 1 to flip both SEL0 and SEL1 bits; reads 0.
    {.offset = P::SELC, .name = "SELC", .holds = 0},
    // Undefined on the chip; rising edges.
    {.offset = P::IES, .name = "IES", .interrupts = true},
    {.offset = P::IE, .name = "IE", .interrupts = true},
    {.offset = P::IFG, .name = "IFG", .interrupts = true},
};

constexpr std::uint8_t pins_of(unsigned port) { return port == 10 || port == P::kPortJ ? 0x3F : 0xFF; }

// "P1OUT" ... "P10SELC", "PJIN", "P1IV": every name the table uses, in
// storage of their own so the table's views stay valid.
struct Names {
    // The longest name, "P10SELC", takes seven characters; the eighth stays zero and ends the
    // string for name().
    static constexpr std::size_t kLength = 8;
    char text[P::kPorts + 1][std::size(kPortRegisters) + 1][kLength]{};

    constexpr Names()
    {
        for (unsigned port = 1; port <= P::kPorts; ++port) {
            for (std::size_t r = 0; r <= std::size(kPortRegisters); ++r) {
                char* out = text[port][r];
                std::size_t n = 0;
                out[n++] = 'P';
                if (port == P::kPortJ) {
                    out[n++] = 'J';
                } else {
                    if (port >= 10) out[n++] = static_cast<char>('0' + port / 10);
                    out[n++] = static_cast<char>('0' + port % 10);
                }
                const std::string_view reg = r < std::size(kPortRegisters) ? kPortRegisters[r].name : "IV";
                for (char c : reg) out[n++] = c;
            }
        }
    }
    constexpr std::string_view name(unsigned port, std::size_t r) const { return text[port][r]; }
};
constexpr Names kNames;

// Must agree with what the loop in kRegisters adds: 11 registers and an IV for each of ports 1 to
// 6 (72), 8 registers for each of the other five ports (40), 112 in all.
constexpr std::size_t kTableSize = [] {
    std::size_t n = 0;
    for (unsigned port = 1; port <= P::kPorts; ++port)
        for (const PortRegister& p : kPortRegisters) n += !p.interrupts || P::has_interrupts(port);
    return n + 6; // the IVs of ports 1 to 6
}();

constexpr auto kRegisters = [] {
    std::array<Register, kTableSize> table{};
    std::size_t n = 0;
    for (unsigned port = 1; port <= P::kPorts; ++port) {
        const std::uint32_t pins = pins_of(port);
        for (std::size_t r = 0; r < std::size(kPortRegisters); ++r) {
            const PortRegister& p = kPortRegisters[r];
            if (p.interrupts && !P::has_interrupts(port)) continue;
            // SELC is writable although it holds nothing: write_byte() masks the written value
            // with this before flipping the SEL bits.
            const std::uint32_t writable = p.access == Access::ReadOnly ? 0 : pins;
            table[n++] = {.offset = P::offset_of(port, p.offset),
                          .name = kNames.name(port, r),
                          .widths = W8,
                          .reset = p.reset & pins,
                          .writable = writable,
                          .access = p.access,
                          .holds = p.holds & pins};
        }
        if (P::has_interrupts(port))
            table[n++] = {.offset = P::iv_offset(port),
                          .name = kNames.name(port, std::size(kPortRegisters)),
                          .widths = W16,
                          .access = Access::ReadOnly,
                          .holds = 0};
    }
    return table;
}();
static_assert(well_formed(kRegisters));


// The port a byte offset belongs to, 1..11 (0 for none).
constexpr unsigned port_at(std::uint32_t offset)
{
    if (offset >= P::kPortJBase) return offset < P::kPortJBase + P::kPairSize ? P::kPortJ : 0;
    const unsigned pair = offset / P::kPairSize;
    if (pair >= 5) return 0;
    const std::uint32_t rel = offset % P::kPairSize;
    // The IVs are tested before the parity rule below, since both bytes of an IV belong to one
    // port. Elsewhere the even byte is the odd port's: in pair 1 an even offset gives port 3, an
    // odd one port 4.
    if (rel == P::P1IV || rel == P::P1IV + 1) return 2 * pair + 1;
    if (rel == P::P2IV || rel == P::P2IV + 1) return 2 * pair + 2;
    return 2 * pair + 1 + (rel & 1u);
}
} // namespace

Dio::Dio(const BlockContext& ctx) : Peripheral(ctx, kRegisters)
{
    for (Signal& line : port_irq_) declare_output(line);
    // Besides the register values, this fills settled_ for every pair, which later signal changes
    // are compared with.
    reset();
}

// Both members of a pair give the same result: 7 and 8 both give {7, 8}. PJ has no partner and is
// paired with itself, so code walking a pair must take care not to handle it twice.
std::array<unsigned, 2> Dio::pair_of(unsigned port)
{
    if (port == kPortJ) return {kPortJ, kPortJ};
    const unsigned odd = port - (port - 1) % 2;
    return {odd, odd + 1};
}

// Byte registers, and halfwords at even offsets reaching the pair.
std::uint32_t Dio::read(std::uint32_t offset, unsigned size)
{
    if (access(offset, size, W8 | W16) == nullptr) return 0;
    if (size == 1) return read_byte(offset);
    // The low byte is read first, in a statement of its own, because reading an IV clears a flag.
    // The vector is 16 at most, so the high byte is 0 whatever flags remain.
    const std::uint8_t low = read_byte(offset);
    return static_cast<std::uint32_t>(read_byte(offset + 1)) << 8 | low;
}

void Dio::write(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    const Register* r = access(offset, size, W8 | W16);
    if (r == nullptr) return;
    if (r->access == Access::ReadOnly) {
        read_only(offset, value);
        return;
    }
    const auto ports = pair_of(port_at(offset));
    const Snapshot before = snapshot(ports);
    // Both bytes are stored before settle() runs, so a halfword changes its two ports in one step.
    // Writing 0x1234 gives the odd port 0x34 and the even port 0x12.
    for (unsigned i = 0; i < size; ++i) write_byte(offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
    settle(ports, before);
}

std::uint8_t Dio::read_byte(std::uint32_t offset)
{
    const std::uint8_t value = byte_at(offset);
    const Register* r = find(offset);
    // Reading an IV's low byte acknowledges the interrupt it reports: vector 6 clears IFG bit 2.
    // The high byte clears nothing, and the line stays asserted while another enabled flag is set.
    if (r != nullptr && r->offset == offset && r->widths == W16 && value != 0) {
        const unsigned port = port_at(offset);
        stored(offset_of(port, IFG)) &= ~bit(value / 2 - 1).mask();
        update_line(port);
    }
    return value;
}

void Dio::write_byte(std::uint32_t offset, std::uint8_t value)
{
    const Register* r = find(offset);
    if (r == nullptr) return; // PJ's missing odd byte in a halfword write
    // Bits of pins a port lacks (P10 and PJ) take nothing, as on the chip.
    value &= static_cast<std::uint8_t>(r->writable);
    // Masking off the lowest bit matches the SELC of both ports in the pair. Both SEL registers
    // flip before the caller settles, so a pin going from function 1 to 2, or from 0 to 3, shows
    // no function in between.
    if ((offset % kPairSize & ~1u) == SELC) {
        const unsigned port = port_at(offset);
        stored(offset_of(port, SEL0)) ^= value;
        stored(offset_of(port, SEL1)) ^= value;
    } else {
        stored(offset) = value;
    }
}

std::uint32_t Dio::peek(const Register& r) const
{
    const unsigned port = port_at(r.offset);
    if (r.widths == W16) { // an IV
        const std::uint8_t flags = pending(port);
        // The lowest pending pin wins: flags 0x0C give 2 * (2 + 1) = 6. Nothing is cleared here,
        // so peeking leaves the interrupt pending; read_byte() does the clearing.
        return flags == 0 ? 0 : static_cast<std::uint32_t>(2 * (std::countr_zero(flags) + 1));
    }
    if (r.offset == offset_of(port, IN)) return levels(port);
    return stored(r);
}

std::uint8_t Dio::byte_at(std::uint32_t offset) const
{
    const Register* r = find(offset);
    return r == nullptr ? 0 : static_cast<std::uint8_t>(bytes_of(peek(*r), offset - r->offset, 1));
}

void Dio::reset()
{
    std::array<Snapshot, 6> before{};
    for (unsigned port = 1; port <= kPorts; port += 2) before[port / 2] = snapshot(pair_of(port));
    // The flag that woke the chip from LPMx.5 is there for the firmware
    // after the reset that the wake-up is.
    std::array<std::uint8_t, kPorts + 1> woke{};
    // Taken before the registers are reset, as pending() needs both IFG and IE. Without a hold no
    // flag survives the reset.
    if (held_)
        for (unsigned port = 1; port <= 6; ++port) woke[port] = pending(port);
    Peripheral::reset();
    external_ = {};
    external_level_ = {};
    // A reset is no edge: flags start clear whatever the pins do.
    for (unsigned port = 1; port <= kPorts; port += 2) {
        Snapshot b = before[port / 2];
        // Only the edge detector's view is replaced by the present one, so settle() finds no edges
        // but still reports pins whose output or level the reset moved. The hold itself outlasts
        // the reset.
        b.level = snapshot(pair_of(port)).level;
        settle(pair_of(port), b);
    }
    // Added after settling. IE is now 0, so the flag asserts no line until the firmware enables
    // it.
    for (unsigned port = 1; port <= 6; ++port) stored(offset_of(port, IFG)) |= woke[port];
}

std::uint8_t Dio::pin_reg(unsigned port, std::uint32_t r) const
{
    // While held, the copy made by hold_pins() answers, in the order it was stored there: OUT,
    // DIR, REN, SEL0, SEL1. Other registers are not held and must not be asked for here.
    if (!held_) return reg(port, r);
    const auto& h = (*held_)[port];
    switch (r) {
    case OUT: return h[0];
    case DIR: return h[1];
    case REN: return h[2];
    case SEL0: return h[3];
    default: return h[4]; // SEL1
    }
}

void Dio::hold_pins(bool hold)
{
    // A second hold must not replace the first copy with registers changed since; a second release
    // has nothing to do.
    if (hold == held_.has_value()) return;
    if (hold) {
        Held h{};
        for (unsigned port = 1; port <= kPorts; ++port)
            h[port] = {reg(port, OUT), reg(port, DIR), reg(port, REN), reg(port, SEL0), reg(port, SEL1)};
        held_ = h;
        return;
    }
    // One copy covers all ports, so every pair is recorded before it is dropped. Settling then
    // treats the jump to the registers' settings as ordinary pin changes, which can set interrupt
    // flags.
    std::array<Snapshot, 6> before{};
    for (unsigned port = 1; port <= kPorts; port += 2) before[port / 2] = snapshot(pair_of(port));
    held_.reset();
    for (unsigned port = 1; port <= kPorts; port += 2) settle(pair_of(port), before[port / 2]);
}

void Dio::preset(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    const Register* r = access(offset, size, W8 | W16);
    if (r == nullptr) return;
    if (r->holds == 0) {
        not_stored(offset);
        return;
    }
    // Masked by what each register holds; an offset without a register is skipped, as with the
    // missing odd byte beside PJ.
    for (unsigned i = 0; i < size; ++i)
        if (const Register* b = find(offset + i)) stored(*b) = (value >> (8 * i)) & b->holds;
    for (unsigned i = 0; i < size; ++i) update_line(port_at(offset + i));
    // A preset moves no pin: the state it leaves is where changes count from.
    const unsigned port = port_at(offset);
    // Stored without a comparison, so no edge is latched and no pin change is reported.
    settled_[(port - 1) / 2] = snapshot(pair_of(port));
}

void Dio::drive(unsigned port, unsigned pin, std::optional<bool> level)
{
    const auto ports = pair_of(port);
    const Snapshot before = snapshot(ports);
    const std::uint8_t mask = static_cast<std::uint8_t>(bit(pin).mask());
    if (level) {
        external_[port] |= mask;
        external_level_[port] =
            static_cast<std::uint8_t>(*level ? external_level_[port] | mask : external_level_[port] & ~mask);
    } else {
        // The old level bit may stay behind: levels() looks at it only where external_ is set.
        external_[port] &= static_cast<std::uint8_t>(~mask);
    }
    settle(ports, before);
}

std::uint8_t Dio::driven_high(unsigned port) const
{
    const unsigned gpio = pin_reg(port, DIR) & pin_reg(port, OUT) & ~(pin_reg(port, SEL0) | pin_reg(port, SEL1));
    return static_cast<std::uint8_t>(gpio | (module_driven(port) & module_levels(port)));
}

// Pins driven by a module: a function is selected, a signal is routed to it and DIR makes the pin
// an output. A selected function with no signal drives nothing.
std::uint8_t Dio::module_driven(unsigned port) const
{
    if (!has_modules_[port]) return 0;
    unsigned mask = 0;
    for (unsigned pin = 0; pin < 8; ++pin) {
        const unsigned sel = selection(port, pin);
        if (sel != 0 && module_out_[port][pin][sel] != nullptr) mask |= bit(pin).mask();
    }
    return static_cast<std::uint8_t>(mask & pin_reg(port, DIR));
}

// Ignores DIR, so callers mask the result with module_driven().
std::uint8_t Dio::module_levels(unsigned port) const
{
    unsigned levels = 0;
    for (unsigned pin = 0; pin < 8; ++pin) {
        const unsigned sel = selection(port, pin);
        if (const Signal* s = module_out_[port][pin][sel]; sel != 0 && s != nullptr && s->level())
            levels |= bit(pin).mask();
    }
    return static_cast<std::uint8_t>(levels);
}

void Dio::connect_output(unsigned port, unsigned pin, unsigned sel, const Signal& level)
{
    route_output(port, pin, sel, &level);
}

// A null level removes the route. Function 0 is general-purpose I/O and cannot be routed. Only the
// signal's address is kept, so the signal must outlive its route.
void Dio::route_output(unsigned port, unsigned pin, unsigned sel, const Signal* level)
{
    if (port < 1 || port > kPorts || pin >= 8 || sel < 1 || sel > 3) throw std::out_of_range("no such pin function");
    const auto ports = pair_of(port);
    const Snapshot before = snapshot(ports);
    module_out_[port][pin][sel] = level;
    if (level != nullptr) has_modules_[port] = true;
    settle(ports, before);
    // One listener per signal is enough, however many pins it feeds, because the listener looks up
    // the routes each time it runs. It stays registered after a route is removed and then finds no
    // pair to settle.
    if (level == nullptr || std::find(heard_.begin(), heard_.end(), level) != heard_.end()) return;
    heard_.push_back(level);
    // The level has moved by the time the port hears of it: what the pins
    // were is each pair's last settled state. Only the pairs it drives now
    // can have moved.
    const_cast<Signal&>(*level).driven.listen([this, level](bool) {
        for (unsigned odd = 1; odd <= kPorts; odd += 2) {
            const auto pair = pair_of(odd);
            if (drives_any(pair[0], level) || (pair[1] != pair[0] && drives_any(pair[1], level)))
                settle(pair, settled_[(odd - 1) / 2]);
        }
    });
}

// Counts a route even if its function is not selected now; settling such a pair finds no
// difference.
bool Dio::drives_any(unsigned port, const Signal* level) const
{
    if (!has_modules_[port]) return false;
    for (const auto& sels : module_out_[port])
        if (std::find(sels.begin(), sels.end(), level) != sels.end()) return true;
    return false;
}

// Decides each pin by priority: the chip's own output, then an outside drive, then the pull
// resistor towards OUT, and an undriven pin reads high. With DIR 0x01, OUT 0x01, REN 0x02 and pin
// 2 driven low from outside, an 8-pin port reads 0xF9: pin 0 is driven high, pin 1 pulled down,
// pin 2 low and the rest float high.
std::uint8_t Dio::levels(unsigned port) const
{
    const unsigned gpio = ~(pin_reg(port, SEL0) | pin_reg(port, SEL1)) & 0xFFu;
    const unsigned module = module_driven(port);
    const unsigned output = (gpio & pin_reg(port, DIR)) | module;
    const unsigned outside = external_[port] & ~output;
    const unsigned pulled = gpio & pin_reg(port, REN) & ~output & ~outside;
    const unsigned latch = output | pulled;
    const unsigned driven = (pin_reg(port, OUT) & latch & ~module) | (module_levels(port) & module);
    const unsigned level = driven | (external_level_[port] & outside) | (~(latch | outside) & 0xFFu);
    return static_cast<std::uint8_t>(level & pins_of(port));
}

bool Dio::selected(unsigned port, unsigned pin, unsigned sel) const { return selection(port, pin) == sel; }

unsigned Dio::selection(unsigned port, unsigned pin) const
{
    return bit(pin).get(pin_reg(port, SEL1)) << 1 | bit(pin).get(pin_reg(port, SEL0));
}

std::uint8_t Dio::pending(unsigned port) const
{
    return has_interrupts(port) ? reg(port, IFG) & reg(port, IE) : 0;
}

Dio::Snapshot Dio::snapshot(const std::array<unsigned, 2>& ports) const
{
    Snapshot s{};
    for (unsigned i = 0; i < 2; ++i) {
        s.driven[i] = driven_high(ports[i]);
        s.in[i] = levels(ports[i]);
        // What the edge detector sees: the level, inverted for falling edges.
        s.level[i] = static_cast<std::uint8_t>(s.in[i] ^ (has_interrupts(ports[i]) ? reg(ports[i], IES) : 0));
    }
    return s;
}

void Dio::settle(const std::array<unsigned, 2>& ports, const Snapshot& before)
{
    const Snapshot now = snapshot(ports);
    // PJ's pair names the same port twice and is handled once. In the loops below, x &= x - 1
    // drops the lowest set bit, so pins are reported in ascending order.
    for (unsigned i = 0; i < (ports[0] == ports[1] ? 1u : 2u); ++i) {
        const unsigned port = ports[i];
        for (unsigned changed = now.driven[i] ^ before.driven[i]; changed != 0; changed &= changed - 1) {
            const unsigned pin = static_cast<unsigned>(std::countr_zero(changed));
            pin_changed(port, pin, bit(pin).any(now.driven[i]));
        }
        for (unsigned moved = now.in[i] ^ before.in[i]; moved != 0 && level_changed.heard(); moved &= moved - 1) {
            const unsigned pin = static_cast<unsigned>(std::countr_zero(moved));
            level_changed(port, pin, bit(pin).any(now.in[i]));
        }
        if (!has_interrupts(port)) continue;
        // Only 0 to 1 counts: before 0x05 and now 0x06 gives 0x02. The flag is set whether or not
        // IE enables it.
        const std::uint8_t edges = now.level[i] & ~before.level[i];
        if (edges != 0) stored(offset_of(port, IFG)) |= edges;
        // Needed without an edge too, since a write to IE or IFG also arrives here.
        update_line(port);
    }
    settled_[(ports[0] - 1) / 2] = now;
}

void Dio::update_line(unsigned port)
{
    if (!has_interrupts(port)) return;
    const bool asserted = pending(port) != 0;
    if (asserted == line_[port]) return;
    // The line is set only when its state changes. line_ is indexed by port number, port_irq_ from
    // 0, so port 1 uses element 0.
    line_[port] = asserted;
    port_irq_[port - 1].set(asserted);
}

} // namespace trellow::sim
