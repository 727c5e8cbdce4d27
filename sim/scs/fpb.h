// The flash patch and breakpoint unit (0xE0002000, window 0x1000), as the
// ARMv7-M architecture gives it to software: FP_CTRL with six instruction
// and two literal comparators, FP_REMAP, FP_COMP0-7 and the CoreSight IDs.
// A write to FP_CTRL takes effect only with KEY (bit 1) set.
//
// Simplified: the comparators hold what is written; they neither break nor
// remap (the board's debugger sets its breakpoints through its own stub).
// FP_REMAP reads RMPSPT 0: remapping is not supported.
#pragma once

#include "sim/model/peripheral.h"

namespace trellow::sim {

class Fpb : public Peripheral {
public:
    enum Reg : std::uint32_t { CTRL = 0x000, REMAP = 0x004, COMP0 = 0x008 };

    // Fields, by register.
    struct Ctrl {
        static constexpr Field ENABLE = bit(0);
        static constexpr Field KEY = bit(1); // a write counts only with it set
        static constexpr Field NUM_CODE1{4, 4};
        static constexpr Field NUM_LIT{8, 4};
    };
    struct Remap {
        static constexpr Field REMAP{5, 24}; // bits 28-5 of the remap table's address
    };
    struct Comp {
        static constexpr Field ENABLE = bit(0);
        static constexpr Field COMP{2, 27}; // bits 28-2 of the address to match
        static constexpr Field REPLACE{30, 2};
    };

    explicit Fpb(const BlockContext& ctx);

private:
    void write_register(const Register& r, std::uint32_t value) override;
};

} // namespace trellow::sim
