#include "sim/blocks/sysctl.h"

#include <bit>


namespace trellow::sim {

namespace {
constexpr std::uint32_t kRebootKey = 0x69;

constexpr Register kRegisters[] = {
    // Reads 0. Writing bit 0 with the key 0x69 in bits 15-8 reboots.
    {Sysctl::REBOOT_CTL, "REBOOT_CTL", W32, 0, 0xFF01, Access::ReadWrite, 0},
    // CS, PSS and PCM sources routed to NMI, pin NMI off; flags (bits 19-16)
    // read-only.
    {Sysctl::NMI_CTLSTAT, "NMI_CTLSTAT", W32, 0x0000'0007, 0xF},
    // Timeout and password violation both hard resets.
    {Sysctl::WDTRESET_CTL, "WDTRESET_CTL", W32, 0x0000'0003, 0x3},
    // Only the watchdog halts while the CPU is halted.
    {Sysctl::PERIHALT_CTL, "PERIHALT_CTL", W32, 0x0000'4000, 0xFFFF},
    {Sysctl::SRAM_SIZE, "SRAM_SIZE", W32, Sysctl::kSramBanks * Sysctl::kSramBankBytes, 0, Access::ReadOnly, 0},
    // All eight banks on; SRAM_RDY (bit 16, read-only) set. Stores the bank
    // bits, always 0..n.
    {Sysctl::SRAM_BANKEN, "SRAM_BANKEN", W32, 0xFF, 0xFF, Access::ReadWrite, 0xFF},
    // Every bank retained; bank 0 (bit 0) and SRAM_RDY read-only.
    {Sysctl::SRAM_BANKRET, "SRAM_BANKRET", W32, 0x0001'00FF, 0xFE},
    // 256 KB.
    {Sysctl::FLASH_SIZE, "FLASH_SIZE", W32, 0x0004'0000, 0, Access::ReadOnly, 0},
};
static_assert(well_formed(kRegisters));
} // namespace

Sysctl::Sysctl(const BlockContext& ctx) : Peripheral(ctx, kRegisters)
{
    declare_output(reboot_);
    reset();
}

std::uint32_t Sysctl::peek(const Register& r) const
{
    return r.offset == SRAM_BANKEN ? stored(r) | kSramRdy : stored(r);
}

void Sysctl::write_register(const Register& r, std::uint32_t value)
{
    switch (r.offset) {
    case REBOOT_CTL: {
        const std::uint32_t v = merged(r, value);
        if ((v & 1u) == 0) return;
        if ((v >> 8) != kRebootKey) {
            guest_error(r.offset, "reboot without the key 0x69 in bits 15-8 ignored");
            return;
        }
        reboot_.pulse();
        return;
    }
    case SRAM_BANKEN: set_banks(merged(r, value)); return;
    default: store(r, value); return;
    }
}

void Sysctl::on_preset(const Register& r)
{
    if (r.offset == SRAM_BANKEN) set_banks(stored(r));
}

void Sysctl::set_banks(std::uint32_t bits)
{
    const int banks = std::bit_width(bits & 0xFFu);
    stored(SRAM_BANKEN) = banks == 0 ? 1u : (1u << banks) - 1;
}

unsigned Sysctl::sram_banks_enabled() const { return static_cast<unsigned>(std::bit_width(stored(SRAM_BANKEN))); }

} // namespace trellow::sim
