#include "sim/scs/fpu_control.h"


namespace trellow::sim {
namespace {

using F = FpuControl;

// FPCCR's bits all store: the core keeps LSPACT, USER, THREAD and the RDY
// bits as it stacks, the firmware sets LSPEN and ASPEN.
constexpr std::uint32_t kFpccrBits = F::LSPACT | F::USER | F::THREAD | F::HFRDY | F::MMRDY | F::BFRDY | F::MONRDY |
                                     F::LSPEN | F::ASPEN;
constexpr std::uint32_t kFpcarBits = F::Fpcar::ADDRESS.mask();
constexpr std::uint32_t kFpdscrBits =
    F::Fpdscr::AHP.mask() | F::Fpdscr::DN.mask() | F::Fpdscr::FZ.mask() | F::Fpdscr::RMODE.mask();

constexpr Register kRegisters[] = {
    // ASPEN and LSPEN: the FP context is preserved on entry, lazily.
    {.offset = F::FPCCR, .name = "FPCCR", .widths = W32, .reset = F::ASPEN | F::LSPEN, .writable = kFpccrBits,
     .holds = kFpccrBits},
    // Unknown on the chip, 0 here.
    {.offset = F::FPCAR, .name = "FPCAR", .widths = W32, .writable = kFpcarBits, .holds = kFpcarBits},
    // AHP, DN, FZ and RMode, FPSCR's reset values for a new context.
    {.offset = F::FPDSCR, .name = "FPDSCR", .widths = W32, .writable = kFpdscrBits, .holds = kFpdscrBits},
    // Single precision, FPv4-SP, as the Cortex-M4F has it.
    {.offset = F::MVFR0, .name = "MVFR0", .widths = W32, .reset = 0x1011'0021, .access = Access::ReadOnly,
     .holds = 0},
    {.offset = F::MVFR1, .name = "MVFR1", .widths = W32, .reset = 0x1100'0011, .access = Access::ReadOnly,
     .holds = 0},
};
static_assert(well_formed(kRegisters));

} // namespace

FpuControl::FpuControl(const BlockContext& ctx) : Peripheral(ctx, kRegisters) { reset(); }

} // namespace trellow::sim
