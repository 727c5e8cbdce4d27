#include "sim/blocks/wdt_a.h"


namespace trellow::sim {

namespace {
using Ctl = WdtA::Ctl;
// The low byte is stored; reads carry the read key in WDTPW, and WDTCNTCL
// reads 0.
constexpr std::uint32_t kStored =
    Ctl::WDTIS.mask() | Ctl::WDTTMSEL.mask() | Ctl::WDTSSEL.mask() | Ctl::WDTHOLD.mask();
// WDTCNTCL (written, never stored) and WDTPW (written 0x5A, read 0x69) are
// left unnamed: the table's marks would give them the wrong access.
constexpr NamedField kCtlFields[] = {TRELLOW_NAMED_FIELD(Ctl, WDTIS), TRELLOW_NAMED_FIELD(Ctl, WDTTMSEL),
                                     TRELLOW_NAMED_FIELD(Ctl, WDTSSEL), TRELLOW_NAMED_FIELD(Ctl, WDTHOLD)};
// Running in watchdog mode, SMCLK, 2^15 clocks.
constexpr Register kRegisters[] = {
    {.offset = WdtA::CTL, .name = "CTL", .widths = W8 | W16, .reset = Ctl::WDTIS.place(4), .writable = kStored,
     .holds = kStored, .fields = kCtlFields},
};
static_assert(well_formed(kRegisters));
} // namespace

WdtA::WdtA(const BlockContext& ctx)
    : Peripheral(ctx, kRegisters), mclk_(ctx.clock("MCLK")),
      sources_{&ctx.clock("SMCLK"), &ctx.clock("ACLK"), &ctx.clock("VLOCLK"), &ctx.clock("BCLK")}
{
    declare_output(irq_);
    declare_output(timeout_reset_);
    declare_output(violation_reset_);
    reset();
    mclk_.changed.listen([this] { retime_if_rates_changed(); });
    for (ClockLine* c : sources_) c->changed.listen([this] { retime_if_rates_changed(); });
}

// Any write but a halfword with the password, misaligned ones included, is
// a violation.
void WdtA::write(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    const Register* r = find(offset);
    if (r == nullptr) {
        no_register(offset);
        return;
    }
    if (!width_ok(offset, size, r->widths)) return;
    // Bits beyond the halfword are no part of a halfword write: a value with
    // any carries no password.
    const bool keyed = size == 2 && value <= 0xFFFF && Ctl::WDTPW.get(value) == kPassword;
    if (offset != CTL || !keyed) {
        const std::string what = size == 2 ? "write of " + hex(value, 4) + " without the password 0x5A"
                                           : std::to_string(size * 8) + "-bit write, which cannot carry the password";
        guest_error(offset, "watchdog password violation (" + what + "): the chip resets");
        violation_reset_.pulse();
        return;
    }
    const bool clear = Ctl::WDTCNTCL.any(value);
    const std::uint64_t ticks = clear ? 0 : counter();
    stored(CTL) = value & r->holds;
    restart(ticks);
}

void WdtA::reset()
{
    Peripheral::reset();
    restart(0);
}

std::uint64_t WdtA::interval_ticks() const
{
    static constexpr unsigned kPowers[8] = {31, 27, 23, 19, 15, 13, 9, 6};
    return std::uint64_t{1} << kPowers[Ctl::WDTIS.get(stored(CTL))];
}

std::uint32_t WdtA::source_hz() const
{
    return sources_[Ctl::WDTSSEL.get(stored(CTL))]->hz();
}

std::uint64_t WdtA::counter() const
{
    if (!running() || stretch_mclk_ == 0) return ticks_at_start_;
    const unsigned __int128 elapsed = static_cast<unsigned __int128>(clock().now() - stretch_start_) * stretch_hz_;
    return ticks_at_start_ + static_cast<std::uint64_t>(elapsed / stretch_mclk_);
}

void WdtA::restart(std::uint64_t ticks)
{
    clock().cancel(event_);
    event_ = 0;
    ticks_at_start_ = ticks;
    stretch_start_ = clock().now();
    stretch_hz_ = source_hz();
    stretch_mclk_ = clock().mclk_hz();
    if (!running()) return;
    const std::uint64_t interval = interval_ticks();
    const Cycles delay = ticks >= interval ? 0 : clock().cycles_for(interval - ticks, stretch_hz_);
    event_ = clock().schedule_in(delay, [this] { timeout(); });
}

// In interval-timer mode the count wraps and raises WDT_A's interrupt, a
// pulse the NVIC latches; in watchdog mode the chip resets.
void WdtA::timeout()
{
    event_ = 0;
    if (!Ctl::WDTTMSEL.any(stored(CTL))) return timeout_reset_.pulse();
    irq_.pulse();
    restart(0);
}

void WdtA::retime_if_rates_changed()
{
    if (source_hz() == stretch_hz_ && clock().mclk_hz() == stretch_mclk_) return;
    restart(counter());
}

} // namespace trellow::sim
