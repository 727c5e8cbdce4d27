// Timer32: base 0x4000C000, window 0x1000. Two 32-bit down-counters, timer 1
// at 0x00 and timer 2 at 0x20, each with LOAD, VALUE, CONTROL, INTCLR, RIS,
// MIS and BGLOAD; word accesses only. Both count MCLK, divided by 1, 16 or
// 256.
//
// Follows the chip's description of the block: a counter counts down from
// what LOAD last loaded into it; reaching zero raises its flag (RIS), which
// INTCLR clears and IE passes on to the timer's interrupt line (T32_INT1,
// T32_INT2) and to the combined one (T32_INTC). After zero a free-running
// counter wraps to its top (0xFFFF or 0xFFFFFFFF by SIZE), a periodic one
// reloads LOAD, and a one-shot one stays at zero. Writing LOAD loads the
// counter at once; BGLOAD changes LOAD for the next reload only. Loading 0
// into a running counter raises the flag at once.
//
// The count is worked out when read, from when the counter last started
// and the rates it has counted at since; the only event queued is the next
// rise of an enabled interrupt, so a timer with IE clear, or its flag
// already up, costs nothing until it is read. Simplified: the prescaler
// starts with the counter's enable and keeps its phase until the counter
// stops (the chip's never stops), and a 16-bit counter counts only the low
// half of what LOAD held.
// PRESCALE 3, which the chip reserves, is reported and divides by 256.
#pragma once

#include <array>

#include "sim/model/peripheral.h"

namespace trellow::sim {

class Timer32 : public Peripheral {
public:
    // A timer's register offsets; timer 2's are kTimer2 on.
    enum Reg : std::uint32_t {
        LOAD = 0x00,
        VALUE = 0x04,
        CONTROL = 0x08,
        INTCLR = 0x0C,
        RIS = 0x10,
        MIS = 0x14,
        BGLOAD = 0x18,
    };
    static constexpr std::uint32_t kTimer2 = 0x20;
    static constexpr unsigned kTimers = 2;

    struct Control {
        static constexpr Field ONESHOT = bit(0);
        static constexpr Field SIZE = bit(1);      // a 32-bit counter instead of 16
        static constexpr Field PRESCALE{2, 2};     // MCLK / 1, / 16, / 256
        static constexpr Field IE = bit(5);
        static constexpr Field MODE = bit(6);      // periodic instead of free-running
        static constexpr Field ENABLE = bit(7);
    };
    struct Ris {
        static constexpr Field RAW_IFG = bit(0);
    };

    // Clock input: MCLK, which both counters count and the virtual clock
    // counts too.
    explicit Timer32(const BlockContext& ctx);

    void reset() override;

    // Whether an event is queued for `timer` (0 or 1): tests check that an
    // idle timer costs nothing.
    bool armed(unsigned timer) const { return timers_[timer].event != 0; }

private:
    std::uint32_t peek(const Register& r) const override;
    void write_register(const Register& r, std::uint32_t value) override;
    void on_preset(const Register& r) override;

    // One counter's run since it last started: from `start_value` at cycle
    // `start`, at the rates then.
    struct Counter {
        std::uint32_t start_value = 0;
        // The counter is at zero because it got there, a zero already
        // counted, not because zero was loaded.
        bool zero_counted = false;
        bool flag = false; // RIS, as of the start
        Cycles start = 0;
        std::uint32_t source_hz = 0, mclk_hz = 0;
        VirtualClock::EventId event = 0;
    };

    std::uint32_t control(unsigned n) const { return stored(kTimer2 * n + CONTROL); }
    bool running(unsigned n) const { return Control::ENABLE.any(control(n)); }
    std::uint32_t top(unsigned n) const { return Control::SIZE.any(control(n)) ? 0xFFFF'FFFFu : 0xFFFFu; }
    unsigned prescale(unsigned n) const;
    // Counter ticks since the start (prescaled), and the cycle of tick `k`.
    std::uint64_t ticks(unsigned n) const;
    Cycles cycle_of_tick(unsigned n, std::uint64_t k) const;
    // Ticks between two zeros after the first.
    std::uint64_t period(unsigned n) const;
    std::uint32_t value(unsigned n, std::uint64_t k) const;
    // Zeros reached in the first `k` ticks (tick 0 included) not yet counted.
    std::uint64_t zeros(unsigned n, std::uint64_t k) const;
    bool raw_flag(unsigned n) const { return timers_[n].flag || zeros(n, ticks(n)) > 0; }
    bool masked_flag(unsigned n) const { return raw_flag(n) && Control::IE.any(control(n)); }

    // Brings counter `n` up to now and starts a new run from there, at the
    // present rates, on the tick edge it has reached.
    void settle(unsigned n);
    // Queues the rise of `n`'s interrupt, if it is enabled and will rise.
    void rearm(unsigned n);
    void update_lines();
    void retime_if_rates_changed();

    ClockLine& mclk_;
    std::array<Counter, kTimers> timers_{};
    Signal int1_{"INT1"}, int2_{"INT2"}, intc_{"INTC"};
    std::array<bool, 3> levels_{}; // as last driven: INT1, INT2, INTC
};

} // namespace trellow::sim
