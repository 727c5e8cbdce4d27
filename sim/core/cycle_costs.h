// What one instruction costs the Cortex-M4 in core cycles, after its
// technical reference manual's instruction timings, with zero-wait-state
// memory (flash read buffering is off and the board runs at 3 MHz, so no
// access stalls and the write buffer never fills).
//
//   class                                   manual           charged
//   ALU, move, compare, extend, bit field,
//   saturate, reverse, IT, NOP, MRS/MSR,
//   CPS, DMB/DSB/ISB                        1 (some 1-2,     1 (barriers: nothing
//                                           barriers 1+B)      outstanding, B = 0)
//   MUL, MULS, UMULL/SMULL/UMLAL/SMLAL,
//   UMAAL, SMUL*/SMLA*/SMMUL* (DSP)         1                1
//   MLA, MLS                                2                2
//   SDIV, UDIV                              2-12, early      7, the middle: the board
//                                           termination by   divides small counters and
//                                           the operands     constants, and the price is
//                                                            fixed when the block is
//                                                            translated, before any
//                                                            operand is known
//   LDR*, LDREX, STREX single               2                2, or 1 right after a
//                                                            pipelining load (below)
//   STR* immediate offset (any indexing)    1                1
//   STR* register offset                    2                2, or 1 after a pipelining
//                                                            load
//   LDR to PC                               2 + P            2 + P
//   LDRD, STRD (not pipelined)              1 + N = 3        3
//   LDM, STM, PUSH, POP (N registers)       1 + N            1 + N, + P with the PC
//   B, BL, BX, BLX                          1 + P            1 + P
//   B<cond>, CBZ, CBNZ                      1, 1 + P taken   1, 1 + P taken
//   TBB, TBH                                2 + P            2 + P
//   ALU or MOV writing the PC               1 + P            1 + P
//   VADD/VSUB/VMUL/VNMUL/VABS/VNEG/VCMP/
//   VCVT, VMOV (register, immediate,
//   core<->single), VMRS, VMSR              1                1
//   VMOV two core registers                 2                2
//   VMLA/VMLS/VNMLA/VNMLS,
//   VFMA/VFMS/VFNMA/VFNMS                   3                3
//   VDIV, VSQRT                             14               14
//   VLDR, VSTR                              2                2
//   VLDM, VSTM, VPUSH, VPOP                 1 + N            1 + N, N in words (a
//                                                            double register is two)
//
// Pipelining: a single load (LDR*, LDREX, or STREX, which the core treats
// as one) overlaps its data phase with the next instruction's address phase
// when that is a single load or store whose address registers the first
// does not write: the second costs one cycle less. Nothing pipelines after
// a store, LDRD/STRD or LDM/STM.
//
// P, the refill after a taken branch, is 1-3 by whether the core fetched
// the target early and by its alignment and width. Charged: 1 for a target
// in the instruction (B, B<cond>, BL, CBZ/CBNZ: the decode stage computes
// and fetches it), 2 for a target in a register (BX, BLX, MOV/ADD PC), 3
// for a target loaded from memory (LDR/LDM/POP PC, TBB/TBH); one more, up
// to 3, when the target is a 32-bit instruction at an address that is not
// word-aligned (its second halfword is in the next fetch).
//
// Not charged: unaligned access penalties, the fetch contention a
// PC-relative load may meet, IT folding, the single cycle an instruction
// failing its IT condition takes.
#pragma once

#include <capstone/capstone.h>

#include <cstdint>

namespace trellow::sim::cycle_costs {

inline constexpr unsigned kMaxRefill = 3;

// What pipelining needs to know of an instruction: as the earlier of a
// pair (`lead`: it pipelines, and the core registers it writes) and as the
// later (`follow`: it can be pipelined, and its address registers).
inline constexpr std::uint32_t kPipelines = 1u << 16;
struct Pipeline {
    std::uint32_t lead = 0;
    std::uint32_t follow = 0;
};
// One cycle saved by the pair.
inline bool pipelined(std::uint32_t lead, std::uint32_t follow)
{
    return (lead & follow & kPipelines) && !(lead & follow & 0xFFFFu);
}

struct Cost {
    unsigned cycles = 1;       // unpipelined; a taken conditional branch adds `refill`
    Pipeline pipeline;
    unsigned refill = 0;       // P charged when it writes the PC (0: it does not)
    bool conditional = false;  // writes the PC only when its condition holds
    std::uint16_t written = 0; // core registers r0-r14 it writes (bit n = rn)
};

// Capstone's decoding of one Thumb instruction, with detail.
Cost cost(csh handle, const cs_insn& insn);

// Capstone register id -> core register number (13 SP, 14 LR, 15 PC), -1
// for anything else.
int core_register(unsigned reg);

// Registers in an LDM/STM-style list: operands that are registers, after the
// base for LDM/STM/VLDM/VSTM (PUSH/POP have no base operand).
unsigned list_length(const cs_arm& arm, bool has_base);
// An FP operand is a double register.
bool double_registers(const cs_arm& arm);

// The refill after a taken branch with base P `refill`, for a target that
// is (`straddles`) or is not a 32-bit instruction across a fetch word.
inline unsigned refill_extra(unsigned refill, bool straddles) { return straddles && refill < kMaxRefill ? 1u : 0u; }

inline constexpr unsigned kDivide = 7;

} // namespace trellow::sim::cycle_costs
