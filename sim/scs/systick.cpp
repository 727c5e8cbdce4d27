#include "sim/scs/systick.h"

#include "sim/scs/nvic.h"

namespace trellow::sim {
namespace {

constexpr std::uint32_t kCsrStored = SysTick::ENABLE | SysTick::TICKINT | SysTick::CLKSOURCE;

using Csr = SysTick::Csr;
using Calib = SysTick::Calib;
constexpr NamedField kCsrFields[] = {TRELLOW_NAMED_FIELD(Csr, ENABLE), TRELLOW_NAMED_FIELD(Csr, TICKINT),
                                     TRELLOW_NAMED_FIELD(Csr, CLKSOURCE), TRELLOW_NAMED_FIELD(Csr, COUNTFLAG)};
constexpr NamedField kRvrFields[] = {TRELLOW_NAMED_FIELD(SysTick::Rvr, RELOAD)};
constexpr NamedField kCalibFields[] = {TRELLOW_NAMED_FIELD(Calib, SKEW), TRELLOW_NAMED_FIELD(Calib, NOREF)};

constexpr Register kRegisters[] = {
    // ENABLE and TICKINT store. The chip gives SysTick no reference clock:
    // CLKSOURCE reads 1 whatever is written. COUNTFLAG is set by a wrap and
    // cleared by a read of CSR or a write of CVR.
    {.offset = SysTick::CSR, .name = "CSR", .widths = W32, .reset = SysTick::CLKSOURCE, .writable = kCsrStored,
     .holds = kCsrStored, .read_only = ~(kCsrStored | SysTick::COUNTFLAG), .fields = kCsrFields},
    // Unknown at reset, 0 here; RELOAD, 24 bits.
    {.offset = SysTick::RVR, .name = "RVR", .widths = W32, .writable = SysTick::kMax, .holds = SysTick::kMax,
     .fields = kRvrFields},
    // Unknown at reset, 0 here; any write clears it. Worked out from the clock.
    {.offset = SysTick::CVR, .name = "CVR", .widths = W32, .writable = ~0u, .holds = 0},
    // NOREF and SKEW, no 10 ms value.
    {.offset = SysTick::CALIB, .name = "CALIB", .widths = W32,
     .reset = SysTick::Calib::NOREF.mask() | SysTick::Calib::SKEW.mask(), .access = Access::ReadOnly, .holds = 0,
     .fields = kCalibFields},
};
static_assert(well_formed(kRegisters));

} // namespace

SysTick::SysTick(const BlockContext& ctx, Nvic& nvic)
    : Peripheral(ctx, kRegisters), nvic_(nvic)
{
    reset();
}

void SysTick::reset()
{
    Peripheral::reset();
    countflag_ = false;
    halted_ = false;
    clock().cancel(event_);
    event_ = 0;
    anchor_ = clock().now();
    anchor_value_ = 0;
}

void SysTick::halt(bool stopped)
{
    if (stopped == halted_) return;
    const std::uint32_t value = current();
    halted_ = stopped;
    start(value);
}

// From `anchor_value_` down to 0, then RVR on the next tick and down again:
// a period of RVR + 1 ticks.
std::uint32_t SysTick::current() const
{
    if (!counting()) return anchor_value_;
    const Cycles elapsed = clock().now() - anchor_;
    if (elapsed <= anchor_value_) return anchor_value_ - static_cast<std::uint32_t>(elapsed);
    const std::uint32_t rvr = stored(RVR);
    if (rvr == 0) return 0;
    const Cycles since_reload = (elapsed - anchor_value_ - 1) % (Cycles{rvr} + 1);
    return rvr - static_cast<std::uint32_t>(since_reload);
}

void SysTick::start(std::uint32_t value)
{
    clock().cancel(event_);
    event_ = 0;
    anchor_ = clock().now();
    anchor_value_ = value;
    if (!counting()) return;
    // From 0 the next tick only reloads: the first wrap is a period away.
    const std::uint32_t rvr = stored(RVR);
    const Cycles to_wrap = value != 0 ? value : (rvr != 0 ? Cycles{rvr} + 1 : 0);
    if (to_wrap == 0) return; // RVR 0: the counter stays at 0 and never wraps
    event_ = clock().schedule_in(to_wrap, [this] { wrap(); });
}

void SysTick::wrap()
{
    event_ = 0;
    countflag_ = true;
    if (Csr::TICKINT.any(stored(CSR))) nvic_.set_pending(Nvic::kSysTick, true);
    start(0);
}

std::uint32_t SysTick::peek(const Register& r) const
{
    switch (r.offset) {
    case CSR: return Csr::COUNTFLAG.set(stored(r), countflag_);
    case CVR: return current();
    default: return stored(r);
    }
}

void SysTick::on_read(const Register& r, std::uint32_t)
{
    if (r.offset == CSR) countflag_ = false;
}

void SysTick::write_register(const Register& r, std::uint32_t value)
{
    switch (r.offset) {
    case CSR: {
        const std::uint32_t now_value = current();
        const bool was_running = running();
        store(r, value);
        stored(r) |= CLKSOURCE;
        if (running() != was_running) start(now_value);
        return;
    }
    case RVR: {
        // The counter reads RVR only as it reloads: a period already
        // loaded counts down from the old value. Anchored at what it holds
        // now, the wrap stays where it was and the reload after it takes
        // the new value.
        const std::uint32_t now_value = current();
        const bool loaded = running() && clock().now() != anchor_ && now_value != 0;
        store(r, value);
        if (loaded) {
            anchor_ = clock().now();
            anchor_value_ = now_value;
        } else if (running() && anchor_value_ == 0 && clock().now() == anchor_) {
            start(0); // at 0, not yet reloaded: the reload takes the new value
        } else if (running() && event_ == 0) {
            start(current()); // a counter waiting at 0 with RVR 0 reloads on the next tick
        }
        return;
    }
    case CVR:
        countflag_ = false;
        start(0);
        return;
    default: store(r, value); return;
    }
}

void SysTick::on_preset(const Register& r)
{
    if (r.offset == CSR) stored(r) |= CLKSOURCE;
    start(current());
}

} // namespace trellow::sim
