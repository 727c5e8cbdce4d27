/*
 * Holds the protection regions and answers whether an access is allowed. Firmware picks a region
 * through RNR, or through RBAR itself, then fills in its address and attributes; these live in two
 * arrays indexed by region, and the table's RBAR and RASR rows are only windows onto them.
 * permits() searches those arrays for the region that decides and falls back to the privileged
 * default map.
 */
#include "sim/scs/mpu.h"

namespace trellow::sim {
namespace {

using Rbar = Mpu::Rbar;
using Rasr = Mpu::Rasr;

constexpr std::uint32_t kCtrlBits = Mpu::Ctrl::ENABLE.mask() | Mpu::Ctrl::HFNMIENA.mask() | Mpu::Ctrl::PRIVDEFENA.mask();
constexpr std::uint32_t kRnrBits = Mpu::Rnr::REGION.mask();

constexpr Register kRegisters[] = {
    // Unified: no separate instruction regions.
    {.offset = Mpu::TYPE, .name = "TYPE", .widths = W32, .reset = Mpu::Type::DREGION.place(Mpu::kRegions),
     .access = Access::ReadOnly, .holds = 0},
    {.offset = Mpu::CTRL, .name = "CTRL", .widths = W32, .writable = kCtrlBits, .holds = kCtrlBits},
    {.offset = Mpu::RNR, .name = "RNR", .widths = W32, .writable = kRnrBits, .holds = kRnrBits},
    // The selected region's: held per region, not here.
    {.offset = Mpu::RBAR, .name = "RBAR", .widths = W32, .writable = ~0u, .holds = 0},
    {.offset = Mpu::RASR, .name = "RASR", .widths = W32, .writable = ~0u, .holds = 0},
    {.offset = Mpu::RBAR_A1, .name = "RBAR_A1", .widths = W32, .writable = ~0u, .holds = 0},
    {.offset = Mpu::RASR_A1, .name = "RASR_A1", .widths = W32, .writable = ~0u, .holds = 0},
    {.offset = Mpu::RBAR_A2, .name = "RBAR_A2", .widths = W32, .writable = ~0u, .holds = 0},
    {.offset = Mpu::RASR_A2, .name = "RASR_A2", .widths = W32, .writable = ~0u, .holds = 0},
    {.offset = Mpu::RBAR_A3, .name = "RBAR_A3", .widths = W32, .writable = ~0u, .holds = 0},
    {.offset = Mpu::RASR_A3, .name = "RASR_A3", .widths = W32, .writable = ~0u, .holds = 0},
};
static_assert(well_formed(kRegisters));

// The bits RASR holds.
constexpr std::uint32_t kRasrBits = Rasr::XN.mask() | Rasr::AP.mask() | Rasr::TEX.mask() | Rasr::S.mask() |
                                    Rasr::C.mask() | Rasr::B.mask() | Rasr::SRD.mask() | Rasr::SIZE.mask() |
                                    Rasr::ENABLE.mask();

// RBAR and its aliases are 8 bytes apart with a RASR between each pair, so the remainder tells the
// two kinds apart.
bool is_rbar(std::uint32_t offset) { return offset >= Mpu::RBAR && offset % 8 == Mpu::RBAR % 8; }

} // namespace

Mpu::Mpu(const BlockContext& ctx) : Peripheral(ctx, kRegisters) { reset(); }

void Mpu::reset()
{
    Peripheral::reset();
    // The regions live outside the base class's registers, so they are cleared here; a zero RASR
    // has ENABLE clear, which turns its region off.
    rbar_ = {};
    rasr_ = {};
}

std::uint32_t Mpu::peek(const Register& r) const
{
    const std::uint32_t region = stored(RNR) % kRegions;
    // The aliases show the same selected region as RBAR and RASR. rbar_ keeps only address bits,
    // so REGION is filled in on the way out.
    if (r.offset >= RBAR) return is_rbar(r.offset) ? Rbar::REGION.set(rbar_[region], region) : rasr_[region];
    return stored(r);
}

bool Mpu::permits(std::uint32_t address, Use use, bool privileged) const
{
    // The private peripheral bus is exempt from the regions, so no setup can shut firmware out of
    // the system registers.
    if (address >= 0xE000'0000u && address < 0xE010'0000u) return true;
    // Counts down because the highest-numbered matching region wins where regions overlap.
    for (unsigned n = kRegions; n-- > 0;) {
        const std::uint32_t rasr = rasr_[n];
        if (!Rasr::ENABLE.any(rasr)) continue;
        const unsigned log2 = Rasr::SIZE.get(rasr) + 1; // 2^5 bytes at least
        if (log2 < 5) continue; // SIZE below 4 is reserved: no region
        // 64 bits wide because SIZE 31 means 2^32 bytes: the mask then clears all of the base, and
        // every address falls inside.
        const std::uint64_t size = std::uint64_t{1} << log2;
        const std::uint32_t base = static_cast<std::uint32_t>(rbar_[n] & ~(size - 1));
        const std::uint64_t offset = std::uint64_t{address} - base;
        if (address < base || offset >= size) continue;
        // Regions of 256 bytes and up have eight subregions. In a 1 KB region each is 128 bytes,
        // so offset 0x180 is subregion 3; if SRD bit 3 is set, the search goes on to
        // lower-numbered regions.
        if (log2 >= 8 && ((Rasr::SRD.get(rasr) >> (offset / (size / 8))) & 1u)) continue;
        if (use == Use::Fetch && Rasr::XN.any(rasr)) return false;
        // AP: who may read, who may write.
        const std::uint32_t ap = Rasr::AP.get(rasr);
        // AP 5 lets only privileged code read, and 6 and 7 let both read but neither write. A
        // fetch needs read permission too.
        const bool readable = privileged ? ap != 0 && ap != 4 : ap == 2 || ap == 3 || ap == 6 || ap == 7;
        const bool writable = privileged ? ap >= 1 && ap <= 3 : ap == 3;
        return use == Use::Write ? writable : readable;
    }
    return privileged && Ctrl::PRIVDEFENA.any(stored(CTRL));
}

void Mpu::write_register(const Register& r, std::uint32_t value)
{
    // The value is reported yet still stored, so the region writes below check RNR before
    // indexing.
    if (r.offset == RNR && value >= kRegions)
        guest_error(r.offset, "RNR write of " + hex(value) + ": the MPU has regions 0..7 only");
    if (r.offset < RBAR) {
        store(r, value);
        if (r.offset == CTRL) changed();
        return;
    }
    if (is_rbar(r.offset)) {
        // VALID selects the region before the address is stored, so a RASR write that follows
        // reaches the same one: 0x20000013 selects region 3 and gives it base 0x20000000.
        if (Rbar::VALID.any(value)) stored(RNR) = Rbar::REGION.get(value);
        if (stored(RNR) >= kRegions) return;
        rbar_[stored(RNR)] = value & Rbar::ADDR.mask();
    } else if (stored(RNR) < kRegions) {
        rasr_[stored(RNR)] = value & kRasrBits;
    }
}

} // namespace trellow::sim
