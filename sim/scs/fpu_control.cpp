#include "sim/scs/fpu_control.h"


namespace trellow::sim {
namespace {

constexpr std::uint32_t kFpccrWritable = 0xC000'017B;
constexpr Register kRegisters[] = {
    // ASPEN and LSPEN: the FP context is preserved on entry, lazily.
    {FpuControl::FPCCR, "FPCCR", W32, FpuControl::ASPEN | FpuControl::LSPEN, kFpccrWritable, Access::ReadWrite,
     kFpccrWritable},
    // Unknown on the chip, 0 here; bits 31-3.
    {FpuControl::FPCAR, "FPCAR", W32, 0, 0xFFFF'FFF8, Access::ReadWrite, 0xFFFF'FFF8},
    // AHP, DN, FZ and RMode (bits 26-22), FPSCR's reset values for a new context.
    {FpuControl::FPDSCR, "FPDSCR", W32, 0, 0x07C0'0000, Access::ReadWrite, 0x07C0'0000},
    // Single precision, FPv4-SP, as the Cortex-M4F has it.
    {FpuControl::MVFR0, "MVFR0", W32, 0x1011'0021, 0, Access::ReadOnly, 0},
    {FpuControl::MVFR1, "MVFR1", W32, 0x1100'0011, 0, Access::ReadOnly, 0},
};
static_assert(well_formed(kRegisters));

} // namespace

FpuControl::FpuControl(const BlockContext& ctx) : Peripheral(ctx, kRegisters) { reset(); }

} // namespace trellow::sim
