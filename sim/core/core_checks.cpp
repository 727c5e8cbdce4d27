/*
 * Predicts whether an instruction will fault on a misaligned address or a zero divisor, from the
 * registers, flags and CCR passed in. run_check() first asks whether the check is enabled and the
 * instruction's condition holds, then tests the operand; an empty CheckFault means no fault.
 */
#include "sim/core/core_checks.h"

#include "sim/scs/scb.h"

namespace trellow::sim {
// Codes run one above Arm's encoding, so 1 is EQ; 0 and unlisted values pass. With only Z and C
// set, 9 fails while 10 and 11 pass.
bool condition_passes(unsigned condition, std::uint32_t xpsr)
{
    const bool n = (xpsr >> 31) & 1u, z = (xpsr >> 30) & 1u, c = (xpsr >> 29) & 1u, v = (xpsr >> 28) & 1u;
    switch (condition) {
    case 1: return z;
    case 2: return !z;
    case 3: return c;
    case 4: return !c;
    case 5: return n;
    case 6: return !n;
    case 7: return v;
    case 8: return !v;
    case 9: return c && !z;
    case 10: return !c || z;
    case 11: return n == v;
    case 12: return n != v;
    case 13: return !z && n == v;
    case 14: return z || n != v;
    default: return true;
    }
}

bool check_applies(const CoreCheck& check, std::uint32_t ccr)
{
    switch (check.kind) {
    case CoreCheck::Kind::Aligned: return true;
    case CoreCheck::Kind::AlignedWhenTrapping: return (ccr & Scb::UNALIGN_TRP) != 0;
    case CoreCheck::Kind::Divisor: return (ccr & Scb::DIV_0_TRP) != 0;
    case CoreCheck::Kind::BasepriRead: return true;
    case CoreCheck::Kind::None: break;
    }
    return false;
}

CheckFault run_check(const Instruction& insn, const std::uint32_t regs[16], std::uint32_t xpsr, std::uint32_t ccr)
{
    const CoreCheck& check = insn.check;
    // An instruction whose condition fails does not execute, so it cannot fault.
    if (!check_applies(check, ccr) || !condition_passes(check.condition, xpsr)) return {};
    if (check.kind == CoreCheck::Kind::BasepriRead) return {}; // the board's to mend, not a fault
    if (check.kind == CoreCheck::Kind::Divisor) {
        // The range test keeps a negative or oversized register number from indexing regs.
        if (check.divisor >= 0 && check.divisor < 16 && regs[check.divisor] == 0)
            return {CheckFault::Kind::DivideByZero, 0};
        return {};
    }
    const std::uint32_t low = access_range(insn, regs).low;
    // Zero alignment is excluded before the remainder, which would divide by it. Alignment 4 with
    // low 0x2000'0002 leaves 2, so that address is reported.
    if (check.alignment != 0 && low % check.alignment != 0) return {CheckFault::Kind::Unaligned, low};
    return {};
}

} // namespace trellow::sim
