// System controller (SYSCTL): base 0xE0043000, window 0x1000. 32-bit
// registers, word accesses only.
#pragma once

#include "sim/model/peripheral.h"

namespace trellow::sim {

class Sysctl : public Peripheral {
public:

    // Register offsets; what each register holds, resets to and lets the
    // guest change is in the table in sysctl.cpp.
    enum Reg : std::uint32_t {
        REBOOT_CTL = 0x00,
        NMI_CTLSTAT = 0x04,
        WDTRESET_CTL = 0x08,
        PERIHALT_CTL = 0x0C,
        SRAM_SIZE = 0x10,
        SRAM_BANKEN = 0x14,
        SRAM_BANKRET = 0x18,
        FLASH_SIZE = 0x20,
    };

    static constexpr unsigned kSramBanks = 8;
    static constexpr std::uint32_t kSramBankBytes = 0x2000;
    static constexpr std::uint32_t kSramRdy = 1u << 16;

    explicit Sysctl(const BlockContext& ctx);

    // Banks 0 .. sram_banks_enabled()-1 are on; bank n covers SRAM bytes
    // [n * kSramBankBytes, (n + 1) * kSramBankBytes).
    unsigned sram_banks_enabled() const;
    bool sram_enabled(std::uint32_t sram_offset) const { return sram_offset / kSramBankBytes < sram_banks_enabled(); }

private:
    std::uint32_t peek(const Register& r) const override;
    void write_register(const Register& r, std::uint32_t value) override;
    void on_preset(const Register& r) override;
    // The enabled banks are always 0..n: setting bank n's bit turns on every
    // lower bank, clearing it turns off every higher one, bank 0 never goes.
    void set_banks(std::uint32_t bits);

    Signal reboot_{"REBOOT"}; // pulsed by a keyed REBOOT_CTL write
};

} // namespace trellow::sim
