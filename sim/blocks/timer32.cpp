/*
 * Models the two down-counters without stepping them. A read of VALUE, RIS or MIS turns the MCLK
 * cycles since a counter's start into ticks, and the ticks into a count and a number of zeros. A
 * guest write first settles the run so far under the old settings, then changes the state, then
 * rearms the interrupt event and drives the lines. That order matters, because the arithmetic
 * takes CONTROL, LOAD and both rates as fixed from a run's start to now.
 */
#include "sim/blocks/timer32.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace trellow::sim {

namespace {
using Control = Timer32::Control;
// Adds up to 0xEF: bit 4 belongs to no field here and stays out of the writable mask.
constexpr std::uint32_t kControlBits = Control::ONESHOT.mask() | Control::SIZE.mask() | Control::PRESCALE.mask() |
                                       Control::IE.mask() | Control::MODE.mask() | Control::ENABLE.mask();
constexpr std::uint32_t kValueAtReset = 0xFFFF'FFFF;
// Disabled, free-running, 16-bit, MCLK / 1, interrupt enabled.
constexpr std::uint32_t kControlAtReset = Control::IE.mask();
constexpr NamedField kControlFields[] = {
    TRELLOW_NAMED_FIELD(Control, ONESHOT), TRELLOW_NAMED_FIELD(Control, SIZE), TRELLOW_NAMED_FIELD(Control, PRESCALE),
    TRELLOW_NAMED_FIELD(Control, IE),      TRELLOW_NAMED_FIELD(Control, MODE), TRELLOW_NAMED_FIELD(Control, ENABLE),
};
// MIS's bit has a name of its own.
constexpr NamedField kRisFields[] = {TRELLOW_NAMED_FIELD(Timer32::Ris, RAW_IFG)};

// One timer's registers at `base`, named as the chip names them. VALUE, RIS
// and MIS reflect the count; INTCLR and BGLOAD act and store nothing of
// their own (BGLOAD reads LOAD).
constexpr std::array<Register, 7> timer_registers(std::uint32_t base, const std::array<std::string_view, 7>& names)
{
    return {{
        {.offset = base + Timer32::LOAD, .name = names[0], .widths = W32, .writable = ~0u},
        {.offset = base + Timer32::VALUE, .name = names[1], .widths = W32, .reset = kValueAtReset,
         .access = Access::ReadOnly, .holds = 0},
        {.offset = base + Timer32::CONTROL, .name = names[2], .widths = W32, .reset = kControlAtReset,
         .writable = kControlBits, .fields = kControlFields},
        {.offset = base + Timer32::INTCLR, .name = names[3], .widths = W32, .writable = ~0u, .holds = 0},
        {.offset = base + Timer32::RIS, .name = names[4], .widths = W32, .access = Access::ReadOnly, .holds = 0,
         .fields = kRisFields},
        {.offset = base + Timer32::MIS, .name = names[5], .widths = W32, .access = Access::ReadOnly, .holds = 0},
        {.offset = base + Timer32::BGLOAD, .name = names[6], .widths = W32, .writable = ~0u, .holds = 0},
    }};
}

constexpr std::array<Register, 14> both_timers()
{
    const auto one = timer_registers(0, {"T32LOAD1", "T32VALUE1", "T32CONTROL1", "T32INTCLR1", "T32RIS1", "T32MIS1",
                                         "T32BGLOAD1"});
    const auto two = timer_registers(Timer32::kTimer2, {"T32LOAD2", "T32VALUE2", "T32CONTROL2", "T32INTCLR2",
                                                        "T32RIS2", "T32MIS2", "T32BGLOAD2"});
    std::array<Register, 14> all{};
    std::copy(one.begin(), one.end(), all.begin());
    // Timer 1's rows fill places 0 to 6 and timer 2's places 7 to 13, so a row added per timer
    // changes this 7 and the array sizes together.
    std::copy(two.begin(), two.end(), all.begin() + 7);
    return all;
}
constexpr auto kRegisters = both_timers();
static_assert(well_formed(kRegisters));
} // namespace

Timer32::Timer32(const BlockContext& ctx) : Peripheral(ctx, kRegisters), mclk_(ctx.clock("MCLK"))
{
    declare_output(int1_);
    declare_output(int2_);
    declare_output(intc_);
    reset();
    mclk_.changed.listen([this] { retime_if_rates_changed(); });
}

void Timer32::reset()
{
    // The registers go first, since update_lines below reads CONTROL through masked_flag.
    Peripheral::reset();
    for (Counter& c : timers_) {
        // Cancelled before the assignment below, which overwrites the event's id.
        clock().cancel(c.event);
        c = Counter{.start_value = kValueAtReset, .start = clock().now(), .source_hz = mclk_.hz(),
                    .mclk_hz = clock().mclk_hz()};
    }
    update_lines();
}

unsigned Timer32::prescale(unsigned n) const
{
    static constexpr unsigned kDivider[4] = {1, 16, 256, 256};
    return kDivider[Control::PRESCALE.get(control(n))];
}

std::uint64_t Timer32::ticks(unsigned n) const
{
    const Counter& c = timers_[n];
    if (!running(n) || c.source_hz == 0 || c.mclk_hz == 0) return 0;
    // 128 bits, because cycles times a rate in Hz can pass 64. Both divisions round down, so a
    // part tick does not count: 100 cycles at equal rates and divide by 16 give 6 ticks.
    const unsigned __int128 source = static_cast<unsigned __int128>(clock().now() - c.start) * c.source_hz / c.mclk_hz;
    return static_cast<std::uint64_t>(source / prescale(n));
}

// Rounded up: the cycle in which the tick has happened.
Cycles Timer32::cycle_of_tick(unsigned n, std::uint64_t k) const
{
    const Counter& c = timers_[n];
    if (c.source_hz == 0) return UINT64_MAX;
    // The inverse of ticks(): at equal rates and divide by 16, tick 6 falls 96 cycles after the
    // start. Without the rounding up, an event could fire one cycle before ticks() reaches k.
    const unsigned __int128 num = static_cast<unsigned __int128>(k) * prescale(n) * c.mclk_hz;
    return c.start + static_cast<Cycles>((num + c.source_hz - 1) / c.source_hz);
}

std::uint64_t Timer32::period(unsigned n) const
{
    // The extra one is the tick from zero to the reload value: LOAD 3 gives 3, 2, 1, 0 and a
    // period of 4. The sum is 64 bits wide because a 32-bit free-running counter has a period of
    // 2^32. A periodic LOAD of 0 gives 1, a zero on each tick.
    const std::uint32_t reload = Control::MODE.any(control(n)) ? stored(kTimer2 * n + LOAD) & top(n) : top(n);
    return std::uint64_t{reload} + 1;
}

// From V the counter reaches zero at tick V, then (not one-shot) every
// period after: V-1 ... 0, reload, reload-1 ... 0.
std::uint32_t Timer32::value(unsigned n, std::uint64_t k) const
{
    const Counter& c = timers_[n];
    if (!running(n)) return c.start_value;
    const std::uint64_t v = c.start_value & top(n);
    if (k <= v) return static_cast<std::uint32_t>(v - k);
    if (Control::ONESHOT.any(control(n))) return 0;
    const std::uint64_t p = period(n);
    // With v = 2 and LOAD 3 (p = 4), tick 3 gives 3 - 0 = 3 and tick 6 gives 3 - 3 = 0.
    return static_cast<std::uint32_t>(p - 1 - (k - v - 1) % p);
}

std::uint64_t Timer32::zeros(unsigned n, std::uint64_t k) const
{
    const Counter& c = timers_[n];
    if (!running(n)) return 0;
    const std::uint64_t v = c.start_value & top(n);
    if (k < v) return 0;
    // With v = 2 and a period of 4, zeros come at ticks 2, 6 and 10, so k = 6 gives 2. The
    // subtraction below takes off the zero at tick 0 when an earlier run has already raised the
    // flag for it; otherwise INTCLR at a count of zero would see the flag rise again at once.
    const std::uint64_t reached = Control::ONESHOT.any(control(n)) ? 1 : 1 + (k - v) / period(n);
    return reached - (c.zero_counted ? 1 : 0);
}

void Timer32::settle(unsigned n)
{
    Counter& c = timers_[n];
    if (running(n)) {
        const std::uint64_t k = ticks(n);
        // Zeros are banked in the flag before the start moves, since zeros() looks no further back
        // than the start.
        c.flag = c.flag || zeros(n, k) > 0;
        c.start_value = value(n, k);
        // Running, the counter reads zero only by having got there.
        c.zero_counted = c.start_value == 0;
        // A stopped clock made no tick since: the count goes on from now.
        c.start = c.source_hz == 0 ? clock().now() : cycle_of_tick(n, k);
    } else {
        c.start = clock().now();
    }
    // The new rates are taken up last: ticks() and cycle_of_tick() above must use those the run
    // was counted at.
    c.source_hz = mclk_.hz();
    c.mclk_hz = clock().mclk_hz();
}

void Timer32::rearm(unsigned n)
{
    Counter& c = timers_[n];
    clock().cancel(c.event);
    c.event = 0;
    // A flag already up has no rise left to wait for; the write that clears it comes through here
    // again.
    if (!running(n) || !Control::IE.any(control(n)) || raw_flag(n)) return;
    const std::uint64_t v = c.start_value & top(n);
    if (c.zero_counted && Control::ONESHOT.any(control(n))) return;
    // When the present zero is already counted, v is 0 and the next one lies a whole period on.
    const Cycles at = cycle_of_tick(n, c.zero_counted ? v + period(n) : v);
    if (at == UINT64_MAX) return;
    c.event = clock().schedule_at(std::max(at, clock().now()), [this, n] {
        // Nothing is queued after this: the flag now stays up until INTCLR, whose write rearms the
        // timer.
        timers_[n].event = 0;
        update_lines();
    });
}

void Timer32::update_lines()
{
    // Only a line whose level differs from the last one driven is set, so callers may run this
    // after any change. The combined line falls only when both timers' masked flags are down.
    const bool one = masked_flag(0), two = masked_flag(1);
    Signal* const lines[3] = {&int1_, &int2_, &intc_};
    const bool levels[3] = {one, two, one || two};
    for (unsigned i = 0; i < 3; ++i) {
        if (levels_[i] == levels[i]) continue;
        levels_[i] = levels[i];
        lines[i]->set(levels[i]);
    }
}

std::uint32_t Timer32::peek(const Register& r) const
{
    // Offset 0x24 gives timer index 1 and register 0x04, timer 2's VALUE.
    const unsigned n = r.offset / kTimer2;
    switch (r.offset % kTimer2) {
    case VALUE: return value(n, ticks(n));
    case RIS: return Ris::RAW_IFG.place(raw_flag(n));
    case MIS: return Ris::RAW_IFG.place(masked_flag(n));
    case BGLOAD: return stored(kTimer2 * n + LOAD);
    default: return stored(r);
    }
}

void Timer32::write_register(const Register& r, std::uint32_t v)
{
    const unsigned n = r.offset / kTimer2;
    const std::uint32_t reg = r.offset % kTimer2;
    if (r.access == Access::ReadOnly) {
        store(r, v);
        return;
    }
    // Ticks up to now belong to the old CONTROL and LOAD. The start lands on the last tick edge,
    // not on the write: at divide by 16, a LOAD written 5 cycles after an edge makes its first
    // count 11 cycles later.
    settle(n);
    Counter& c = timers_[n];
    switch (reg) {
    case LOAD:
        stored(r) = v;
        // Whole: a counter loaded while 16 bits wide and then widened
        // counts from all of it.
        c.start_value = v;
        // A loaded zero is a fresh one: if the counter is running, zeros() counts it at tick 0 and
        // the flag rises with this write; if not, it rises on ENABLE.
        c.zero_counted = false;
        break;
    // The count itself stays, so the new value is first used at the next reload.
    case BGLOAD: stored(kTimer2 * n + LOAD) = v; break;
    // settle has already moved every zero up to now into the flag, so this clears them all.
    case INTCLR: c.flag = false; break;
    case CONTROL:
        store(r, v);
        if (Control::PRESCALE.get(v) == 3)
            guest_error(r.offset, "PRESCALE 3 is reserved: the model divides MCLK by 256");
        break;
    default: break;
    }
    rearm(n);
    update_lines();
}

void Timer32::on_preset(const Register& r)
{
    const unsigned n = r.offset / kTimer2;
    Counter& c = timers_[n];
    // No settle here, unlike a write: the run starts now from start_value as it stands, and cycles
    // since the old start are not counted.
    c.start = clock().now();
    c.source_hz = mclk_.hz();
    c.mclk_hz = clock().mclk_hz();
    rearm(n);
    update_lines();
}

void Timer32::retime_if_rates_changed()
{
    for (unsigned n = 0; n < kTimers; ++n) {
        const Counter& c = timers_[n];
        // The Counter still holds the rates it was counting at, so settle can close the run at
        // those after the clock has moved on to new ones.
        if (c.source_hz == mclk_.hz() && c.mclk_hz == clock().mclk_hz()) continue;
        settle(n);
        rearm(n);
    }
}

} // namespace trellow::sim
