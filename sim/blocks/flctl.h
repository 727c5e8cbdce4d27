// Flash controller (FLCTL): base 0x40011000, window 0x1000. 32-bit
// registers, word accesses only. The model keeps the read-control registers
// the firmware touches; every other offset of the window is reported.
#pragma once

#include "sim/model/peripheral.h"

namespace trellow::sim {

class Flctl : public Peripheral {
public:

    // Register offsets; what each register holds, resets to and lets the
    // guest change is in the table in flctl.cpp.
    enum Reg : std::uint32_t { POWER_STAT = 0x00, BANK0_RDCTL = 0x10, BANK1_RDCTL = 0x14 };

    // Fields, by register.
    struct PowerStat {
        static constexpr Field PSTAT{0, 3}; // 3: active
        static constexpr Field LDOSTAT = bit(3);
        static constexpr Field VREFSTAT = bit(4);
        static constexpr Field IREFSTAT = bit(5);
        static constexpr Field TRIMSTAT = bit(6);
    };
    // BANK0_RDCTL and BANK1_RDCTL.
    struct Rdctl {
        static constexpr Field RD_MODE{0, 4};
        static constexpr Field BUFI = bit(4); // instruction fetch buffer
        static constexpr Field BUFD = bit(5); // data read buffer
        static constexpr Field WAIT{12, 4};   // wait states
        static constexpr Field RD_MODE_STATUS{16, 4};
    };

    explicit Flctl(const BlockContext& ctx);

    // The stored RD_MODE, BUFI, BUFD and WAIT fields of bank 0 or 1.
    std::uint32_t rdctl(unsigned bank) const { return stored(bank == 0 ? BANK0_RDCTL : BANK1_RDCTL); }

private:
    // A bank's RD_MODE_STATUS follows its RD_MODE at once.
    std::uint32_t peek(const Register& r) const override
    {
        return r.offset == POWER_STAT ? stored(r)
                                      : stored(r) | Rdctl::RD_MODE_STATUS.place(Rdctl::RD_MODE.get(stored(r)));
    }
};

} // namespace trellow::sim
