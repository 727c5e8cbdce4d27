#include "sim/blocks/flctl.h"


namespace trellow::sim {

namespace {
constexpr std::uint32_t kRdctlWritable = 0x0000'F03F; // RD_MODE, BUFI, BUFD, WAIT

constexpr Register kRegisters[] = {
    // Controller active (PSTAT 3), LDO, VREF, IREF and trim all stable; the
    // model has no power-up sequence.
    {Flctl::POWER_STAT, "POWER_STAT", W32, 0x0000'007B, 0, Access::ReadOnly, 0},
    // Normal read mode, instruction and data buffering off, 0 wait states.
    // RD_MODE_STATUS (bits 19-16) is read-only.
    {Flctl::BANK0_RDCTL, "BANK0_RDCTL", W32, 0, kRdctlWritable, Access::ReadWrite, kRdctlWritable},
    {Flctl::BANK1_RDCTL, "BANK1_RDCTL", W32, 0, kRdctlWritable, Access::ReadWrite, kRdctlWritable},
};
static_assert(well_formed(kRegisters));
} // namespace

Flctl::Flctl(const BlockContext& ctx) : Peripheral(ctx, kRegisters) { reset(); }

} // namespace trellow::sim
