// Flash controller (FLCTL): base 0x40011000, window 0x1000. 32-bit
// registers, word accesses only. The model keeps the read-control registers
// the firmware touches; every other offset of the window is reported.
#pragma once

#include "sim/peripherals/peripheral.h"

namespace trellow::sim {

class Flctl : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0x4001'1000;
    static constexpr std::uint32_t kWindow = 0x1000;

    enum Reg : std::uint32_t {
        // Read-only 0x0000007B: controller active (PSTAT 3), LDO, VREF, IREF
        // and trim all stable; the model has no power-up sequence.
        POWER_STAT = 0x00,
        // 0x00000000: normal read mode, instruction and data buffering off,
        // 0 wait states. RD_MODE_STATUS (bits 19-16, read-only) follows
        // RD_MODE at once.
        BANK0_RDCTL = 0x10,
        BANK1_RDCTL = 0x14, // as BANK0_RDCTL
    };

    static constexpr std::uint32_t kBufi = 1u << 4;
    static constexpr std::uint32_t kBufd = 1u << 5;

    explicit Flctl(PeripheralContext& ctx);

    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    void reset() override;
    void preset(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    std::string_view register_name(std::uint32_t offset) const override;

    // The stored RD_MODE, BUFI, BUFD and WAIT fields of bank 0 or 1.
    std::uint32_t rdctl(unsigned bank) const { return rdctl_[bank]; }

private:
    static std::uint32_t with_status(std::uint32_t rdctl) { return rdctl | (rdctl & 0xFu) << 16; }
    std::uint32_t rdctl_[2] = {};
};

} // namespace trellow::sim
