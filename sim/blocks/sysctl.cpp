#include "sim/blocks/sysctl.h"

#include <bit>


namespace trellow::sim {

namespace {
constexpr std::uint32_t kRebootKey = 0x69;

using S = Sysctl;
using Nmi = S::NmiCtlstat;
using Wdtreset = S::WdtresetCtl;
using Banken = S::SramBanken;
using Bankret = S::SramBankret;

constexpr std::uint32_t kNmiSources =
    Nmi::CS_SRC.mask() | Nmi::PSS_SRC.mask() | Nmi::PCM_SRC.mask() | Nmi::PIN_SRC.mask();
constexpr std::uint32_t kHardResets = Wdtreset::TIMEOUT.mask() | Wdtreset::VIOLATION.mask();

// HALT, BNK_EN and BNK_RET group bits the chip names one by one: of them
// only HALT_WDT and BNK0_RET are named.
constexpr NamedField kRebootFields[] = {TRELLOW_NAMED_FIELD(S::RebootCtl, REBOOT),
                                        TRELLOW_NAMED_FIELD(S::RebootCtl, WDKEY)};
constexpr NamedField kNmiFields[] = {TRELLOW_NAMED_FIELD(Nmi, CS_SRC), TRELLOW_NAMED_FIELD(Nmi, PSS_SRC),
                                     TRELLOW_NAMED_FIELD(Nmi, PCM_SRC), TRELLOW_NAMED_FIELD(Nmi, PIN_SRC)};
constexpr NamedField kWdtresetFields[] = {TRELLOW_NAMED_FIELD(Wdtreset, TIMEOUT),
                                          TRELLOW_NAMED_FIELD(Wdtreset, VIOLATION)};
constexpr NamedField kPerihaltFields[] = {TRELLOW_NAMED_FIELD(S::PerihaltCtl, HALT_WDT)};
constexpr NamedField kBankenFields[] = {TRELLOW_NAMED_FIELD(Banken, SRAM_RDY)};
constexpr NamedField kBankretFields[] = {TRELLOW_NAMED_FIELD(Bankret, BNK0_RET),
                                         TRELLOW_NAMED_FIELD(Bankret, SRAM_RDY)};
constexpr NamedField kGltfltFields[] = {TRELLOW_NAMED_FIELD(S::DioGltfltCtl, GLTFLT_EN)};
constexpr NamedField kSecdataFields[] = {TRELLOW_NAMED_FIELD(S::SecdataUnlock, UNLKEY)};

constexpr Register kRegisters[] = {
    // Reads 0. Writing REBOOT with the key 0x69 in WDKEY reboots.
    {.offset = S::REBOOT_CTL, .name = "REBOOT_CTL", .widths = W32,
     .writable = S::RebootCtl::REBOOT.mask() | S::RebootCtl::WDKEY.mask(), .holds = 0, .fields = kRebootFields},
    // CS, PSS and PCM sources routed to NMI, pin NMI off; flags read-only.
    {.offset = S::NMI_CTLSTAT, .name = "NMI_CTLSTAT", .widths = W32,
     .reset = Nmi::CS_SRC.mask() | Nmi::PSS_SRC.mask() | Nmi::PCM_SRC.mask(), .writable = kNmiSources,
     .fields = kNmiFields},
    // Timeout and password violation both hard resets.
    {.offset = S::WDTRESET_CTL, .name = "WDTRESET_CTL", .widths = W32, .reset = kHardResets,
     .writable = kHardResets, .fields = kWdtresetFields},
    // Only the watchdog halts while the CPU is halted.
    {.offset = S::PERIHALT_CTL, .name = "PERIHALT_CTL", .widths = W32, .reset = S::PerihaltCtl::HALT_WDT.mask(),
     .writable = S::PerihaltCtl::HALT.mask(), .fields = kPerihaltFields},
    {.offset = S::SRAM_SIZE, .name = "SRAM_SIZE", .widths = W32, .reset = S::kSramBanks * S::kSramBankBytes,
     .access = Access::ReadOnly, .holds = 0},
    // All eight banks on; SRAM_RDY (read-only) set. Stores the bank bits,
    // always 0..n.
    {.offset = S::SRAM_BANKEN, .name = "SRAM_BANKEN", .widths = W32, .reset = Banken::BNK_EN.mask(),
     .writable = Banken::BNK_EN.mask(), .holds = Banken::BNK_EN.mask(), .fields = kBankenFields},
    // Every bank retained; bank 0 and SRAM_RDY read-only.
    {.offset = S::SRAM_BANKRET, .name = "SRAM_BANKRET", .widths = W32,
     .reset = Bankret::SRAM_RDY.mask() | Bankret::BNK_RET.mask(),
     .writable = Bankret::BNK_RET.mask() & ~Bankret::BNK0_RET.mask(), .fields = kBankretFields},
    // 256 KB.
    {.offset = S::FLASH_SIZE, .name = "FLASH_SIZE", .widths = W32, .reset = 0x0004'0000, .access = Access::ReadOnly,
     .holds = 0},
    // The glitch filter on the ports' inputs, on. The board's pins have no
    // glitches to filter: stored only.
    {.offset = S::DIO_GLTFLT_CTL, .name = "DIO_GLTFLT_CTL", .widths = W32,
     .reset = S::DioGltfltCtl::GLTFLT_EN.mask(), .writable = S::DioGltfltCtl::GLTFLT_EN.mask(),
     .fields = kGltfltFields},
    // The key that lets code outside a secure zone read its data; the board
    // has no secure zones, so the key is only kept.
    {.offset = S::SECDATA_UNLOCK, .name = "SECDATA_UNLOCK", .widths = W32,
     .writable = S::SecdataUnlock::UNLKEY.mask(), .fields = kSecdataFields},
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
    return r.offset == SRAM_BANKEN ? stored(r) | SramBanken::SRAM_RDY.mask() : stored(r);
}

void Sysctl::write_register(const Register& r, std::uint32_t value)
{
    switch (r.offset) {
    case REBOOT_CTL: {
        const std::uint32_t v = merged(r, value);
        if (!RebootCtl::REBOOT.any(v)) return;
        if (keyed(r.offset, v, RebootCtl::WDKEY, kRebootKey, "reboot")) reboot_.pulse();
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
    const int banks = std::bit_width(SramBanken::BNK_EN.get(bits));
    stored(SRAM_BANKEN) = banks == 0 ? 1u : (1u << banks) - 1;
}

unsigned Sysctl::sram_banks_enabled() const { return static_cast<unsigned>(std::bit_width(stored(SRAM_BANKEN))); }

} // namespace trellow::sim
