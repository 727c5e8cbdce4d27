/*
 * Models the ADC from trigger to interrupt: SC or a timer's edge leads through trigger() and
 * start_conversion() to an event on the virtual clock, and finish_conversion() then stores the
 * result, sets flags and decides whether the run goes on. The state between these steps is in
 * busy_ (a run is under way), sampling_ (a timer holds the sample open), waiting_ (the run needs
 * another trigger), event_ (non-zero while a conversion is being timed) and mem_ (the result
 * register in use). Changes to flags or enables are followed by update_line(), which derives the
 * interrupt and DMA outputs from them.
 */
#include "sim/blocks/adc14.h"
#include "sim/blocks/tlv.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "sim/blocks/ref_a.h"

namespace trellow::sim {

namespace {
using Ctl0 = Adc14::Ctl0;
using Ctl1 = Adc14::Ctl1;
using Mctl = Adc14::Mctl;
using Ifg1 = Adc14::Ifg1;

constexpr std::uint32_t kCtl0Bits = Ctl0::SC.mask() | Ctl0::ENC.mask() | Ctl0::ON.mask() | Ctl0::MSC.mask() |
                                    Ctl0::SHT0.mask() | Ctl0::SHT1.mask() | Ctl0::CONSEQ.mask() |
                                    Ctl0::SSEL.mask() | Ctl0::DIV.mask() | Ctl0::ISSH.mask() | Ctl0::SHP.mask() |
                                    Ctl0::SHS.mask() | Ctl0::PDIV.mask();
// What ENC set locks: all of CTL0 but SC, ENC and ON.
constexpr std::uint32_t kCtl0Locked = kCtl0Bits & ~(Ctl0::SC.mask() | Ctl0::ENC.mask() | Ctl0::ON.mask());
constexpr std::uint32_t kCtl1Bits = Ctl1::PWRMD.mask() | Ctl1::REFBURST.mask() | Ctl1::DF.mask() |
                                    Ctl1::RES.mask() | Ctl1::CSTARTADD.mask() | Ctl1::BATMAP.mask() |
                                    Ctl1::TCMAP.mask() | Ctl1::CHMAP.mask();
constexpr std::uint32_t kMctlBits = Mctl::INCH.mask() | Mctl::EOS.mask() | Mctl::VRSEL.mask() | Mctl::DIF.mask() |
                                    Mctl::WINC.mask() | Mctl::WINCTH.mask();
constexpr std::uint32_t kIfg1Bits = Ifg1::INIFG.mask() | Ifg1::LOIFG.mask() | Ifg1::HIIFG.mask() |
                                    Ifg1::OVIFG.mask() | Ifg1::TOVIFG.mask() | Ifg1::RDYIFG.mask();
constexpr std::uint32_t kResultBits = 0xFFFF;
constexpr std::uint32_t kCtl1AtReset = Ctl1::RES.place(3); // 14 bits

constexpr std::string_view kMctlNames[Adc14::kMems] = {
    "MCTL0",  "MCTL1",  "MCTL2",  "MCTL3",  "MCTL4",  "MCTL5",  "MCTL6",  "MCTL7",  "MCTL8",  "MCTL9",  "MCTL10",
    "MCTL11", "MCTL12", "MCTL13", "MCTL14", "MCTL15", "MCTL16", "MCTL17", "MCTL18", "MCTL19", "MCTL20", "MCTL21",
    "MCTL22", "MCTL23", "MCTL24", "MCTL25", "MCTL26", "MCTL27", "MCTL28", "MCTL29", "MCTL30", "MCTL31"};
constexpr std::string_view kMemNames[Adc14::kMems] = {
    "MEM0",  "MEM1",  "MEM2",  "MEM3",  "MEM4",  "MEM5",  "MEM6",  "MEM7",  "MEM8",  "MEM9",  "MEM10",
    "MEM11", "MEM12", "MEM13", "MEM14", "MEM15", "MEM16", "MEM17", "MEM18", "MEM19", "MEM20", "MEM21",
    "MEM22", "MEM23", "MEM24", "MEM25", "MEM26", "MEM27", "MEM28", "MEM29", "MEM30", "MEM31"};

// CTL0 to HI1 are six registers, IER0 to IV seven, with 32 MCTL and 32 MEM between them: 77.
// make_registers() has to fill exactly this many; a register added there needs this count raised
// too.
constexpr std::size_t kCount = 6 + 2 * Adc14::kMems + 7;

// The fields by the names the model gives them, the block's ADC14 prefix
// left off. CHMAP groups four bits the chip names one by one, and IER1 and
// CLRIFGR1 name IFGR1's bits their own way: they are left unnamed.
constexpr NamedField kCtl0Fields[] = {
    TRELLOW_NAMED_FIELD(Ctl0, SC),   TRELLOW_NAMED_FIELD(Ctl0, ENC),    TRELLOW_NAMED_FIELD(Ctl0, ON),
    TRELLOW_NAMED_FIELD(Ctl0, MSC),  TRELLOW_NAMED_FIELD(Ctl0, SHT0),   TRELLOW_NAMED_FIELD(Ctl0, SHT1),
    TRELLOW_NAMED_FIELD(Ctl0, BUSY), TRELLOW_NAMED_FIELD(Ctl0, CONSEQ), TRELLOW_NAMED_FIELD(Ctl0, SSEL),
    TRELLOW_NAMED_FIELD(Ctl0, DIV),  TRELLOW_NAMED_FIELD(Ctl0, ISSH),   TRELLOW_NAMED_FIELD(Ctl0, SHP),
    TRELLOW_NAMED_FIELD(Ctl0, SHS),  TRELLOW_NAMED_FIELD(Ctl0, PDIV),
};
constexpr NamedField kCtl1Fields[] = {
    TRELLOW_NAMED_FIELD(Ctl1, PWRMD), TRELLOW_NAMED_FIELD(Ctl1, REFBURST),  TRELLOW_NAMED_FIELD(Ctl1, DF),
    TRELLOW_NAMED_FIELD(Ctl1, RES),   TRELLOW_NAMED_FIELD(Ctl1, CSTARTADD), TRELLOW_NAMED_FIELD(Ctl1, BATMAP),
    TRELLOW_NAMED_FIELD(Ctl1, TCMAP),
};
constexpr NamedField kMctlFields[] = {
    TRELLOW_NAMED_FIELD(Mctl, INCH), TRELLOW_NAMED_FIELD(Mctl, EOS),  TRELLOW_NAMED_FIELD(Mctl, VRSEL),
    TRELLOW_NAMED_FIELD(Mctl, DIF),  TRELLOW_NAMED_FIELD(Mctl, WINC), TRELLOW_NAMED_FIELD(Mctl, WINCTH),
};
constexpr NamedField kIfg1Fields[] = {
    TRELLOW_NAMED_FIELD(Ifg1, INIFG), TRELLOW_NAMED_FIELD(Ifg1, LOIFG),  TRELLOW_NAMED_FIELD(Ifg1, HIIFG),
    TRELLOW_NAMED_FIELD(Ifg1, OVIFG), TRELLOW_NAMED_FIELD(Ifg1, TOVIFG), TRELLOW_NAMED_FIELD(Ifg1, RDYIFG),
};

// The flags are the model's own; IFGR, CLRIFGR and IV reflect or act on them.
constexpr std::array<Register, kCount> make_registers()
{
    std::array<Register, kCount> t{};
    std::size_t i = 0;
    // BUSY is the model's own state, shown when read.
    t[i++] = {.offset = Adc14::CTL0, .name = "CTL0", .widths = W32, .writable = kCtl0Bits, .holds = kCtl0Bits,
              .read_only = Ctl0::BUSY.mask(), .fields = kCtl0Fields};
    t[i++] = {.offset = Adc14::CTL1, .name = "CTL1", .widths = W32, .reset = kCtl1AtReset, .writable = kCtl1Bits,
              .fields = kCtl1Fields};
    t[i++] = {.offset = Adc14::LO0, .name = "LO0", .widths = W32, .writable = kResultBits};
    t[i++] = {.offset = Adc14::HI0, .name = "HI0", .widths = W32, .reset = 0x3FFF, .writable = kResultBits};
    t[i++] = {.offset = Adc14::LO1, .name = "LO1", .widths = W32, .writable = kResultBits};
    t[i++] = {.offset = Adc14::HI1, .name = "HI1", .widths = W32, .reset = 0x3FFF, .writable = kResultBits};
    for (unsigned n = 0; n < Adc14::kMems; ++n)
        t[i++] = {.offset = Adc14::MCTL0 + 4 * n, .name = kMctlNames[n], .widths = W32, .writable = kMctlBits,
                  .fields = kMctlFields};
    for (unsigned n = 0; n < Adc14::kMems; ++n)
        t[i++] = {.offset = Adc14::MEM0 + 4 * n, .name = kMemNames[n], .widths = W32, .writable = kResultBits};
    t[i++] = {.offset = Adc14::IER0, .name = "IER0", .widths = W32, .writable = ~0u};
    t[i++] = {.offset = Adc14::IER1, .name = "IER1", .widths = W32, .writable = kIfg1Bits};
    t[i++] = {.offset = Adc14::IFGR0, .name = "IFGR0", .widths = W32, .access = Access::ReadOnly, .holds = 0};
    t[i++] = {.offset = Adc14::IFGR1, .name = "IFGR1", .widths = W32, .access = Access::ReadOnly, .holds = 0,
              .fields = kIfg1Fields};
    t[i++] = {.offset = Adc14::CLRIFGR0, .name = "CLRIFGR0", .widths = W32, .writable = ~0u, .holds = 0};
    t[i++] = {.offset = Adc14::CLRIFGR1, .name = "CLRIFGR1", .widths = W32, .writable = kIfg1Bits, .holds = 0};
    t[i++] = {.offset = Adc14::IV, .name = "IV", .widths = W32, .access = Access::ReadOnly, .holds = 0};
    return t;
}
constexpr auto kRegisters = make_registers();
static_assert(well_formed(kRegisters));

constexpr unsigned kSampleClocks[16] = {4, 8, 16, 32, 64, 96, 128, 192, 192, 192, 192, 192, 192, 192, 192, 192};
// Indexed by RES, as convert() does for the width: 9 clocks for 8 bits up to 16 clocks for 14
// bits.
constexpr unsigned kConversionClocks[4] = {9, 11, 14, 16};
constexpr unsigned kPredivider[4] = {1, 4, 32, 64};
// The order is SSEL's encoding: the constructor looks the clocks up by these names and source()
// indexes the result with the field.
constexpr std::string_view kSourceNames[6] = {"MODCLK", "SYSCLK", "ACLK", "MCLK", "SMCLK", "HSMCLK"};

// IV's values: the window and overflow flags first, then IFG0-31, RDYIFG last.
constexpr std::uint32_t kIvOv = 0x02, kIvTov = 0x04, kIvHi = 0x06, kIvLo = 0x08, kIvIn = 0x0A, kIvMem0 = 0x0C,
                        kIvRdy = 0x4C;

bool is_mctl(std::uint32_t offset) { return offset >= Adc14::MCTL0 && offset < Adc14::MCTL0 + 4 * Adc14::kMems; }
bool is_mem(std::uint32_t offset) { return offset >= Adc14::MEM0 && offset < Adc14::MEM0 + 4 * Adc14::kMems; }
} // namespace

Adc14::Adc14(const BlockContext& ctx, RefA& ref, const Tlv& tlv) : Peripheral(ctx, kRegisters), ref_(ref), tlv_(tlv)
{
    for (std::size_t i = 0; i < sources_.size(); ++i) sources_[i] = &ctx.clock(kSourceNames[i]);
    declare_output(irq_);
    declare_output(dma_);
    ref_.voltage_changed.listen([this] { check_reference(); });
    reset();
}

// Number 0 is refused because SHS 0 means software's SC, not a line. seen_ starts at the line's
// present level, so that driving the same level again does not pass for an edge.
void Adc14::connect_trigger(unsigned shs, Signal& line)
{
    if (shs == 0 || shs >= kTriggers) return;
    triggers_[shs] = &line;
    seen_[shs] = line.level();
    line.driven.listen([this, shs](bool level) { trigger_input(shs, level); });
}

void Adc14::trigger_input(unsigned shs, bool level)
{
    // A Signal reports every drive, repeated levels included, so edges are found by comparison.
    // seen_ is updated before the checks on SHS, ON and ENC: an edge that comes while the ADC is
    // off is used up and does not trigger later.
    if (level == seen_[shs]) return;
    seen_[shs] = level;
    const std::uint32_t c0 = ctl0();
    if (Ctl0::SHS.get(c0) != shs || !Ctl0::ON.any(c0) || !Ctl0::ENC.any(c0)) return;
    // ISSH inverts the signal: the line's falls are its rises.
    if (level != Ctl0::ISSH.any(c0)) {
        trigger();
    } else if (sampling_) {
        // Extended sample mode: the sample ends, the conversion follows.
        sampling_ = false;
        start_conversion();
    }
    update_line();
}

// RDYIFG is set only on the step from not ready to ready, which may come from the reference
// settling or from ON being set; hence the calls from both the listener and write_register().
// Losing the reference does not clear the flag.
void Adc14::check_reference()
{
    const bool ready = Ctl0::ON.any(ctl0()) && ref_.voltage() > 0.0;
    if (ready && !ref_ready_) ifg1_ |= Ifg1::RDYIFG.mask();
    ref_ready_ = ready;
    update_line();
}

void Adc14::reset()
{
    Peripheral::reset();
    // Cancels a conversion still being timed, which would otherwise finish later and put a result
    // and a flag into the freshly reset registers.
    stop();
    ifg0_ = ifg1_ = 0;
    mem_ = 0;
    // The timers reset before the ADC (construction order), their outputs low.
    for (unsigned n = 1; n < kTriggers; ++n) seen_[n] = triggers_[n] != nullptr && triggers_[n]->level();
    // Forgets readiness from before the reset. check_reference() also ends in update_line(), which
    // brings the outputs in step with the cleared flags.
    ref_ready_ = false;
    check_reference();
}

void Adc14::set_input(unsigned channel, double volts)
{
    if (channel < kInputs) inputs_[channel] = volts;
}

// Draws a straight line through the two calibration codes, 55 degrees apart, and turns the code
// into volts. With codes 4000 and 4550 the slope is 10 per degree, so 40 degrees gives 4100. A
// 14-bit conversion against a reference of kSensorReference volts turns this back into the same
// code, so firmware using the TLV values gets the temperature that was set.
double Adc14::sensor_volts(double celsius) const
{
    const double at_30c = tlv_.temp_sensor_30c(Tlv::Reference::V1p2);
    const double at_85c = tlv_.temp_sensor_85c(Tlv::Reference::V1p2);
    const double code = at_30c + (celsius - 30.0) * (at_85c - at_30c) / 55.0;
    return code * kSensorReference / 16384.0;
}

ClockLine& Adc14::source() const
{
    const std::uint32_t s = Ctl0::SSEL.get(ctl0());
    // An SSEL value with no source behind it falls back to MODCLK instead of indexing past the
    // array.
    return *sources_[s < sources_.size() ? s : 0];
}

std::uint32_t Adc14::peek(const Register& r) const
{
    switch (r.offset) {
    case CTL0: return ctl0() | Ctl0::BUSY.place(busy_);
    case IFGR0: return ifg0_;
    case IFGR1: return ifg1_;
    case IV: return vector();
    default: return stored(r);
    }
}

void Adc14::on_read(const Register& r, std::uint32_t value)
{
    if (is_mem(r.offset)) {
        // Reading a result acknowledges it: its flag drops, and the next result in this register
        // no longer counts as an overflow.
        ifg0_ &= ~(1u << ((r.offset - MEM0) / 4));
    } else if (r.offset == IV) {
        // The value just read names the one flag to clear; others stay pending and show in the
        // next read. 0x10 gives (0x10 - 0x0C) / 2 = 2, so IFG2 is cleared. RDYIFG's 0x4C must be
        // tested before the range of results, where it would work out as a shift by 32. A read of
        // 0 clears nothing.
        if (value == kIvOv) ifg1_ &= ~Ifg1::OVIFG.mask();
        else if (value == kIvTov) ifg1_ &= ~Ifg1::TOVIFG.mask();
        else if (value == kIvHi) ifg1_ &= ~Ifg1::HIIFG.mask();
        else if (value == kIvLo) ifg1_ &= ~Ifg1::LOIFG.mask();
        else if (value == kIvIn) ifg1_ &= ~Ifg1::INIFG.mask();
        else if (value == kIvRdy) ifg1_ &= ~Ifg1::RDYIFG.mask();
        else if (value >= kIvMem0) ifg0_ &= ~(1u << ((value - kIvMem0) / 2));
    } else {
        return;
    }
    update_line();
}

void Adc14::write_register(const Register& r, std::uint32_t value)
{
    // Taken before the write, because the lock depends on ENC as it was.
    const bool enabled = Ctl0::ENC.any(ctl0());
    if (r.offset == CTL0) {
        write_ctl0(r, value);
        check_reference();
    } else if (r.offset == CTL1 || is_mctl(r.offset)) {
        // Only a write that would change the register is refused, and then as a whole; writing the
        // same settings again under ENC passes without an error.
        if (enabled && merged(r, value) != stored(r)) {
            guest_error(r.offset, describe(r.offset) + " is locked while ENC is set: write of " + hex(value) +
                                      " ignored");
            return;
        }
        store(r, value);
    } else if (r.offset == CLRIFGR0) {
        ifg0_ &= ~value;
    } else if (r.offset == CLRIFGR1) {
        ifg1_ &= ~merged(r, value);
    } else {
        store(r, value);
    }
    // Needed after writes to IER0 and IER1 as much as after flag clears: enabling a flag that is
    // already set raises the interrupt at once.
    update_line();
}

void Adc14::write_ctl0(const Register& r, std::uint32_t value)
{
    const std::uint32_t before = ctl0();
    // The lock looks at ENC before this write, so one store may choose the settings and set ENC
    // together.
    if (Ctl0::ENC.any(before) && ((merged(r, value) ^ before) & kCtl0Locked) != 0) {
        guest_error(r.offset, "CTL0's settings are locked while ENC is set: only SC, ENC and ON change");
        // Only the locked fields keep their old values; SC, ENC and ON still act. A store that
        // clears ENC and changes CONSEQ at once therefore disables the ADC but leaves CONSEQ as it
        // was.
        value = (value & ~kCtl0Locked) | (before & kCtl0Locked);
    }
    store(r, value);
    // This copy keeps SC as written, which the checks below need once the stored bit has been
    // cleared.
    const std::uint32_t now = ctl0();
    // SC reads back 0: the start is an act, not a state.
    stored(r) = Ctl0::SC.set(now, 0);
    if (!Ctl0::ON.any(now)) {
        stop();
        if (Ctl0::SC.any(now)) guest_error(r.offset, "SC with ON clear: the ADC is off and converts nothing");
        return;
    }
    // Clearing ENC must also end a run that waits for a trigger or holds a sample open: no event
    // is pending then, so finish_conversion() would not come to end it and BUSY would stay set.
    if (!Ctl0::ENC.any(now)) {
        // A single conversion stops at once; a sequence or repeat ends with
        // the conversion under way.
        if (Ctl0::CONSEQ.get(now) == Single || waiting_ || sampling_) stop();
        if (Ctl0::SC.any(now)) guest_error(r.offset, "SC with ENC clear: no conversion starts");
        return;
    }
    if (!Ctl0::SC.any(now)) return;
    if (Ctl0::SHS.get(now) != 0) {
        guest_error(r.offset, "SC with SHS " + std::to_string(Ctl0::SHS.get(now)) +
                                  ": a timer's output is the trigger, SC starts nothing");
        return;
    }
    trigger();
}

void Adc14::trigger()
{
    // The trigger is dropped, not queued; the conversion in progress goes on undisturbed and only
    // the flag tells of it. The callers update the interrupt line.
    if (event_ != 0 || sampling_) {
        // A new start before the conversion under way is done.
        ifg1_ |= Ifg1::TOVIFG.mask();
        return;
    }
    // Only a new run starts at CSTARTADD. In a run waiting for its next trigger busy_ is still
    // set, and mem_ already points where finish_conversion() moved it.
    if (!busy_) mem_ = Ctl1::CSTARTADD.get(ctl1());
    waiting_ = false;
    // Only a timer's signal can hold the sample open. SC without SHP goes straight to the
    // conversion, with no sample clocks counted.
    if (!Ctl0::SHP.any(ctl0()) && Ctl0::SHS.get(ctl0()) != 0) {
        // Extended sample mode: the sample lasts while the signal is high.
        busy_ = true;
        sampling_ = true;
        if (Mctl::VRSEL.get(mctl(mem_)) == VrefAvss) ref_.set_busy(true);
        return;
    }
    start_conversion();
}

void Adc14::start_conversion()
{
    busy_ = true;
    const std::uint32_t c0 = ctl0();
    // Results 8 to 23 take their sample time from SHT1, results 0 to 7 and 24 to 31 from SHT0.
    const unsigned sht = (mem_ >= 8 && mem_ < 24) ? Ctl0::SHT1.get(c0) : Ctl0::SHT0.get(c0);
    // Without SHP the sample adds no clocks here: in extended sample mode it has already lasted as
    // long as the timer's signal.
    const unsigned sample = Ctl0::SHP.any(c0) ? kSampleClocks[sht] : 0;
    const unsigned clocks = sample + kConversionClocks[Ctl1::RES.get(ctl1())];
    // SHT 0 and RES 3 make 4 + 16 = 20 clocks; with PDIV 1 (divide by 4) and DIV 1 (divide by 2)
    // that is 20 * 4 * 2 = 160 ticks of the source.
    const std::uint64_t source_ticks =
        std::uint64_t{clocks} * kPredivider[Ctl0::PDIV.get(c0)] * (Ctl0::DIV.get(c0) + 1);
    const std::uint32_t hz = source().hz();
    // busy_ stays set but no event is scheduled, so a later trigger is not an overrun: it tries
    // the same result register again.
    if (hz == 0) {
        guest_error(CTL0, std::string(source().name()) + ", the ADC's clock, is not running: the conversion never ends");
        return;
    }
    if (Mctl::VRSEL.get(mctl(mem_)) == VrefAvss) ref_.set_busy(true);
    event_ = clock().schedule_in(clock().cycles_for(source_ticks, hz), [this] {
        // Cleared before finish_conversion(), which may start the next conversion and store a new
        // id here; clearing it afterwards would lose that id. trigger() also takes a non-zero
        // event_ for a conversion under way.
        event_ = 0;
        finish_conversion();
    });
}

void Adc14::finish_conversion()
{
    // Releases the reference between conversions; start_conversion() claims it again if the next
    // one uses it.
    ref_.set_busy(false);
    // A copy, because mem_ moves on below while this result's register and flag are still being
    // worked with.
    const unsigned mem = mem_;
    const std::uint32_t result = convert(mem);
    const std::uint32_t bit = 1u << mem;
    // Has to come before the flag is set below: a flag still set means the previous result was not
    // read and is now overwritten.
    if ((ifg0_ & bit) != 0) ifg1_ |= Ifg1::OVIFG.mask();
    stored(MEM0 + 4 * mem) = result;
    ifg0_ |= bit;
    if (Mctl::WINC.any(mctl(mem))) compare_window(mem, result);

    const std::uint32_t c0 = ctl0();
    const auto mode = static_cast<Conseq>(Ctl0::CONSEQ.get(c0));
    const bool last = Mctl::EOS.any(mctl(mem));
    const bool repeat = mode == RepeatSingle || mode == RepeatSequence;
    bool more = false;
    if (mode == Sequence || mode == RepeatSequence) {
        // With CSTARTADD 2 and EOS in MCTL4 a sequence fills MEM2, MEM3 and MEM4 and ends; a
        // repeated one goes back to MEM2. Without an EOS it runs on, from MEM31 to MEM0.
        more = !last || mode == RepeatSequence;
        mem_ = last ? Ctl1::CSTARTADD.get(ctl1()) : (mem + 1) % kMems;
    } else {
        more = repeat;
    }
    // A cleared ENC ends a sequence or repeat here.
    if (!Ctl0::ENC.any(c0) || !Ctl0::ON.any(c0)) more = false;
    // A run that continues either starts its next conversion at once (MSC with SHP) or waits for a
    // trigger. busy_ stays set in both cases, which is how trigger() tells a continuing run from a
    // new one.
    if (!more) {
        busy_ = false;
        waiting_ = false;
    } else if (Ctl0::MSC.any(c0) && Ctl0::SHP.any(c0)) {
        start_conversion();
    } else {
        waiting_ = true;
    }
    update_line();
}

// Drops whatever is under way without storing a result. Flags and earlier results stay. busy_ is
// tested before it is cleared, because it tells whether the reference may still be claimed.
void Adc14::stop()
{
    clock().cancel(event_);
    event_ = 0;
    if (busy_) ref_.set_busy(false);
    busy_ = false;
    waiting_ = false;
    sampling_ = false;
}

// The two internal channels replace the pin only while their map bit in CTL1 is set; otherwise the
// number means an ordinary input. The sensor reads 0 V while REF_A has it switched off, and the
// battery channel gives half of AVCC.
double Adc14::channel_volts(unsigned channel) const
{
    const std::uint32_t c1 = ctl1();
    if (channel == kTemperatureChannel && Ctl1::TCMAP.any(c1))
        return ref_.temperature_sensor_on() ? sensor_volts(die_celsius_) : 0.0;
    if (channel == kBatteryChannel && Ctl1::BATMAP.any(c1)) return avcc_ / 2;
    return input(channel);
}

std::uint32_t Adc14::convert(unsigned mem)
{
    const std::uint32_t m = mctl(mem);
    const std::uint32_t c1 = ctl1();
    double high = avcc_, low = 0.0;
    switch (Mctl::VRSEL.get(m)) {
    case AvccAvss: break;
    case VrefAvss:
        high = ref_.voltage();
        if (high == 0.0)
            guest_error(MCTL0 + 4 * mem, "converted against REF_A's output before it settled: the result is full scale");
        break;
    case Veref:
    case VerefBuffered:
        high = veref_pos_;
        low = veref_neg_;
        break;
    default:
        guest_error(MCTL0 + 4 * mem, "VRSEL " + std::to_string(Mctl::VRSEL.get(m)) +
                                         " is reserved: the model converts against AVCC");
        break;
    }
    // RES 0 to 3 give 8, 10, 12 and 14 bits.
    const unsigned bits = 8 + 2 * Ctl1::RES.get(c1);
    const double full = double(1u << bits);
    const unsigned channel = Mctl::INCH.get(m);
    double fraction = 0; // of the range, 0 to 1
    const double span = high - low;
    if (Mctl::DIF.any(m)) {
        // INCH picks a pair, not a pin: 4 and 5 both mean channel 4 minus channel 5.
        const double diff = channel_volts(channel & ~1u) - channel_volts(channel | 1u);
        // Differences from -span to +span map onto 0 to 1, so equal inputs land at half scale.
        // With a span of 2.5 V, -1.25 V gives 1.25 / 5 = 0.25, which is code 4096 at 14 bits. With
        // no span, the sign alone picks full scale or zero and nothing is divided by zero.
        fraction = span > 0 ? (diff + span) / (2 * span) : (diff > 0 ? 1.0 : 0.0);
    } else {
        const double v = channel_volts(channel) - low;
        fraction = span > 0 ? v / span : (v > 0 ? 1.0 : 0.0);
    }
    // A voltage that is no number (set from outside) reads as ground
    // rather than reaching the cast below.
    if (std::isnan(fraction)) fraction = 0;
    // Rounds to the nearest code: 1.0 V of 2.5 V at 14 bits is 6553.6, so 6554. An input at the
    // reference would give 16384 and is held at 16383. The clamp has to precede the cast, since a
    // double outside the integer's range has no defined conversion.
    const double code = std::clamp(std::floor(fraction * full + 0.5), 0.0, full - 1);
    const auto unsigned_code = static_cast<std::uint32_t>(code);
    if (!Ctl1::DF.any(c1)) return unsigned_code;
    // Signed: centred on half scale and left-justified in 16 bits.
    const auto centred = static_cast<std::int32_t>(unsigned_code) - static_cast<std::int32_t>(1u << (bits - 1));
    // At 14 bits the factor is 4: code 8192 becomes 0, code 0 becomes -32768 (0x8000) and code
    // 16383 becomes 32764 (0x7FFC). The mask removes the sign bits above bit 15.
    return static_cast<std::uint32_t>(centred * (1 << (16 - bits))) & kResultBits;
}

// Sets exactly one of the three window flags. Both limits belong to the window: a result equal to
// HI or LO counts as inside.
void Adc14::compare_window(unsigned mem, std::uint32_t result)
{
    const bool second = Mctl::WINCTH.any(mctl(mem));
    const std::uint32_t lo = stored(second ? LO1 : LO0), hi = stored(second ? HI1 : HI0);
    // In the results' own format: signed under DF.
    const auto value = [this](std::uint32_t v) -> std::int32_t {
        // 0x8000 is -32768 under DF, below everything, but 32768 without it.
        return Ctl1::DF.any(ctl1()) ? static_cast<std::int16_t>(v) : static_cast<std::int32_t>(v);
    };
    if (value(result) > value(hi)) ifg1_ |= Ifg1::HIIFG.mask();
    else if (value(result) < value(lo)) ifg1_ |= Ifg1::LOIFG.mask();
    else ifg1_ |= Ifg1::INIFG.mask();
}

// Picks the first flag that is both set and enabled, in the order of the IV values, lower results
// before higher ones: IFG3 alone gives 0x0C + 2 * 3 = 0x12. Both IV and the interrupt line come
// from here, so they agree on what is pending.
std::uint32_t Adc14::vector() const
{
    const std::uint32_t f1 = ifg1_ & stored(IER1), f0 = ifg0_ & stored(IER0);
    if (Ifg1::OVIFG.any(f1)) return kIvOv;
    if (Ifg1::TOVIFG.any(f1)) return kIvTov;
    if (Ifg1::HIIFG.any(f1)) return kIvHi;
    if (Ifg1::LOIFG.any(f1)) return kIvLo;
    if (Ifg1::INIFG.any(f1)) return kIvIn;
    for (unsigned n = 0; n < kMems; ++n)
        if ((f0 >> n) & 1u) return kIvMem0 + 2 * n;
    if (Ifg1::RDYIFG.any(f1)) return kIvRdy;
    return 0;
}

void Adc14::update_line()
{
    const bool level = vector() != 0;
    // The DMA output follows the result flags whether or not their interrupts are enabled, so it
    // is driven before the early return for an unchanged interrupt level.
    drive_trigger(dma_, ifg0_ != 0);
    // Listeners hear every drive of a Signal, so irq_ is driven on changes only; otherwise each
    // register access that ends here would be reported as the interrupt asserted again.
    if (level == level_) return;
    level_ = level;
    irq_.set(level);
}

void Adc14::on_preset(const Register& r)
{
    // A preset does not start a conversion; dropping SC keeps the rule that it reads back 0.
    if (r.offset == CTL0) stored(r) = Ctl0::SC.set(stored(r), 0);
}

} // namespace trellow::sim
