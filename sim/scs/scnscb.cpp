/*
 * Describes the two registers in a table checked at compile time and hands it to Peripheral, with
 * no behaviour of its own.
 */
#include "sim/scs/scnscb.h"


namespace trellow::sim {
namespace {

using Actlr = SystemControl::Actlr;

// INTLINESNUM counts blocks of 32 less one: 1 means 2 blocks, 64 lines.
constexpr Register kRegisters[] = {
    // Up to 64 lines (the chip has 41).
    {.offset = SystemControl::ICTR, .name = "ICTR", .widths = W32, .reset = SystemControl::Ictr::INTLINESNUM.place(1),
     .access = Access::ReadOnly, .holds = 0},
    {.offset = SystemControl::ACTLR, .name = "ACTLR", .widths = W32,
     .writable = Actlr::DISMCYCINT.mask() | Actlr::DISDEFWBUF.mask() | Actlr::DISFOLD.mask() | Actlr::DISFPCA.mask() |
                 Actlr::DISOOFP.mask()},
};
static_assert(well_formed(kRegisters));

} // namespace

SystemControl::SystemControl(const BlockContext& ctx) : Peripheral(ctx, kRegisters) {}

} // namespace trellow::sim
