/*
 * Models a 16-bit up, up/down or continuous counter with capture/compare channels by arithmetic on
 * timer ticks instead of stepping it. An anchor (cycle, rates, divider) gives the tick number, and
 * origin_ with anchor_pos_ turns that into a count. sync applies the flags and output changes
 * passed since synced_, reschedule queues the next tick that needs attention, and update_lines
 * drives the interrupts and DMA triggers. Register writes, clock changes and events sync under the
 * old settings before they change anything. Timers on an external pin count its rising edges and
 * queue no event for the count.
 */
#include "sim/blocks/timer_a.h"

#include <algorithm>
#include <bit>

namespace trellow::sim {

namespace {
using T = TimerA;
using Ctl = T::Ctl;
using Cctl = T::Cctl;

// The largest value, so that std::min drops it whenever a real tick is at hand.
constexpr std::uint64_t kNever = UINT64_MAX;

constexpr std::uint32_t kCtlWritable = Ctl::TASSEL.mask() | Ctl::ID.mask() | Ctl::MC.mask() | Ctl::TACLR.mask() |
                                       Ctl::TAIE.mask() | Ctl::TAIFG.mask();
// CCI and SCCI are left out, as the guest cannot set them: peek works CCI out from the input, and
// sync latches SCCI, which is why a CCTL row's holds mask adds SCCI alone.
constexpr std::uint32_t kCctlWritable = Cctl::CM.mask() | Cctl::CCIS.mask() | Cctl::SCS.mask() | Cctl::CAP.mask() |
                                        Cctl::OUTMOD.mask() | Cctl::CCIE.mask() | Cctl::OUT.mask() |
                                        Cctl::COV.mask() | Cctl::CCIFG.mask();

constexpr NamedField kCtlFields[] = {
    TRELLOW_NAMED_FIELD(Ctl, TAIFG), TRELLOW_NAMED_FIELD(Ctl, TAIE), TRELLOW_NAMED_FIELD(Ctl, TACLR),
    TRELLOW_NAMED_FIELD(Ctl, MC),    TRELLOW_NAMED_FIELD(Ctl, ID),   TRELLOW_NAMED_FIELD(Ctl, TASSEL),
};
constexpr NamedField kCctlFields[] = {
    TRELLOW_NAMED_FIELD(Cctl, CCIFG), TRELLOW_NAMED_FIELD(Cctl, COV),  TRELLOW_NAMED_FIELD(Cctl, OUT),
    TRELLOW_NAMED_FIELD(Cctl, CCI),   TRELLOW_NAMED_FIELD(Cctl, CCIE), TRELLOW_NAMED_FIELD(Cctl, OUTMOD),
    TRELLOW_NAMED_FIELD(Cctl, CAP),   TRELLOW_NAMED_FIELD(Cctl, SCCI), TRELLOW_NAMED_FIELD(Cctl, SCS),
    TRELLOW_NAMED_FIELD(Cctl, CCIS),  TRELLOW_NAMED_FIELD(Cctl, CM),
};
constexpr NamedField kEx0Fields[] = {TRELLOW_NAMED_FIELD(T::Ex0, TAIDEX)};

constexpr Register cctl_row(unsigned n, std::string_view name)
{
    return {.offset = T::cctl(n), .name = name, .widths = W8 | W16, .writable = kCctlWritable,
            .holds = kCctlWritable | Cctl::SCCI.mask(), .fields = kCctlFields};
}
constexpr Register ccr_row(unsigned n, std::string_view name)
{
    return {.offset = T::ccr(n), .name = name, .widths = W8 | W16, .writable = 0xFFFF, .holds = 0xFFFF};
}

// Stopped, unclocked (TAxCLK), every channel in compare mode with its
// output at 0.
constexpr Register kRegisters[] = {
    // TACLR is never stored: it reads 0.
    {.offset = T::CTL, .name = "CTL", .widths = W8 | W16, .writable = kCtlWritable,
     .holds = kCtlWritable & ~Ctl::TACLR.mask(), .fields = kCtlFields},
    cctl_row(0, "CCTL0"),
    cctl_row(1, "CCTL1"),
    cctl_row(2, "CCTL2"),
    cctl_row(3, "CCTL3"),
    cctl_row(4, "CCTL4"),
    // The count; what it reads is worked out from the clock.
    {.offset = T::R, .name = "R", .widths = W8 | W16, .writable = 0xFFFF, .holds = 0xFFFF},
    ccr_row(0, "CCR0"),
    ccr_row(1, "CCR1"),
    ccr_row(2, "CCR2"),
    ccr_row(3, "CCR3"),
    ccr_row(4, "CCR4"),
    {.offset = T::EX0, .name = "EX0", .widths = W8 | W16, .writable = T::Ex0::TAIDEX.mask(),
     .holds = T::Ex0::TAIDEX.mask(), .fields = kEx0Fields},
    // The highest-priority enabled pending flag of IRQN; reading clears it.
    {.offset = T::IV, .name = "IV", .widths = W8 | W16, .access = Access::ReadOnly, .holds = 0},
};
static_assert(well_formed(kRegisters));

// The channel a CCTLn or CCRn offset belongs to.
constexpr unsigned channel_of(std::uint32_t offset, std::uint32_t first) { return (offset - first) / 2; }
constexpr bool in_channels(std::uint32_t offset, std::uint32_t first)
{
    // Registers lie two bytes apart, so CCTL0 + 4 is channel 2. channel_of does not check its
    // range; test with this first.
    return offset >= first && offset < first + 2 * T::kChannels;
}
} // namespace

TimerA::TimerA(const BlockContext& ctx)
    : Peripheral(ctx, kRegisters), mclk_(ctx.clock("MCLK")),
      sources_{nullptr, &ctx.clock("ACLK"), &ctx.clock("SMCLK"), nullptr}
{
    declare_output(irq0_);
    declare_output(irqn_);
    declare_output(dma_ccr0_);
    declare_output(dma_ccr2_);
    for (unsigned n = 0; n < kChannels; ++n) {
        declare_pin(out_[n]);
        declare_pin(cci_a_[n]);
        declare_pin(cci_b_[n]);
        // Both inputs of a channel report here whichever one CCIS selects; check_input looks only
        // at the selected level and ignores the rest.
        cci_a_[n].level.driven.listen([this, n](bool) { check_input(n); });
        cci_b_[n].level.driven.listen([this, n](bool) { check_input(n); });
    }
    declare_pin(taclk_);
    declare_pin(inclk_);
    taclk_.level.driven.listen([this](bool level) {
        // Only a rise counts as a clock edge; the remembered level keeps a repeated high from
        // counting twice. The argument is the TASSEL value that selects this pin.
        if (level && !taclk_seen_) external_edge(0);
        taclk_seen_ = level;
    });
    inclk_.level.driven.listen([this](bool level) {
        if (level && !inclk_seen_) external_edge(3);
        inclk_seen_ = level;
    });
    reset();
    mclk_.changed.listen([this] { retime(); });
    for (ClockLine* c : sources_)
        if (c != nullptr) c->changed.listen([this] { retime(); });
}

void TimerA::reset()
{
    Peripheral::reset();
    clock().cancel(event_);
    event_ = 0;
    for (unsigned n = 0; n < kChannels; ++n) {
        out_[n].level.reset_to(false);
        unread_[n] = false;
        clock().cancel(synchronising_[n].event);
        // The event is cancelled first, as this overwrites its id. The clock wired to input B, by
        // contrast, outlives a reset and only its event goes.
        synchronising_[n] = {};
        clock().cancel(clocked_b_[n].event);
        clocked_b_[n].event = 0;
        if (clocked_b_[n].clock != nullptr) cci_b_[n].level.reset_to(false);
        // Read after the registers are back at reset, so the level CCIS now selects is not later
        // taken for an edge.
        cci_seen_[n] = cci(n);
    }
    irq0_.reset_to(false);
    irqn_.reset_to(false);
    line0_ = linen_ = false;
    anchor_counting_ = false;
    restart(Position{}, false);
}

// --- Time ---

unsigned TimerA::divider() const
{
    // The two dividers multiply: ID 2 and TAIDEX 4 give 4 * 5 = 20.
    return (1u << Ctl::ID.get(stored(CTL))) * (Ex0::TAIDEX.get(stored(EX0)) + 1);
}

std::uint32_t TimerA::source_hz() const
{
    // The two external choices have no ClockLine and so no rate. A zero from here can also mean a
    // stopped internal clock; external() tells the two apart.
    const ClockLine* c = sources_[Ctl::TASSEL.get(stored(CTL))];
    return c != nullptr ? c->hz() : 0;
}

bool TimerA::external() const
{
    const std::uint32_t tassel = Ctl::TASSEL.get(stored(CTL));
    return tassel == 0 || tassel == 3;
}

bool TimerA::counting() const
{
    const Mode m = mode();
    if (m == Stop || (source_hz() == 0 && !external())) return false;
    // In up and up/down mode a CCR0 of 0 holds the count. This also keeps shape() from giving a
    // length of 0, which position() would divide by.
    return m == Continuous || ccr_value(0) != 0;
}

std::uint64_t TimerA::ticks_now() const
{
    // Ticks are numbered from the anchor, not from origin_, which is the tick at which the count
    // was anchor_pos_. Keeping the two apart lets the count change without disturbing a
    // half-finished divider cycle.
    if (!anchor_counting_) return origin_;
    if (anchor_hz_ == 0) return edges_ / anchor_div_;
    const unsigned __int128 source =
        static_cast<unsigned __int128>(clock().now() - anchor_cycle_) * anchor_hz_ / anchor_mclk_;
    return static_cast<std::uint64_t>(source / anchor_div_);
}

// The first MCLK cycle at which the timer clock `tick` has come.
Cycles TimerA::cycle_of(std::uint64_t tick) const
{
    // Rounded up, to agree with ticks_now(). With a 32768 Hz source, MCLK at 3 MHz and no
    // division, tick 1 falls at 91.55 cycles: at cycle 91 ticks_now() still gives 0, at 92 it
    // gives 1. The caller must rule out an anchor_hz_ of 0.
    const unsigned __int128 num = static_cast<unsigned __int128>(tick) * anchor_div_ * anchor_mclk_;
    return anchor_cycle_ + static_cast<Cycles>((num + anchor_hz_ - 1) / anchor_hz_);
}

TimerA::Shape TimerA::shape() const
{
    // A run is a lead of some ticks outside the cycle, then a cycle of `length` phases entered at
    // `phase`. In up/down mode the phase runs on through the way down: with CCR0 3, phases 0 to 5
    // are the counts 0, 1, 2, 3, 2, 1, so a count of 2 going down is phase 4.
    const std::uint32_t top = ccr_value(0);
    const Position p = anchor_pos_;
    switch (mode()) {
    case Up:
        // Above CCR0 the next clock rolls the count to 0.
        return p.count > top ? Shape{1, 0, top + 1} : Shape{0, p.count, top + 1};
    case UpDown:
        // Above CCR0 the count comes down to it first.
        if (p.count > top) return Shape{p.count - top, top, 2 * top};
        return Shape{0, p.down && p.count != 0 ? 2 * top - p.count : p.count, 2 * top};
    default: return Shape{0, p.count, 0x1'0000};
    }
}

TimerA::Position TimerA::at_phase(std::uint32_t phase) const
{
    if (mode() != UpDown) return {phase, false};
    const std::uint32_t top = ccr_value(0);
    // The top itself already counts as going down, since the next tick lowers it.
    return phase < top ? Position{phase, false} : Position{2 * top - phase, true};
}

TimerA::Position TimerA::position(std::uint64_t n) const
{
    if (!anchor_counting_) return anchor_pos_;
    const std::uint64_t rel = n - origin_;
    const Shape s = shape();
    // In up/down mode with CCR0 3 and a start at 5, the lead is 2: ticks 0, 1 and 2 give 5, 4 and
    // 3, and tick 3 gives 2. In up mode the lead is one tick, so only its first case applies.
    if (rel < s.lead) return rel == 0 ? anchor_pos_ : Position{anchor_pos_.count - static_cast<std::uint32_t>(rel), true};
    return at_phase(static_cast<std::uint32_t>((s.phase + (rel - s.lead) % s.length) % s.length));
}

// The first tick strictly after `after` at which the count comes to `value`, or to zero, and
// kNever if it cannot. The count a run begins with is no arrival, so writing R to match a CCR
// raises nothing by itself. `after` must not lie before origin_, or the unsigned difference wraps.
std::uint64_t TimerA::next_arrival(std::uint64_t after, Moment moment, std::uint32_t value) const
{
    if (!anchor_counting_) return kNever;
    const Shape s = shape();
    const std::uint64_t rel_after = after - origin_;
    const std::uint32_t top = ccr_value(0);
    std::uint32_t phases[2];
    unsigned count = 0;
    std::uint64_t best = kNever;
    if (moment == Moment::Zero) {
        phases[count++] = 0;
    } else if (mode() == Continuous || value <= top) {
        phases[count++] = value;
        // Up/down mode meets a value twice per cycle, once each way, except for 0 and the top.
        // Values above the top outside the lead match no phase and leave kNever.
        if (mode() == UpDown && value != 0 && value != top) phases[count++] = 2 * top - value;
    } else if (mode() == UpDown && s.lead > 0 && value < anchor_pos_.count) {
        // Passed on the way down to CCR0.
        const std::uint64_t n = anchor_pos_.count - value;
        if (n > rel_after) best = n;
    }
    const std::uint64_t start = std::max(rel_after + 1, s.lead);
    const std::uint32_t at_start = static_cast<std::uint32_t>((s.phase + (start - s.lead) % s.length) % s.length);
    // In up/down mode with CCR0 10, a count of 5 going up and a value of 3, the phases are 3 and
    // 17. The search starts one tick on, at phase 6, and finds them 17 and 11 ticks away, so the
    // arrival is 12 ticks after the run's start: 5 up to 10, then 7 down to 3.
    for (unsigned i = 0; i < count; ++i)
        best = std::min(best, start + (phases[i] + s.length - at_start) % s.length);
    return best == kNever ? kNever : origin_ + best;
}

// Makes `from` the count as of now. Moments before now are dropped, as synced_ moves up too, so
// whatever they should set must be synced beforehand.
void TimerA::restart(Position from, bool keep_phase)
{
    const bool same_rates = source_hz() == anchor_hz_ && clock().mclk_hz() == anchor_mclk_ && divider() == anchor_div_;
    // With the same rates and divider the anchor stays and only origin_ moves, so the part of a
    // tick already run is kept. Otherwise the timer clock starts afresh at this cycle and the part
    // tick is lost.
    if (keep_phase && same_rates && anchor_counting_ && counting()) {
        origin_ = synced_ = ticks_now();
        anchor_pos_ = from;
        return;
    }
    anchor_cycle_ = clock().now();
    anchor_pos_ = from;
    anchor_hz_ = source_hz();
    anchor_mclk_ = clock().mclk_hz();
    anchor_div_ = divider();
    anchor_counting_ = counting() && anchor_mclk_ != 0;
    origin_ = synced_ = 0;
    edges_ = 0;
}

void TimerA::retime()
{
    if (source_hz() == anchor_hz_ && clock().mclk_hz() == anchor_mclk_) return;
    // sync and position still work from the anchor's old rates here; restart is what takes up the
    // new ones.
    sync();
    restart(position(ticks_now()), false);
    reschedule();
    update_lines();
}

// --- Flags, latches, outputs ---

bool TimerA::output_active(unsigned n) const { return compare(n) && Cctl::OUTMOD.get(cctl_value(n)) != 0; }

// Brings flags and outputs up to now. A second call within the same tick does nothing, so callers
// may sync freely.
void TimerA::sync()
{
    if (!anchor_counting_) return;
    const std::uint64_t now = ticks_now();
    if (now <= synced_) return;
    const std::uint64_t from = synced_;
    // Output units in modes 1-7 have an event at each of their moments, so
    // few of them lie between two syncs; each is applied in order.
    bool any_output = false;
    for (unsigned n = 0; n < kChannels; ++n) any_output = any_output || output_active(n);
    for (std::uint64_t at = from; any_output;) {
        // EQU0 is looked at whichever channels are active, because CCR0's moment also changes the
        // outputs of other channels in modes 2, 3, 6 and 7.
        std::uint64_t next = next_equ(at, 0);
        for (unsigned n = 1; n < kChannels; ++n)
            if (output_active(n)) next = std::min(next, next_equ(at, n));
        if (next > now) break;
        outputs_at(next);
        at = next;
    }
    // Flags only rise: whether their moment came at all is enough.
    for (unsigned n = 0; n < kChannels; ++n) {
        if (!compare(n) || next_equ(from, n) > now) continue;
        std::uint32_t& c = cctl_value(n);
        // SCCI latches the channel's input as the compare is applied, in the same step as the
        // flag.
        c = Cctl::SCCI.set(c | Cctl::CCIFG.mask(), cci(n));
    }
    if (next_zero(from) <= now) stored(CTL) |= Ctl::TAIFG.mask();
    // Moved last, as the searches above start from the old value.
    synced_ = now;
}

void TimerA::outputs_at(std::uint64_t tick)
{
    // Asking for the first arrival after the tick before tells whether one falls on this tick.
    const bool equ0 = next_equ(tick - 1, 0) == tick;
    for (unsigned n = 0; n < kChannels; ++n) {
        if (!output_active(n)) continue;
        const bool equn = next_equ(tick - 1, n) == tick;
        // Starts from the pin's present level, which the toggle modes turn over.
        bool level = out_[n].level.level();
        // Each mode's action at EQUn, then at EQU0 (none: -1).
        static constexpr int kAtEqun[8] = {-1, 1, 2, 1, 2, 0, 2, 0}; // 0 reset, 1 set, 2 toggle
        static constexpr int kAtEqu0[8] = {-1, -1, 0, 0, -1, -1, 1, 1};
        const unsigned mode = Cctl::OUTMOD.get(cctl_value(n));
        const auto apply = [&level](int action) {
            if (action >= 0) level = action == 2 ? !level : action == 1;
        };
        // When both moments fall on one tick, EQU0 comes second and has the last word. In mode 7,
        // counting up with CCR0 999 and CCR1 250, the output goes low at 250 and high at 999: low
        // for counts 250 to 998, high for 999 and 0 to 249.
        if (equn) apply(kAtEqun[mode]);
        if (equ0) apply(kAtEqu0[mode]);
        drive_out(n, level);
    }
}

void TimerA::drive_out(unsigned n, bool level)
{
    if (out_[n].level.level() != level) out_[n].level.set(level);
}

void TimerA::reschedule()
{
    clock().cancel(event_);
    event_ = 0;
    if (!anchor_counting_) return;
    std::uint64_t next = kNever;
    for (unsigned n = 0; n < kChannels; ++n) {
        const std::uint32_t c = cctl_value(n);
        // Only an enabled flag that is still down needs an event. One without its enable is filled
        // in by the next sync.
        if (compare(n) && Cctl::CCIE.any(c) && !Cctl::CCIFG.any(c)) next = std::min(next, next_equ(synced_, n));
        // An active output needs both its own moment and CCR0's, as either may change the pin.
        if (output_active(n)) next = std::min({next, next_equ(synced_, n), next_equ(synced_, 0)});
    }
    const std::uint32_t ctl = stored(CTL);
    if (Ctl::TAIE.any(ctl) && !Ctl::TAIFG.any(ctl)) next = std::min(next, next_zero(synced_));
    // An external clock's edges come when they come: each checks this.
    external_due_ = next;
    if (next == kNever || anchor_hz_ == 0) return;
    event_ = clock().schedule_at(cycle_of(next), [this] { on_event(); });
}

void TimerA::external_edge(unsigned tassel)
{
    // Edges on a pin that TASSEL does not select, or while the count stands still, are not
    // counted.
    if (!anchor_counting_ || anchor_hz_ != 0 || Ctl::TASSEL.get(stored(CTL)) != tassel) return;
    const std::uint64_t before = ticks_now();
    ++edges_;
    const std::uint64_t now = ticks_now();
    // The divider has not filled up: with a divider of 4, three edges end here and the fourth
    // makes a tick.
    if (now == before) return;
    bool any_waiting = false;
    for (unsigned n = 0; n < kChannels; ++n) any_waiting = any_waiting || synchronising_[n].waiting;
    // Nothing is due at this tick, so the work is left to a later sync, which covers it.
    if (now < external_due_ && !any_waiting) return;
    // Compare moments up to this tick are applied first, because a capture into CCR0 restarts the
    // count and would drop them.
    sync();
    for (unsigned n = 0; n < kChannels; ++n) {
        if (!synchronising_[n].waiting) continue;
        synchronising_[n].waiting = false;
        capture_taken(n, synchronising_[n].count);
    }
    update_lines();
    reschedule();
}

void TimerA::on_event()
{
    event_ = 0;
    sync();
    update_lines();
    reschedule();
}

void TimerA::update_lines()
{
    // A listener may touch the timer as it hears a line: each level is
    // worked out just before it is driven.
    const std::uint32_t c0 = cctl_value(0);
    // The remembered level is assigned inside the call's argument, before listeners run, so a
    // nested update_lines finds it current and does not drive the line again.
    if (const bool line0 = Cctl::CCIE.any(c0) && Cctl::CCIFG.any(c0); line0 != line0_) irq0_.set(line0_ = line0);
    if (const bool linen = iv() != 0; linen != linen_) irqn_.set(linen_ = linen);
    drive_trigger(dma_ccr0_, Cctl::CCIFG.any(cctl_value(0)));
    drive_trigger(dma_ccr2_, Cctl::CCIFG.any(cctl_value(2)));
}

// --- Capture ---

bool TimerA::cci(unsigned n) const
{
    // Choices 2 and 3 are fixed low and high, so software can make an edge by switching between
    // them.
    switch (Cctl::CCIS.get(cctl_value(n))) {
    case 0: return cci_a_[n].level.level();
    case 1: return cci_b_[n].level.level();
    case 2: return false;
    default: return true;
    }
}

void TimerA::check_input(unsigned n)
{
    const bool level = cci(n);
    if (level == cci_seen_[n]) return;
    // Kept up to date in compare mode and with capture off as well, so that turning capture on
    // later does not see an old change as an edge.
    cci_seen_[n] = level;
    const unsigned cm = Cctl::CM.get(cctl_value(n));
    // CM's bit 0 takes rising edges and bit 1 falling ones; 3 takes both and 0 neither.
    if (compare(n) || (cm & (level ? 1u : 2u)) == 0) return;
    sync();
    capture(n);
    update_lines();
}

void TimerA::capture(unsigned n)
{
    const std::uint32_t count = position(ticks_now()).count;
    Synchronising& s = synchronising_[n];
    // With the counter stopped no timer clock would come to complete a synchronised capture, so it
    // is taken at once.
    if (!Cctl::SCS.any(cctl_value(n)) || !anchor_counting_) {
        capture_taken(n, count);
        return;
    }
    // Synchronised: the first edge within a timer clock is the one taken.
    if (s.waiting) return;
    // The count is that of the edge, though the flag and CCRn follow at the next timer clock.
    s = {true, count, 0};
    if (anchor_hz_ == 0) return; // the next external edge completes it
    s.event = clock().schedule_at(cycle_of(ticks_now() + 1), [this, n] {
        Synchronising& w = synchronising_[n];
        w.event = 0;
        w.waiting = false;
        sync();
        capture_taken(n, w.count);
        update_lines();
        reschedule();
    });
}

void TimerA::capture_taken(unsigned n, std::uint32_t count)
{
    std::uint32_t& c = cctl_value(n);
    // The last capture was not read before this one overwrote it. Reading CCRn clears unread_, but
    // COV stays set until CCTLn is written.
    if (unread_[n]) c |= Cctl::COV.mask();
    unread_[n] = true;
    // CCR0 is the period in up and up/down mode: as when it is written.
    const Position pos = position(ticks_now());
    // Stored after the position is worked out: for channel 0 this changes the top, and the
    // position would come out by the wrong period.
    stored(ccr(n)) = count;
    c |= Cctl::CCIFG.mask();
    if (n == 0) restart(pos, true);
}

// Wires a clock to the channel's input B. The wave is not started here: the input stays low until
// one of the two rates changes or CCTLn is written.
void TimerA::clock_input_b(unsigned n, ClockLine& source)
{
    clocked_b_[n].clock = &source;
    cci_b_[n].level.reset_to(false);
    source.changed.listen([this, n] { arm_clocked_b(n); });
    mclk_.changed.listen([this, n] { arm_clocked_b(n); });
}

// The clock's square wave from cycle 0 at the present rates: half period
// k begins at cycle ceil(k * MCLK / (2 * f)), high for even k.
void TimerA::arm_clocked_b(unsigned n)
{
    ClockedInput& in = clocked_b_[n];
    clock().cancel(in.event);
    in.event = 0;
    if (in.clock == nullptr) return;
    const std::uint64_t twice = 2ull * in.clock->hz(), mclk = clock().mclk_hz();
    if (twice == 0 || mclk == 0) return;
    // k is the half period that comes next, so the present one is k - 1 and is high when k is odd.
    // With 32768 Hz and MCLK at 3 MHz, cycle 40 gives k = 1: the level is high now and falls at
    // cycle 46.
    const std::uint64_t k = static_cast<std::uint64_t>(static_cast<unsigned __int128>(clock().now()) * twice / mclk) + 1;
    // The wave went on while nothing waited: its level now first (choosing
    // it while high is an edge, as on the chip).
    if (const bool level = k % 2 == 1; cci_b_[n].level.level() != level) cci_b_[n].level.set(level);
    const std::uint32_t c = cctl_value(n);
    // Edges are queued only while the channel captures from input B, so a wired but unused clock
    // costs no events.
    if (compare(n) || Cctl::CCIS.get(c) != 1 || Cctl::CM.get(c) == 0) return;
    // Worked out from cycle 0 each time, so rounding up does not add up from one edge to the next.
    const Cycles at = static_cast<Cycles>((static_cast<unsigned __int128>(k) * mclk + twice - 1) / twice);
    in.event = clock().schedule_at(at, [this, n, k] {
        clocked_b_[n].event = 0;
        cci_b_[n].level.set(k % 2 == 0);
        arm_clocked_b(n);
    });
}

// --- Interrupt vector ---

std::uint32_t TimerA::iv() const
{
    // Lower channels win: with channels 2 and 4 pending, reads give 4, then 8. Channel 0 is absent
    // because it has the line irq0_ to itself, and TAIFG comes after all channels.
    for (unsigned n = 1; n < kChannels; ++n) {
        const std::uint32_t c = cctl_value(n);
        if (Cctl::CCIE.any(c) && Cctl::CCIFG.any(c)) return 2 * n;
    }
    const std::uint32_t ctl = stored(CTL);
    return Ctl::TAIE.any(ctl) && Ctl::TAIFG.any(ctl) ? kIvTaifg : 0;
}

void TimerA::clear_iv(std::uint32_t value)
{
    // Undoes iv(): TAIFG's own value is tested first, the others are twice a channel number, and 0
    // means nothing was pending.
    if (value == kIvTaifg) stored(CTL) &= ~Ctl::TAIFG.mask();
    else if (value != 0) cctl_value(value / 2) &= ~Cctl::CCIFG.mask();
}

// --- Registers ---

std::uint32_t TimerA::count()
{
    sync();
    return position(ticks_now()).count;
}

std::uint32_t TimerA::read(std::uint32_t offset, unsigned size)
{
    sync();
    // Taken after the sync, so a flag the sync raised is not mistaken for a change made by the
    // read.
    const std::uint32_t before = iv();
    const std::uint32_t value = Peripheral::read(offset, size);
    if (iv() != before) {
        // A flag was cleared: the line may fall, and the flag can rise again and needs its next
        // moment queued.
        update_lines();
        reschedule();
    }
    return value;
}

void TimerA::write(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    // Time up to now runs under the old registers. write_register and restart rely on this, and
    // the calls below cover whatever the write changed, a new CCRn included.
    sync();
    Peripheral::write(offset, size, value);
    update_lines();
    reschedule();
}

std::uint32_t TimerA::peek(const Register& r) const
{
    if (r.offset == R) return position(ticks_now()).count;
    // Looking at IV here clears nothing; on_read does that, for the value that was handed out.
    if (r.offset == IV) return iv();
    if (in_channels(r.offset, CCTL0)) return Cctl::CCI.set(stored(r), cci(channel_of(r.offset, CCTL0)));
    return stored(r);
}

void TimerA::on_read(const Register& r, std::uint32_t value)
{
    if (r.offset == IV) clear_iv(value);
    else if (in_channels(r.offset, CCR0)) unread_[channel_of(r.offset, CCR0)] = false;
}

void TimerA::write_register(const Register& r, std::uint32_t value)
{
    // Taken before the store, since the position depends on the mode and CCR0 being replaced.
    Position pos = position(ticks_now());
    if (r.offset == IV) {
        // Any access hands over the highest flag, a write as well.
        clear_iv(iv());
        read_only(r.offset, value);
        return;
    }
    if (in_channels(r.offset, CCTL0)) {
        const unsigned n = channel_of(r.offset, CCTL0);
        store(r, value);
        // In output mode 0 the pin follows OUT at once. In the other modes it keeps its level
        // until the next moment.
        if (Cctl::OUTMOD.get(cctl_value(n)) == 0) drive_out(n, Cctl::OUT.any(cctl_value(n)));
        // The write may have turned capture from input B on or off; this comes before check_input
        // so that the wave's present level is the one compared.
        if (clocked_b_[n].clock != nullptr) arm_clocked_b(n);
        check_input(n); // CCIS between GND and VCC: a capture by software
        return;
    }
    const bool clear = r.offset == CTL && Ctl::TACLR.any(value);
    store(r, value);
    // TACLR zeroes the count and the direction, and by refusing to keep the phase below also
    // restarts the divider.
    if (clear) pos = {};
    // The direction stays, so in up/down mode a count written on the way down goes on down.
    if (r.offset == R) pos.count = stored(R);
    // What the count does next depends on CTL, CCR0, EX0 and the count.
    if (r.offset == CTL || r.offset == R || r.offset == ccr(0) || r.offset == EX0) restart(pos, !clear);
}

void TimerA::on_preset(const Register& r)
{
    Position pos = position(ticks_now());
    if (r.offset == R) pos.count = stored(R);
    // A preset begins a fresh run, divider included, from the present count or from the preset R.
    restart(pos, false);
    reschedule();
    update_lines();
}

} // namespace trellow::sim
