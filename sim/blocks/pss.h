// PSS: the power supply system, base 0x40010800, window 0x400. Word
// registers KEY, CTL0, IE, IFG and CLRIFG.
//
// Follows the chip's description of the block: CTL0 takes writes only
// while KEY is unlocked (0x695A written; KEY then reads 0, locked it reads
// 0xA596); any other value written to KEY locks it again. CTL0 sets up the
// high-side supervisor and monitor (off, low power, threshold, output) and
// the core supply's slew rate.
//
// Simplified: the supply never fails, so the supervisor never trips:
// IFG.SVSMHIFG never rises and the PSS interrupt line stays low. CTL0's
// settings are kept and change nothing.
#pragma once

#include "sim/model/peripheral.h"

namespace trellow::sim {

class Pss : public Peripheral {
public:
    enum Reg : std::uint32_t {
        KEY = 0x00,
        CTL0 = 0x04,
        IE = 0x34,
        IFG = 0x38,
        CLRIFG = 0x3C,
    };

    struct Ctl0 {
        static constexpr Field SVSMHOFF = bit(0);
        static constexpr Field SVSMHLP = bit(1);
        static constexpr Field SVSMHS = bit(2);
        static constexpr Field SVSMHTH{3, 3};
        static constexpr Field SVMHOE = bit(6);
        static constexpr Field SVMHOUTPOLAL = bit(7);
        static constexpr Field DCDC_FORCE = bit(10);
        static constexpr Field VCORETRAN{12, 2};
    };
    struct Flags {
        static constexpr Field SVSMH = bit(1);
    };

    static constexpr std::uint32_t kKey = 0x695A;
    static constexpr std::uint32_t kLocked = 0xA596; // what KEY reads while locked

    explicit Pss(const BlockContext& ctx);

    void reset() override;
    bool unlocked() const { return unlocked_; }

private:
    std::uint32_t peek(const Register& r) const override;
    void write_register(const Register& r, std::uint32_t value) override;

    bool unlocked_ = false;
    Signal irq_{"IRQ"};
};

} // namespace trellow::sim
