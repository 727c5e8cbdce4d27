/*
 * Prices a translated block of Thumb code once and keeps the result, so that running the block
 * again needs only a lookup. A lookup that misses its direct-mapped slot lands in fill(), which
 * takes the block from the full table or has analyse() fetch and disassemble it. For each
 * instruction analyse() combines the cycle cost, the memory operand, the core's checks and the
 * waiting-loop form, then folds these into totals and flags for the block. Slots and successor
 * memos point into the table's entries, so whatever empties the table must empty the slots too.
 * access_range() later turns a recorded operand and live register values into the addresses
 * touched.
 */
#include "sim/core/block_model.h"

#include "sim/core/cycle_costs.h"

#include <stdexcept>

namespace trellow::sim {
namespace {

int core_reg(unsigned reg) { return cycle_costs::core_register(reg); }

// Capstone spells the floating-point mnemonics with a leading v, VLDR and VPUSH included, so the
// first letter is enough.
bool is_fp(const cs_insn& insn) { return insn.mnemonic[0] == 'v'; }

using cycle_costs::list_length;

// Bytes per listed register: VPUSH {d8, d9} moves 2 * 8 = 16 bytes, VPUSH {s16, s17} moves 2 * 4 =
// 8.
unsigned fp_reg_bytes(const cs_arm& arm) { return cycle_costs::double_registers(arm) ? 8 : 4; }

// The memory the instruction accesses, as an address expression.
void memory_access(const cs_insn& insn, Instruction& out)
{
    const cs_arm& arm = insn.detail->arm;
    const unsigned id = insn.id;

    // Copies the first memory operand found. With none among the operands, `memory` stays false
    // and the instruction counts as making no access.
    auto mem_from_operand = [&](bool load, bool store, std::uint32_t length) {
        for (unsigned i = 0; i < arm.op_count; ++i) {
            const cs_arm_op& op = arm.operands[i];
            if (op.type != ARM_OP_MEM) continue;
            out.memory = true;
            out.operand.load = load;
            out.operand.store = store;
            out.operand.base = core_reg(op.mem.base);
            out.operand.index = op.mem.index == ARM_REG_INVALID ? -1 : core_reg(op.mem.index);
            // Only a left shift is kept, as in TBH [rn, rm, lsl #1]; any other shift type leaves
            // the index unscaled.
            out.operand.shift = op.shift.type == ARM_SFT_LSL ? op.shift.value : 0;
            // Capstone can show a subtracted index in the operand's flag or as a scale of -1, so
            // either one counts.
            out.operand.subtract = op.subtracted || op.mem.scale == -1;
            out.operand.disp = op.mem.disp;
            out.operand.length = length;
            return;
        }
    };
    // Multi-register transfers have no memory operand to copy from: the range follows from the
    // base register and the byte count alone. Index and displacement keep their defaults, and
    // `descending` tells access_range() to count down from the base.
    auto mem_list = [&](bool load, int base, unsigned bytes, bool descending) {
        out.memory = true;
        out.operand.load = load;
        out.operand.store = !load;
        out.operand.base = base;
        out.operand.length = bytes;
        out.operand.descending = descending;
    };

    switch (id) {
    case ARM_INS_LDR: case ARM_INS_LDRB: case ARM_INS_LDRH: case ARM_INS_LDRSB: case ARM_INS_LDRSH:
    case ARM_INS_LDRT: case ARM_INS_LDRBT: case ARM_INS_LDRHT: case ARM_INS_LDRSBT: case ARM_INS_LDRSHT:
    case ARM_INS_LDREX: case ARM_INS_LDREXB: case ARM_INS_LDREXH: case ARM_INS_LDA: case ARM_INS_LDAB: case ARM_INS_LDAH: {
        const unsigned len = (id == ARM_INS_LDRB || id == ARM_INS_LDRSB || id == ARM_INS_LDRBT || id == ARM_INS_LDRSBT ||
                              id == ARM_INS_LDREXB || id == ARM_INS_LDAB) ? 1
                           : (id == ARM_INS_LDRH || id == ARM_INS_LDRSH || id == ARM_INS_LDRHT || id == ARM_INS_LDRSHT ||
                              id == ARM_INS_LDREXH || id == ARM_INS_LDAH) ? 2 : 4;
        mem_from_operand(true, false, len);
        break;
    }
    case ARM_INS_STR: case ARM_INS_STRB: case ARM_INS_STRH: case ARM_INS_STRT: case ARM_INS_STRBT: case ARM_INS_STRHT:
    case ARM_INS_STREX: case ARM_INS_STREXB: case ARM_INS_STREXH: case ARM_INS_STL: case ARM_INS_STLB: case ARM_INS_STLH: {
        const unsigned len = (id == ARM_INS_STRB || id == ARM_INS_STRBT || id == ARM_INS_STREXB || id == ARM_INS_STLB) ? 1
                           : (id == ARM_INS_STRH || id == ARM_INS_STRHT || id == ARM_INS_STREXH || id == ARM_INS_STLH) ? 2 : 4;
        mem_from_operand(false, true, len);
        break;
    }
    case ARM_INS_LDRD: case ARM_INS_STRD: case ARM_INS_LDREXD: case ARM_INS_STREXD:
        mem_from_operand(id == ARM_INS_LDRD || id == ARM_INS_LDREXD, id == ARM_INS_STRD || id == ARM_INS_STREXD, 8);
        break;
    case ARM_INS_PUSH: case ARM_INS_POP:
        // PUSH {r4, r5, lr} becomes a 12-byte store below r13; the matching POP is a 12-byte load
        // upward from it.
        mem_list(id == ARM_INS_POP, 13, 4 * list_length(arm, false), id == ARM_INS_PUSH);
        break;
    case ARM_INS_LDM: case ARM_INS_LDMDB: case ARM_INS_STM: case ARM_INS_STMDB:
        // The base is the first operand here, whereas PUSH and POP imply SP and list registers
        // only.
        mem_list(id == ARM_INS_LDM || id == ARM_INS_LDMDB, core_reg(arm.operands[0].reg), 4 * list_length(arm, true),
                 id == ARM_INS_LDMDB || id == ARM_INS_STMDB);
        break;
    case ARM_INS_VPUSH: case ARM_INS_VPOP:
        mem_list(id == ARM_INS_VPOP, 13, fp_reg_bytes(arm) * list_length(arm, false), id == ARM_INS_VPUSH);
        break;
    case ARM_INS_VLDMIA: case ARM_INS_VLDMDB: case ARM_INS_VSTMIA: case ARM_INS_VSTMDB:
        mem_list(id == ARM_INS_VLDMIA || id == ARM_INS_VLDMDB, core_reg(arm.operands[0].reg),
                 fp_reg_bytes(arm) * list_length(arm, true), id == ARM_INS_VLDMDB || id == ARM_INS_VSTMDB);
        break;
    case ARM_INS_VLDR: case ARM_INS_VSTR:
        mem_from_operand(id == ARM_INS_VLDR, id == ARM_INS_VSTR, fp_reg_bytes(arm));
        break;
    case ARM_INS_TBB: case ARM_INS_TBH:
        mem_from_operand(true, false, id == ARM_INS_TBB ? 1 : 2);
        break;
    default:
        break;
    }
}

// The few instruction forms a waiting loop compiles to, as loop_skip.h
// interprets them; anything else is Other.
LoopOp loop_op(const cs_insn& insn)
{
    const cs_arm& arm = insn.detail->arm;
    // The kind is set only once the operands have been found to fit, so each early return hands
    // back an op whose kind is still the default.
    LoopOp op;
    const unsigned id = insn.id;
    const bool always = arm.cc == ARM_CC_AL || arm.cc == ARM_CC_INVALID;
    auto reg = [&](unsigned i) { return arm.operands[i].type == ARM_OP_REG ? core_reg(arm.operands[i].reg) : -1; };
    // Refuses a shifted or rotated register, since the op records a register number and has no
    // place for the shift.
    auto plain_reg = [&](unsigned i) {
        return arm.operands[i].type == ARM_OP_REG && arm.operands[i].shift.type == ARM_SFT_INVALID ? core_reg(arm.operands[i].reg) : -1;
    };
    auto imm = [&](unsigned i) { return arm.operands[i].type == ARM_OP_IMM; };
    // Branches are taken before the condition test below, because a conditional branch is how a
    // loop decides to go round again; its condition travels in `cond`.
    if (id == ARM_INS_B) {
        if (arm.op_count != 1 || !imm(0)) return op;
        op.kind = LoopOp::Kind::Branch;
        op.cond = static_cast<std::uint8_t>(arm.cc);
        op.target = static_cast<std::uint32_t>(arm.operands[0].imm);
        return op;
    }
    if (!always) return op; // inside an IT block
    switch (id) {
    case ARM_INS_NOP: op.kind = LoopOp::Kind::Nop; return op;
    case ARM_INS_LDR: case ARM_INS_LDRH: case ARM_INS_LDRB: case ARM_INS_STR: case ARM_INS_STRH: case ARM_INS_STRB: {
        // The op describes an access as rn plus a constant. Writeback would also change rn, and an
        // index register would add a second term, so those forms are turned down.
        if (arm.op_count != 2 || arm.writeback || arm.operands[1].type != ARM_OP_MEM || reg(0) < 0) return op;
        const arm_op_mem& m = arm.operands[1].mem;
        if (m.index != ARM_REG_INVALID || arm.operands[1].subtracted) return op;
        const bool load = id == ARM_INS_LDR || id == ARM_INS_LDRH || id == ARM_INS_LDRB;
        op.kind = load ? LoopOp::Kind::Load : LoopOp::Kind::Store;
        op.width = (id == ARM_INS_LDRB || id == ARM_INS_STRB) ? 1 : (id == ARM_INS_LDRH || id == ARM_INS_STRH) ? 2 : 4;
        op.rd = static_cast<std::uint8_t>(reg(0));
        op.rn = static_cast<std::uint8_t>(core_reg(m.base));
        op.imm = m.disp;
        return op;
    }
    case ARM_INS_ADD: case ARM_INS_ADDW: case ARM_INS_SUB: case ARM_INS_SUBW: {
        const unsigned n = arm.op_count;
        // The count is tested first, so that n - 1 is a valid operand index when imm() looks at
        // it.
        if ((n != 2 && n != 3) || !imm(n - 1) || reg(0) < 0 || (n == 3 && plain_reg(1) < 0)) return op;
        op.kind = LoopOp::Kind::AddImm;
        op.rd = static_cast<std::uint8_t>(reg(0));
        // In the two-operand form the destination is also the source: `adds r0, #1` reads and
        // writes r0.
        op.rn = static_cast<std::uint8_t>(n == 3 ? reg(1) : reg(0));
        const auto v = static_cast<std::int32_t>(arm.operands[n - 1].imm);
        // Subtraction is stored as adding the negated constant, so `sub r3, #4` becomes AddImm
        // with -4.
        op.imm = (id == ARM_INS_SUB || id == ARM_INS_SUBW) ? -v : v;
        op.sets_flags = arm.update_flags;
        return op;
    }
    case ARM_INS_MOV: case ARM_INS_MOVW:
        if (arm.op_count != 2 || reg(0) < 0) return op;
        if (imm(1)) {
            op.kind = LoopOp::Kind::MovImm;
            op.imm = static_cast<std::int32_t>(arm.operands[1].imm);
        } else if (plain_reg(1) >= 0) {
            op.kind = LoopOp::Kind::MovReg;
            op.rm = static_cast<std::int8_t>(plain_reg(1));
        } else return op;
        op.rd = static_cast<std::uint8_t>(reg(0));
        op.sets_flags = arm.update_flags;
        return op;
    case ARM_INS_UXTH: case ARM_INS_UXTB:
        if (arm.op_count != 2 || reg(0) < 0 || plain_reg(1) < 0) return op;
        op.kind = LoopOp::Kind::Extend;
        op.rd = static_cast<std::uint8_t>(reg(0));
        op.rm = static_cast<std::int8_t>(plain_reg(1));
        // Bytes of the source that survive: UXTH keeps the low 2, UXTB the low 1.
        op.width = id == ARM_INS_UXTH ? 2 : 1;
        return op;
    case ARM_INS_LSL:
        // Only the flag-setting shift by a constant is recognised; a plain LSL or a shift by
        // register keeps the default kind.
        if (arm.op_count != 3 || reg(0) < 0 || plain_reg(1) < 0 || !imm(2) || !arm.update_flags) return op;
        op.kind = LoopOp::Kind::ShiftImm;
        op.rd = static_cast<std::uint8_t>(reg(0));
        op.rm = static_cast<std::int8_t>(plain_reg(1));
        op.imm = static_cast<std::int32_t>(arm.operands[2].imm);
        return op;
    case ARM_INS_TST:
        if (arm.op_count != 2 || plain_reg(0) < 0 || !imm(1)) return op;
        op.kind = LoopOp::Kind::TestImm;
        op.rd = static_cast<std::uint8_t>(plain_reg(0));
        op.imm = static_cast<std::int32_t>(arm.operands[1].imm);
        return op;
    case ARM_INS_CMP:
        if (arm.op_count != 2 || plain_reg(0) < 0) return op;
        // Exactly one of `imm` and `rm` is filled in, according to what the first register is
        // compared with.
        if (imm(1)) op.imm = static_cast<std::int32_t>(arm.operands[1].imm);
        else if (plain_reg(1) >= 0) op.rm = static_cast<std::int8_t>(plain_reg(1));
        else return op;
        op.kind = LoopOp::Kind::Cmp;
        op.rd = static_cast<std::uint8_t>(plain_reg(0));
        return op;
    default: return op;
    }
}

csh as_handle(std::size_t h) { return static_cast<csh>(h); }

// Only accesses through a register other than SP and the PC can be
// misaligned where the core always requires alignment: SP is word-aligned,
// and every such form's offset from it or from the literal base is a
// multiple of four.
CoreCheck core_check(const cs_insn& insn, const Instruction& decoded)
{
    const cs_arm& arm = insn.detail->arm;
    CoreCheck c;
    c.condition = static_cast<std::uint8_t>(arm.cc);
    auto aligned = [&](CoreCheck::Kind kind, unsigned bytes) {
        // The exemption for SP and PC covers the always-checked kind only. A plain LDR may use an
        // offset such as [sp, #2], which can be misaligned, so the trapping kind is kept for those
        // bases.
        if (kind == CoreCheck::Kind::Aligned && (decoded.operand.base == 13 || decoded.operand.base == 15)) return;
        c.kind = kind;
        c.alignment = static_cast<std::uint8_t>(bytes);
    };
    switch (insn.id) {
    case ARM_INS_LDRD: case ARM_INS_STRD: case ARM_INS_LDREX: case ARM_INS_STREX:
    case ARM_INS_LDM: case ARM_INS_LDMDB: case ARM_INS_STM: case ARM_INS_STMDB:
    case ARM_INS_VLDR: case ARM_INS_VSTR:
    case ARM_INS_VLDMIA: case ARM_INS_VLDMDB: case ARM_INS_VSTMIA: case ARM_INS_VSTMDB:
        // Word alignment is the rule even for the eight bytes of LDRD and STRD, and for double
        // registers.
        aligned(CoreCheck::Kind::Aligned, 4);
        break;
    case ARM_INS_LDREXH: case ARM_INS_STREXH:
        // The byte-sized exclusives need no case: any address is a multiple of one.
        aligned(CoreCheck::Kind::Aligned, 2);
        break;
    case ARM_INS_LDR: case ARM_INS_STR: case ARM_INS_LDRT: case ARM_INS_STRT:
        aligned(CoreCheck::Kind::AlignedWhenTrapping, 4);
        break;
    case ARM_INS_LDRH: case ARM_INS_LDRSH: case ARM_INS_STRH: case ARM_INS_LDRHT: case ARM_INS_LDRSHT:
    case ARM_INS_STRHT: case ARM_INS_TBH:
        aligned(CoreCheck::Kind::AlignedWhenTrapping, 2);
        break;
    case ARM_INS_SDIV: case ARM_INS_UDIV:
        // The divisor is the last operand, whether capstone lists two operands or three.
        if (arm.op_count >= 2 && arm.operands[arm.op_count - 1].type == ARM_OP_REG) {
            c.kind = CoreCheck::Kind::Divisor;
            c.divisor = static_cast<std::int8_t>(core_reg(arm.operands[arm.op_count - 1].reg));
        }
        break;
    case ARM_INS_MRS: case ARM_INS_MSR: {
        // SYSm, the low byte of the second halfword: 17 BASEPRI, 18 BASEPRI_MAX.
        const unsigned sysm = insn.size == 4 ? insn.bytes[2] : 0;
        // MSR to BASEPRI_MAX counts as a read because the core compares the new value with the
        // current one before writing. MSR to plain BASEPRI only overwrites, so it is left out.
        if (sysm == 18 || (insn.id == ARM_INS_MRS && sysm == 17)) c.kind = CoreCheck::Kind::BasepriRead;
        break;
    }
    default: break;
    }
    // An alignment check needs an address to test. If memory_access() found no operand the check
    // is dropped; the divisor and BASEPRI checks need none.
    if (!decoded.memory && c.kind != CoreCheck::Kind::Divisor && c.kind != CoreCheck::Kind::BasepriRead)
        c.kind = CoreCheck::Kind::None;
    return c;
}

} // namespace

// Relies on the instructions being in address order. With costs 1, 2 and 1 at 0x100, 0x102 and
// 0x104, asking for 0x104 gives 3. An address past the end gives the whole block's sum, and one
// inside an instruction counts that instruction in full.
std::uint32_t BlockInfo::cycles_before(std::uint32_t at) const
{
    std::uint32_t sum = 0;
    for (const Instruction& insn : instructions) {
        if (insn.address >= at) break;
        sum += insn.cycles;
    }
    return sum;
}

// `regs` must hold the values from just before the instruction: after a writeback or a load into
// the base, the result would be another range.
AccessRange access_range(const Instruction& insn, const std::uint32_t regs[16])
{
    const MemoryOperand& m = insn.operand;
    // The PC reads as the instruction's address plus 4, rounded down to a word for a literal: at
    // 0x102 that is 0x106, giving 0x104.
    std::uint32_t base = m.base == 15 ? ((insn.address + 4) & ~3u) : (m.base >= 0 ? regs[m.base] : 0);
    // A 12-byte PUSH with SP at 0x20001000 covers 0x20000FF4 up to, but not including, 0x20001000.
    if (m.descending) return {base - m.length, m.length};
    // Unsigned arithmetic wraps as the core's addresses do: a displacement of -8 becomes
    // 0xFFFFFFF8, and adding it to the base subtracts 8.
    std::uint32_t offset = static_cast<std::uint32_t>(m.disp);
    if (m.index >= 0) {
        const std::uint32_t idx = regs[m.index] << m.shift;
        offset += m.subtract ? 0u - idx : idx;
    }
    return {base + offset, m.length};
}

// Throws when capstone cannot open. The destructor does not run then, and no handle has been
// stored for it to close.
BlockModel::BlockModel(Fetch fetch) : fetch_(std::move(fetch))
{
    csh handle = 0;
    if (cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &handle) != CS_ERR_OK)
        throw std::runtime_error("capstone: cannot open a Thumb disassembler");
    // Without this option capstone leaves `detail` null, and the helpers above read their operands
    // through it.
    cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
    handle_ = static_cast<std::size_t>(handle);
}

BlockModel::~BlockModel()
{
    csh handle = as_handle(handle_);
    cs_close(&handle);
}

// Slots point into the table, so both go together. References that get() returned earlier are
// invalid afterwards.
void BlockModel::clear()
{
    cache_.clear();
    slots_.fill(Slot{});
}

// The table's entries stay where they are, so a reference to a running block survives. Emptied
// slots make find_plain() fail until get() refills them, and the successor memos must go as well,
// since they name blocks without passing through get().
void BlockModel::look_again()
{
    slots_.fill(Slot{});
    for (auto& entry : cache_) entry.second.forget_successors();
}

// The slow path of get(), for a slot that holds another block or none, or whose watched bytes have
// changed. Entries of an unordered_map do not move when it grows, so the pointers kept in slots
// stay good as blocks are added.
const BlockInfo& BlockModel::fill(Slot& slot, std::uint64_t key, std::uint32_t address, std::uint32_t size)
{
    auto it = cache_.find(key);
    if (it == cache_.end())
        it = cache_.emplace(key, analyse(address, size)).first;
    else if (it->second.rewritable && !unchanged(it->second))
        it->second = analyse(address, size);
    const BlockInfo& b = it->second;
    // Whatever block had the slot is displaced but remains in the table. `plain` excludes
    // rewritable blocks because find_plain() compares no bytes, and the other exclusions are
    // blocks that need more than their price at entry.
    slot = {key, &b,
            !b.rewritable && !b.first_fp && !b.self_loop && !b.needs_entry_registers && !b.sev && !b.exclusive_load &&
                b.waits == BlockInfo::Wait::None};
    return b;
}

BlockInfo BlockModel::analyse(std::uint32_t address, std::uint32_t size)
{
    BlockInfo info;
    info.address = address;
    info.size = size;
    std::vector<std::uint8_t> code(size);
    // An empty or unreadable block comes back with its address and size only: no instructions and
    // no cycles.
    if (size == 0 || !fetch_(address, size, code.data())) return info;
    // The block must lie wholly inside the watched range. An address below the base wraps to a
    // large number and fails the first comparison; the second compares the size with the bytes
    // left. With a range of 0x1000 bytes, a block starting at offset 0xFF0 may be at most 0x10
    // long.
    if (watch_host_ && address - watch_base_ < watch_size_ && size <= watch_base_ + watch_size_ - address) {
        info.rewritable = true;
        info.code = code;
    }

    const csh handle = as_handle(handle_);
    cs_insn* insns = nullptr;
    // A count of 0 means decode as far as possible. Capstone stops at bytes it cannot decode, so
    // the instructions may cover less than `size`.
    const std::size_t n = cs_disasm(handle, code.data(), code.size(), address, 0, &insns);
    std::uint32_t lead = 0; // of the instruction before
    for (std::size_t i = 0; i < n; ++i) {
        Instruction insn;
        insn.address = static_cast<std::uint32_t>(insns[i].address);
        insn.size = static_cast<std::uint8_t>(insns[i].size);
        insn.fp = is_fp(insns[i]);
        memory_access(insns[i], insn);
        const cycle_costs::Cost c = cycle_costs::cost(handle, insns[i]);
        // The first instruction never gets the saving here, since what ran before the block is not
        // known; `first_follow` is kept so that it can be settled at entry.
        const bool saved = i > 0 && cycle_costs::pipelined(lead, c.pipeline.follow);
        insn.cycles = static_cast<std::uint8_t>(c.cycles - (saved ? 1 : 0));
        insn.lead = c.pipeline.lead;
        lead = c.pipeline.lead;
        insn.writes = c.written;
        // Bit 15 is masked off, leaving r0 to r14: the PC is not among the registers tracked.
        info.writes = static_cast<std::uint16_t>(info.writes | (c.written & 0x7FFFu));
        insn.check = core_check(insns[i], insn);
        insn.loop = loop_op(insns[i]);
        if (insn.check.kind != CoreCheck::Kind::None)
            info.checks = static_cast<std::uint8_t>(info.checks | (1u << static_cast<unsigned>(insn.check.kind)));
        if (insn.fp && !info.first_fp) info.first_fp = insn.address;
        if (insns[i].id == ARM_INS_SEV) info.sev = true;
        if (insns[i].id == ARM_INS_LDREX || insns[i].id == ARM_INS_LDREXB || insns[i].id == ARM_INS_LDREXH)
            info.exclusive_load = true;
        // Must come before this instruction's cycles are added. Costs of 1, 1 and 2 give a
        // last_start of 2 and a total of 4.
        if (i + 1 == n) info.last_start = info.cycles;
        info.cycles += insn.cycles;
        if (i == 0) {
            info.first_follow = c.pipeline.follow;
            // A 32-bit instruction at 0x102 occupies 0x102 to 0x105 and so needs two fetch words.
            info.entry_straddles = insn.size == 4 && (insn.address & 2u);
        }
        if (i + 1 == n) {
            // The refill is recorded apart from `cycles`, because a conditional branch that is not
            // taken does not pay it.
            info.conditional_branch = c.refill && c.conditional;
            info.refill = static_cast<std::uint8_t>(c.refill);
            switch (insns[i].id) {
            case ARM_INS_WFI: info.waits = BlockInfo::Wait::Wfi; break;
            case ARM_INS_WFE: info.waits = BlockInfo::Wait::Wfe; break;
            case ARM_INS_YIELD: info.waits = BlockInfo::Wait::Yield; break;
            default: break;
            }
            const cs_arm& arm = insns[i].detail->arm;
            // The branch must be alone in its block, unconditional and aimed at the block's own
            // start; a longer loop that returns to its start does not qualify.
            info.self_loop = n == 1 && insns[i].id == ARM_INS_B && !c.conditional && arm.op_count == 1 &&
                             arm.operands[0].type == ARM_OP_IMM &&
                             static_cast<std::uint32_t>(arm.operands[0].imm) == address;
        }
        info.instructions.push_back(insn);
    }
    cs_free(insns, n);
    // Stays 0 when nothing was decoded.
    info.last_lead = lead;
    info.count = static_cast<std::uint32_t>(info.instructions.size());

    // An access's address registers rewritten at or after it (writeback
    // included) make "which access was it" depend on entry values.
    for (std::size_t j = 0; j < info.instructions.size() && !info.needs_entry_registers; ++j) {
        const Instruction& access = info.instructions[j];
        if (!access.memory) continue;
        // Collects the registers the address depends on. A PC base is left out, as its value
        // follows from the instruction's address.
        std::uint16_t uses = 0;
        if (access.operand.base >= 0 && access.operand.base < 15) uses |= static_cast<std::uint16_t>(1u << access.operand.base);
        if (access.operand.index >= 0 && access.operand.index < 15) uses |= static_cast<std::uint16_t>(1u << access.operand.index);
        // Starts at the access itself to catch writeback and loads such as `ldr r0, [r0]`. `ldr
        // r1, [r0]` followed by `adds r0, #4` sets the flag; the reverse order does not, because
        // r0 then keeps the value the access used until the block ends.
        for (std::size_t i = j; i < info.instructions.size(); ++i)
            if (info.instructions[i].writes & uses) info.needs_entry_registers = true;
    }
    return info;
}

} // namespace trellow::sim
