#include "sim/scs/scnscb.h"


namespace trellow::sim {
namespace {

constexpr Register kRegisters[] = {
    // Up to 64 lines (the chip has 41).
    {SystemControl::ICTR, "ICTR", W32, 0x1, 0, Access::ReadOnly, 0},
    // DISMCYCINT, DISDEFWBUF, DISFOLD, DISFPCA, DISOOFP.
    {SystemControl::ACTLR, "ACTLR", W32, 0, 0x307},
};
static_assert(well_formed(kRegisters));

} // namespace

SystemControl::SystemControl(const BlockContext& ctx) : Peripheral(ctx, kRegisters) {}

} // namespace trellow::sim
