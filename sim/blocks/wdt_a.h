// Watchdog timer (WDT_A): base 0x40004800, window 0x400. One 16-bit
// register, CTL at 0x0C; halfword reads and writes, byte reads.
//
// Every write must carry the password 0x5A in the high byte; any other write
// (a byte write included, as it cannot carry it) is a password violation and
// resets the chip like a timeout does. In interval-timer mode (WDTTMSEL) a
// timeout pulses WDT_A's interrupt line instead. The counter runs on the
// selected clock, whose frequency comes from the clock-system model and is
// followed when it changes.
#pragma once

#include "sim/model/peripheral.h"

namespace trellow::sim {

class WdtA : public Peripheral {
public:

    // Register offsets; what each register holds, resets to and lets the
    // guest change is in the table in wdt_a.cpp.
    enum Reg : std::uint32_t { CTL = 0x0C };

    // CTL's fields.
    struct Ctl {
        static constexpr Field WDTIS{0, 3}; // timeout interval, 2^31 ... 2^6 clocks
        static constexpr Field WDTCNTCL = bit(3); // clears the counter; reads 0
        static constexpr Field WDTTMSEL = bit(4); // interval timer instead of watchdog
        static constexpr Field WDTSSEL{5, 2}; // SMCLK, ACLK, VLOCLK, BCLK
        static constexpr Field WDTHOLD = bit(7);
        static constexpr Field WDTPW{8, 8}; // the password written, the read key read
    };
    static constexpr std::uint32_t kPassword = 0x5A;
    static constexpr std::uint32_t kReadKey = 0x69;
    static constexpr std::uint32_t kCounterClear = Ctl::WDTCNTCL.mask();

    // Clock inputs: SMCLK, ACLK, VLOCLK and BCLK, which WDTSSEL chooses from,
    // and MCLK, which the virtual clock counts.
    explicit WdtA(const BlockContext& ctx);

    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    void reset() override;

    // Clocks of the selected source per timeout: 2^31, 2^27 ... 2^6.
    std::uint64_t interval_ticks() const;
    std::uint32_t source_hz() const;
    // Ticks the counter has counted since it was last cleared.
    std::uint64_t counter() const;
    bool running() const { return !Ctl::WDTHOLD.any(stored(CTL)); }

private:
    std::uint32_t peek(const Register& r) const override { return Ctl::WDTPW.place(kReadKey) | stored(r); }
    void on_preset(const Register&) override { restart(0); }
    // Starts a new stretch of counting at the present rates, carrying over
    // the ticks counted so far, and (re)arms the timeout. In interval mode a
    // timeout raises WDT_A's interrupt and counting starts over.
    void restart(std::uint64_t ticks);
    void timeout();
    void retime_if_rates_changed();

    Signal irq_{"IRQ"}; // pulsed at each interval-mode timeout
    // Pulsed when the watchdog resets the chip: RSTCTL records the two
    // apart, and SYSCTL's WDTRESET_CTL makes each a hard or a soft reset.
    Signal timeout_reset_{"TIMEOUT"};
    Signal violation_reset_{"VIOLATION"};
    ClockLine& mclk_;
    ClockLine* sources_[4]; // by WDTSSEL
    std::uint64_t ticks_at_start_ = 0;
    Cycles stretch_start_ = 0;
    std::uint32_t stretch_hz_ = 0;   // source rate during the stretch
    std::uint32_t stretch_mclk_ = 0; // MCLK rate during the stretch
    VirtualClock::EventId event_ = 0;
};

} // namespace trellow::sim
