// What every peripheral model is: a block of registers at some base address
// that the bus hands accesses to, offset-relative, at the width the guest
// used. Models never see the CPU; they see the clock, the board's signals and
// the guest-error log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/clock.h"

namespace trellow::sim {

// A guest error is firmware doing something the chip would not do what the
// firmware meant by: an offset no register owns, a write to read-only bits,
// a locked register, a byte sent while the UART is held in reset. They are
// recorded, never silently absorbed; the run goes on as the chip would.
struct GuestError {
    Cycles cycle = 0;
    std::string block;   // e.g. "CS"
    std::uint32_t offset = 0;
    std::string message; // one line, no trailing newline
};

class GuestErrorLog {
public:
    void report(Cycles cycle, std::string_view block, std::uint32_t offset, std::string message)
    {
        entries_.push_back({cycle, std::string(block), offset, std::move(message)});
    }
    const std::vector<GuestError>& entries() const { return entries_; }
    void clear() { entries_.clear(); }

private:
    std::vector<GuestError> entries_;
};

// Observers of what a person at the board would notice. The board wires
// these to its recorders; model tests wire them to fakes.
class BoardSignals {
public:
    virtual ~BoardSignals() = default;
    // A pin's driven level changed (port 1 or 2, pin 0..7): output enable
    // and latch combined, so LED state follows from it.
    virtual void pin_changed(unsigned /*port*/, unsigned /*pin*/, bool /*driven_high*/) {}
    // A whole frame left the UART: `start` is the cycle its start bit began,
    // `end` the cycle its stop bit ended.
    virtual void uart_frame(Cycles /*start*/, Cycles /*end*/, std::uint8_t /*value*/) {}
    // The watchdog ran out, or its password was violated: the chip resets.
    virtual void watchdog_reset() {}
    // The firmware asked for a reset (AIRCR SYSRESETREQ, SYSCTL REBOOT_CTL).
    virtual void software_reset() {}
};

// "0x0000695A": register values in guest-error messages.
inline std::string hex(std::uint32_t value, int digits = 8)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

// Access widths a register takes, as a set: `W8 | W16`.
enum Width : unsigned { W8 = 1u << 1, W16 = 1u << 2, W32 = 1u << 4 };

struct PeripheralContext {
    VirtualClock& clock;
    GuestErrorLog& errors;
    BoardSignals& signals;
};

class Peripheral {
public:
    Peripheral(std::string_view name, PeripheralContext& ctx) : name_(name), ctx_(ctx) {}
    virtual ~Peripheral() = default;
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    // `size` is 1, 2 or 4 bytes; `offset` is relative to the block's base.
    virtual std::uint32_t read(std::uint32_t offset, unsigned size) = 0;
    virtual void write(std::uint32_t offset, unsigned size, std::uint32_t value) = 0;
    // Power-on reset: every register back to its documented reset value.
    virtual void reset() = 0;
    // Debugger back door: sets a register's stored value as if the chip had
    // come up holding it, ignoring locks, passwords and side effects. Tests
    // use it to start the firmware from non-reset states. Unknown offsets
    // are reported as guest errors like any other access.
    virtual void preset(std::uint32_t offset, unsigned size, std::uint32_t value) = 0;
    // Register name at `offset` for traces ("CTL1"), or empty if none.
    virtual std::string_view register_name(std::uint32_t offset) const = 0;

    std::string_view name() const { return name_; }

protected:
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
    // False, after reporting it, unless a register lives at `offset` and
    // takes aligned accesses of `size` bytes.
    bool access_ok(std::uint32_t offset, unsigned size, unsigned widths)
    {
        if (register_name(offset).empty()) {
            no_register(offset);
            return false;
        }
        if (!width_ok(offset, size, widths)) return false;
        if (offset % size == 0) return true;
        guest_error(offset, "misaligned " + std::to_string(size * 8) + "-bit access at offset " + hex(offset, 3));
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
    // others keep `current` (what the register reads). Ones written to those
    // others where they read 0 are reported. Writing back what was read (a
    // read-modify-write) or a constant with 0 in a status bit is no error.
    std::uint32_t merge(std::uint32_t offset, std::uint32_t current, std::uint32_t value, std::uint32_t writable)
    {
        const std::uint32_t refused = value & ~current & ~writable;
        if (refused != 0)
            guest_error(offset, "write to read-only bits " + hex(refused) + " of " + describe(offset) + " ignored");
        return (current & ~writable) | (value & writable);
    }
    std::string describe(std::uint32_t offset) const
    {
        const std::string_view reg = register_name(offset);
        return reg.empty() ? "offset " + hex(offset, 3) : std::string(reg);
    }
    VirtualClock& clock() const { return ctx_.clock; }
    BoardSignals& signals() { return ctx_.signals; }

private:
    std::string name_;
    PeripheralContext& ctx_;
};

} // namespace trellow::sim
