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
    static constexpr std::uint32_t kValid = 1u << 4;

    explicit Mpu(const BlockContext& ctx);

    void reset() override;

private:
    std::uint32_t peek(const Register& r) const override;
    void write_register(const Register& r, std::uint32_t value) override;

    std::array<std::uint32_t, kRegions> rbar_{}, rasr_{};
};

} // namespace trellow::sim
