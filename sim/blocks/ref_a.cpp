/*
 * Models the reference's power-up as two one-shot events on the virtual clock, one for the bandgap
 * and one for the generator. A reset, a preset or a write that changes REFON or REFVSEL goes
 * through settle(), which drops the ready flags and schedules them to rise again if REFON is set.
 * Reads combine those flags and busy_ with the stored control bits, and voltage_changed fires
 * whenever generator_ready_ goes up or down.
 */
#include "sim/blocks/ref_a.h"

namespace trellow::sim {

namespace {
using Ctl0 = RefA::Ctl0;
constexpr std::uint32_t kWritable = Ctl0::REFON.mask() | Ctl0::REFOUT.mask() | Ctl0::REFTCOFF.mask() |
                                    Ctl0::REFVSEL.mask() | Ctl0::REFGENOT.mask() | Ctl0::REFBGOT.mask();
constexpr std::uint32_t kStatus = Ctl0::REFGENACT.mask() | Ctl0::REFBGACT.mask() | Ctl0::REFGENBUSY.mask() |
                                  Ctl0::BGMODE.mask() | Ctl0::REFGENRDY.mask() | Ctl0::REFBGRDY.mask();

constexpr NamedField kCtl0Fields[] = {
    TRELLOW_NAMED_FIELD(Ctl0, REFON),     TRELLOW_NAMED_FIELD(Ctl0, REFOUT),    TRELLOW_NAMED_FIELD(Ctl0, REFTCOFF),
    TRELLOW_NAMED_FIELD(Ctl0, REFVSEL),   TRELLOW_NAMED_FIELD(Ctl0, REFGENOT),  TRELLOW_NAMED_FIELD(Ctl0, REFBGOT),
    TRELLOW_NAMED_FIELD(Ctl0, REFGENACT), TRELLOW_NAMED_FIELD(Ctl0, REFBGACT),  TRELLOW_NAMED_FIELD(Ctl0, REFGENBUSY),
    TRELLOW_NAMED_FIELD(Ctl0, BGMODE),    TRELLOW_NAMED_FIELD(Ctl0, REFGENRDY), TRELLOW_NAMED_FIELD(Ctl0, REFBGRDY),
};

// The status bits are worked out when read; only the control bits are held.
constexpr Register kRegisters[] = {
    {.offset = RefA::CTL0, .name = "REFCTL0", .widths = W8 | W16, .reset = Ctl0::REFTCOFF.mask(), .writable = kWritable,
     .holds = kWritable, .read_only = kStatus, .fields = kCtl0Fields},
};
static_assert(well_formed(kRegisters));

// Indexed by the two-bit REFVSEL, so there must be four entries; code 3 gives 2.5 V as code 2
// does.
constexpr double kVoltages[4] = {1.2, 1.45, 2.5, 2.5};
} // namespace

RefA::RefA(const BlockContext& ctx) : Peripheral(ctx, kRegisters) { reset(); }

void RefA::reset()
{
    Peripheral::reset();
    busy_ = false;
    // REFON is 0 again by now, so this cancels pending events and tells listeners if a voltage was
    // being given out.
    settle();
}

double RefA::selected_voltage() const { return kVoltages[Ctl0::REFVSEL.get(stored(CTL0))]; }

double RefA::voltage() const { return generator_ready_ ? selected_voltage() : 0.0; }

std::uint32_t RefA::peek(const Register& r) const
{
    const std::uint32_t v = stored(r);
    const bool on = Ctl0::REFON.any(v);
    // The ACT bits follow REFON at once, while the RDY bits wait for the settling events.
    return v | Ctl0::REFGENACT.place(on) | Ctl0::REFBGACT.place(on) | Ctl0::REFGENBUSY.place(busy_) |
           Ctl0::REFGENRDY.place(generator_ready_) | Ctl0::REFBGRDY.place(bandgap_ready_);
}

void RefA::write_register(const Register& r, std::uint32_t value)
{
    const std::uint32_t before = stored(r);
    constexpr std::uint32_t kHeldWhileBusy = Ctl0::REFON.mask() | Ctl0::REFVSEL.mask();
    if (busy_ && ((value ^ before) & kHeldWhileBusy) != 0) {
        guest_error(r.offset, "REFON and REFVSEL cannot change while the ADC converts against the reference");
        // Only the held fields are put back; the rest of the write still lands. With 0x0001
        // stored, a halfword write of 0x0038 while busy stores 0x0009.
        value = (value & ~kHeldWhileBusy) | (before & kHeldWhileBusy);
    }
    store(r, value);
    // Read back, since store keeps only writable bits. Changes to other fields leave the settling
    // alone.
    const std::uint32_t after = stored(r);
    // A new voltage settles afresh, as does power.
    if (((before ^ after) & (Ctl0::REFON.mask() | Ctl0::REFVSEL.mask())) != 0) settle();
}

void RefA::on_preset(const Register&) { settle(); }

void RefA::settle()
{
    // An event left from the previous setting would otherwise raise its ready flag too early for
    // the new one.
    clock().cancel(bandgap_event_);
    clock().cancel(generator_event_);
    bandgap_event_ = generator_event_ = 0;
    const bool was_bandgap = bandgap_ready_, was_ready = generator_ready_;
    generator_ready_ = false;
    bandgap_ready_ = false;
    // The flag is already down, so a listener calling voltage() gets 0.
    if (was_ready) voltage_changed();
    if (!Ctl0::REFON.any(stored(CTL0))) return;
    const auto cycles = [this](double seconds) {
        // Rounds to the nearest cycle: at 3 MHz, 15 us is 45 cycles and 40 us is 120.
        return static_cast<Cycles>(seconds * clock().mclk_hz() + 0.5);
    };
    // A bandgap already up stays up across a change of voltage.
    if (was_bandgap) {
        bandgap_ready_ = true;
    } else {
        bandgap_event_ = clock().schedule_in(cycles(kBandgapSettleSeconds), [this] {
            bandgap_event_ = 0;
            bandgap_ready_ = true;
        });
    }
    // Counted from now, not from the bandgap's end, so the two times overlap.
    generator_event_ = clock().schedule_in(cycles(kGeneratorSettleSeconds), [this] {
        generator_event_ = 0;
        generator_ready_ = true;
        voltage_changed();
    });
}

} // namespace trellow::sim
