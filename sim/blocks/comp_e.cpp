/*
 * Models a comparator whose output follows two voltages, each from an input channel or the
 * reference. Register writes, presets, new input voltages and REF_A's changes all lead to
 * evaluate(), which works out the output, raises the edge flags and drives the pin. update_line()
 * then sets the interrupt from vector(), the same function that answers reads of IV, so the line
 * and the vector agree. out_ is also fed back into reference(), which gives the comparator its
 * hysteresis.
 */
#include "sim/blocks/comp_e.h"

#include "sim/blocks/ref_a.h"

namespace trellow::sim {

namespace {
using Ctl0 = CompE::Ctl0;
using Ctl1 = CompE::Ctl1;
using Ctl2 = CompE::Ctl2;
using Int = CompE::Int;

constexpr std::uint32_t kCtl0Bits = Ctl0::IPSEL.mask() | Ctl0::IPEN.mask() | Ctl0::IMSEL.mask() | Ctl0::IMEN.mask();
constexpr std::uint32_t kCtl1Bits = Ctl1::OUTPOL.mask() | Ctl1::F.mask() | Ctl1::IES.mask() | Ctl1::SHORT.mask() |
                                    Ctl1::EX.mask() | Ctl1::FDLY.mask() | Ctl1::PWRMD.mask() | Ctl1::ON.mask() |
                                    Ctl1::MRVL.mask() | Ctl1::MRVS.mask();
constexpr std::uint32_t kIntBits = Int::IFG.mask() | Int::IIFG.mask() | Int::RDYIFG.mask() | Int::IE.mask() |
                                   Int::IIE.mask() | Int::RDYIE.mask();
constexpr std::uint32_t kIvIfg = 0x02, kIvIifg = 0x04, kIvRdy = 0x0A;

// The fields by the names the model gives them, the block's CE prefix left
// off.
constexpr NamedField kCtl0Fields[] = {TRELLOW_NAMED_FIELD(Ctl0, IPSEL), TRELLOW_NAMED_FIELD(Ctl0, IPEN),
                                      TRELLOW_NAMED_FIELD(Ctl0, IMSEL), TRELLOW_NAMED_FIELD(Ctl0, IMEN)};
constexpr NamedField kCtl1Fields[] = {
    TRELLOW_NAMED_FIELD(Ctl1, OUT),  TRELLOW_NAMED_FIELD(Ctl1, OUTPOL), TRELLOW_NAMED_FIELD(Ctl1, F),
    TRELLOW_NAMED_FIELD(Ctl1, IES),  TRELLOW_NAMED_FIELD(Ctl1, SHORT),   TRELLOW_NAMED_FIELD(Ctl1, EX),
    TRELLOW_NAMED_FIELD(Ctl1, FDLY), TRELLOW_NAMED_FIELD(Ctl1, PWRMD),  TRELLOW_NAMED_FIELD(Ctl1, ON),
    TRELLOW_NAMED_FIELD(Ctl1, MRVL), TRELLOW_NAMED_FIELD(Ctl1, MRVS),
};
constexpr NamedField kCtl2Fields[] = {
    TRELLOW_NAMED_FIELD(Ctl2, REF0), TRELLOW_NAMED_FIELD(Ctl2, RSEL), TRELLOW_NAMED_FIELD(Ctl2, RS),
    TRELLOW_NAMED_FIELD(Ctl2, REF1), TRELLOW_NAMED_FIELD(Ctl2, REFL), TRELLOW_NAMED_FIELD(Ctl2, REFACC),
};
constexpr NamedField kIntFields[] = {
    TRELLOW_NAMED_FIELD(Int, IFG), TRELLOW_NAMED_FIELD(Int, IIFG), TRELLOW_NAMED_FIELD(Int, RDYIFG),
    TRELLOW_NAMED_FIELD(Int, IE),  TRELLOW_NAMED_FIELD(Int, IIE),  TRELLOW_NAMED_FIELD(Int, RDYIE),
};

// CEOUT is the model's own, shown in CTL1 when read; IV reflects INT.
constexpr Register kRegisters[] = {
    {.offset = CompE::CTL0, .name = "CTL0", .widths = W8 | W16, .writable = kCtl0Bits, .fields = kCtl0Fields},
    {.offset = CompE::CTL1, .name = "CTL1", .widths = W8 | W16, .writable = kCtl1Bits, .holds = kCtl1Bits,
     .read_only = Ctl1::OUT.mask(), .fields = kCtl1Fields},
    {.offset = CompE::CTL2, .name = "CTL2", .widths = W8 | W16, .writable = 0xFFFF, .fields = kCtl2Fields},
    {.offset = CompE::CTL3, .name = "CTL3", .widths = W8 | W16, .writable = 0xFFFF},
    {.offset = CompE::INT, .name = "INT", .widths = W8 | W16, .writable = kIntBits, .fields = kIntFields},
    {.offset = CompE::IV, .name = "IV", .widths = W16, .access = Access::ReadOnly, .holds = 0},
};
static_assert(well_formed(kRegisters));
} // namespace

CompE::CompE(const BlockContext& ctx, RefA& ref) : Peripheral(ctx, kRegisters), ref_(ref)
{
    declare_output(irq_);
    declare_pin(out_pin_);
    reset();
    // REF_A's voltage can move without any access to this block; without the listener the output
    // would stay stale until the next write or input change.
    ref.voltage_changed.listen([this] { evaluate(); });
}

void CompE::reset()
{
    Peripheral::reset();
    // Set directly rather than through evaluate(), so that dropping the output at reset raises no
    // edge flag. The input voltages and VCC are left as they were.
    out_ = false;
    out_pin_.level.set(false);
    update_line();
}

void CompE::set_input(unsigned channel, double volts)
{
    // A channel of 16 or more would index past inputs_.
    if (channel >= kInputs) return;
    inputs_[channel] = volts;
    evaluate();
}

void CompE::set_vcc(double volts)
{
    vcc_ = volts;
    evaluate();
}

double CompE::reference() const
{
    const std::uint32_t c2 = stored(CTL2), c1 = stored(CTL1);
    // Outside MRVS the present output picks the tap, so the threshold moves once the output flips.
    // evaluate() reads it with the old out_ and does not repeat the comparison after a change.
    const bool upper = Ctl1::MRVS.any(c1) ? Ctl1::MRVL.any(c1) : out_;
    // The + 1 makes setting 31 the full voltage and 0 one thirty-second of it; setting 15 with VCC
    // at 3.3 V gives 1.65 V.
    const double tap = double((upper ? Ctl2::REF1 : Ctl2::REF0).get(c2) + 1) / 32.0;
    switch (Ctl2::RS.get(c2)) {
    case 1: return vcc_ * tap;
    case 2: return ref_.voltage() * tap;
    case 3: return ref_.voltage();
    default: return 0.0; // no reference
    }
}

void CompE::evaluate()
{
    const std::uint32_t c0 = stored(CTL0), c1 = stored(CTL1), c2 = stored(CTL2);
    bool out = false;
    if (Ctl1::ON.any(c1)) {
        const bool ex = Ctl1::EX.any(c1);
        // CERSEL gives the reference to + (0) or - (1); CEEX swaps that too.
        const bool ref_on_minus = Ctl2::RSEL.any(c2) != ex;
        double plus = Ctl0::IPEN.any(c0) ? inputs_[Ctl0::IPSEL.get(c0)] : 0.0;
        double minus = Ctl0::IMEN.any(c0) ? inputs_[Ctl0::IMSEL.get(c0)] : 0.0;
        // An enabled input wins over the reference on its terminal. A terminal with neither stays
        // at 0 V.
        if (ref_on_minus ? !Ctl0::IMEN.any(c0) : !Ctl0::IPEN.any(c0)) (ref_on_minus ? minus : plus) = reference();
        if (ex) std::swap(plus, minus);
        // After the swap the comparison is inverted as well, so exchanging two inputs leaves the
        // result as it was, except that equal voltages give 0 without EX and 1 with it.
        out = (plus > minus) != ex;
        if (Ctl1::OUTPOL.any(c1)) out = !out;
    }
    // Flags rise on a change alone. Switching the block off while the output is 1 counts as a
    // falling edge too, since out is then false.
    if (out != out_) {
        out_ = out;
        // CEIFG on the edge CEIES picks, CEIIFG on the other.
        const bool chosen = out != Ctl1::IES.any(c1);
        stored(INT) |= chosen ? Int::IFG.mask() : Int::IIFG.mask();
        out_pin_.level.set(out);
    }
    // Runs even without an edge, because a write to INT can change flags or enables by itself.
    update_line();
}

std::uint32_t CompE::vector() const
{
    const std::uint32_t i = stored(INT);
    if (Int::IFG.any(i) && Int::IE.any(i)) return kIvIfg;
    if (Int::IIFG.any(i) && Int::IIE.any(i)) return kIvIifg;
    if (Int::RDYIFG.any(i) && Int::RDYIE.any(i)) return kIvRdy;
    return 0;
}

void CompE::update_line()
{
    const bool level = vector() != 0;
    // Passes on changes of level alone, so repeated evaluations do not set the signal again.
    if (level == level_) return;
    level_ = level;
    irq_.set(level);
}

std::uint32_t CompE::peek(const Register& r) const
{
    switch (r.offset) {
    case CTL1: return stored(r) | Ctl1::OUT.place(out_);
    case IV: return vector();
    default: return stored(r);
    }
}

void CompE::on_read(const Register& r, std::uint32_t value)
{
    // A zero vector means no enabled flag was pending, so there is nothing to clear.
    if (r.offset != IV || value == 0) return;
    const Field flag = value == kIvIfg ? Int::IFG : value == kIvIifg ? Int::IIFG : Int::RDYIFG;
    stored(INT) &= ~flag.mask();
    // The line stays up if another enabled flag is still pending; its vector is what the next read
    // of IV gives.
    update_line();
}

void CompE::write_register(const Register& r, std::uint32_t value)
{
    // Taken before the store, so that RDYIFG rises when ON goes from 0 to 1 and not when a write
    // leaves it set.
    const bool was_on = Ctl1::ON.any(stored(CTL1));
    store(r, value);
    if (r.offset == CTL1 && !was_on && Ctl1::ON.any(stored(CTL1))) stored(INT) |= Int::RDYIFG.mask();
    evaluate();
}

// Brings the output in line with the preset registers; unlike a write, it does not raise RDYIFG
// for ON.
void CompE::on_preset(const Register&) { evaluate(); }

} // namespace trellow::sim
