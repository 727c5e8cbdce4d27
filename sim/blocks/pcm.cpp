#include "sim/blocks/pcm.h"

#include "sim/base/rate.h"

#include <utility>

namespace trellow::sim {

namespace {

constexpr std::uint32_t kFlags = Pcm::Flags::LPM_INVALID_TR.mask() | Pcm::Flags::LPM_INVALID_CLK.mask() |
                                 Pcm::Flags::AM_INVALID_TR.mask() | Pcm::Flags::AM_DCDC_ERROR.mask();
constexpr std::uint32_t kKeyRead = Pcm::Ctl0::KEY.set(0, Pcm::kKeyRead);

// KEY is left unnamed in both: written with the key, it reads another
// value, and the table marks it read-only. IE, IFG and CLRIFG name their
// bits each with a suffix of their own.
constexpr NamedField kCtl0Fields[] = {TRELLOW_NAMED_FIELD(Pcm::Ctl0, AMR), TRELLOW_NAMED_FIELD(Pcm::Ctl0, LPMR),
                                      TRELLOW_NAMED_FIELD(Pcm::Ctl0, CPM)};
constexpr NamedField kCtl1Fields[] = {
    TRELLOW_NAMED_FIELD(Pcm::Ctl1, LOCKLPM5), TRELLOW_NAMED_FIELD(Pcm::Ctl1, LOCKBKUP),
    TRELLOW_NAMED_FIELD(Pcm::Ctl1, FORCE_LPM_ENTRY), TRELLOW_NAMED_FIELD(Pcm::Ctl1, PMR_BUSY),
};

// CTL0 and CTL1 keep what the firmware asked for; CPM and PMR_BUSY are
// worked out from the mode and the transition.
constexpr Register kRegisters[] = {
    {.offset = Pcm::CTL0, .name = "CTL0", .widths = W8 | W16 | W32, .reset = kKeyRead,
     .writable = Pcm::Ctl0::AMR.mask() | Pcm::Ctl0::LPMR.mask(), .holds = Pcm::Ctl0::AMR.mask() | Pcm::Ctl0::LPMR.mask(),
     .read_only = Pcm::Ctl0::CPM.mask(), .fields = kCtl0Fields},
    {.offset = Pcm::CTL1, .name = "CTL1", .widths = W8 | W16 | W32, .reset = kKeyRead,
     .writable = Pcm::Ctl1::LOCKLPM5.mask() | Pcm::Ctl1::LOCKBKUP.mask() | Pcm::Ctl1::FORCE_LPM_ENTRY.mask(),
     .holds = Pcm::Ctl1::LOCKLPM5.mask() | Pcm::Ctl1::LOCKBKUP.mask() | Pcm::Ctl1::FORCE_LPM_ENTRY.mask(),
     .read_only = Pcm::Ctl1::PMR_BUSY.mask(), .fields = kCtl1Fields},
    {.offset = Pcm::IE, .name = "IE", .widths = W8 | W16 | W32, .writable = kFlags},
    {.offset = Pcm::IFG, .name = "IFG", .widths = W8 | W16 | W32, .access = Access::ReadOnly},
    {.offset = Pcm::CLRIFG, .name = "CLRIFG", .widths = W8 | W16 | W32, .writable = kFlags, .holds = 0},
};
static_assert(well_formed(kRegisters));

constexpr const char* kClockNames[] = {"MCLK", "HSMCLK", "SMCLK"};

unsigned regulator(Pcm::Mode m) { return m >> 2; } // 0 LDO, 1 DC-DC, 2 low-frequency

bool is_mode(std::uint32_t amr)
{
    switch (amr) {
    case Pcm::AM_LDO_VCORE0:
    case Pcm::AM_LDO_VCORE1:
    case Pcm::AM_DCDC_VCORE0:
    case Pcm::AM_DCDC_VCORE1:
    case Pcm::AM_LF_VCORE0:
    case Pcm::AM_LF_VCORE1: return true;
    default: return false;
    }
}

} // namespace

Pcm::Pcm(const BlockContext& ctx)
    : Peripheral(ctx, kRegisters),
      clocks_{&ctx.clock("MCLK"), &ctx.clock("HSMCLK"), &ctx.clock("SMCLK")}
{
    declare_output(irq_);
    for (ClockLine* c : clocks_) c->changed.listen([this] { check_limits(); });
    reset();
}

void Pcm::reset()
{
    Peripheral::reset();
    clock().cancel(transition_);
    transition_ = 0;
    mode_ = AM_LDO_VCORE0;
    reported_ = {};
    irq_.reset_to(false);
    // The wake-up from LPMx.5 is this reset: the pins stay locked for the
    // firmware to set up again. Any other starts the record afresh.
    if (std::exchange(woken_by_reset_, false)) {
        stored(CTL1) |= Ctl1::LOCKLPM5.mask();
        if (power_ != Power::Active) set_power(Power::Active);
        return;
    }
    power_log_.clear();
    set_locked(false);
    if (power_ != Power::Active) {
        power_ = Power::Active;
        power_changed(power_);
    }
}

const char* Pcm::power_name(Power p)
{
    switch (p) {
    case Power::Active: return "active";
    case Power::Lpm0: return "LPM0";
    case Power::Lpm3: return "LPM3";
    case Power::Lpm35: return "LPM3.5";
    case Power::Lpm45: return "LPM4.5";
    }
    return "?";
}

std::string Pcm::describe(const PowerChange& c)
{
    return std::string(power_name(c.from)) + " -> " + power_name(c.to);
}

void Pcm::set_power(Power p)
{
    const PowerChange change{clock().now(), power_, p};
    power_log_.push_back(change);
    power_ = p;
    power_changed(p);
    power_moved(change);
}

void Pcm::set_locked(bool locked)
{
    if (locked == locked_) return;
    locked_ = locked;
    pins_locked(locked);
}

std::optional<Pcm::Power> Pcm::enter(bool deep)
{
    if (!deep) {
        set_power(Power::Lpm0);
        return Power::Lpm0;
    }
    const std::uint32_t lpmr = Ctl0::LPMR.get(stored(CTL0));
    const Power target = lpmr == 0x5 ? Power::Lpm35 : lpmr == 0xA ? Power::Lpm45 : Power::Lpm3;
    std::string why;
    if (lpmr != 0 && lpmr != 0x5 && lpmr != 0xA) why = "LPMR " + hex(lpmr, 1) + " names no low-power mode";
    else if (busy()) why = "an active-mode transition still runs (PMR_BUSY)";
    else if (regulator(mode_) == 2) why = std::string("no deep sleep from ") + mode_name(mode_);
    else if (target == Power::Lpm35 && Pcm::vcore(mode_) != 0) why = std::string("LPM3.5 only from VCORE0, not ") + mode_name(mode_);
    if (!why.empty()) {
        guest_error(CTL0, std::string("deep sleep refused: ") + why + "; the core runs on");
        raise(Flags::LPM_INVALID_TR);
        return std::nullopt;
    }
    if (target != Power::Lpm3) {
        // The core domain goes off; the pins keep what they drive.
        stored(CTL1) |= Ctl1::LOCKLPM5.mask();
        set_locked(true);
    }
    set_power(target);
    return target;
}

void Pcm::woke()
{
    if (power_ != Power::Active) set_power(Power::Active);
}

void Pcm::wake_by_reset() { woken_by_reset_ = true; }

// The datasheet's wake-up times: LPM0 within the instruction that ends it,
// LPM3/LPM4 9 us; LPMx.5 is the reset's own start-up.
Cycles Pcm::wake_time(Power from) const
{
    if (from != Power::Lpm3) return 0;
    return static_cast<Cycles>(static_cast<std::uint64_t>(clock().mclk_hz()) * 9 / 1'000'000);
}

const char* Pcm::mode_name(Mode mode)
{
    switch (mode) {
    case AM_LDO_VCORE0: return "AM_LDO_VCORE0";
    case AM_LDO_VCORE1: return "AM_LDO_VCORE1";
    case AM_DCDC_VCORE0: return "AM_DCDC_VCORE0";
    case AM_DCDC_VCORE1: return "AM_DCDC_VCORE1";
    case AM_LF_VCORE0: return "AM_LF_VCORE0";
    case AM_LF_VCORE1: return "AM_LF_VCORE1";
    }
    return "?";
}

// The datasheet's recommended operating conditions: at VCORE0 MCLK and
// HSMCLK to 24 MHz and SMCLK to 12 MHz, at VCORE1 twice that; the
// low-frequency modes run every clock at 128 kHz at most.
std::uint32_t Pcm::limit_hz(Mode mode, unsigned clock)
{
    if (regulator(mode) == 2) return 128'000;
    const std::uint32_t top = Pcm::vcore(mode) == 1 ? 48'000'000 : 24'000'000;
    return clock == 2 ? top / 2 : top;
}

std::uint32_t Pcm::peek(const Register& r) const
{
    switch (r.offset) {
    case CTL0: return Ctl0::CPM.set(stored(r), mode_);
    case CTL1: return Ctl1::PMR_BUSY.set(stored(r), busy() ? 1 : 0);
    default: return stored(r);
    }
}

// A write without the key changes nothing on the chip; here it is also
// told, as firmware that forgot the key would otherwise poll for ever.
bool Pcm::keyed(const Register& r, std::uint32_t value)
{
    if (Ctl0::KEY.get(value) == kKey) return true;
    guest_error(r.offset, std::string(r.name) + " write of " + hex(value) + " without the key 0x695A ignored");
    return false;
}

void Pcm::write_register(const Register& r, std::uint32_t value)
{
    switch (r.offset) {
    case CTL0: {
        if (!keyed(r, value)) return;
        const std::uint32_t asked = Ctl0::AMR.get(value);
        const bool amr_written = asked != Ctl0::AMR.get(stored(r));
        stored(r) = merge(r.offset, peek(r), Ctl0::KEY.set(value, kKeyRead), r.writable, 0) &
                    r.holds;
        if (amr_written || (asked != mode_ && !busy())) {
            if (is_mode(asked)) request(static_cast<Mode>(asked));
            else {
                guest_error(r.offset, "AMR " + hex(asked, 1) + " is no active mode");
                raise(Flags::AM_INVALID_TR);
            }
        }
        return;
    }
    case CTL1: {
        if (!keyed(r, value)) return;
        // LOCKLPM5 and LOCKBKUP are cleared by a write of 0; only the chip
        // sets them, on the way into LPMx.5.
        const std::uint32_t locks = stored(r) & (Ctl1::LOCKLPM5.mask() | Ctl1::LOCKBKUP.mask());
        stored(r) = merge(r.offset, peek(r), Ctl1::KEY.set(value, kKeyRead), r.writable, 0) & r.holds;
        stored(r) = (stored(r) & ~(Ctl1::LOCKLPM5.mask() | Ctl1::LOCKBKUP.mask())) | (locks & value);
        set_locked(Ctl1::LOCKLPM5.any(stored(r)));
        return;
    }
    case CLRIFG:
        stored(IFG) &= ~(value & kFlags);
        update_irq();
        return;
    default:
        store(r, value);
        update_irq();
        return;
    }
}

void Pcm::on_preset(const Register& r)
{
    if (r.offset == CTL0 && is_mode(Ctl0::AMR.get(stored(r)))) {
        clock().cancel(transition_);
        transition_ = 0;
        mode_ = static_cast<Mode>(Ctl0::AMR.get(stored(r)));
        check_limits();
    }
    update_irq();
}

void Pcm::request(Mode target)
{
    if (target == mode_ && !busy()) return;
    const bool neighbours = (regulator(mode_) == 0 && regulator(target) == 0) ||
                            (Pcm::vcore(mode_) == Pcm::vcore(target) && (regulator(mode_) == 0 || regulator(target) == 0));
    if (busy() || !neighbours) {
        raise(Flags::AM_INVALID_TR);
        return;
    }
    const std::uint32_t us = Pcm::vcore(mode_) != Pcm::vcore(target) ? kVcoreChangeUs : kRegulatorChangeUs;
    const Cycles cycles = static_cast<Cycles>(static_cast<std::uint64_t>(clock().mclk_hz()) * us / 1'000'000);
    transition_ = clock().schedule_in(std::max<Cycles>(cycles, 1), [this, target] {
        transition_ = 0;
        mode_ = target;
        mode_changed(target);
        check_limits();
    });
}

void Pcm::raise(Field flag)
{
    stored(IFG) |= flag.mask();
    update_irq();
}

void Pcm::update_irq()
{
    const bool level = (stored(IFG) & stored(IE)) != 0;
    if (level != irq_.level()) irq_.set(level);
}

// One report for all the clocks a change took past their limits: the
// firmware made one mistake (the DCO to 48 MHz before raising VCORE), not
// three.
void Pcm::check_limits()
{
    std::string message;
    for (unsigned i = 0; i < clocks_.size(); ++i) {
        const std::uint32_t hz = clocks_[i]->hz();
        const std::uint32_t limit = limit_hz(mode_, i);
        if (hz <= limit) {
            reported_[i] = {};
            continue;
        }
        if (reported_[i].hz == hz && reported_[i].mode == mode_) continue;
        reported_[i] = {hz, mode_};
        const char* where = regulator(mode_) == 2 ? "a low-frequency mode" : Pcm::vcore(mode_) == 1 ? "VCORE1" : "VCORE0";
        if (!message.empty()) message += "; ";
        message += std::string(kClockNames[i]) + " " + rate(hz) + " in " + where + " (limit " + rate(limit) + ")";
    }
    if (!message.empty()) guest_error(CTL0, std::move(message));
}

} // namespace trellow::sim
