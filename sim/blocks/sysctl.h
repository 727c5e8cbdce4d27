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
        DIO_GLTFLT_CTL = 0x30,
        SECDATA_UNLOCK = 0x40,
    };

    static constexpr unsigned kSramBanks = 8;
    static constexpr std::uint32_t kSramBankBytes = 0x2000;

    // Fields, by register.
    struct RebootCtl {
        static constexpr Field REBOOT = bit(0);
        static constexpr Field WDKEY{8, 8}; // the key a reboot must carry
    };
    struct NmiCtlstat {
        // Sources sent to the NMI instead of their interrupts; their flags,
        // CS_FLG ... PIN_FLG, sit in bits 19-16.
        static constexpr Field CS_SRC = bit(0);
        static constexpr Field PSS_SRC = bit(1);
        static constexpr Field PCM_SRC = bit(2);
        static constexpr Field PIN_SRC = bit(3);
    };
    struct WdtresetCtl {
        static constexpr Field TIMEOUT = bit(0);   // a timeout is a hard reset
        static constexpr Field VIOLATION = bit(1); // so is a password violation
    };
    struct PerihaltCtl {
        // A bit per block, HALT_T16_0 ... HALT_DMA, that halts it with the CPU.
        static constexpr Field HALT{0, 16};
        static constexpr Field HALT_WDT = bit(14);
    };
    struct SramBanken {
        static constexpr Field BNK_EN{0, 8}; // BNK0_EN ... BNK7_EN
        static constexpr Field SRAM_RDY = bit(16);
    };
    struct SramBankret {
        static constexpr Field BNK_RET{0, 8}; // BNK0_RET ... BNK7_RET
        static constexpr Field BNK0_RET = bit(0);
        static constexpr Field SRAM_RDY = bit(16);
    };

    struct DioGltfltCtl {
        static constexpr Field GLTFLT_EN = bit(0); // the ports' glitch filter
    };
    struct SecdataUnlock {
        static constexpr Field UNLKEY{0, 16}; // 0x695A opens the secure zone's data
    };

    explicit Sysctl(const BlockContext& ctx);

    // Banks 0 .. sram_banks_enabled()-1 are on; bank n covers SRAM bytes
    // [n * kSramBankBytes, (n + 1) * kSramBankBytes).
    unsigned sram_banks_enabled() const;
    // Whether WDTRESET_CTL makes the watchdog's timeout (or its password
    // violation) a hard reset rather than a soft one.
    bool watchdog_reset_is_hard(bool timeout) const
    {
        return (timeout ? WdtresetCtl::TIMEOUT : WdtresetCtl::VIOLATION).any(stored(WDTRESET_CTL));
    }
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
