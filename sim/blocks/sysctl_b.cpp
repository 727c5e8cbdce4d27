#include "sim/blocks/sysctl_b.h"

namespace trellow::sim {

namespace {
using B = SysctlB;

constexpr Register kRegisters[] = {
    // Reads back the last key written; the group is open while it is 0x695A.
    {.offset = B::MASTER_UNLOCK, .name = "MASTER_UNLOCK", .widths = W32, .writable = B::MasterUnlock::UNLKEY.mask()},
    // The boot code's override requests and its answer: no boot code runs
    // on the board, so they are only kept.
    {.offset = B::BOOTOVER_REQ0, .name = "BOOTOVER_REQ0", .widths = W32, .writable = ~0u},
    {.offset = B::BOOTOVER_REQ1, .name = "BOOTOVER_REQ1", .widths = W32, .writable = ~0u},
    {.offset = B::BOOTOVER_ACK, .name = "BOOTOVER_ACK", .widths = W32, .writable = ~0u},
    // Reads 0; a keyed write with POR or REBOOT resets.
    {.offset = B::RESET_REQ, .name = "RESET_REQ", .widths = W32,
     .writable = B::ResetReq::POR.mask() | B::ResetReq::REBOOT.mask() | B::ResetReq::WKEY.mask(), .holds = 0},
    // No reset class is active while code runs; the overrides are kept.
    {.offset = B::RESET_STATOVER, .name = "RESET_STATOVER", .widths = W32,
     .writable = B::ResetStatover::OVERRIDES.mask()},
    // No security on the board's chip.
    {.offset = B::SYSTEM_STAT, .name = "SYSTEM_STAT", .widths = W32, .access = Access::ReadOnly, .holds = 0},
};
static_assert(well_formed(kRegisters));
} // namespace

SysctlB::SysctlB(const BlockContext& ctx) : Peripheral(ctx, kRegisters)
{
    declare_output(por_);
    declare_output(reboot_);
    reset();
}

void SysctlB::write_register(const Register& r, std::uint32_t value)
{
    if (r.offset != MASTER_UNLOCK && r.access != Access::ReadOnly && !unlocked()) {
        guest_error(r.offset, "write of " + hex(value) + " to " + describe(r.offset) +
                                  " while MASTER_UNLOCK does not hold 0x695A ignored");
        return;
    }
    if (r.offset != RESET_REQ) {
        store(r, value);
        return;
    }
    const std::uint32_t v = merged(r, value);
    if (!ResetReq::POR.any(v) && !ResetReq::REBOOT.any(v)) return;
    if (!keyed(r.offset, v, ResetReq::WKEY, kResetKey, "reset request")) return;
    // A power-on reset includes the reboot.
    if (ResetReq::POR.any(v)) return por_.pulse();
    reboot_.pulse();
}

} // namespace trellow::sim
