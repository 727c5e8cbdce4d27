// SysTick, the core's 24-bit system timer: base 0xE000E010, window 0x10.
// Word accesses.
//
// It counts down on the core clock (MCLK), one tick per cycle of the
// virtual clock, so a reload value of N wraps every N + 1 cycles. RVR is
// read only as the counter reloads: a new value counts from the reload
// after the period in progress. While it runs, the next wrap is one event
// on the clock; the current value is worked out from the clock when read.
#pragma once

#include "sim/model/peripheral.h"

namespace trellow::sim {

class Nvic;

class SysTick : public Peripheral {
public:

    // Register offsets; the table in systick.cpp says what each holds.
    enum Reg : std::uint32_t { CSR = 0x0, RVR = 0x4, CVR = 0x8, CALIB = 0xC };
    static constexpr std::uint32_t ENABLE = 1u << 0, TICKINT = 1u << 1, CLKSOURCE = 1u << 2, COUNTFLAG = 1u << 16;
    static constexpr std::uint32_t kMax = 0xFF'FFFF;

    SysTick(const BlockContext& ctx, Nvic& nvic);

    void reset() override;
    std::uint32_t current() const;
    bool running() const { return (stored(CSR) & ENABLE) != 0; }
    // Its next wrap pends the SysTick exception.
    bool interrupts() const { return (stored(CSR) & (ENABLE | TICKINT)) == (ENABLE | TICKINT); }

private:
    std::uint32_t peek(const Register& r) const override;
    void on_read(const Register& r, std::uint32_t value) override;
    void write_register(const Register& r, std::uint32_t value) override;
    void on_preset(const Register& r) override;
    // Counting from `value` now: arms the event at the next wrap.
    void start(std::uint32_t value);
    void wrap();

    Nvic& nvic_;
    bool countflag_ = false;
    // The counter held `anchor_value_` at cycle `anchor_` (and holds it
    // while stopped).
    Cycles anchor_ = 0;
    std::uint32_t anchor_value_ = 0;
    VirtualClock::EventId event_ = 0;
};

} // namespace trellow::sim
