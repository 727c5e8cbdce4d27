// Comparator (COMP_E0 at 0x40003400, COMP_E1 at 0x40003800), window 0x400
// each. 16-bit registers CTL0-CTL3 at 0x00-0x06, INT at 0x0C, IV at 0x0E;
// byte and halfword accesses.
//
// Follows the chip's description of the block: with CEON set the output
// CEOUT is whether the + terminal's voltage is above the - terminal's. A
// terminal is the input CTL0 selects (CEIPSEL/CEIMSEL, Cx.0-Cx.15) when its
// enable (CEIPEN/CEIMEN) is set, or the reference: CTL2's CERSEL gives it
// the + terminal (0) or the - terminal (1), CEEX swapping the terminals
// and inverting the output. The reference is the resistor ladder's tap
// (CEREF0 while CEOUT is 0, CEREF1 while it is 1, or CEMRVL's choice under
// CEMRVS) of (CEREF + 1) / 32 of VCC (CERS 1) or of REF_A's voltage (CERS
// 2), or REF_A's voltage itself (CERS 3). CEOUTPOL inverts the output. An
// edge of CEOUT sets CEIFG (rising, or falling under CEIES) and CEIIFG (the
// other); CERDYIFG rises when CEON does. Each flag with its enable drives
// the block's interrupt; IV gives the highest (CEIFG, CEIIFG, CERDYIFG)
// and clears it when read. The output is the pin function OUT.
//
// The output is worked out again whenever a register is written, an
// input's voltage is set or REF_A's voltage moves. Simplified: the
// comparator's own reference is ready at once; the filter (CEF, CEFDLY), power modes, CESHORT and the port
// disables (CTL3) are stored only.
#pragma once

#include <array>

#include "sim/model/peripheral.h"

namespace trellow::sim {

class RefA;

class CompE : public Peripheral {
public:
    static constexpr unsigned kInputs = 16;

    enum Reg : std::uint32_t { CTL0 = 0x00, CTL1 = 0x02, CTL2 = 0x04, CTL3 = 0x06, INT = 0x0C, IV = 0x0E };

    struct Ctl0 {
        static constexpr Field IPSEL{0, 4};
        static constexpr Field IPEN = bit(7);
        static constexpr Field IMSEL{8, 4};
        static constexpr Field IMEN = bit(15);
    };
    struct Ctl1 {
        static constexpr Field OUT = bit(0);
        static constexpr Field OUTPOL = bit(1);
        static constexpr Field F = bit(2);
        static constexpr Field IES = bit(3);
        static constexpr Field SHORT = bit(4);
        static constexpr Field EX = bit(5);
        static constexpr Field FDLY{6, 2};
        static constexpr Field PWRMD{8, 2};
        static constexpr Field ON = bit(10);
        static constexpr Field MRVL = bit(11);
        static constexpr Field MRVS = bit(12);
    };
    struct Ctl2 {
        static constexpr Field REF0{0, 5};
        static constexpr Field RSEL = bit(5);
        static constexpr Field RS{6, 2};
        static constexpr Field REF1{8, 5};
        static constexpr Field REFL{13, 2};
        static constexpr Field REFACC = bit(15);
    };
    struct Int {
        static constexpr Field IFG = bit(0);
        static constexpr Field IIFG = bit(1);
        static constexpr Field RDYIFG = bit(4);
        static constexpr Field IE = bit(8);
        static constexpr Field IIE = bit(9);
        static constexpr Field RDYIE = bit(12);
    };

    // `ref` is REF_A, whose voltage the ladder may divide.
    CompE(const BlockContext& ctx, RefA& ref);

    void reset() override;

    // --- The analog world; kept across reset ---
    // Input Cx.n's voltage (n < kInputs); others are ignored.
    void set_input(unsigned channel, double volts);
    void set_vcc(double volts);

    bool output() const { return out_; }

private:
    std::uint32_t peek(const Register& r) const override;
    void on_read(const Register& r, std::uint32_t value) override;
    void write_register(const Register& r, std::uint32_t value) override;
    void on_preset(const Register& r) override;

    double reference() const;
    // CEOUT from the inputs now, the flags on its edge, the lines.
    void evaluate();
    std::uint32_t vector() const;
    void update_line();

    const RefA& ref_;
    std::array<double, kInputs> inputs_{};
    double vcc_ = 3.3;
    bool out_ = false;
    Signal irq_{"IRQ"};
    bool level_ = false;
    PinFunction out_pin_{"OUT"};
};

} // namespace trellow::sim
