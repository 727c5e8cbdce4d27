// ICTR and ACTLR (0xE000E000, window 0x10): how many interrupt lines the
// controller is built for, and the core's auxiliary control bits, which
// store and change nothing the board models but DISDEFWBUF (the core asks
// write_buffer_disabled()). Word accesses.
#pragma once

#include "sim/model/peripheral.h"

namespace trellow::sim {

class SystemControl : public Peripheral {
public:
    enum Reg : std::uint32_t { ICTR = 0x04, ACTLR = 0x08 };
    // Fields, by register.
    struct Ictr {
        static constexpr Field INTLINESNUM{0, 4}; // lines in blocks of 32, less one
    };
    struct Actlr {
        static constexpr Field DISMCYCINT = bit(0);
        // Stores wait for the bus rather than the write buffer: their bus
        // faults are precise.
        static constexpr Field DISDEFWBUF = bit(1);
        static constexpr Field DISFOLD = bit(2);
        static constexpr Field DISFPCA = bit(8);
        static constexpr Field DISOOFP = bit(9);
    };

    explicit SystemControl(const BlockContext& ctx);
    bool write_buffer_disabled() const { return Actlr::DISDEFWBUF.any(stored(ACTLR)); }
};

} // namespace trellow::sim
