/*
 * Prices one decoded Thumb instruction from its capstone id and operands. cost() first collects
 * the core registers the instruction writes and whether it writes the PC, then takes one of three
 * paths: single loads, single stores, or a table for the rest. The first two paths can fill the
 * masks that pipelined() compares for two neighbouring instructions; the table leaves them zero,
 * so its instructions never pair. The refill is added last, and only for an unconditional write of
 * the PC. No state is kept between calls.
 */
#include "sim/core/cycle_costs.h"

#include <initializer_list>

namespace trellow::sim::cycle_costs {
namespace {

// refill_extra() can still raise the first two by one for a straddling target; the third already
// equals kMaxRefill and stays.
constexpr unsigned kDirectRefill = 1;   // target in the instruction
constexpr unsigned kRegisterRefill = 2; // target in a register
constexpr unsigned kLoadedRefill = 3;   // target loaded from memory

struct Access {
    std::uint16_t written = 0; // core registers r0-r14 written
    bool pc_written = false;
};

Access registers_written(csh handle, const cs_insn& insn)
{
    cs_regs read, written;
    std::uint8_t nread = 0, nwritten = 0;
    Access a;
    // Capstone leaves the PC out of what B, CBZ/CBNZ and TBB/TBH write.
    switch (insn.id) {
    case ARM_INS_B: case ARM_INS_BL: case ARM_INS_BX: case ARM_INS_BLX:
    case ARM_INS_CBZ: case ARM_INS_CBNZ: case ARM_INS_TBB: case ARM_INS_TBH:
        a.pc_written = true;
        break;
    default:
        break;
    }
    // On an error the result keeps the PC flag from the switch and an empty register mask. The
    // access lists need capstone's detail option on the handle.
    if (cs_regs_access(handle, &insn, read, &nread, written, &nwritten) != CS_ERR_OK) return a;
    for (unsigned i = 0; i < nwritten; ++i) {
        if (written[i] == ARM_REG_PC) a.pc_written = true;
        const int r = core_register(written[i]);
        // Only bits 0 to 14 are used: the PC is reported through pc_written, and -1 (not a core
        // register) is dropped.
        if (r >= 0 && r < 15) a.written = static_cast<std::uint16_t>(a.written | (1u << r));
    }
    return a;
}

const cs_arm_op* memory_operand(const cs_arm& arm)
{
    for (unsigned i = 0; i < arm.op_count; ++i)
        if (arm.operands[i].type == ARM_OP_MEM) return &arm.operands[i];
    return nullptr;
}

// An absent index or a PC base adds no bit: [r1, r2] gives 0x6, a PC-relative literal gives 0 and
// so never conflicts with the load before it.
std::uint32_t address_registers(const cs_arm_op* mem)
{
    std::uint32_t mask = 0;
    if (!mem) return mask;
    for (const unsigned reg : {mem->mem.base, mem->mem.index}) {
        const int r = core_register(reg);
        if (r >= 0 && r < 15) mask |= 1u << r;
    }
    return mask;
}

bool conditional(const cs_arm& arm) { return arm.cc != ARM_CC_AL && arm.cc != ARM_CC_INVALID; }

bool single_load(unsigned id)
{
    switch (id) {
    case ARM_INS_LDR: case ARM_INS_LDRB: case ARM_INS_LDRH: case ARM_INS_LDRSB: case ARM_INS_LDRSH:
    case ARM_INS_LDRT: case ARM_INS_LDRBT: case ARM_INS_LDRHT: case ARM_INS_LDRSBT: case ARM_INS_LDRSHT:
    case ARM_INS_LDREX: case ARM_INS_LDREXB: case ARM_INS_LDREXH:
    case ARM_INS_STREX: case ARM_INS_STREXB: case ARM_INS_STREXH:
        return true;
    default:
        return false;
    }
}

bool single_store(unsigned id)
{
    switch (id) {
    case ARM_INS_STR: case ARM_INS_STRB: case ARM_INS_STRH: case ARM_INS_STRT: case ARM_INS_STRBT: case ARM_INS_STRHT:
        return true;
    default:
        return false;
    }
}

} // namespace

int core_register(unsigned reg)
{
    switch (reg) {
    case ARM_REG_SP: return 13;
    case ARM_REG_LR: return 14;
    case ARM_REG_PC: return 15;
    case ARM_REG_SB: return 9;
    case ARM_REG_SL: return 10;
    case ARM_REG_FP: return 11;
    case ARM_REG_IP: return 12;
    default: break;
    }
    if (reg >= ARM_REG_R0 && reg <= ARM_REG_R12) return static_cast<int>(reg - ARM_REG_R0);
    return -1;
}

// has_base skips operand 0, which is a register too: LDM r0!, {r1, r2} has three register operands
// but a length of 2.
unsigned list_length(const cs_arm& arm, bool has_base)
{
    unsigned n = 0;
    for (unsigned i = has_base ? 1 : 0; i < arm.op_count; ++i)
        if (arm.operands[i].type == ARM_OP_REG) ++n;
    return n;
}

bool double_registers(const cs_arm& arm)
{
    for (unsigned i = 0; i < arm.op_count; ++i) {
        const auto& op = arm.operands[i];
        if (op.type == ARM_OP_REG && op.reg >= ARM_REG_D0 && op.reg <= ARM_REG_D31) return true;
    }
    return false;
}

Cost cost(csh handle, const cs_insn& insn)
{
    const cs_arm& arm = insn.detail->arm;
    const unsigned id = insn.id;
    const Access regs = registers_written(handle, insn);
    Cost c;
    c.written = regs.written;
    if (regs.pc_written) c.conditional = conditional(arm);

    if (single_load(id)) {
        c.cycles = 2;
        if (regs.pc_written) {
            c.refill = kLoadedRefill; // blocking: neither half of a pair
        } else {
            // After LDR r0, [r1] the lead mask is kPipelines | 0x1. LDR r2, [r0] follows with
            // kPipelines | 0x1 and must wait for r0; LDR r2, [r3] follows with kPipelines | 0x8,
            // shares no register and saves a cycle.
            c.pipeline.lead = kPipelines | regs.written;
            c.pipeline.follow = kPipelines | address_registers(memory_operand(arm));
        }
    } else if (single_store(id)) {
        const cs_arm_op* mem = memory_operand(arm);
        const bool register_offset = mem && mem->mem.index != ARM_REG_INVALID;
        // An immediate-offset store's data phase runs under the next
        // instruction: one cycle, so there is nothing left to pipeline away.
        c.cycles = register_offset ? 2 : 1;
        // The stored register is not part of the mask, so STR r0, [r1, r2] still pipelines after a
        // load of r0. `lead` stays zero because nothing pipelines after a store.
        if (register_offset) c.pipeline.follow = kPipelines | address_registers(mem);
    } else {
        switch (id) {
        case ARM_INS_LDRD: case ARM_INS_STRD: case ARM_INS_LDREXD: case ARM_INS_STREXD:
            c.cycles = 3;
            break;
        case ARM_INS_PUSH: case ARM_INS_POP:
            // POP {r4, pc} costs 1 + 2 here, and the refill of 3 added at the end makes it 6.
            c.cycles = 1 + list_length(arm, false);
            break;
        case ARM_INS_LDM: case ARM_INS_LDMDB: case ARM_INS_STM: case ARM_INS_STMDB:
            c.cycles = 1 + list_length(arm, true);
            break;
        case ARM_INS_VPUSH: case ARM_INS_VPOP:
            // VPUSH {d8, d9} costs 1 + 2 * 2 = 5, VPUSH {s16, s17} costs 1 + 2 = 3.
            c.cycles = 1 + list_length(arm, false) * (double_registers(arm) ? 2 : 1);
            break;
        case ARM_INS_VLDMIA: case ARM_INS_VLDMDB: case ARM_INS_VSTMIA: case ARM_INS_VSTMDB:
            c.cycles = 1 + list_length(arm, true) * (double_registers(arm) ? 2 : 1);
            break;
        case ARM_INS_VLDR: case ARM_INS_VSTR:
            c.cycles = 2;
            break;
        case ARM_INS_TBB: case ARM_INS_TBH:
            c.cycles = 2;
            break;
        case ARM_INS_MLA: case ARM_INS_MLS:
            c.cycles = 2;
            break;
        case ARM_INS_SDIV: case ARM_INS_UDIV:
            c.cycles = kDivide;
            break;
        case ARM_INS_VMLA: case ARM_INS_VMLS: case ARM_INS_VNMLA: case ARM_INS_VNMLS:
        case ARM_INS_VFMA: case ARM_INS_VFMS: case ARM_INS_VFNMA: case ARM_INS_VFNMS:
            c.cycles = 3;
            break;
        case ARM_INS_VDIV: case ARM_INS_VSQRT:
            c.cycles = 14;
            break;
        case ARM_INS_VMOV:
            // Two core registers: to or from two singles, or one double.
            c.cycles = arm.op_count == 4 || (arm.op_count == 3 && double_registers(arm)) ? 2 : 1;
            break;
        default:
            c.cycles = 1;
            break;
        }
        if (regs.pc_written) {
            switch (id) {
            case ARM_INS_B: case ARM_INS_BL: case ARM_INS_CBZ: case ARM_INS_CBNZ:
                c.refill = kDirectRefill;
                break;
            case ARM_INS_POP: case ARM_INS_LDM: case ARM_INS_LDMDB: case ARM_INS_TBB: case ARM_INS_TBH:
                c.refill = kLoadedRefill;
                break;
            default: // BX, BLX (BLX <label> does not exist in M profile), MOV/ADD PC
                c.refill = kRegisterRefill;
                break;
            }
        }
    }
    // CBZ/CBNZ are conditional without a condition code.
    if (id == ARM_INS_CBZ || id == ARM_INS_CBNZ) c.conditional = true;
    // A plain B ends with 1 + 1 = 2 cycles. A BNE keeps 1 cycle with refill 1, which the caller
    // must add when the branch is taken; adding it here as well would charge it twice.
    if (c.refill && !c.conditional) c.cycles += c.refill;
    return c;
}

} // namespace trellow::sim::cycle_costs
