// System controller (SYSCTL): base 0xE0043000, window 0x1000. 32-bit
// registers, word accesses only.
#pragma once

#include "sim/peripherals/peripheral.h"

namespace trellow::sim {

class Sysctl : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0xE004'3000;
    static constexpr std::uint32_t kWindow = 0x1000;

    enum Reg : std::uint32_t {
        // Reads 0. Writing bit 0 with the key 0x69 in bits 15-8 reboots.
        REBOOT_CTL = 0x00,
        // 0x00000007: CS, PSS and PCM sources routed to NMI, pin NMI off;
        // flags (bits 19-16) read-only.
        NMI_CTLSTAT = 0x04,
        // 0x00000003: timeout and password violation both hard resets.
        WDTRESET_CTL = 0x08,
        // 0x00004000: only the watchdog halts while the CPU is halted.
        PERIHALT_CTL = 0x0C,
        // Read-only 0x00010000: 64 KB.
        SRAM_SIZE = 0x10,
        // 0x000100FF: all eight banks on, SRAM_RDY (bit 16, read-only) set.
        SRAM_BANKEN = 0x14,
        // 0x000100FF: every bank retained; bank 0 (bit 0) and SRAM_RDY
        // read-only.
        SRAM_BANKRET = 0x18,
        // Read-only 0x00040000: 256 KB.
        FLASH_SIZE = 0x20,
    };

    static constexpr unsigned kSramBanks = 8;
    static constexpr std::uint32_t kSramBankBytes = 0x2000;
    static constexpr std::uint32_t kSramRdy = 1u << 16;

    explicit Sysctl(PeripheralContext& ctx);

    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    void reset() override;
    void preset(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    std::string_view register_name(std::uint32_t offset) const override;

    // Banks 0 .. sram_banks_enabled()-1 are on; bank n covers SRAM bytes
    // [n * kSramBankBytes, (n + 1) * kSramBankBytes).
    unsigned sram_banks_enabled() const { return banks_; }
    bool sram_enabled(std::uint32_t sram_offset) const { return sram_offset / kSramBankBytes < banks_; }

private:
    // The enabled banks are always 0..n: setting bank n's bit turns on every
    // lower bank, clearing it turns off every higher one, bank 0 never goes.
    void set_banks(std::uint32_t bits);

    std::uint32_t nmi_ctlstat_ = 0, wdtreset_ctl_ = 0, perihalt_ctl_ = 0, sram_bankret_ = 0;
    unsigned banks_ = kSramBanks;
};

} // namespace trellow::sim
