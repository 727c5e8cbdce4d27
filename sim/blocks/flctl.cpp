#include "sim/blocks/flctl.h"


namespace trellow::sim {

namespace {
using PowerStat = Flctl::PowerStat;
using Rdctl = Flctl::Rdctl;
constexpr std::uint32_t kRdctlWritable =
    Rdctl::RD_MODE.mask() | Rdctl::BUFI.mask() | Rdctl::BUFD.mask() | Rdctl::WAIT.mask();

constexpr Register kRegisters[] = {
    // Controller active, LDO, VREF, IREF and trim all stable; the model has
    // no power-up sequence.
    {.offset = Flctl::POWER_STAT, .name = "POWER_STAT", .widths = W32,
     .reset = PowerStat::PSTAT.place(3) | PowerStat::LDOSTAT.mask() | PowerStat::VREFSTAT.mask() |
              PowerStat::IREFSTAT.mask() | PowerStat::TRIMSTAT.mask(),
     .access = Access::ReadOnly, .holds = 0},
    // Normal read mode, instruction and data buffering off, 0 wait states.
    // RD_MODE_STATUS is read-only.
    {.offset = Flctl::BANK0_RDCTL, .name = "BANK0_RDCTL", .widths = W32, .writable = kRdctlWritable,
     .holds = kRdctlWritable},
    {.offset = Flctl::BANK1_RDCTL, .name = "BANK1_RDCTL", .widths = W32, .writable = kRdctlWritable,
     .holds = kRdctlWritable},
};
static_assert(well_formed(kRegisters));
} // namespace

Flctl::Flctl(const BlockContext& ctx) : Peripheral(ctx, kRegisters) { reset(); }

} // namespace trellow::sim
