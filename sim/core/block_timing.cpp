#include "sim/core/block_timing.h"

#include <optional>

namespace trellow::sim {

BlockTiming::BlockTiming(Engine& engine, VirtualClock& clock)
    : engine_(engine), clock_(clock),
      blocks_([&engine](std::uint32_t a, std::uint32_t n, std::uint8_t* out) { return engine.read_memory(a, out, n); })
{
}

void BlockTiming::finish(std::uint32_t stop_pc)
{
    if (!current_) return;
    clock_.advance_to(block_start_ + elapsed_before(stop_pc));
    const Instruction* last = nullptr;
    for (const Instruction& insn : current_->instructions)
        if (insn.address < stop_pc) {
            ++instructions_;
            last = &insn;
        }
    if (last) {
        lead_ = last->lead;
        resume_pc_ = last->address + last->size;
    }
    current_ = nullptr;
}

std::optional<std::uint32_t> BlockTiming::deadline_boundary(Cycles deadline) const
{
    if (!current_ || deadline <= block_start_ || deadline > block_start_ + current_->last_start) return std::nullopt;
    // Each instruction after the first begins the entry discount earlier
    // than the cycles before it add up to (elapsed_before()).
    Cycles before = 0;
    for (const Instruction& insn : current_->instructions) {
        if (insn.address != current_->address && block_start_ + before >= deadline + discount_) return insn.address;
        before += insn.cycles;
    }
    return std::nullopt;
}

std::optional<Cycles> BlockTiming::pass_cycles(std::span<const BlockInfo* const> pass) const
{
    if (!current_ || pass.empty() || current_ != pass.front()) return std::nullopt;
    const BlockInfo& last = *pass.back();
    if (lead_ != last.last_lead || resume_pc_ != last.end()) return std::nullopt;
    Cycles total = 0;
    for (std::size_t i = 0; i < pass.size(); ++i) {
        const BlockInfo& from = *pass[i];
        const BlockInfo& to = *pass[(i + 1) % pass.size()];
        const BlockInfo& before = *pass[(i + pass.size() - 1) % pass.size()];
        total += charge(from, to, to.address) - entry_discount(before.last_lead, before.end(), from, from.address);
    }
    return total;
}

void BlockTiming::skip_passes(std::uint64_t passes, Cycles cycles, std::uint64_t instructions)
{
    instructions_ += passes * instructions;
    clock_.advance_to(block_start_ + passes * cycles);
    block_start_ = clock_.now();
    next_access_ = 0;
}

void BlockTiming::forget_code()
{
    if (current_) {
        if (current_ != &kept_) kept_ = *current_;
        // What followed it is forgotten with the rest.
        kept_.forget_successors();
        current_ = &kept_;
    }
    blocks_.clear();
}

void BlockTiming::reset()
{
    instructions_ = 0;
    current_ = nullptr;
    lead_ = 0;
    resume_pc_ = 0;
    discount_ = 0;
}

// The registers are those just before the access. The instruction is the
// first access of the right direction, after those already matched in this
// pass through the block, whose address from those registers covers the
// accessed one. When a block rewrites an address register after using it,
// an earlier access could match by accident: then the first candidate is
// taken that agrees with the block's entry registers (every register no
// instruction before it writes must still hold its entry value).
std::uint32_t BlockTiming::attribute(std::uint32_t address, unsigned size, bool store)
{
    if (!current_) return engine_.pc();
    const auto& insns = current_->instructions;
    // Only the registers the candidates' addresses are made of (and those
    // the block writes, when entry values decide): each costs the engine.
    std::uint16_t wanted = current_->needs_entry_registers ? current_->writes : 0;
    for (std::size_t i = next_access_; i < insns.size(); ++i) {
        const Instruction& insn = insns[i];
        if (!insn.memory || !(store ? insn.operand.store : insn.operand.load)) continue;
        if (insn.operand.base >= 0 && insn.operand.base < 15) wanted |= static_cast<std::uint16_t>(1u << insn.operand.base);
        if (insn.operand.index >= 0 && insn.operand.index < 15) wanted |= static_cast<std::uint16_t>(1u << insn.operand.index);
    }
    std::uint32_t regs[16] = {};
    engine_.read_core(wanted, regs);
    std::optional<std::size_t> first;
    std::uint16_t written_before = 0;
    for (std::size_t i = 0; i < insns.size(); ++i) {
        const Instruction& insn = insns[i];
        const bool candidate = i >= next_access_ && insn.memory && (store ? insn.operand.store : insn.operand.load) &&
                               access_range(insn, regs).holds(address);
        if (candidate) {
            bool consistent = true;
            // A register the block never writes holds its entry value.
            if (current_->needs_entry_registers)
                for (unsigned r = 0; r < 15; ++r)
                    if (((current_->writes & ~written_before) >> r) & 1u && regs[r] != entry_regs_[r]) consistent = false;
            if (!first) first = i;
            if (consistent) {
                first = i;
                break;
            }
        }
        written_before = static_cast<std::uint16_t>(written_before | insn.writes);
    }
    if (!first) return current_->address;
    // A multiple transfer makes several accesses; anything else makes one.
    next_access_ = insns[*first].operand.length > size ? *first : *first + 1;
    return insns[*first].address;
}

// A TXBUF store starts its frame at the store's own cycle, and deadlines
// due before a poll fire before it.
std::uint32_t BlockTiming::access_at(std::uint32_t address, unsigned size, bool store)
{
    const std::uint32_t at = attribute(address, size, store);
    if (current_) clock_.advance_to(block_start_ + elapsed_before(at));
    return at;
}

} // namespace trellow::sim
