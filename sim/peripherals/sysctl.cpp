/*
 * Models a block of 32-bit control registers: read() and write() pick a register by offset, and
 * guest writes pass a mask of writable bits, while preset() stores without one. The SRAM bank
 * enables are kept as a single count, from which read() rebuilds the register value. A reboot
 * request is passed on as a signal and never stored. The constructor takes its starting values
 * from reset().
 */
#include "sim/peripherals/sysctl.h"

#include <bit>

namespace trellow::sim {

namespace {
constexpr std::uint32_t kRebootKey = 0x69;
}

Sysctl::Sysctl(PeripheralContext& ctx) : Peripheral("SYSCTL", ctx) { reset(); }

std::uint32_t Sysctl::read(std::uint32_t offset, unsigned size)
{
    if (!access_ok(offset, size, W32)) return 0;
    switch (offset) {
    case NMI_CTLSTAT: return nmi_ctlstat_;
    case WDTRESET_CTL: return wdtreset_ctl_;
    case PERIHALT_CTL: return perihalt_ctl_;
    case SRAM_SIZE: return kSramBanks * kSramBankBytes;
    // With 8 banks on, (1 << 8) - 1 is 0xFF and the result 0x100FF; with 3 banks it is 0x10007.
    case SRAM_BANKEN: return ((1u << banks_) - 1) | kSramRdy;
    case SRAM_BANKRET: return sram_bankret_;
    case FLASH_SIZE: return 0x0004'0000;
    default: return 0; // REBOOT_CTL
    }
}

void Sysctl::write(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    if (!access_ok(offset, size, W32)) return;
    switch (offset) {
    case REBOOT_CTL: {
        const std::uint32_t v = merge(offset, 0, value, 0xFF01);
        // 0x6901 reboots; 0x6900 is dropped here without a report, and 0x0001 gets the error below
        // for its missing key.
        if ((v & 1u) == 0) return;
        if ((v >> 8) != kRebootKey) {
            guest_error(offset, "reboot without the key 0x69 in bits 15-8 ignored");
            return;
        }
        signals().software_reset();
        return;
    }
    case NMI_CTLSTAT: nmi_ctlstat_ = merge(offset, nmi_ctlstat_, value, 0xF); return;
    case WDTRESET_CTL: wdtreset_ctl_ = merge(offset, wdtreset_ctl_, value, 0x3); return;
    case PERIHALT_CTL: perihalt_ctl_ = merge(offset, perihalt_ctl_, value, 0xFFFF); return;
    // The old value comes from read() because only the bank count is stored.
    case SRAM_BANKEN: set_banks(merge(offset, read(offset, 4), value, 0xFF)); return;
    case SRAM_BANKRET: sram_bankret_ = merge(offset, sram_bankret_, value, 0xFE); return;
    default: read_only(offset, value); return;
    }
}

void Sysctl::set_banks(std::uint32_t bits)
{
    banks_ = static_cast<unsigned>(std::bit_width(bits & 0xFFu));
    // bit_width(0) is 0, but bank 0 stays on, so the count keeps within 1 to 8; 0x04 gives 3,
    // banks 0 to 2.
    if (banks_ == 0) banks_ = 1;
}

void Sysctl::reset()
{
    nmi_ctlstat_ = 0x0000'0007;
    wdtreset_ctl_ = 0x0000'0003;
    perihalt_ctl_ = 0x0000'4000;
    sram_bankret_ = 0x0001'00FF;
    banks_ = kSramBanks;
}

void Sysctl::preset(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    if (!access_ok(offset, size, W32)) return;
    switch (offset) {
    // Unmasked, so a preset can also set bits that write() leaves alone, such as the flags in bits
    // 19-16.
    case NMI_CTLSTAT: nmi_ctlstat_ = value; return;
    case WDTRESET_CTL: wdtreset_ctl_ = value; return;
    case PERIHALT_CTL: perihalt_ctl_ = value; return;
    case SRAM_BANKEN: set_banks(value); return;
    case SRAM_BANKRET: sram_bankret_ = value; return;
    default: not_stored(offset); return;
    }
}

std::string_view Sysctl::register_name(std::uint32_t offset) const
{
    switch (offset) {
    case REBOOT_CTL: return "REBOOT_CTL";
    case NMI_CTLSTAT: return "NMI_CTLSTAT";
    case WDTRESET_CTL: return "WDTRESET_CTL";
    case PERIHALT_CTL: return "PERIHALT_CTL";
    case SRAM_SIZE: return "SRAM_SIZE";
    case SRAM_BANKEN: return "SRAM_BANKEN";
    case SRAM_BANKRET: return "SRAM_BANKRET";
    case FLASH_SIZE: return "FLASH_SIZE";
    default: return {};
    }
}

} // namespace trellow::sim
