/*
 * Holds the clock registers and works out every clock rate from them on demand, so no derived rate
 * is stored here that could go stale. A guest write passes the access check and the key lock, is
 * merged into its register, and ends in changed(), which sets the MCLK rate and runs the
 * listeners. Resets, presets and crystal faults end there too. A crystal's fault mode and its
 * interrupt flag together decide whether a clock falls back to an internal source.
 */
#include "sim/peripherals/cs.h"

#include <algorithm>
#include <array>

#include "sim/peripherals/tlv.h"

namespace trellow::sim {

namespace {

constexpr std::uint32_t kFlagBits = 0x8343; // LFXT, HFXT, DCOR_OPN, FCNTLF, FCNTHF, CAL
// Indexed by the DCO range field, 0 to 5; dco_hz() clamps larger values before the lookup.
constexpr std::array<std::uint32_t, 6> kDcoCentreHz = {1'500'000, 3'000'000, 6'000'000,
                                                       12'000'000, 24'000'000, 48'000'000};

// Bits the guest may change, per stored register.
std::uint32_t writable(std::uint32_t offset)
{
    switch (offset) {
    case Cs::CTL0: return 0x00C7'03FF;
    case Cs::CTL1: return 0x7777'1777;
    case Cs::CTL2: return 0x0371'0383;
    case Cs::CTL3: return 0x0000'00FF;
    case Cs::CLKEN: return 0x0000'870F;
    case Cs::IE: return kFlagBits;
    case Cs::DCOERCAL0: return 0x03FF'0003;
    case Cs::DCOERCAL1: return 0x0000'03FF;
    default: return 0;
    }
}

// CTL3 RFCNTLF and RFCNTHF restart a start-up counter and read 0.
constexpr std::uint32_t kCtl3Triggers = 0x44;

// The mask applies after the shift, so it is given as if the field began at bit 0: field(0x33, 4,
// 7) is 3.
unsigned field(std::uint32_t reg, unsigned shift, std::uint32_t mask) { return (reg >> shift) & mask; }

// The firmware's calibrated DCO formula, step by step in single precision
// with each operation rounded on its own, saturating into 32 bits.
std::uint32_t tuned_dco_hz(std::uint32_t centre, int tune, float k, std::uint32_t cal)
{
    // The unsigned subtraction wraps when `cal` is above 768 and the cast makes it a signed
    // difference again: 800 gives -32.
    const auto offset = static_cast<std::int32_t>(768u - cal);
    const float denominator = (1.0f + static_cast<float>(offset) * k) * 8.0f;
    const float quotient = static_cast<float>(tune) * k / denominator;
    const float hz = static_cast<float>(centre) / (1.0f - quotient);
    // Written as a negation so that a NaN is caught as well; converting one to an integer would be
    // undefined.
    if (!(hz >= 0.0f)) return 0;
    // Compared with 2^32 because a float cannot hold UINT32_MAX exactly. An infinite result, from
    // a quotient of exactly 1, ends here too.
    if (hz >= 4294967296.0f) return UINT32_MAX;
    return static_cast<std::uint32_t>(hz);
}

} // namespace

Cs::Cs(PeripheralContext& ctx, const Tlv& tlv) : Peripheral("CS", ctx), tlv_(tlv) { reset(); }

// Null for KEY, STAT, CLRIFG and SETIFG, which have no stored word. read() and write() deal with
// those four before they dereference the result, so a new register without storage needs its own
// case in both.
std::uint32_t* Cs::storage(std::uint32_t offset)
{
    switch (offset) {
    case CTL0: return &ctl0_;
    case CTL1: return &ctl1_;
    case CTL2: return &ctl2_;
    case CTL3: return &ctl3_;
    case CLKEN: return &clken_;
    case IE: return &ie_;
    case IFG: return &ifg_;
    case DCOERCAL0: return &dcoercal0_;
    case DCOERCAL1: return &dcoercal1_;
    default: return nullptr;
    }
}

std::uint32_t Cs::read(std::uint32_t offset, unsigned size)
{
    if (!access_ok(offset, size, W32)) return 0;
    switch (offset) {
    case KEY: return kKeyReadback;
    case STAT: return stat();
    case CLRIFG:
    case SETIFG: return 0;
    default: return *storage(offset);
    }
}

void Cs::write(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    if (!access_ok(offset, size, W32)) return;
    if (offset == KEY) {
        // The key is accepted while locked, or the block could not be opened. Only the low
        // halfword counts, and any value other than kKey locks again. No clock depends on the
        // lock, so changed() is skipped.
        merge(offset, 0, value, 0xFFFF);
        locked_ = (value & 0xFFFF) != kKey;
        return;
    }
    if (locked_) {
        guest_error(offset, "CS is locked: write of " + hex(value) + " to " + describe(offset) + " ignored");
        return;
    }
    switch (offset) {
    case STAT:
    case IFG: read_only(offset, value); return;
    case CLRIFG: {
        std::uint32_t clear = merge(offset, 0, value, kFlagBits);
        // A persistent fault holds its flag set by dropping it from the bits to clear. The flag of
        // a clearable fault does go, after which failing() is false and clocks on that crystal
        // return to it.
        if (lfxt_fault_ == FaultMode::Persistent) clear &= ~kLfxtIfg;
        if (hfxt_fault_ == FaultMode::Persistent) clear &= ~kHfxtIfg;
        ifg_ &= ~clear;
        break;
    }
    // Setting a crystal's flag by hand also makes a clearable fault active again, since failing()
    // looks at the flag.
    case SETIFG: ifg_ |= merge(offset, 0, value, kFlagBits); break;
    default: {
        std::uint32_t& reg = *storage(offset);
        reg = merge(offset, reg, value, writable(offset));
        if (offset == CTL3) reg &= ~kCtl3Triggers;
        // Runs after the store because it judges the members, not the value written.
        check_config(offset);
    }
    }
    // Flag writes need this too: clearing a crystal's flag can change the rate of MCLK.
    changed();
}

// Reserved settings the chip resolves by itself; firmware that writes them
// has a wrong constant.
void Cs::check_config(std::uint32_t offset)
{
    // Only reports: the reserved value stays in the register, and the rate functions choose the
    // substitute when they decode it.
    if (offset == CTL0) {
        const unsigned range = field(ctl0_, kDcoRangeShift, 7);
        if (range > 5) guest_error(offset, "DCO range " + std::to_string(range) + " is reserved; the DCO runs at 48 MHz");
        const std::uint32_t hz = dco_hz();
        // These are the two limits tuned_dco_hz() saturates to.
        if (hz == 0 || hz == UINT32_MAX)
            guest_error(offset, "DCO tune " + hex(ctl0_ & kDcoTuneMask, 3) + " gives no usable frequency");
    } else if (offset == CTL1) {
        if (field(ctl1_, 0, 7) > 5) guest_error(offset, "MCLK source " + std::to_string(field(ctl1_, 0, 7)) + " is reserved; MCLK runs from DCOCLK");
        if (field(ctl1_, 4, 7) > 5) guest_error(offset, "SMCLK source " + std::to_string(field(ctl1_, 4, 7)) + " is reserved; SMCLK and HSMCLK run from DCOCLK");
        if (field(ctl1_, 8, 7) > 2) guest_error(offset, "ACLK source " + std::to_string(field(ctl1_, 8, 7)) + " is reserved; ACLK runs from REFOCLK");
    }
}

void Cs::reset()
{
    locked_ = true;
    // Range 1 with a tune of 0, so dco_hz() gives the 3 MHz centre.
    ctl0_ = 1u << kDcoRangeShift;
    ctl1_ = 0x0000'0033;
    ctl2_ = 0x0001'0003;
    ctl3_ = 0x0000'00BB;
    clken_ = 0x0000'000F;
    ie_ = 0;
    // The fault modes outlive a reset, so a crystal that is still faulty has its flag raised again
    // at once.
    ifg_ = (lfxt_fault_ != FaultMode::None ? kLfxtIfg : 0) | (hfxt_fault_ != FaultMode::None ? kHfxtIfg : 0);
    dcoercal0_ = 0x0100'0000;
    dcoercal1_ = 0x0000'0100;
    changed();
}

// Stores a value directly, bypassing the lock, the writable masks and check_config(). IFG can be
// set this way although a guest write to it is refused.
void Cs::preset(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    if (!access_ok(offset, size, W32)) return;
    if (offset == KEY) {
        locked_ = (value & 0xFFFF) != kKey;
        return;
    }
    std::uint32_t* reg = storage(offset);
    // STAT, CLRIFG and SETIFG end here; KEY has been handled above.
    if (reg == nullptr) {
        not_stored(offset);
        return;
    }
    *reg = value;
    changed();
}

std::string_view Cs::register_name(std::uint32_t offset) const
{
    switch (offset) {
    case KEY: return "KEY";
    case CTL0: return "CTL0";
    case CTL1: return "CTL1";
    case CTL2: return "CTL2";
    case CTL3: return "CTL3";
    case CLKEN: return "CLKEN";
    case STAT: return "STAT";
    case IE: return "IE";
    case IFG: return "IFG";
    case CLRIFG: return "CLRIFG";
    case SETIFG: return "SETIFG";
    case DCOERCAL0: return "DCOERCAL0";
    case DCOERCAL1: return "DCOERCAL1";
    default: return {};
    }
}

void Cs::set_fault(Crystal crystal, FaultMode mode)
{
    (crystal == Crystal::Lfxt ? lfxt_fault_ : hfxt_fault_) = mode;
    // Going back to None leaves a raised flag set until CLRIFG or a reset removes it, but
    // failing() ignores the flag in that mode.
    if (mode != FaultMode::None) ifg_ |= crystal == Crystal::Lfxt ? kLfxtIfg : kHfxtIfg;
    changed();
}

bool Cs::failing(Crystal crystal) const
{
    const FaultMode mode = crystal == Crystal::Lfxt ? lfxt_fault_ : hfxt_fault_;
    const std::uint32_t flag = crystal == Crystal::Lfxt ? kLfxtIfg : kHfxtIfg;
    return mode == FaultMode::Persistent || (mode == FaultMode::Clearable && (ifg_ & flag) != 0);
}

// MCLK is updated first, so a listener that asks the clock sees the new rate. Listeners run even
// if the rates came out the same.
void Cs::changed()
{
    clock().set_mclk_hz(mclk_hz());
    for (auto& listener : listeners_) listener();
}

std::uint32_t Cs::dco_hz() const
{
    const unsigned range = std::min(field(ctl0_, kDcoRangeShift, 7), 5u);
    const std::uint32_t raw = ctl0_ & kDcoTuneMask;
    // The tune is a ten-bit two's complement number: 0x1FF is 511, 0x200 is -512 and 0x3FF is -1.
    const int tune = raw >= 512 ? static_cast<int>(raw) - 1024 : static_cast<int>(raw);
    // With no tuning the calibration has no effect, so the TLV is not consulted.
    if (tune == 0) return kDcoCentreHz[range];
    const bool external = (ctl0_ & kDcoRes) != 0;
    return tuned_dco_hz(kDcoCentreHz[range], tune,
                        tlv_.constant(external ? Tlv::DCOER_CONSTK_RSEL04 : Tlv::DCOIR_CONSTK_RSEL04),
                        tlv_.word(external ? Tlv::DCOER_FCAL_RSEL04 : Tlv::DCOIR_FCAL_RSEL04));
}

std::uint32_t Cs::refo_hz() const { return (clken_ & kRefoFsel) != 0 ? kRefoHighHz : kRefoLowHz; }

// A failing crystal is replaced here, so all clocks that select it follow: LFXT by REFO at its
// selected rate, HFXT by SYSOSC. Reserved selections fall to the default and get the DCO.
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

// The divider field is a power of two, hence the shift: 48 MHz with a field of 2 gives 12 MHz.
// HSMCLK and SMCLK share a source but have separate dividers.
std::uint32_t Cs::mclk_hz() const { return source_hz(Source(field(ctl1_, 0, 7))) >> field(ctl1_, 16, 7); }
std::uint32_t Cs::hsmclk_hz() const { return source_hz(Source(field(ctl1_, 4, 7))) >> field(ctl1_, 20, 7); }
std::uint32_t Cs::smclk_hz() const { return source_hz(Source(field(ctl1_, 4, 7))) >> field(ctl1_, 28, 7); }

std::uint32_t Cs::aclk_hz() const
{
    const unsigned sela = field(ctl1_, 8, 7);
    return source_hz(sela <= VLO ? Source(sela) : REFO) >> field(ctl1_, 24, 7);
}

std::uint32_t Cs::bclk_hz() const { return source_hz((ctl1_ & (1u << 12)) != 0 ? REFO : LFXT); }

// Which oscillators and clocks run follows from who asks for them: the
// source selections and the enable bits. Every clock reports ready at once,
// as the model switches clocks without delay.
std::uint32_t Cs::stat() const
{
    // Must resolve reserved selections as source_hz() does, or the status would disagree with the
    // clock that runs.
    auto sel = [](unsigned value) { return value > 5 ? DCO : Source(value); };
    const Source m = sel(field(ctl1_, 0, 7));
    const Source s = sel(field(ctl1_, 4, 7));
    const unsigned sela = field(ctl1_, 8, 7);
    const Source a = sela <= VLO ? Source(sela) : REFO;
    const Source b = (ctl1_ & (1u << 12)) != 0 ? REFO : LFXT;
    auto used = [&](Source src) { return m == src || s == src || a == src || b == src; };

    const bool dco = used(DCO) || (ctl0_ & (1u << 23)) != 0;
    const bool hfxt = used(HFXT) || (ctl2_ & (1u << 24)) != 0;
    const bool modosc = used(MODOSC) || (clken_ & (1u << 10)) != 0;
    const bool vlo = used(VLO) || (clken_ & (1u << 8)) != 0;
    const bool lfxt = used(LFXT) || (ctl2_ & (1u << 8)) != 0;
    // REFO also runs as the substitute for a failing LFXT, so `lfxt` has to be worked out first.
    const bool refo = used(REFO) || (clken_ & (1u << 9)) != 0 || (lfxt && failing(Crystal::Lfxt));

    // MODOSC, VLO, LFXT and REFO each set an on bit and a ready bit 16 places above it; the DCO
    // sets bits 0 and 1 together.
    std::uint32_t stat = (dco ? 0x3u : 0) | (hfxt ? 1u << 2 : 0) | (modosc ? 1u << 4 | 1u << 20 : 0) |
                         (vlo ? 1u << 5 | 1u << 21 : 0) | (lfxt ? 1u << 6 | 1u << 22 : 0) |
                         (refo ? 1u << 7 | 1u << 23 : 0);
    stat |= (clken_ & 0xFu) << 16; // ACLK_ON, MCLK_ON, HSMCLK_ON, SMCLK_ON
    stat |= 0x1Fu << 24;           // ACLK, MCLK, HSMCLK, SMCLK, BCLK ready
    return stat;
}

} // namespace trellow::sim
