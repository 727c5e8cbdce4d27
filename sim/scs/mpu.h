// The memory protection unit's registers (0xE000ED90, window 0x30), as the
// ARMv7-M architecture has them with eight regions: TYPE (DREGION 8),
// CTRL, RNR, RBAR and RASR, and the three aliases of RBAR/RASR. RNR picks
// the region RBAR and RASR show; an RBAR write with VALID set picks it too.
//
// Simplified: the regions are held as written but not enforced: accesses
// are checked against the default memory map alone, whatever CTRL.ENABLE.
#pragma once

#include <array>

#include "sim/model/peripheral.h"

namespace trellow::sim {

class Mpu : public Peripheral {
public:
    enum Reg : std::uint32_t {
        TYPE = 0x00,
        CTRL = 0x04,
        RNR = 0x08,
        RBAR = 0x0C,
        RASR = 0x10,
        RBAR_A1 = 0x14,
        RASR_A1 = 0x18,
        RBAR_A2 = 0x1C,
        RASR_A2 = 0x20,
        RBAR_A3 = 0x24,
        RASR_A3 = 0x28,
    };
    static constexpr unsigned kRegions = 8;

    // Fields, by register.
    struct Type {
        static constexpr Field SEPARATE = bit(0);
        static constexpr Field DREGION{8, 8};
        static constexpr Field IREGION{16, 8};
    };
    struct Ctrl {
        static constexpr Field ENABLE = bit(0);
        static constexpr Field HFNMIENA = bit(1);
        static constexpr Field PRIVDEFENA = bit(2);
    };
    struct Rnr {
        static constexpr Field REGION{0, 8};
    };
    struct Rbar {
        static constexpr Field REGION{0, 4};
        static constexpr Field VALID = bit(4); // REGION picks the region too
        static constexpr Field ADDR{5, 27};    // a region's base, aligned to 32 bytes at least
    };
    struct Rasr {
        static constexpr Field ENABLE = bit(0);
        static constexpr Field SIZE{1, 5};
        static constexpr Field SRD{8, 8};
        static constexpr Field B = bit(16);
        static constexpr Field C = bit(17);
        static constexpr Field S = bit(18);
        static constexpr Field TEX{19, 3};
        static constexpr Field AP{24, 3};
        static constexpr Field XN = bit(28);
    };

    explicit Mpu(const BlockContext& ctx);

    void reset() override;

private:
    std::uint32_t peek(const Register& r) const override;
    void write_register(const Register& r, std::uint32_t value) override;

    std::array<std::uint32_t, kRegions> rbar_{}, rasr_{};
};

} // namespace trellow::sim
