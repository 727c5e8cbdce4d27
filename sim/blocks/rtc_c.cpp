#include "sim/blocks/rtc_c.h"

#include <algorithm>
#include <string>

namespace trellow::sim {

namespace {
using Ctl0 = RtcC::Ctl0;
using Ctl13 = RtcC::Ctl13;
using PsCtl = RtcC::PsCtl;

constexpr std::uint64_t kTicksPerSecond = 32768;
// RTCRDY is low for this many BCLK ticks before each update.
constexpr std::uint64_t kNotReadyTicks = 128;

constexpr std::uint32_t kCtl13Bits = Ctl13::RTCTEV.mask() | Ctl13::RTCHOLD.mask() | Ctl13::RTCBCD.mask() |
                                     Ctl13::RTCCALF.mask();
constexpr std::uint32_t kPsCtlBits = PsCtl::RTxPSIFG.mask() | PsCtl::RTxPSIE.mask() | PsCtl::RTxIP.mask();
constexpr std::uint32_t kSignedCalibration = RtcC::Ocal::RTCOCAL.mask() | RtcC::Ocal::RTCOCALS.mask();
constexpr std::uint32_t kByteAndHalf = W8 | W16;

using Tcmp = RtcC::Tcmp;
// RTCKEY is left unnamed: written with the key, it reads 0x96, and the
// table marks it read-only. The prescalers' RTxPS fields are named by
// timer (RT0PSIFG, RT1PSIFG ...) and are left unnamed too.
constexpr NamedField kCtl0Fields[] = {
    TRELLOW_NAMED_FIELD(Ctl0, RTCRDYIFG), TRELLOW_NAMED_FIELD(Ctl0, RTCAIFG), TRELLOW_NAMED_FIELD(Ctl0, RTCTEVIFG),
    TRELLOW_NAMED_FIELD(Ctl0, RTCOFIFG),  TRELLOW_NAMED_FIELD(Ctl0, RTCRDYIE), TRELLOW_NAMED_FIELD(Ctl0, RTCAIE),
    TRELLOW_NAMED_FIELD(Ctl0, RTCTEVIE),  TRELLOW_NAMED_FIELD(Ctl0, RTCOFIE),
};
constexpr NamedField kCtl13Fields[] = {
    TRELLOW_NAMED_FIELD(Ctl13, RTCTEV), TRELLOW_NAMED_FIELD(Ctl13, RTCRDY), TRELLOW_NAMED_FIELD(Ctl13, RTCMODE),
    TRELLOW_NAMED_FIELD(Ctl13, RTCHOLD), TRELLOW_NAMED_FIELD(Ctl13, RTCBCD), TRELLOW_NAMED_FIELD(Ctl13, RTCCALF),
};
constexpr NamedField kOcalFields[] = {TRELLOW_NAMED_FIELD(RtcC::Ocal, RTCOCAL),
                                      TRELLOW_NAMED_FIELD(RtcC::Ocal, RTCOCALS)};
constexpr NamedField kTcmpFields[] = {TRELLOW_NAMED_FIELD(Tcmp, RTCTCMP), TRELLOW_NAMED_FIELD(Tcmp, RTCTCOK),
                                      TRELLOW_NAMED_FIELD(Tcmp, RTCTCRDY), TRELLOW_NAMED_FIELD(Tcmp, RTCTCMPS)};

// The time registers reflect the calendar, held as numbers; the masks are
// the widest form (BCD) of each field.
constexpr Register kRegisters[] = {
    // The key byte reads 0x96; the low byte holds the flags and enables.
    {.offset = RtcC::RTCCTL0, .name = "RTCCTL0", .widths = kByteAndHalf,
     .reset = Ctl0::RTCKEY.place(RtcC::kKeyRead), .writable = 0x00FF, .holds = 0x00FF, .fields = kCtl0Fields},
    // Held, calendar mode; RTCRDY and RTCMODE are worked out when read.
    {.offset = RtcC::RTCCTL13, .name = "RTCCTL13", .widths = kByteAndHalf, .reset = Ctl13::RTCHOLD.mask(),
     .writable = kCtl13Bits, .holds = kCtl13Bits, .fields = kCtl13Fields},
    {.offset = RtcC::RTCOCAL, .name = "RTCOCAL", .widths = kByteAndHalf, .writable = kSignedCalibration,
     .fields = kOcalFields},
    // RTCTCRDY reads 1; RTCTCOK is set by a write.
    {.offset = RtcC::RTCTCMP, .name = "RTCTCMP", .widths = kByteAndHalf, .writable = kSignedCalibration,
     .holds = kSignedCalibration | RtcC::Tcmp::RTCTCOK.mask(), .fields = kTcmpFields},
    {.offset = RtcC::RTCPS0CTL, .name = "RTCPS0CTL", .widths = kByteAndHalf, .writable = kPsCtlBits},
    {.offset = RtcC::RTCPS1CTL, .name = "RTCPS1CTL", .widths = kByteAndHalf, .writable = kPsCtlBits},
    {.offset = RtcC::RTCPS, .name = "RTCPS", .widths = kByteAndHalf, .writable = 0xFFFF, .holds = 0},
    {.offset = RtcC::RTCIV, .name = "RTCIV", .widths = kByteAndHalf, .access = Access::ReadOnly, .holds = 0},
    {.offset = RtcC::RTCTIM0, .name = "RTCTIM0", .widths = kByteAndHalf, .writable = 0x7F7F, .holds = 0},
    {.offset = RtcC::RTCTIM1, .name = "RTCTIM1", .widths = kByteAndHalf, .writable = 0x073F, .holds = 0},
    {.offset = RtcC::RTCDATE, .name = "RTCDATE", .widths = kByteAndHalf, .reset = 0x0101, .writable = 0x1F3F,
     .holds = 0},
    {.offset = RtcC::RTCYEAR, .name = "RTCYEAR", .widths = kByteAndHalf, .writable = 0x7FFF, .holds = 0},
    {.offset = RtcC::RTCAMINHR, .name = "RTCAMINHR", .widths = kByteAndHalf, .writable = 0xBFFF},
    {.offset = RtcC::RTCADOWDAY, .name = "RTCADOWDAY", .widths = kByteAndHalf, .writable = 0xBF87},
    {.offset = RtcC::RTCBIN2BCD, .name = "RTCBIN2BCD", .widths = W16, .writable = 0xFFFF},
    {.offset = RtcC::RTCBCD2BIN, .name = "RTCBCD2BIN", .widths = W16, .writable = 0xFFFF},
};
static_assert(well_formed(kRegisters));

// Up to 9999 in four BCD digits.
std::uint32_t to_bcd(std::uint32_t n)
{
    std::uint32_t out = 0;
    for (unsigned shift = 0; shift < 16; shift += 4, n /= 10) out |= (n % 10) << shift;
    return out;
}

// Digits above 9 count for what they are, as the chip's adder takes them.
std::uint32_t from_bcd(std::uint32_t v)
{
    std::uint32_t out = 0, scale = 1;
    for (unsigned shift = 0; shift < 16; shift += 4, scale *= 10) out += ((v >> shift) & 0xF) * scale;
    return out;
}

// Each calendar field: where it sits in its register and its widths.
struct CalendarField {
    unsigned RtcC::Calendar::*member;
    std::uint32_t offset;
    unsigned shift;
    std::uint32_t binary_mask, bcd_mask;
};

constexpr CalendarField kFields[] = {
    {&RtcC::Calendar::sec, RtcC::RTCTIM0, 0, 0x3F, 0x7F},   {&RtcC::Calendar::min, RtcC::RTCTIM0, 8, 0x3F, 0x7F},
    {&RtcC::Calendar::hour, RtcC::RTCTIM1, 0, 0x1F, 0x3F},  {&RtcC::Calendar::dow, RtcC::RTCTIM1, 8, 0x07, 0x07},
    {&RtcC::Calendar::day, RtcC::RTCDATE, 0, 0x1F, 0x3F},   {&RtcC::Calendar::mon, RtcC::RTCDATE, 8, 0x0F, 0x1F},
    {&RtcC::Calendar::year, RtcC::RTCYEAR, 0, 0xFFF, 0x7FFF},
};
constexpr unsigned kYears = 4096; // the year field's binary range

// An alarm field: its byte of its register, the calendar field it matches
// and the widths of its value.
struct AlarmField {
    std::uint32_t offset;
    unsigned shift;
    unsigned RtcC::Calendar::*member;
    std::uint32_t binary_mask, bcd_mask;
};

constexpr AlarmField kAlarms[] = {
    {RtcC::RTCAMINHR, 0, &RtcC::Calendar::min, 0x3F, 0x7F},
    {RtcC::RTCAMINHR, 8, &RtcC::Calendar::hour, 0x1F, 0x3F},
    {RtcC::RTCADOWDAY, 0, &RtcC::Calendar::dow, 0x07, 0x07},
    {RtcC::RTCADOWDAY, 8, &RtcC::Calendar::day, 0x1F, 0x3F},
};

constexpr std::uint32_t kPsCtl[2] = {RtcC::RTCPS0CTL, RtcC::RTCPS1CTL};
} // namespace

RtcC::RtcC(const BlockContext& ctx) : Peripheral(ctx, kRegisters), bclk_(ctx.clock("BCLK")), mclk_(ctx.clock("MCLK"))
{
    declare_output(irq_);
    reset();
    bclk_.changed.listen([this] { retime_if_rates_changed(); });
    mclk_.changed.listen([this] { retime_if_rates_changed(); });
}

void RtcC::reset()
{
    Peripheral::reset();
    unlocked_ = false;
    cal_ = Calendar{};
    cal_second_ = 0;
    alarm_matched_ = false;
    ticks_at_start_ = 0;
    ps_from_ = {};
    stretch_start_ = clock().now();
    stretch_bclk_ = bclk_.hz();
    stretch_mclk_ = clock().mclk_hz();
    rearm();
    update_line();
}

unsigned RtcC::days_in(unsigned mon, unsigned year)
{
    switch (mon) {
    case 2: return leap(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    default: return 31;
    }
}


namespace {
// One step of the calendar from `unit` up (0 second, 1 minute, 2 hour, 3 day),
// carrying as a second's step would.
RtcC::Calendar step(RtcC::Calendar c, unsigned unit)
{
    switch (unit) {
    case 0:
        if (++c.sec < 60) return c;
        c.sec = 0;
        [[fallthrough]];
    case 1:
        if (++c.min < 60) return c;
        c.min = 0;
        [[fallthrough]];
    case 2:
        if (++c.hour < 24) return c;
        c.hour = 0;
        [[fallthrough]];
    default:
        c.dow = (c.dow + 1) % 7;
        if (c.day < RtcC::days_in(c.mon, c.year)) {
            ++c.day;
            return c;
        }
        c.day = 1;
        if (c.mon < 12) {
            ++c.mon;
            return c;
        }
        c.mon = 1;
        c.year = (c.year + 1) % kYears;
        return c;
    }
}

// Whole days on from a midnight: a month at a time.
RtcC::Calendar add_days(RtcC::Calendar c, std::uint64_t days)
{
    c.dow = static_cast<unsigned>((c.dow + days) % 7);
    while (days > 0) {
        const unsigned in_month = RtcC::days_in(c.mon, c.year);
        if (c.day < in_month && days <= in_month - c.day) {
            c.day += static_cast<unsigned>(days);
            return c;
        }
        days -= (c.day < in_month ? in_month - c.day : 0) + 1;
        c.day = 1;
        if (c.mon < 12) {
            ++c.mon;
        } else {
            c.mon = 1;
            c.year = (c.year + 1) % kYears;
        }
    }
    return c;
}
} // namespace

RtcC::Calendar RtcC::next_second(Calendar c) { return step(c, 0); }

RtcC::Calendar RtcC::advance(Calendar c, std::uint64_t seconds)
{
    // Up to a unit's boundary one step of the unit below at a time, then
    // whole units: never more than 60 steps of each kind.
    std::uint64_t left[3] = {seconds, 0, 0}; // seconds, then minutes, then hours
    const unsigned Calendar::*fields[3] = {&Calendar::sec, &Calendar::min, &Calendar::hour};
    const unsigned per[3] = {60, 60, 24};
    for (unsigned unit = 0; unit < 3; ++unit) {
        while (left[unit] > 0 && c.*fields[unit] != 0) {
            c = step(c, unit);
            --left[unit];
        }
        const std::uint64_t whole = left[unit] / per[unit];
        left[unit] %= per[unit];
        if (unit < 2) left[unit + 1] = whole;
        else c = add_days(c, whole);
    }
    for (unsigned unit = 3; unit-- > 0;)
        for (; left[unit] > 0; --left[unit]) c = step(c, unit);
    return c;
}

std::uint64_t RtcC::to_event(const Calendar& c, unsigned tev)
{
    const std::uint64_t minute = c.sec >= 59 ? 1 : 60 - c.sec;
    const std::uint64_t hour = minute + 60 * (c.min >= 59 ? 0 : 59 - c.min);
    const std::uint64_t midnight = hour + 3600 * (c.hour >= 23 ? 0 : 23 - c.hour);
    switch (tev) {
    case 0: return minute;
    case 1: return hour;
    case 2: return midnight;
    default: return c.hour < 12 ? hour + 3600 * (11 - c.hour) : midnight + 12 * 3600;
    }
}

std::uint64_t RtcC::ticks() const
{
    if (!running() || stretch_mclk_ == 0) return ticks_at_start_;
    const unsigned __int128 elapsed = static_cast<unsigned __int128>(clock().now() - stretch_start_) * stretch_bclk_;
    return ticks_at_start_ + static_cast<std::uint64_t>(elapsed / stretch_mclk_);
}

// Rounded up: the cycle in which the tick has happened.
Cycles RtcC::cycle_of_tick(std::uint64_t tick) const
{
    if (stretch_bclk_ == 0) return UINT64_MAX;
    const unsigned __int128 num = static_cast<unsigned __int128>(tick - ticks_at_start_) * stretch_mclk_;
    return stretch_start_ + static_cast<Cycles>((num + stretch_bclk_ - 1) / stretch_bclk_);
}

// RT0PS: BCLK / 2 ... / 256; RT1PS counts RT0PS's top bit: / 512 ... / 65536.
std::uint64_t RtcC::ps_interval(unsigned n) const
{
    const std::uint64_t interval = std::uint64_t{2} << PsCtl::RTxIP.get(stored(kPsCtl[n]));
    return n == 0 ? interval : interval << 8;
}

bool RtcC::ps_flag(unsigned n) const
{
    if (PsCtl::RTxPSIFG.any(stored(kPsCtl[n]))) return true;
    const std::uint64_t interval = ps_interval(n);
    return ticks() / interval > ps_from_[n] / interval;
}

std::uint32_t RtcC::pending() const
{
    const std::uint32_t ctl0 = stored(RTCCTL0);
    const auto on = [ctl0](Field flag, Field enable) { return flag.any(ctl0) && enable.any(ctl0); };
    if (on(Ctl0::RTCOFIFG, Ctl0::RTCOFIE)) return kOscFault;
    if (on(Ctl0::RTCRDYIFG, Ctl0::RTCRDYIE)) return kReady;
    if (on(Ctl0::RTCTEVIFG, Ctl0::RTCTEVIE)) return kTimeEvent;
    if (on(Ctl0::RTCAIFG, Ctl0::RTCAIE)) return kAlarm;
    for (unsigned n = 0; n < 2; ++n)
        if (PsCtl::RTxPSIE.any(stored(kPsCtl[n])) && ps_flag(n)) return n == 0 ? kPs0 : kPs1;
    return kNone;
}

std::uint32_t RtcC::time_register(std::uint32_t offset) const
{
    std::uint32_t v = 0;
    for (const CalendarField& f : kFields) {
        if (f.offset != offset) continue;
        const std::uint32_t n = cal_.*f.member;
        v |= (bcd() ? to_bcd(n) & f.bcd_mask : n & f.binary_mask) << f.shift;
    }
    return v;
}

void RtcC::set_time_register(std::uint32_t offset, std::uint32_t value)
{
    for (const CalendarField& f : kFields) {
        if (f.offset != offset) continue;
        const std::uint32_t raw = value >> f.shift;
        std::uint32_t n = bcd() ? from_bcd(raw & f.bcd_mask) : raw & f.binary_mask;
        if (f.member == &Calendar::year) n %= kYears;
        cal_.*f.member = n;
    }
}

bool RtcC::alarm_matches() const
{
    bool any = false;
    for (const AlarmField& a : kAlarms) {
        const std::uint32_t byte = (stored(a.offset) >> a.shift) & 0xFF;
        if (!kAlarmEnable.any(byte)) continue;
        any = true;
        const std::uint32_t want = bcd() ? from_bcd(byte & a.bcd_mask) : byte & a.binary_mask;
        if (want != cal_.*a.member) return false;
    }
    return any;
}

std::uint32_t RtcC::peek(const Register& r) const
{
    switch (r.offset) {
    case RTCCTL0: return Ctl0::RTCKEY.place(kKeyRead) | stored(r);
    case RTCCTL13: {
        const bool ready = !running() || ticks() % kTicksPerSecond < kTicksPerSecond - kNotReadyTicks;
        return stored(r) | Ctl13::RTCMODE.mask() | Ctl13::RTCRDY.place(ready);
    }
    case RTCTCMP: return stored(r) | Tcmp::RTCTCRDY.mask();
    case RTCPS0CTL:
    case RTCPS1CTL: return PsCtl::RTxPSIFG.set(stored(r), ps_flag(r.offset == RTCPS1CTL));
    case RTCPS: return static_cast<std::uint32_t>(ticks() & 0xFFFF);
    case RTCIV: return pending();
    case RTCTIM0:
    case RTCTIM1:
    case RTCDATE:
    case RTCYEAR: return time_register(r.offset);
    default: return stored(r);
    }
}

std::uint32_t RtcC::read(std::uint32_t offset, unsigned size)
{
    sync();
    return Peripheral::read(offset, size);
}

// Reading RTCIV takes the flag it names.
void RtcC::on_read(const Register& r, std::uint32_t value)
{
    if (r.offset != RTCIV || value == kNone) return;
    switch (value) {
    case kOscFault: stored(RTCCTL0) &= ~Ctl0::RTCOFIFG.mask(); break;
    case kReady: stored(RTCCTL0) &= ~Ctl0::RTCRDYIFG.mask(); break;
    case kTimeEvent: stored(RTCCTL0) &= ~Ctl0::RTCTEVIFG.mask(); break;
    case kAlarm: stored(RTCCTL0) &= ~Ctl0::RTCAIFG.mask(); break;
    default: {
        const unsigned n = value == kPs0 ? 0 : 1;
        settle_ps(n);
        stored(kPsCtl[n]) &= ~PsCtl::RTxPSIFG.mask();
    }
    }
    alarm_matched_ = alarm_matches();
    rearm();
    update_line();
}

// RTCCTL0's key byte is no stored value: a write of it (alone or with the
// low byte) locks or unlocks, and the low byte lands only unlocked.
void RtcC::write(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    sync();
    if (offset >= RTCCTL0 + 2) return Peripheral::write(offset, size, value);
    const Register* r = access(offset, size);
    if (r == nullptr) return;
    if (size == 2 || offset == RTCCTL0 + 1) unlocked_ = ((size == 2 ? value >> 8 : value) & 0xFF) == kKey;
    if (offset != RTCCTL0) return;
    if (!unlocked_) {
        // Locking with a word that leaves the low byte as it is is no error.
        if ((value & 0xFF) == stored(*r)) return;
        guest_error(offset, "RTCCTL0 is locked (RTCKEY 0xA5 unlocks it): write of " + hex(value & 0xFF, 2) + " ignored");
        return;
    }
    stored(*r) = merge(offset, stored(*r), value & 0xFF, r->writable);
    // A cleared alarm flag waits for the match's next edge from here.
    alarm_matched_ = alarm_matches();
    rearm();
    update_line();
}

void RtcC::write_register(const Register& r, std::uint32_t v)
{
    const bool keyed = r.offset == RTCCTL13 || r.offset == RTCOCAL || r.offset == RTCTCMP;
    if (keyed && !unlocked_) {
        guest_error(r.offset, std::string(r.name) + " is locked (RTCKEY 0xA5 unlocks it): write of " + hex(v, 4) +
                                  " ignored");
        return;
    }
    switch (r.offset) {
    case RTCCTL13:
        // The tick count up to now, at the run state it had.
        settle();
        for (unsigned n = 0; n < 2; ++n) settle_ps(n);
        store(r, v);
        settle();
        break;
    case RTCTCMP:
        store(r, v);
        stored(r) |= Tcmp::RTCTCOK.mask();
        break;
    case RTCPS0CTL:
    case RTCPS1CTL: {
        const unsigned n = r.offset == RTCPS1CTL;
        settle_ps(n);
        store(r, v);
        ps_from_[n] = ticks();
        break;
    }
    case RTCPS:
        settle();
        for (unsigned n = 0; n < 2; ++n) settle_ps(n);
        ticks_at_start_ = (ticks_at_start_ & ~std::uint64_t{0xFFFF}) | (merged(r, v) & 0xFFFF);
        ps_from_ = {ticks_at_start_, ticks_at_start_};
        cal_second_ = ticks_at_start_ / kTicksPerSecond;
        break;
    case RTCTIM0:
    case RTCTIM1:
    case RTCDATE:
    case RTCYEAR: set_time_register(r.offset, merged(r, v)); break;
    case RTCBIN2BCD: stored(r) = to_bcd(v & 0xFFF); break;
    case RTCBCD2BIN: stored(r) = from_bcd(v); break;
    default: store(r, v); break;
    }
    // A time or an alarm set now starts matching from here.
    alarm_matched_ = alarm_matches();
    rearm();
    update_line();
}

void RtcC::on_preset(const Register& r)
{
    if (r.offset == RTCCTL13 || r.offset == RTCPS0CTL || r.offset == RTCPS1CTL) {
        stretch_start_ = clock().now();
        ps_from_ = {ticks_at_start_, ticks_at_start_};
        cal_second_ = ticks_at_start_ / kTicksPerSecond;
    }
    rearm();
    update_line();
}

void RtcC::settle()
{
    const std::uint64_t t = ticks();
    stretch_start_ = running() ? cycle_of_tick(t) : clock().now();
    ticks_at_start_ = t;
    stretch_bclk_ = bclk_.hz();
    stretch_mclk_ = clock().mclk_hz();
}

void RtcC::settle_ps(unsigned n)
{
    if (ps_flag(n)) stored(kPsCtl[n]) |= PsCtl::RTxPSIFG.mask();
    ps_from_[n] = ticks();
}

// The updates since the last: RTCRDYIFG if there was one, RTCTEVIFG if the
// selected event fell among them, and the alarm's edge at the minute
// reached (every minute boundary gets here while the alarm can fire: it
// is an event of its own).
void RtcC::sync()
{
    const std::uint64_t seconds = ticks() / kTicksPerSecond - cal_second_;
    if (seconds == 0) return;
    std::uint32_t& ctl0 = stored(RTCCTL0);
    ctl0 |= Ctl0::RTCRDYIFG.mask();
    if (seconds >= to_event(cal_, Ctl13::RTCTEV.get(stored(RTCCTL13)))) ctl0 |= Ctl0::RTCTEVIFG.mask();
    const bool new_minute = seconds >= to_event(cal_, 0);
    cal_ = advance(cal_, seconds);
    cal_second_ += seconds;
    if (new_minute) {
        // The alarm is the match's edge: an alarm on the hour alone fires
        // as the hour begins, not at each of its minutes.
        const bool matches = alarm_matches();
        if (matches && !alarm_matched_) ctl0 |= Ctl0::RTCAIFG.mask();
        alarm_matched_ = matches;
    }
    update_line();
}

void RtcC::rearm()
{
    clock().cancel(event_);
    event_ = 0;
    if (!running() || stretch_bclk_ == 0) return;
    const std::uint64_t now = ticks();
    const std::uint32_t ctl0 = stored(RTCCTL0);
    std::uint64_t next = UINT64_MAX; // tick
    // Seconds on from the calendar's own second: an edge already passed
    // (a calendar not yet brought up to now) comes at once and is caught up.
    const auto in_seconds = [&](std::uint64_t s) { next = std::min(next, (cal_second_ + s) * kTicksPerSecond); };
    if (Ctl0::RTCRDYIE.any(ctl0) && !Ctl0::RTCRDYIFG.any(ctl0))
        next = std::min(next, (now / kTicksPerSecond + 1) * kTicksPerSecond);
    if (Ctl0::RTCTEVIE.any(ctl0) && !Ctl0::RTCTEVIFG.any(ctl0))
        in_seconds(to_event(cal_, Ctl13::RTCTEV.get(stored(RTCCTL13))));
    const bool alarm_set = kAlarmEnable.any(stored(RTCAMINHR) | stored(RTCAMINHR) >> 8) ||
                           kAlarmEnable.any(stored(RTCADOWDAY) | stored(RTCADOWDAY) >> 8);
    if (alarm_set && !Ctl0::RTCAIFG.any(ctl0)) in_seconds(to_event(cal_, 0));
    for (unsigned n = 0; n < 2; ++n) {
        if (!PsCtl::RTxPSIE.any(stored(kPsCtl[n])) || ps_flag(n)) continue;
        const std::uint64_t interval = ps_interval(n);
        next = std::min(next, (now / interval + 1) * interval);
    }
    if (next == UINT64_MAX) return;
    event_at_ = next <= now ? clock().now() : std::max(cycle_of_tick(next), clock().now());
    event_ = clock().schedule_at(event_at_, [this] {
        event_ = 0;
        sync();
        rearm();
        update_line();
    });
}

void RtcC::update_line()
{
    const bool asserted = pending() != kNone;
    if (asserted == line_) return;
    line_ = asserted;
    irq_.set(asserted);
}

void RtcC::retime_if_rates_changed()
{
    if (bclk_.hz() == stretch_bclk_ && clock().mclk_hz() == stretch_mclk_) return;
    sync();
    settle();
    rearm();
}

} // namespace trellow::sim
