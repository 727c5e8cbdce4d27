/*
 * Models a watchdog counter without ticking it: the count is worked out from the time elapsed
 * since a stretch of constant clock rates began, and expiry is one scheduled event. Control
 * writes, resets, presets and rate changes each begin a new stretch through restart(). Expiry and
 * a write without the password both raise the watchdog reset signal.
 */
#include "sim/peripherals/wdt_a.h"

#include "sim/peripherals/cs.h"

namespace trellow::sim {

WdtA::WdtA(PeripheralContext& ctx, Cs& cs) : Peripheral("WDT_A", ctx), cs_(cs)
{
    reset();
    cs_.on_change([this] { retime_if_rates_changed(); });
}

std::uint32_t WdtA::read(std::uint32_t offset, unsigned size)
{
    if (offset != CTL && offset != CTL + 1) {
        no_register(offset);
        return 0;
    }
    if (!width_ok(offset, size, offset == CTL ? W8 | W16 : W8)) return 0;
    const std::uint32_t value = kReadKey << 8 | ctl_;
    return offset == CTL ? value & (size == 1 ? 0xFFu : 0xFFFFu) : value >> 8;
}

void WdtA::write(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    if (offset != CTL && offset != CTL + 1) {
        no_register(offset);
        return;
    }
    if (!width_ok(offset, size, W8 | W16)) return;
    if (offset != CTL || size != 2 || (value >> 8) != kPassword) {
        const std::string what = size == 2 ? "write of " + hex(value, 4) + " without the password 0x5A"
                                           : std::to_string(size * 8) + "-bit write, which cannot carry the password";
        guest_error(offset, "watchdog password violation (" + what + "): the chip resets");
        signals().watchdog_reset();
        return;
    }
    const bool clear = (value & kCounterClear) != 0;
    // Sampled before restart() overwrites the stretch it is computed from.
    const std::uint64_t ticks = clear ? 0 : counter();
    // Drops the password byte and bit 3, so neither reads back.
    ctl_ = value & 0xF7u;
    restart(ticks);
}

void WdtA::reset()
{
    // Selects SMCLK and 2^15 = 32768 ticks.
    ctl_ = 0x04;
    restart(0);
}

void WdtA::preset(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    if (offset != CTL) {
        no_register(offset);
        return;
    }
    if (!width_ok(offset, size, W16)) return;
    ctl_ = value & 0xF7u;
    restart(0);
}

std::string_view WdtA::register_name(std::uint32_t offset) const { return offset == CTL ? "CTL" : std::string_view{}; }

std::uint64_t WdtA::interval_ticks() const
{
    static constexpr unsigned kPowers[8] = {31, 27, 23, 19, 15, 13, 9, 6};
    return std::uint64_t{1} << kPowers[ctl_ & 7u];
}

std::uint32_t WdtA::source_hz() const
{
    switch ((ctl_ >> 5) & 3u) {
    case 0: return cs_.smclk_hz();
    case 1: return cs_.aclk_hz();
    case 2: return Cs::kVloHz;
    default: return cs_.bclk_hz();
    }
}

std::uint64_t WdtA::counter() const
{
    if (!running() || stretch_mclk_ == 0) return ticks_at_start_;
    // Cycles times Hz can pass 64 bits: at 48 MHz that takes about 3.8e11 cycles, some 2.2 hours.
    // Example: 3000 cycles at 3 MHz with a 32768 Hz source make 32 ticks.
    const unsigned __int128 elapsed = static_cast<unsigned __int128>(clock().now() - stretch_start_) * stretch_hz_;
    return ticks_at_start_ + static_cast<std::uint64_t>(elapsed / stretch_mclk_);
}

void WdtA::restart(std::uint64_t ticks)
{
    // The old event goes first, so at most one timeout is pending.
    clock().cancel(event_);
    event_ = 0;
    ticks_at_start_ = ticks;
    stretch_start_ = clock().now();
    stretch_hz_ = source_hz();
    stretch_mclk_ = clock().mclk_hz();
    if (!running() || (ctl_ & kIntervalMode) != 0) return;
    const std::uint64_t interval = interval_ticks();
    // A kept count may already exceed a newly chosen, shorter interval; the unsigned subtraction
    // would then wrap, so the timeout is due at once.
    const Cycles delay = ticks >= interval ? 0 : clock().cycles_for(interval - ticks, stretch_hz_);
    event_ = clock().schedule_in(delay, [this] { timeout(); });
}

void WdtA::timeout()
{
    event_ = 0;
    signals().watchdog_reset();
}

void WdtA::retime_if_rates_changed()
{
    if (source_hz() == stretch_hz_ && clock().mclk_hz() == stretch_mclk_) return;
    // counter() still uses the old rates here; restart() then records the new ones.
    restart(counter());
}

} // namespace trellow::sim
