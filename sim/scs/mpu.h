// The memory protection unit's registers (0xE000ED90, window 0x30), as the
// ARMv7-M architecture has them with eight regions: TYPE (DREGION 8),
// CTRL, RNR, RBAR and RASR, and the three aliases of RBAR/RASR. RNR picks
// the region RBAR and RASR show; an RBAR write with VALID set picks it too.
//
// permits() is PMSAv7's access check, which the core asks while CTRL.ENABLE
// is set (and, at priority -1 or -2, only with HFNMIENA): the
// highest-numbered enabled region holding the address decides (a region of
// 256 bytes or more holds nothing in a subregion SRD disables), by AP for
// the privilege and the access, and XN for a fetch; an address no region
// holds is the background region's, the default map, for privileged code
// with PRIVDEFENA, and refused otherwise. The system space (0xE0000000 to
// 0xE00FFFFF) is always the default map's.
//
// The exception model asks it too for the words of a frame it pushes or
// pops (MSTKERR, MUNSTKERR); not for lazy FP state saving (MLSPERR).
//
// Simplified: TEX, C, B and S are stored; they change no timing or
// ordering. A region whose base is not aligned to its size is taken as
// aligned down (the architecture leaves it unpredictable). AP 100
// (reserved) refuses everything.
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

    enum class Use { Read, Write, Fetch };
    bool enabled() const { return Ctrl::ENABLE.any(stored(CTRL)); }
    bool hfnmiena() const { return Ctrl::HFNMIENA.any(stored(CTRL)); }
    // Whether the enabled MPU lets the access through (see above).
    bool permits(std::uint32_t address, Use use, bool privileged) const;
    // CTRL was written: what the core enforces may have changed.
    Event<> changed;

private:
    std::uint32_t peek(const Register& r) const override;
    void write_register(const Register& r, std::uint32_t value) override;

    std::array<std::uint32_t, kRegions> rbar_{}, rasr_{};
};

} // namespace trellow::sim
