// The data watchpoint and trace unit (0xE0000000 + 0x1000, window 0x1000),
// as the ARMv7-M architecture gives it to software: CTRL with four
// comparators (NUMCOMP 4), the cycle counter and the profiling counters,
// PCSR, the comparators, and the CoreSight ID registers.
//
// CYCCNT counts the core's cycles exactly as the board times them (the
// virtual clock's MCLK cycles) while DEMCR.TRCENA and CTRL.CYCCNTENA are
// both set, wrapping at 2^32; it is worked out when read, so a running
// counter costs nothing. Simplified: the 8-bit profiling counters (CPI,
// exception, sleep, LSU, fold) hold what is written but do not count;
// PCSR reads 0xFFFFFFFF (no sample, as when the core is halted); the
// comparators hold what is written and match nothing (the board's own
// data watchpoints are the debugger's); the trace packets CTRL enables
// are not made.
#pragma once

#include "sim/model/peripheral.h"

namespace trellow::sim {

class Dwt : public Peripheral {
public:
    enum Reg : std::uint32_t {
        CTRL = 0x000,
        CYCCNT = 0x004,
        CPICNT = 0x008,
        EXCCNT = 0x00C,
        SLEEPCNT = 0x010,
        LSUCNT = 0x014,
        FOLDCNT = 0x018,
        PCSR = 0x01C,
        COMP0 = 0x020, // COMPn at 0x20 + 16n, MASKn at 0x24 + 16n, FUNCTIONn at 0x28 + 16n
    };
    static constexpr std::uint32_t kCycCntEna = 1u << 0;

    // `trcena`: DEMCR.TRCENA, which powers the unit.
    Dwt(const BlockContext& ctx, const Signal& trcena);

    void reset() override;

private:
    std::uint32_t peek(const Register& r) const override;
    void write_register(const Register& r, std::uint32_t value) override;
    void on_preset(const Register& r) override;
    bool counting() const { return trcena_.level() && (stored(CTRL) & kCycCntEna) != 0; }
    // A new stretch of counting (or of standing still) from what CYCCNT reads now.
    void restart();

    const Signal& trcena_;
    bool running_ = false;
    Cycles since_ = 0;           // the virtual time the stretch began
    std::uint32_t at_start_ = 0; // what CYCCNT read then
};

} // namespace trellow::sim
