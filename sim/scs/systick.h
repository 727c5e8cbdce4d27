// SysTick, the core's 24-bit system timer: base 0xE000E010, window 0x10.
// Word accesses.
//
// It counts down on the core clock (MCLK), one tick per cycle of the
// virtual clock, so a reload value of N wraps every N + 1 cycles. RVR is
// read only as the counter reloads: a new value counts from the reload
// after the period in progress. While it runs, the next wrap is one event
// on the clock; the current value is worked out from the clock when read.
// A deep sleep stops the core clock (halt()): the count holds until it runs.
#pragma once

#include "sim/model/peripheral.h"

namespace trellow::sim {

class Nvic;

class SysTick : public Peripheral {
public:

    // Register offsets; the table in systick.cpp says what each holds.
    enum Reg : std::uint32_t { CSR = 0x0, RVR = 0x4, CVR = 0x8, CALIB = 0xC };
    // Fields, by register.
    struct Csr {
        static constexpr Field ENABLE = bit(0);
        static constexpr Field TICKINT = bit(1);
        static constexpr Field CLKSOURCE = bit(2); // the core clock, not the reference
        static constexpr Field COUNTFLAG = bit(16);
    };
    struct Rvr {
        static constexpr Field RELOAD{0, 24};
    };
    struct Calib {
        static constexpr Field SKEW = bit(30);  // TENMS is not exactly 10 ms
        static constexpr Field NOREF = bit(31); // no reference clock
    };
    // CSR's bits as masks, as the core and the tests use them.
    static constexpr std::uint32_t ENABLE = Csr::ENABLE.mask(), TICKINT = Csr::TICKINT.mask(),
                                   CLKSOURCE = Csr::CLKSOURCE.mask(), COUNTFLAG = Csr::COUNTFLAG.mask();
    static constexpr std::uint32_t kMax = Rvr::RELOAD.mask();

    SysTick(const BlockContext& ctx, Nvic& nvic);

    void reset() override;
    std::uint32_t current() const;
    bool running() const { return Csr::ENABLE.any(stored(CSR)); }
    // The core clock stops (a deep sleep) or runs again.
    void halt(bool stopped);
    // Its next wrap pends the SysTick exception.
    bool interrupts() const { return Csr::ENABLE.any(stored(CSR)) && Csr::TICKINT.any(stored(CSR)); }

private:
    std::uint32_t peek(const Register& r) const override;
    void on_read(const Register& r, std::uint32_t value) override;
    void write_register(const Register& r, std::uint32_t value) override;
    void on_preset(const Register& r) override;
    // Counting from `value` now: arms the event at the next wrap.
    void start(std::uint32_t value);
    void wrap();
    bool counting() const { return running() && !halted_; }

    Nvic& nvic_;
    bool halted_ = false;
    bool countflag_ = false;
    // The counter held `anchor_value_` at cycle `anchor_` (and holds it
    // while stopped).
    Cycles anchor_ = 0;
    std::uint32_t anchor_value_ = 0;
    VirtualClock::EventId event_ = 0;
};

} // namespace trellow::sim
