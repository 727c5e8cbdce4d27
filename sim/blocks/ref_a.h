// Reference generator (REF_A): base 0x40003000, window 0x400. One 16-bit
// register, REFCTL0 at 0x00; byte and halfword accesses.
//
// Follows the chip's description of the block: REFON powers the bandgap
// and the generator, which give REFVSEL's voltage (1.2, 1.45 or 2.5 V) to
// the ADC. The bandgap settles first, then the generator; REFBGRDY and
// REFGENRDY rise at the ends of those times (events on the virtual clock)
// and drop when REFON clears. REFGENACT and REFBGACT read the generator
// and bandgap as powered, REFGENBUSY while the ADC converts against the
// reference, when REFVSEL and REFON do not change (a write that tries is
// reported). REFTCOFF turns the temperature sensor off; it is off from
// reset. Simplified: REFGENOT and REFBGOT (one-time requests) are stored
// and power nothing; BGMODE reads static mode; REFOUT is stored (no pin).
#pragma once

#include "sim/model/peripheral.h"

namespace trellow::sim {

class RefA : public Peripheral {
public:
    enum Reg : std::uint32_t { CTL0 = 0x00 };

    struct Ctl0 {
        static constexpr Field REFON = bit(0);
        static constexpr Field REFOUT = bit(1);
        static constexpr Field REFTCOFF = bit(3);
        static constexpr Field REFVSEL{4, 2};
        static constexpr Field REFGENOT = bit(6);
        static constexpr Field REFBGOT = bit(7);
        static constexpr Field REFGENACT = bit(8);
        static constexpr Field REFBGACT = bit(9);
        static constexpr Field REFGENBUSY = bit(10);
        static constexpr Field BGMODE = bit(11);
        static constexpr Field REFGENRDY = bit(12);
        static constexpr Field REFBGRDY = bit(13);
    };

    // Typical settling times, from REFON: the bandgap's, then the
    // generator's.
    static constexpr double kBandgapSettleSeconds = 15e-6;
    static constexpr double kGeneratorSettleSeconds = 40e-6;

    explicit RefA(const BlockContext& ctx);

    void reset() override;

    // The voltage the generator gives the ADC now; 0 until it is ready.
    double voltage() const;
    // The selected voltage, ready or not.
    double selected_voltage() const;
    bool temperature_sensor_on() const { return !Ctl0::REFTCOFF.any(stored(CTL0)); }
    // The ADC converting against the reference: REFGENBUSY.
    void set_busy(bool busy) { busy_ = busy; }
    // The voltage given out moved (settled, or went with REFON): the
    // comparators, which follow it without an access, listen.
    Event<> voltage_changed;

private:
    std::uint32_t peek(const Register& r) const override;
    void write_register(const Register& r, std::uint32_t value) override;
    void on_preset(const Register& r) override;
    // REFON's settling, started afresh (on) or abandoned (off).
    void settle();

    bool busy_ = false;
    bool bandgap_ready_ = false, generator_ready_ = false;
    VirtualClock::EventId bandgap_event_ = 0, generator_event_ = 0;
};

} // namespace trellow::sim
