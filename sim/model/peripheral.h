// What every peripheral model is: a block of registers at some base address
// that the bus hands accesses to, offset-relative, at the width the guest
// used. Models never see the CPU; they see the clock and the guest-error log,
// and drive their own output signals and events.
//
// A model declares its registers once, as a constexpr table of Register
// (below). From the table the base class finds the register an offset
// belongs to through a per-byte index, checks width and alignment, names
// registers for traces, and does plain reads and writes, read-only
// reporting, reset and preset; a model's own code is only its side effects,
// through the peek / on_read / write_register / on_preset hooks.
#pragma once

#include <cstdint>
#include <optional>
#include <functional>
#include <algorithm>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/base/clock.h"
#include "sim/base/hex.h"
#include "sim/base/events.h"
#include "sim/base/guest_errors.h"
#include "sim/base/clock_line.h"
#include "sim/base/event.h"
#include "sim/model/field.h"

namespace trellow::sim {

// Access widths a register takes, as a set: `W8 | W16`. The widest is the
// register's size: it owns that many bytes from its offset, and narrower
// accesses reach the part of it they cover.
enum Width : unsigned { W8 = 1u << 1, W16 = 1u << 2, W32 = 1u << 4 };

// How a write of the whole register lands, before the model's side effects.
enum class Access : std::uint8_t {
    // Bits in `writable` take the value written; ones written to bits in
    // `read_only` where they read 0 are reported. Writing back what was read
    // (a read-modify-write) or a constant with 0 in a status bit is no error.
    ReadWrite,
    // Nothing changes, and every write is reported, whatever its value.
    ReadOnly,
    // Ones written to bits in `writable` clear them; nothing is reported, as
    // all ones is the usual way to clear everything. A narrow write clears
    // nothing outside the bytes it covers.
    WriteOneToClear,
};

// One register as the chip documents it. A model lists its registers once,
// in a table of these; the base class derives names, access checks, plain
// reads and writes, read-only reporting, reset and preset from the table.
struct Register {
    std::uint32_t offset;
    std::string_view name;
    unsigned widths;
    // Power-on value; for a register that holds nothing (`holds` 0), what it
    // reads unless the model computes it.
    std::uint32_t reset = 0;
    std::uint32_t writable = 0;
    Access access = Access::ReadWrite;
    // Bits with storage of their own, which reset and preset set; 0 for a
    // register that only reflects other state.
    std::uint32_t holds = ~0u;
    std::uint32_t read_only = ~writable;

    constexpr unsigned size() const { return widths >= W32 ? 4u : widths >= W16 ? 2u : 1u; }
};

// Bytes `size` wide at byte `at` of `value`.
constexpr std::uint32_t bytes_of(std::uint32_t value, unsigned at, unsigned size)
{
    return size == 4 ? value : (value >> (8 * at)) & ((1u << (8 * size)) - 1);
}

// What the base class relies on: each register aligned to its size, no byte
// owned by two, reset and writable bits inside the register, and few enough
// registers for a byte-sized index.
constexpr bool well_formed(std::span<const Register> table)
{
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Register& r = table[i];
        if (r.widths == 0 || (r.widths & ~(W8 | W16 | W32)) != 0 || r.offset % r.size() != 0) return false;
        if (((r.reset | r.writable) & ~bytes_of(~0u, 0, r.size())) != 0) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (r.offset < table[j].offset + table[j].size() && table[j].offset < r.offset + r.size()) return false;
    }
    return table.size() < 0xFF;
}

// What every block of a chip shares: the virtual clock and the guest-error
// log. Whatever else a block tells the world goes out on its own signals
// and events, wired by the chip table or listened to by the board.
struct PeripheralContext {
    VirtualClock& clock;
    GuestErrorLog& errors;
};

// One of a block's pin functions (UCA0TXD, TA0.1 ...). The chip table says
// which pin carries it and at which SEL setting; the port then answers
// whether the pin is given to the function now. An output function's level
// is what the block drives; the port shows it on the pin while selected.
class PinFunction {
public:
    explicit PinFunction(std::string_view name, bool idle = false) : level(name, idle), name_(name) {}
    PinFunction(const PinFunction&) = delete;
    PinFunction& operator=(const PinFunction&) = delete;

    std::string_view name() const { return name_; }
    // Some pin is given to the function now; one wired to no pin never is.
    bool selected() const
    {
        return std::any_of(routes_.begin(), routes_.end(), [](const std::function<bool()>& r) { return r(); });
    }
    // One more way to the pins: a fixed pin of the chip table's, or the
    // port-mapped pins, which may carry it too.
    void add_route(std::function<bool()> selected) { routes_.push_back(std::move(selected)); }

    Signal level;

private:
    std::string_view name_;
    std::vector<std::function<bool()>> routes_;
};

// What the chip gives one block as it builds it: the shared context and the
// name the chip table gives the block. A model knows neither its address
// nor who listens to its outputs.
struct BlockContext {
    PeripheralContext& shared;
    std::string_view name;
    // The clocks the chip table lets reach the block.
    std::span<ClockLine* const> clocks = {};

    // The clock called `name`; one the table does not wire to this block is
    // a logic error in the table.
    ClockLine& clock(std::string_view clock_name) const
    {
        for (ClockLine* c : clocks)
            if (c->name() == clock_name) return *c;
        throw std::logic_error(std::string(name) + " has no clock input " + std::string(clock_name));
    }
};

class Peripheral {
public:
    // `registers` must outlive the model: a model's static table.
    Peripheral(const BlockContext& ctx, std::span<const Register> registers);
    virtual ~Peripheral() = default;
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    // `size` is 1, 2 or 4 bytes; `offset` is relative to the block's base.
    virtual std::uint32_t read(std::uint32_t offset, unsigned size);
    virtual void write(std::uint32_t offset, unsigned size, std::uint32_t value);
    // Power-on reset: every register back to its documented reset value.
    virtual void reset();
    // Debugger back door: sets a register's stored value as if the chip had
    // come up holding it, ignoring locks, passwords and side effects. Tests
    // use it to start the firmware from non-reset states. Unknown offsets
    // are reported as guest errors like any other access.
    virtual void preset(std::uint32_t offset, unsigned size, std::uint32_t value);
    // What a guest read of the whole register at `offset` would return,
    // when the model says the read changes nothing (or nothing a second
    // read would not change again) and reads the same until a write or an
    // event on the clock changes the block: a loop polling it waits for
    // one of those. Otherwise nullopt (the default).
    std::optional<std::uint32_t> steady_value(std::uint32_t offset, unsigned size) const
    {
        const Register* r = find(offset);
        if (r == nullptr || r->offset != offset || r->size() != size || !steady(*r)) return std::nullopt;
        return peek(*r);
    }
    // Register name at `offset` for traces ("CTL1"), or empty if none.
    virtual std::string_view register_name(std::uint32_t offset) const;

    std::string_view name() const { return name_; }
    // The block's output line called `name` (an interrupt request, a reset
    // request, a module's pin signal), or null: the chip table wires these.
    Signal* output(std::string_view name) const
    {
        for (Signal* s : outputs_)
            if (s->name() == name) return s;
        return nullptr;
    }
    // The block's pin function called `name`, or null.
    PinFunction* pin_function(std::string_view name) const
    {
        for (PinFunction* f : pins_)
            if (f->name() == name) return f;
        return nullptr;
    }
    // The clocks the block makes (the clock system's MCLK, ACLK ...).
    std::span<ClockLine* const> clock_outputs() const { return clock_outputs_; }

protected:
    // What `r` reads, without a read's side effects: by default its stored
    // value (or, holding nothing, its constant).
    virtual std::uint32_t peek(const Register& r) const { return stored(r); }
    // See steady_value(): false unless the model says so.
    virtual bool steady(const Register& /*r*/) const { return false; }
    // A read's side effects (read-to-clear flags), after `r` read `value`.
    virtual void on_read(const Register& /*r*/, std::uint32_t /*value*/) {}
    // A write of the whole register; a narrow write arrives widened with
    // what the other bytes read. By default the table's rule, store().
    virtual void write_register(const Register& r, std::uint32_t value) { store(r, value); }
    // After preset() set a stored value.
    virtual void on_preset(const Register& /*r*/) {}

    // The register owning the byte at `offset`, or null.
    const Register* find(std::uint32_t offset) const
    {
        return offset < index_.size() && index_[offset] != kNone ? &registers_[index_[offset]] : nullptr;
    }
    // The register, unless the access is to no register, at a width it does
    // not take (its own `widths` by default), or misaligned: reported, null.
    const Register* access(std::uint32_t offset, unsigned size) { return access(offset, size, 0); }
    const Register* access(std::uint32_t offset, unsigned size, unsigned widths);

    // Stored value of register `r`, or of the register at `offset`, which
    // must exist.
    std::uint32_t& stored(const Register& r) { return values_[index(r)]; }
    std::uint32_t stored(const Register& r) const { return values_[index(r)]; }
    std::uint32_t& stored(std::uint32_t offset) { return values_[index_[offset]]; }
    std::uint32_t stored(std::uint32_t offset) const { return values_[index_[offset]]; }

    // The table's rule for a write of the whole register (see Access);
    // false when the register refused it as read-only.
    bool store(const Register& r, std::uint32_t value);
    // `value` merged into what `r` reads by the ReadWrite rule, refused
    // bits reported; stores nothing.
    std::uint32_t merged(const Register& r, std::uint32_t value)
    {
        return merge(r.offset, peek(r), value, r.writable, r.read_only);
    }

    void guest_error(std::uint32_t offset, std::string message)
    {
        ctx_.errors.report(ctx_.clock.now(), name_, offset, std::move(message));
    }
    // False, after reporting it, when `size` is not among `widths`.
    bool width_ok(std::uint32_t offset, unsigned size, unsigned widths)
    {
        if (size < 8 && ((widths >> size) & 1u)) return true;
        guest_error(offset, std::to_string(size * 8) + "-bit access to " + describe(offset) + " is not supported");
        return false;
    }
    void no_register(std::uint32_t offset) { guest_error(offset, "no register at offset " + hex(offset, 3)); }
    // Whether `value` carries `key` in its field `key_field`; if not, the
    // write (`what`: "reboot") is reported as ignored.
    bool keyed(std::uint32_t offset, std::uint32_t value, Field key_field, std::uint32_t key, std::string_view what)
    {
        if (key_field.get(value) == key) return true;
        guest_error(offset, std::string(what) + " without the key " + hex(key, 2) + " in bits " +
                                std::to_string(key_field.shift + key_field.width - 1) + "-" +
                                std::to_string(key_field.shift) + " ignored");
        return false;
    }
    void read_only(std::uint32_t offset, std::uint32_t value)
    {
        guest_error(offset, describe(offset) + " is read-only: write of " + hex(value) + " ignored");
    }
    // preset() of a register that only reflects other state.
    void not_stored(std::uint32_t offset)
    {
        guest_error(offset, describe(offset) + " holds no value of its own to preset");
    }
    // A register's value after a write: bits in `writable` take `value`, the
    // others keep `current` (what the register reads). Ones written to
    // `refusing` bits where they read 0 are reported.
    std::uint32_t merge(std::uint32_t offset, std::uint32_t current, std::uint32_t value, std::uint32_t writable,
                        std::uint32_t refusing)
    {
        const std::uint32_t refused = value & ~current & refusing;
        if (refused != 0)
            guest_error(offset, "write to read-only bits " + hex(refused) + " of " + describe(offset) + " ignored");
        return (current & ~writable) | (value & writable);
    }
    std::uint32_t merge(std::uint32_t offset, std::uint32_t current, std::uint32_t value, std::uint32_t writable)
    {
        return merge(offset, current, value, writable, ~writable);
    }
    std::string describe(std::uint32_t offset) const
    {
        const std::string_view reg = register_name(offset);
        return reg.empty() ? "offset " + hex(offset, 3) : std::string(reg);
    }
    VirtualClock& clock() const { return ctx_.clock; }
    // Makes `line`, a member of the model, one of its outputs.
    void declare_output(Signal& line) { outputs_.push_back(&line); }
    // Makes `function`, a member of the model, one of its pin functions.
    void declare_pin(PinFunction& function) { pins_.push_back(&function); }
    // Makes `clock`, a member of the model, a clock other blocks may use.
    void declare_clock(ClockLine& clock) { clock_outputs_.push_back(&clock); }

private:
    static constexpr std::uint8_t kNone = 0xFF;
    std::size_t index(const Register& r) const { return static_cast<std::size_t>(&r - registers_.data()); }

    std::string name_;
    PeripheralContext& ctx_;
    std::vector<Signal*> outputs_;
    std::vector<ClockLine*> clock_outputs_;
    std::vector<PinFunction*> pins_;
    std::span<const Register> registers_;
    std::vector<std::uint8_t> index_;   // register per byte offset, kNone for none
    std::vector<std::uint32_t> values_; // per register, in table order
};

inline Peripheral::Peripheral(const BlockContext& ctx, std::span<const Register> registers)
    : name_(ctx.name), ctx_(ctx.shared), registers_(registers), values_(registers.size())
{
    std::uint32_t end = 0;
    for (const Register& r : registers) end = std::max(end, r.offset + r.size());
    index_.assign(end, kNone);
    for (std::size_t i = 0; i < registers.size(); ++i)
        for (unsigned b = 0; b < registers[i].size(); ++b) index_[registers[i].offset + b] = static_cast<std::uint8_t>(i);
    for (std::size_t i = 0; i < registers.size(); ++i) values_[i] = registers[i].reset;
}

inline const Register* Peripheral::access(std::uint32_t offset, unsigned size, unsigned widths)
{
    const Register* r = find(offset);
    if (r == nullptr) {
        no_register(offset);
        return nullptr;
    }
    if (!width_ok(offset, size, widths != 0 ? widths : r->widths)) return nullptr;
    if (offset % size == 0) return r;
    guest_error(offset, "misaligned " + std::to_string(size * 8) + "-bit access at offset " + hex(offset, 3));
    return nullptr;
}

inline std::uint32_t Peripheral::read(std::uint32_t offset, unsigned size)
{
    const Register* r = access(offset, size);
    if (r == nullptr) return 0;
    const std::uint32_t v = peek(*r);
    on_read(*r, v);
    return bytes_of(v, offset - r->offset, size);
}

inline void Peripheral::write(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    const Register* r = access(offset, size);
    if (r == nullptr) return;
    if (size < 4) value &= (1u << (8 * size)) - 1;
    if (size < r->size()) {
        const unsigned shift = 8 * (offset - r->offset);
        const std::uint32_t mask = ((1u << (8 * size)) - 1) << shift;
        const std::uint32_t others = r->access == Access::WriteOneToClear ? 0 : peek(*r);
        value = (others & ~mask) | (value << shift);
    }
    write_register(*r, value);
}

inline bool Peripheral::store(const Register& r, std::uint32_t v)
{
    switch (r.access) {
    case Access::ReadOnly: read_only(r.offset, v); return false;
    case Access::WriteOneToClear: stored(r) &= ~(v & r.writable); return true;
    case Access::ReadWrite: stored(r) = merged(r, v) & r.holds; return true;
    }
    return true;
}

inline void Peripheral::reset()
{
    for (std::size_t i = 0; i < registers_.size(); ++i) values_[i] = registers_[i].reset;
}

// A preset sets the whole register, at its own width only.
inline void Peripheral::preset(std::uint32_t offset, unsigned size, std::uint32_t v)
{
    const Register* r = find(offset);
    if (r == nullptr) {
        no_register(offset);
        return;
    }
    if (access(offset, size, 1u << r->size()) == nullptr) return;
    if (r->holds == 0) {
        not_stored(offset);
        return;
    }
    stored(*r) = v & r->holds;
    on_preset(*r);
}

inline std::string_view Peripheral::register_name(std::uint32_t offset) const
{
    const Register* r = find(offset);
    return r != nullptr ? r->name : std::string_view{};
}

} // namespace trellow::sim
