// Capacitive-touch I/O (CAPTIO0 at 0x40005400, CAPTIO1 at 0x40005800),
// window 0x400 each. One halfword register, CAPTIOxCTL at 0x0E, byte
// accesses allowed; every other offset is reported.
//
// CTL selects a port (CAPTIOPOSELx: 0 for PJ, 1 to 10 for P1 to P10) and a
// pin of it (CAPTIOPISELx) and enables the block (CAPTIOEN); CAPTIOSTATE
// reads the selected pin's level while enabled, 0 otherwise, and 0 for a
// port or pin the chip does not have. The relaxation oscillator the block
// makes of the pin on the chip, and its taking the pin from the port, are
// not modelled: the state is whatever the pin reads.
#pragma once

#include "sim/model/peripheral.h"

namespace trellow::sim {

class Dio;

class Captio : public Peripheral {
public:
    enum Reg : std::uint32_t {
        CTL = 0x0E,
    };
    struct Ctl {
        static constexpr Field CAPTIOPISELx{1, 3};
        static constexpr Field CAPTIOPOSELx{4, 4};
        static constexpr Field CAPTIOEN = bit(8);
        static constexpr Field CAPTIOSTATE = bit(9);
    };

    Captio(const BlockContext& ctx, const Dio& dio);

private:
    std::uint32_t peek(const Register& r) const override;
    bool state() const;

    const Dio& dio_;
};

} // namespace trellow::sim
