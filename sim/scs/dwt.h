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

    // Fields, by register.
    struct Ctrl {
        static constexpr Field CYCCNTENA = bit(0);
        static constexpr Field POSTPRESET{1, 4};
        static constexpr Field POSTINIT{5, 4};
        static constexpr Field CYCTAP = bit(9);
        static constexpr Field SYNCTAP{10, 2};
        static constexpr Field PCSAMPLENA = bit(12);
        static constexpr Field EXCTRCENA = bit(16);
        static constexpr Field CPIEVTENA = bit(17);
        static constexpr Field EXCEVTENA = bit(18);
        static constexpr Field SLEEPEVTENA = bit(19);
        static constexpr Field LSUEVTENA = bit(20);
        static constexpr Field FOLDEVTENA = bit(21);
        static constexpr Field CYCEVTENA = bit(22);
        static constexpr Field NUMCOMP{28, 4};
    };
    // CPICNT, EXCCNT, SLEEPCNT, LSUCNT and FOLDCNT: an 8-bit count each.
    struct ProfilingCount {
        static constexpr Field COUNT{0, 8};
    };
    struct Mask {
        static constexpr Field MASK{0, 5}; // address bits the comparison ignores
    };
    struct Function {
        static constexpr Field FUNCTION{0, 4};
        static constexpr Field EMITRANGE = bit(5);
        static constexpr Field CYCMATCH = bit(7);
        static constexpr Field DATAVMATCH = bit(8);
        static constexpr Field LNK1ENA = bit(9);
        static constexpr Field DATAVSIZE{10, 2};
        static constexpr Field DATAVADDR0{12, 4};
        static constexpr Field DATAVADDR1{16, 4};
        static constexpr Field MATCHED = bit(24);
    };

    // `trcena`: DEMCR.TRCENA, which powers the unit.
    Dwt(const BlockContext& ctx, const Signal& trcena);

    void reset() override;

private:
    std::uint32_t peek(const Register& r) const override;
    void write_register(const Register& r, std::uint32_t value) override;
    void on_preset(const Register& r) override;
    bool counting() const { return trcena_.level() && Ctrl::CYCCNTENA.any(stored(CTRL)); }
    // A new stretch of counting (or of standing still) from what CYCCNT reads now.
    void restart();

    const Signal& trcena_;
    bool running_ = false;
    Cycles since_ = 0;           // the virtual time the stretch began
    std::uint32_t at_start_ = 0; // what CYCCNT read then
};

} // namespace trellow::sim
