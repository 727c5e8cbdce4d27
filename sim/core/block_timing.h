// Time inside the block the core executes. The engine reports whole blocks
// and names only the block an access came from; this charges each block
// its cycles when the next begins, works out which of its instructions
// made an access, and brings time up to that instruction's cycle first, so
// a model sees the access when the core makes it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "sim/core/block_model.h"
#include "sim/base/clock.h"
#include "sim/core/cycle_costs.h"
#include "sim/core/engine.h"

namespace trellow::sim {

class BlockTiming {
public:
    BlockTiming(Engine& engine, VirtualClock& clock);

    // A block begins: the one before (if any) is charged in full, with the
    // taken-branch penalty when it did not fall through to `address`.
    const BlockInfo& enter(std::uint32_t address, std::uint32_t size);
    // enter()'s common case, and all it does when this returns true: the
    // current block goes on into the plain block (see
    // BlockModel::find_plain) that enter() last saw follow it, charging it
    // brings time to no deadline and not up to `limit`, and no deadline
    // falls before the plain block's last instruction begins (that one is
    // for deadline_boundary() to place). False: nothing changed, enter()
    // is the way. No call in here: the block hook's common case saves no
    // registers.
    bool enter_plain(std::uint32_t address, std::uint32_t size, Cycles limit)
    {
        if (!current_) return false;
        const BlockInfo::Successor* found = current_->successor(BlockModel::key(address, size));
        if (found == nullptr) [[unlikely]]
            return false; // enter() learns it
        const BlockInfo::Successor& next = *found;
        if (!clock_.advance_quietly(block_start_ + next.charge - discount_, next.info->last_start, limit)) return false;
        instructions_ += current_->count;
        lead_ = current_->last_lead;
        resume_pc_ = current_->end();
        discount_ = next.discount;
        current_ = next.info;
        block_start_ = clock_.now();
        next_access_ = 0;
        return true;
    }
    // A block is executing (false: stopped at a block start).
    bool in_block() const { return current_ != nullptr; }
    // The block executing, or null.
    const BlockInfo* current() const { return current_; }
    // The current block will not run after all: nothing of it to charge.
    void abandon() { current_ = nullptr; }
    // Time jumped while the current block spins on itself.
    void restart() { block_start_ = clock_.now(); }
    // Charges the current block's instructions before `stop_pc` (all of
    // them for an address past it) and leaves the block. Resumed at
    // `stop_pc`, the rest costs what it would have had the block run on:
    // a stop does not move the timeline.
    void finish(std::uint32_t stop_pc);

    // Where the core would take an exception that `deadline` makes
    // pending: the first instruction of the current block (just entered)
    // that begins at or after it, when that is not the first (taken before
    // the block runs) and the deadline is not past the last one's start
    // (taken as the next block begins). An instruction the deadline falls
    // in completes first.
    std::optional<std::uint32_t> deadline_boundary(Cycles deadline) const;

    // The instruction of the current block that made this access.
    std::uint32_t attribute(std::uint32_t address, unsigned size, bool store);
    // The same, with time brought up to the cycle that instruction starts
    // at. The block's full cost is still charged when it ends.
    std::uint32_t access_at(std::uint32_t address, unsigned size, bool store);

    // Waiting loops may be fast-forwarded (see loop_skip.h): the memo
    // then leaves a block whose look as a loop head is not done, or that
    // is one, to the board's full path.
    void allow_fast_forward(bool on) { fast_forward_ = on; }
    // What a pass through `pass` (a loop's blocks in order, the head
    // first) costs, as charging each block into the next costs it, when
    // the current block is the head entered from the last; nullopt when
    // it was not (its entry discount is not the loop's own).
    std::optional<Cycles> pass_cycles(std::span<const BlockInfo* const> pass) const;
    // `passes` passes through the loop the current block heads, of
    // `cycles` each and `instructions` instructions, went by without
    // running: time and the count move on, and the head begins again.
    void skip_passes(std::uint64_t passes, Cycles cycles, std::uint64_t instructions);

    std::uint64_t instructions() const { return instructions_; }
    // Power-on: no block, no instructions counted.
    void reset();
    // Code changed under the engine: forget what was worked out about it.
    // Safe while a block executes (a guest store through SRAM's bit-band
    // alias lands here mid-block): that block's instructions are what runs
    // to its end, so they are kept to time and name the rest of its accesses.
    void forget_code();
    // See BlockModel::look_again(); safe while a block executes.
    void look_again() { blocks_.look_again(); }
    const BlockModel& blocks() const { return blocks_; }
    // Blocks priced from [base, base + size) are priced again when the
    // guest rewrites their code there (it can, in SRAM).
    void watch(std::uint32_t base, const std::uint8_t* host, std::uint32_t size) { blocks_.watch(base, host, size); }

private:
    // What the current block took, run in full and followed by `next` at
    // `address`: the refill when it branched there, one more when the
    // target straddles fetch words.
    Cycles cost(const BlockInfo& next, std::uint32_t address) const { return charge(next, address) - discount_; }
    // The same before the current block's own entry discount.
    std::uint32_t charge(const BlockInfo& next, std::uint32_t address) const { return charge(*current_, next, address); }
    static std::uint32_t charge(const BlockInfo& from, const BlockInfo& next, std::uint32_t address)
    {
        std::uint32_t c = from.cycles;
        if (from.refill && (address != from.end() || !from.conditional_branch)) {
            if (from.conditional_branch) c += from.refill;
            c += cycle_costs::refill_extra(from.refill, next.entry_straddles);
        }
        return c;
    }
    // `next`'s first instruction pipelined with the last one run (its
    // pipelining `lead`, `resume` the address after it): one cycle less.
    static unsigned entry_discount(std::uint32_t lead, std::uint32_t resume, const BlockInfo& next,
                                   std::uint32_t address)
    {
        return lead && address == resume && cycle_costs::pipelined(lead, next.first_follow) ? 1 : 0;
    }

    Engine& engine_;
    VirtualClock& clock_;
    BlockModel blocks_;
    const BlockInfo* current_ = nullptr;
    BlockInfo kept_; // the block forget_code() found executing
    std::uint32_t entry_regs_[16] = {}; // at current's start, those it writes, when it needs them
    Cycles block_start_ = 0;            // the cycle current began at
    std::size_t next_access_ = 0;       // current's instructions before this one made the accesses seen
    std::uint64_t instructions_ = 0;
    // The last instruction that ran before current: its pipelining, and
    // the address that follows it. A block starting there may pipeline
    // its first instruction with it (a block split at a stop, a page).
    std::uint32_t lead_ = 0;
    std::uint32_t resume_pc_ = 0;
    unsigned discount_ = 0;             // current's first instruction pipelined: one cycle less
    bool fast_forward_ = false;

    Cycles elapsed_before(std::uint32_t address) const
    {
        const Cycles c = current_->cycles_before(address);
        return address > current_->address ? c - discount_ : c;
    }
};

// Inline: it runs between every two blocks.
inline const BlockInfo& BlockTiming::enter(std::uint32_t address, std::uint32_t size)
{
    const BlockInfo& b = blocks_.get(address, size);
    if (current_) {
        // What follows depends only on the two blocks: the one before this
        // leaves its lead and end behind whichever way it was entered.
        if (blocks_.find_plain(address, size) && (!fast_forward_ || b.loop_head == BlockInfo::LoopHead::No))
            current_->remember({BlockModel::key(address, size), &b, charge(b, address),
                                entry_discount(current_->last_lead, current_->end(), b, address)});
        instructions_ += current_->count;
        clock_.advance_to(block_start_ + cost(b, address));
        lead_ = current_->last_lead;
        resume_pc_ = current_->end();
    }
    discount_ = entry_discount(lead_, resume_pc_, b, address);
    current_ = &b;
    block_start_ = clock_.now();
    next_access_ = 0;
    if (b.needs_entry_registers) engine_.read_core(b.writes, entry_regs_);
    return b;
}

} // namespace trellow::sim
