#include "sim/blocks/cs.h"

#include <algorithm>
#include <array>

#include "sim/blocks/tlv.h"

namespace trellow::sim {

namespace {

using Ifg = Cs::Ifg;
constexpr std::uint32_t kFlagBits = Ifg::LFXTIFG.mask() | Ifg::HFXTIFG.mask() | Ifg::DCOR_OPNIFG.mask() |
                                    Ifg::FCNTLFIFG.mask() | Ifg::FCNTHFIFG.mask() | Ifg::CALIFG.mask();
constexpr std::array<std::uint32_t, 6> kDcoCentreHz = {1'500'000, 3'000'000, 6'000'000,
                                                       12'000'000, 24'000'000, 48'000'000};

using Ctl0 = Cs::Ctl0;
using Ctl1 = Cs::Ctl1;
using Ctl2 = Cs::Ctl2;
using Ctl3 = Cs::Ctl3;
using Clken = Cs::Clken;
using Stat = Cs::Stat;
constexpr NamedField kKeyFields[] = {TRELLOW_NAMED_FIELD(Cs::Key, CSKEY)};
constexpr NamedField kCtl0Fields[] = {TRELLOW_NAMED_FIELD(Ctl0, DCOTUNE), TRELLOW_NAMED_FIELD(Ctl0, DCORSEL),
                                      TRELLOW_NAMED_FIELD(Ctl0, DCORES), TRELLOW_NAMED_FIELD(Ctl0, DCOEN)};
constexpr NamedField kCtl1Fields[] = {
    TRELLOW_NAMED_FIELD(Ctl1, SELM), TRELLOW_NAMED_FIELD(Ctl1, SELS),  TRELLOW_NAMED_FIELD(Ctl1, SELA),
    TRELLOW_NAMED_FIELD(Ctl1, SELB), TRELLOW_NAMED_FIELD(Ctl1, DIVM),  TRELLOW_NAMED_FIELD(Ctl1, DIVHS),
    TRELLOW_NAMED_FIELD(Ctl1, DIVA), TRELLOW_NAMED_FIELD(Ctl1, DIVS),
};
constexpr NamedField kCtl2Fields[] = {TRELLOW_NAMED_FIELD(Ctl2, LFXT_EN), TRELLOW_NAMED_FIELD(Ctl2, LFXTBYPASS),
                                      TRELLOW_NAMED_FIELD(Ctl2, HFXT_EN), TRELLOW_NAMED_FIELD(Ctl2, HFXTBYPASS)};
constexpr NamedField kCtl3Fields[] = {
    TRELLOW_NAMED_FIELD(Ctl3, FCNTLF), TRELLOW_NAMED_FIELD(Ctl3, RFCNTLF), TRELLOW_NAMED_FIELD(Ctl3, FCNTLF_EN),
    TRELLOW_NAMED_FIELD(Ctl3, FCNTHF), TRELLOW_NAMED_FIELD(Ctl3, RFCNTHF), TRELLOW_NAMED_FIELD(Ctl3, FCNTHF_EN),
};
// CLOCKS_EN, CLOCKS_ON and READY group bits the chip names one by one:
// they are left unnamed rather than given a name it does not use.
constexpr NamedField kClkenFields[] = {TRELLOW_NAMED_FIELD(Clken, VLO_EN), TRELLOW_NAMED_FIELD(Clken, REFO_EN),
                                       TRELLOW_NAMED_FIELD(Clken, MODOSC_EN), TRELLOW_NAMED_FIELD(Clken, REFOFSEL)};
constexpr NamedField kStatFields[] = {
    TRELLOW_NAMED_FIELD(Stat, DCO_ON),     TRELLOW_NAMED_FIELD(Stat, DCOBIAS_ON), TRELLOW_NAMED_FIELD(Stat, HFXT_ON),
    TRELLOW_NAMED_FIELD(Stat, MODOSC_ON),  TRELLOW_NAMED_FIELD(Stat, VLO_ON),     TRELLOW_NAMED_FIELD(Stat, LFXT_ON),
    TRELLOW_NAMED_FIELD(Stat, REFO_ON),    TRELLOW_NAMED_FIELD(Stat, MODCLK_ON),  TRELLOW_NAMED_FIELD(Stat, VLOCLK_ON),
    TRELLOW_NAMED_FIELD(Stat, LFXTCLK_ON), TRELLOW_NAMED_FIELD(Stat, REFOCLK_ON),
};
// IE, CLRIFG and SETIFG have names of their own for these bits.
constexpr NamedField kIfgFields[] = {
    TRELLOW_NAMED_FIELD(Ifg, LFXTIFG),   TRELLOW_NAMED_FIELD(Ifg, HFXTIFG),   TRELLOW_NAMED_FIELD(Ifg, DCOR_OPNIFG),
    TRELLOW_NAMED_FIELD(Ifg, FCNTLFIFG), TRELLOW_NAMED_FIELD(Ifg, FCNTHFIFG), TRELLOW_NAMED_FIELD(Ifg, CALIFG),
};

// Every register but KEY is locked unless KEY last received the key.
constexpr Register kRegisters[] = {
    // Reads 0xA596 whether locked or not, as on the chip: lock state is not
    // visible to the guest (locked() tells it to tests).
    {.offset = Cs::KEY, .name = "KEY", .widths = W32, .reset = Cs::kKeyReadback,
     .writable = Cs::Key::CSKEY.mask(), .holds = 0, .fields = kKeyFields},
    // DCO range 1 (3 MHz centre), tune 0, internal resistor.
    {.offset = Cs::CTL0, .name = "CTL0", .widths = W32, .reset = 0x0001'0000, .writable = 0x00C7'03FF,
     .fields = kCtl0Fields},
    // MCLK, HSMCLK and SMCLK from DCOCLK, ACLK and BCLK from LFXTCLK, every
    // divider 1.
    {.offset = Cs::CTL1, .name = "CTL1", .widths = W32, .reset = 0x0000'0033, .writable = 0x7777'1777,
     .fields = kCtl1Fields},
    // LFXT drive 3, HFXT drive 1, both crystals off.
    {.offset = Cs::CTL2, .name = "CTL2", .widths = W32, .reset = 0x0001'0003, .writable = 0x0371'0383,
     .fields = kCtl2Fields},
    // Both start-up counters enabled at their longest count.
    {.offset = Cs::CTL3, .name = "CTL3", .widths = W32, .reset = 0x0000'00BB, .writable = 0x0000'00FF,
     .fields = kCtl3Fields},
    // ACLK, MCLK, HSMCLK, SMCLK enabled; REFO at 32768 Hz.
    {.offset = Cs::CLKEN, .name = "CLKEN", .widths = W32, .reset = 0x0000'000F, .writable = 0x0000'870F,
     .fields = kClkenFields},
    // Derived from the configuration (see stat()).
    {.offset = Cs::STAT, .name = "STAT", .widths = W32, .access = Access::ReadOnly, .holds = 0,
     .fields = kStatFields},
    {.offset = Cs::IE, .name = "IE", .widths = W32, .writable = kFlagBits},
    // LFXTIFG set: LFXT is requested from reset and not yet running (see
    // reset()). A crystal with a fault injected sets its flag at every reset.
    {.offset = Cs::IFG, .name = "IFG", .widths = W32, .access = Access::ReadOnly, .fields = kIfgFields},
    // Write 1 to clear, or to set, the IFG bits; read 0.
    {.offset = Cs::CLRIFG, .name = "CLRIFG", .widths = W32, .writable = kFlagBits, .holds = 0},
    {.offset = Cs::SETIFG, .name = "SETIFG", .widths = W32, .writable = kFlagBits, .holds = 0},
    // External-resistor calibration: TC 0, FCAL ranges 0-4 256, range 5 256.
    {.offset = Cs::DCOERCAL0, .name = "DCOERCAL0", .widths = W32, .reset = 0x0100'0000, .writable = 0x03FF'0003},
    {.offset = Cs::DCOERCAL1, .name = "DCOERCAL1", .widths = W32, .reset = 0x0000'0100, .writable = 0x0000'03FF},
};
static_assert(well_formed(kRegisters));

// CTL3 RFCNTLF and RFCNTHF restart a start-up counter and read 0.
constexpr std::uint32_t kCtl3Triggers = Cs::Ctl3::RFCNTLF.mask() | Cs::Ctl3::RFCNTHF.mask();

// What sets each crystal apart, by Cs::Crystal.
struct CrystalBits {
    Cs::Source source;
    std::uint32_t flag;
    Field enable, bypass;             // CTL2
    Field count, count_enable, restart; // CTL3
    std::uint64_t shortest_count;     // its cycles, FCNT 0
    std::uint32_t hz;
};
constexpr CrystalBits kCrystalBits[] = {
    {Cs::LFXT, Cs::kLfxtIfg, Cs::Ctl2::LFXT_EN, Cs::Ctl2::LFXTBYPASS, Cs::Ctl3::FCNTLF, Cs::Ctl3::FCNTLF_EN,
     Cs::Ctl3::RFCNTLF, 4096, Cs::kLfxtHz},
    {Cs::HFXT, Cs::kHfxtIfg, Cs::Ctl2::HFXT_EN, Cs::Ctl2::HFXTBYPASS, Cs::Ctl3::FCNTHF, Cs::Ctl3::FCNTHF_EN,
     Cs::Ctl3::RFCNTHF, 2048, Cs::kHfxtHz},
};
constexpr Cs::Crystal kCrystals[] = {Cs::Crystal::Lfxt, Cs::Crystal::Hfxt};
const CrystalBits& bits_of(Cs::Crystal c) { return kCrystalBits[static_cast<unsigned>(c)]; }

// The firmware's calibrated DCO formula, step by step in single precision
// with each operation rounded on its own, saturating into 32 bits.
std::uint32_t tuned_dco_hz(std::uint32_t centre, int tune, float k, std::uint32_t cal)
{
    const auto offset = static_cast<std::int32_t>(768u - cal);
    const float denominator = (1.0f + static_cast<float>(offset) * k) * 8.0f;
    const float quotient = static_cast<float>(tune) * k / denominator;
    const float hz = static_cast<float>(centre) / (1.0f - quotient);
    if (!(hz >= 0.0f)) return 0;
    if (hz >= 4294967296.0f) return UINT32_MAX;
    return static_cast<std::uint32_t>(hz);
}

} // namespace

Cs::Cs(const BlockContext& ctx, const Tlv& tlv) : Peripheral(ctx, kRegisters), tlv_(tlv)
{
    declare_output(irq_);
    declare_pin(lfxin_);
    declare_pin(hfxin_);
    for (ClockLine* c : {&mclk_, &hsmclk_, &smclk_, &aclk_, &bclk_, &vloclk_, &refoclk_, &modclk_, &sysclk_})
        declare_clock(*c);
    reset();
}

std::uint32_t Cs::peek(const Register& r) const { return r.offset == STAT ? stat() : stored(r); }

// A read is a moment the pins are looked at: a crystal whose pins were just
// given to it starts, one whose pins were taken faults.
std::uint32_t Cs::read(std::uint32_t offset, unsigned size)
{
    changed();
    return Peripheral::read(offset, size);
}

void Cs::write_register(const Register& r, std::uint32_t value)
{
    if (r.offset == KEY) {
        merged(r, value);
        locked_ = Key::CSKEY.get(value) != kKey;
        return;
    }
    if (locked_) {
        guest_error(r.offset, "CS is locked: write of " + hex(value) + " to " + std::string(r.name) + " ignored");
        return;
    }
    switch (r.offset) {
    case CLRIFG: {
        std::uint32_t clear = merged(r, value);
        for (Crystal c : kCrystals)
            if (osc(c).fault == FaultMode::Persistent) clear &= ~bits_of(c).flag;
        stored(IFG) &= ~clear;
        // A cleared flag ends the fail-safe; a crystal still faulting sets
        // it again at once (changed()).
        for (Crystal c : kCrystals)
            if ((stored(IFG) & bits_of(c).flag) == 0) osc(c).fallen_back = false;
        break;
    }
    case SETIFG: stored(IFG) |= merged(r, value); break;
    default:
        if (!store(r, value)) return;
        if (r.offset == CTL3) {
            // A restarted count starts over at the count now set (changed()).
            for (Crystal c : kCrystals) {
                Oscillator& o = osc(c);
                if (!bits_of(c).restart.any(value) || o.start_up == 0) continue;
                clock().cancel(o.start_up);
                o.start_up = 0;
            }
            stored(CTL3) &= ~kCtl3Triggers;
        }
        check_config(r.offset);
    }
    changed();
}

// Reserved settings the chip resolves by itself; firmware that writes them
// has a wrong constant.
void Cs::check_config(std::uint32_t offset)
{
    if (offset == CTL0) {
        const unsigned range = Ctl0::DCORSEL.get(stored(CTL0));
        if (range > 5) guest_error(offset, "DCO range " + std::to_string(range) + " is reserved; the DCO runs at 48 MHz");
        const std::uint32_t hz = dco_hz();
        if (hz == 0 || hz == UINT32_MAX)
            guest_error(offset, "DCO tune " + hex(Ctl0::DCOTUNE.get(stored(CTL0)), 3) + " gives no usable frequency");
    } else if (offset == CTL1) {
        const std::uint32_t ctl1 = stored(CTL1);
        const unsigned selm = Ctl1::SELM.get(ctl1), sels = Ctl1::SELS.get(ctl1), sela = Ctl1::SELA.get(ctl1);
        if (selm > 5) guest_error(offset, "MCLK source " + std::to_string(selm) + " is reserved; MCLK runs from DCOCLK");
        if (sels > 5) guest_error(offset, "SMCLK source " + std::to_string(sels) + " is reserved; SMCLK and HSMCLK run from DCOCLK");
        if (sela > 2) guest_error(offset, "ACLK source " + std::to_string(sela) + " is reserved; ACLK runs from REFOCLK");
    }
}

void Cs::reset()
{
    Peripheral::reset();
    locked_ = true;
    stopped_fast_ = stopped_aclk_ = stopped_bclk_ = false;
    for (Crystal c : kCrystals) {
        Oscillator& o = osc(c);
        clock().cancel(o.start_up);
        o.start_up = 0;
        o.running = false;
        o.fallen_back = o.fault != FaultMode::None;
    }
    // LFXT has not run since power-up: its flag stands, and the fail-safe
    // with it, whether or not a clock asks for LFXT.
    osc(Crystal::Lfxt).fallen_back = true;
    stored(IFG) = kLfxtIfg | (osc(Crystal::Hfxt).fault != FaultMode::None ? kHfxtIfg : 0);
    changed();
}

// KEY holds no value, but presetting it sets the lock.
void Cs::preset(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    if (offset == KEY && size == 4)
        locked_ = Key::CSKEY.get(value) != kKey;
    else
        Peripheral::preset(offset, size, value);
}

void Cs::set_fault(Crystal crystal, FaultMode mode)
{
    Oscillator& o = osc(crystal);
    o.fault = mode;
    if (mode != FaultMode::None) {
        stored(IFG) |= bits_of(crystal).flag;
        o.fallen_back = true;
    }
    changed();
}

void Cs::settle_crystals()
{
    follow_crystals();
    for (Crystal c : kCrystals) {
        Oscillator& o = osc(c);
        if (o.start_up == 0) continue;
        clock().cancel(o.start_up);
        o.start_up = 0;
        o.running = true;
    }
    changed();
}

bool Cs::requested(Crystal crystal) const
{
    const CrystalBits& b = bits_of(crystal);
    return b.enable.any(stored(CTL2)) || selected_by_a_clock(b.source);
}

// Powered, its input pin given to it, and not broken.
bool Cs::can_run(Crystal crystal) const
{
    const PinFunction& in = crystal == Crystal::Lfxt ? lfxin_ : hfxin_;
    return requested(crystal) && in.selected() && osc(crystal).fault != FaultMode::Persistent;
}

void Cs::start_up(Crystal crystal)
{
    const CrystalBits& b = bits_of(crystal);
    Oscillator& o = osc(crystal);
    // An external clock needs no building up.
    if (b.bypass.any(stored(CTL2))) {
        o.running = true;
        return;
    }
    const std::uint32_t ctl3 = stored(CTL3);
    o.ticks_left = b.count_enable.any(ctl3) ? b.shortest_count << b.count.get(ctl3) : b.shortest_count;
    o.since = clock().now();
    o.mclk_hz = clock().mclk_hz();
    o.start_up = clock().schedule_in(clock().cycles_for(o.ticks_left, b.hz), [this, crystal] { started(crystal); });
}

void Cs::started(Crystal crystal)
{
    Oscillator& o = osc(crystal);
    o.start_up = 0;
    o.running = can_run(crystal);
    changed();
}

void Cs::retime_start_ups()
{
    for (Crystal c : kCrystals) {
        Oscillator& o = osc(c);
        if (o.start_up == 0 || o.mclk_hz == clock().mclk_hz()) continue;
        const std::uint32_t hz = bits_of(c).hz;
        const unsigned __int128 counted = static_cast<unsigned __int128>(clock().now() - o.since) * hz / o.mclk_hz;
        o.ticks_left -= std::min<std::uint64_t>(o.ticks_left, static_cast<std::uint64_t>(counted));
        o.since = clock().now();
        o.mclk_hz = clock().mclk_hz();
        clock().cancel(o.start_up);
        o.start_up = clock().schedule_in(clock().cycles_for(o.ticks_left, hz), [this, c] { started(c); });
    }
}

void Cs::follow_crystals()
{
    for (Crystal c : kCrystals) {
        Oscillator& o = osc(c);
        if (!can_run(c)) {
            clock().cancel(o.start_up);
            o.start_up = 0;
            o.running = false;
        } else if (!o.running && o.start_up == 0) {
            start_up(c);
        }
        // The fault detector works while the crystal is powered; a broken
        // crystal's flag stands regardless.
        if ((requested(c) && !o.running) || o.fault == FaultMode::Persistent) {
            stored(IFG) |= bits_of(c).flag;
            o.fallen_back = true;
        }
    }
}

void Cs::stop_clocks(bool fast, bool aclk, bool bclk)
{
    if (fast == stopped_fast_ && aclk == stopped_aclk_ && bclk == stopped_bclk_) return;
    stopped_fast_ = fast;
    stopped_aclk_ = aclk;
    stopped_bclk_ = bclk;
    changed();
}

bool Cs::failing(Crystal crystal) const { return osc(crystal).fallen_back; }

void Cs::changed()
{
    // The crystals first: their state follows from the registers and the
    // pins, never from the clocks, and the clocks' rates follow from it
    // (the fail-safe).
    follow_crystals();
    clock().set_mclk_hz(mclk_hz());
    retime_start_ups();
    // The fault flags raise CS's interrupt while enabled in IE.
    irq_.set((stored(IFG) & stored(IE)) != 0);
    // Every rate first, then the news: no user sees a mix of old and new.
    const std::pair<ClockLine*, std::uint32_t> rates[] = {
        {&mclk_, stopped_fast_ ? 0 : mclk_hz()}, {&hsmclk_, stopped_fast_ ? 0 : hsmclk_hz()},
        {&smclk_, stopped_fast_ ? 0 : smclk_hz()}, {&aclk_, stopped_aclk_ ? 0 : aclk_hz()},
        {&bclk_, stopped_bclk_ ? 0 : bclk_hz()}, {&refoclk_, refo_hz()}};
    bool moved[std::size(rates)];
    for (std::size_t i = 0; i < std::size(rates); ++i) moved[i] = rates[i].first->update(rates[i].second);
    for (std::size_t i = 0; i < std::size(rates); ++i)
        if (moved[i]) rates[i].first->notify();
}

std::uint32_t Cs::dco_hz() const
{
    const unsigned range = std::min(Ctl0::DCORSEL.get(stored(CTL0)), 5u);
    const int tune = Ctl0::DCOTUNE.get_signed(stored(CTL0));
    if (tune == 0) return kDcoCentreHz[range];
    const bool external = Ctl0::DCORES.any(stored(CTL0));
    return tuned_dco_hz(kDcoCentreHz[range], tune,
                        tlv_.constant(external ? Tlv::DCOER_CONSTK_RSEL04 : Tlv::DCOIR_CONSTK_RSEL04),
                        tlv_.word(external ? Tlv::DCOER_FCAL_RSEL04 : Tlv::DCOIR_FCAL_RSEL04));
}

std::uint32_t Cs::refo_hz() const { return Clken::REFOFSEL.any(stored(CLKEN)) ? kRefoHighHz : kRefoLowHz; }

std::uint32_t Cs::source_hz(Source source) const
{
    switch (source) {
    case LFXT: return failing(Crystal::Lfxt) ? refo_hz() : kLfxtHz;
    case VLO: return kVloHz;
    case REFO: return refo_hz();
    case MODOSC: return kModoscHz;
    case HFXT: return failing(Crystal::Hfxt) ? kSysoscHz : kHfxtHz;
    case DCO:
    default: return dco_hz();
    }
}

// CTL1's selections, the reserved ones as the chip resolves them.
Cs::Source Cs::mclk_source() const
{
    const unsigned selm = Ctl1::SELM.get(stored(CTL1));
    return selm > 5 ? DCO : Source(selm);
}

Cs::Source Cs::smclk_source() const
{
    const unsigned sels = Ctl1::SELS.get(stored(CTL1));
    return sels > 5 ? DCO : Source(sels);
}

Cs::Source Cs::aclk_source() const
{
    const unsigned sela = Ctl1::SELA.get(stored(CTL1));
    return sela <= VLO ? Source(sela) : REFO;
}

Cs::Source Cs::bclk_source() const { return Ctl1::SELB.any(stored(CTL1)) ? REFO : LFXT; }

std::uint32_t Cs::mclk_hz() const { return source_hz(mclk_source()) >> Ctl1::DIVM.get(stored(CTL1)); }
std::uint32_t Cs::hsmclk_hz() const { return source_hz(smclk_source()) >> Ctl1::DIVHS.get(stored(CTL1)); }
std::uint32_t Cs::smclk_hz() const { return source_hz(smclk_source()) >> Ctl1::DIVS.get(stored(CTL1)); }
std::uint32_t Cs::aclk_hz() const { return source_hz(aclk_source()) >> Ctl1::DIVA.get(stored(CTL1)); }
std::uint32_t Cs::bclk_hz() const { return source_hz(bclk_source()); }

bool Cs::selected_by_a_clock(Source source) const
{
    return mclk_source() == source || smclk_source() == source || aclk_source() == source ||
           bclk_source() == source;
}

// Which oscillators and clocks run follows from who asks for them: the
// source selections and the enable bits; a crystal's clock runs once it is
// stable. Every clock reports ready at once, as the model switches clocks
// without delay.
std::uint32_t Cs::stat() const
{
    const bool dco = selected_by_a_clock(DCO) || Ctl0::DCOEN.any(stored(CTL0));
    const bool hfxt = requested(Crystal::Hfxt);
    const bool modosc = selected_by_a_clock(MODOSC) || Clken::MODOSC_EN.any(stored(CLKEN));
    const bool vlo = selected_by_a_clock(VLO) || Clken::VLO_EN.any(stored(CLKEN));
    const bool lfxt = requested(Crystal::Lfxt);
    const bool refo = selected_by_a_clock(REFO) || Clken::REFO_EN.any(stored(CLKEN)) || (lfxt && failing(Crystal::Lfxt));

    // An oscillator that runs drives its clock too; a crystal, once stable.
    std::uint32_t stat = 0;
    stat = Stat::DCO_ON.set(stat, dco);
    stat = Stat::DCOBIAS_ON.set(stat, dco);
    stat = Stat::HFXT_ON.set(stat, hfxt);
    stat = Stat::MODOSC_ON.set(stat, modosc);
    stat = Stat::MODCLK_ON.set(stat, modosc);
    stat = Stat::VLO_ON.set(stat, vlo);
    stat = Stat::VLOCLK_ON.set(stat, vlo);
    stat = Stat::LFXT_ON.set(stat, lfxt);
    stat = Stat::LFXTCLK_ON.set(stat, lfxt && osc(Crystal::Lfxt).running);
    stat = Stat::REFO_ON.set(stat, refo);
    stat = Stat::REFOCLK_ON.set(stat, refo);
    stat = Stat::CLOCKS_ON.set(stat, Clken::CLOCKS_EN.get(stored(CLKEN)));
    return Stat::READY.set(stat, ~0u);
}

} // namespace trellow::sim
