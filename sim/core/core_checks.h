// The checks the core makes before an instruction that the engine leaves
// out (see CoreCheck in block_model.h): the board runs them from a code
// hook on the instruction, with the core's registers as they are before it.
#pragma once

#include <cstdint>

#include "sim/core/block_model.h"

namespace trellow::sim {

// Whether the instruction needs its check under this CCR: alignment of
// multi-word and exclusive accesses and a read of BASEPRI always, the
// others only while their trap is enabled.
// An ARM condition (capstone's numbering: 1 EQ .. 14 LE, 15 AL; 0 none) on
// the flags in `xpsr`.
bool condition_passes(unsigned condition, std::uint32_t xpsr);
bool check_applies(const CoreCheck& check, std::uint32_t ccr);

struct CheckFault {
    enum class Kind : std::uint8_t { None, Unaligned, DivideByZero } kind = Kind::None;
    std::uint32_t address = 0; // the access's lowest address (Unaligned)
};
// What the instruction faults with before it runs, if anything. An
// instruction whose IT condition fails makes no access and no division.
CheckFault run_check(const Instruction& insn, const std::uint32_t regs[16], std::uint32_t xpsr, std::uint32_t ccr);

} // namespace trellow::sim
