/*
 * Keeps one read-control word per flash bank, holding only its writable fields; the mode status is
 * derived from them at each read, and the power status is a constant.
 */
#include "sim/peripherals/flctl.h"

namespace trellow::sim {

namespace {
constexpr std::uint32_t kRdctlWritable = 0x0000'F03F; // RD_MODE, BUFI, BUFD, WAIT
}

Flctl::Flctl(PeripheralContext& ctx) : Peripheral("FLCTL", ctx) { reset(); }

std::uint32_t Flctl::read(std::uint32_t offset, unsigned size)
{
    if (!access_ok(offset, size, W32)) return 0;
    if (offset == POWER_STAT) return 0x0000'007B;
    // Only the two bank registers get this far, so the comparison picks index 0 or 1.
    return with_status(rdctl_[offset == BANK1_RDCTL]);
}

void Flctl::write(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    if (!access_ok(offset, size, W32)) return;
    if (offset == POWER_STAT) {
        read_only(offset, value);
        return;
    }
    std::uint32_t& reg = rdctl_[offset == BANK1_RDCTL];
    // Merging against the read value lets firmware write back 0x00010001 unreported; the outer
    // mask then stores 0x1, so no stale status survives a mode change.
    reg = merge(offset, with_status(reg), value, kRdctlWritable) & kRdctlWritable;
}

void Flctl::reset() { rdctl_[0] = rdctl_[1] = 0; }

void Flctl::preset(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    if (!access_ok(offset, size, W32)) return;
    if (offset == POWER_STAT) {
        not_stored(offset);
        return;
    }
    rdctl_[offset == BANK1_RDCTL] = value & kRdctlWritable;
}

std::string_view Flctl::register_name(std::uint32_t offset) const
{
    switch (offset) {
    case POWER_STAT: return "POWER_STAT";
    case BANK0_RDCTL: return "BANK0_RDCTL";
    case BANK1_RDCTL: return "BANK1_RDCTL";
    // The empty name is what makes access_ok() report and refuse the offset.
    default: return {};
    }
}

} // namespace trellow::sim
