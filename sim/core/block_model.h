// What the board knows about a translated block of guest code, worked out
// once with capstone when the block is first seen: what it costs in core
// cycles, whether it is a `b .`, where its first floating-point instruction
// is, and which of its instructions touch memory where (to name the
// instruction behind an access the engine reports only by block).
//
// What each instruction costs: cycle_costs.h.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sim/core/loop_skip.h"

namespace trellow::sim {

// A memory access of one instruction, as an address expression over the
// core registers (0-15), evaluated against register values at that point.
struct MemoryOperand {
    bool load = false;
    bool store = false;
    int base = -1;         // register number; 15 = PC-relative (literal)
    int index = -1;        // register number or -1
    unsigned shift = 0;    // index shifted left by this
    bool subtract = false; // index subtracted
    std::int32_t disp = 0;
    std::uint32_t length = 0; // bytes accessed from the lowest address
    bool descending = false;  // STMDB/PUSH/LDMDB/VPUSH: the range lies below base
};

// What the core checks before an instruction that the engine does not:
// the alignment of multi-word and exclusive accesses (always), of single
// word and halfword ones (with CCR.UNALIGN_TRP), and a zero divisor (with
// CCR.DIV_0_TRP). BasepriRead marks an instruction that reads BASEPRI (MRS
// BASEPRI or BASEPRI_MAX, MSR BASEPRI_MAX): the engine keeps all 8 bits an
// MSR wrote, the core only the priority bits it implements, so the board
// clears the others before it.
struct CoreCheck {
    enum class Kind : std::uint8_t { None, Aligned, AlignedWhenTrapping, Divisor, BasepriRead };
    Kind kind = Kind::None;
    std::uint8_t alignment = 0; // bytes the lowest address must be a multiple of
    std::int8_t divisor = -1;   // register
    std::uint8_t condition = 0; // capstone's condition code inside an IT block; 0 or 15: always
};

struct Instruction {
    std::uint32_t address = 0;
    std::uint8_t size = 0;
    std::uint8_t cycles = 0;      // after the instruction before it in the block
    std::uint32_t lead = 0;       // pipelining with the one after (cycle_costs::Pipeline)
    bool fp = false;
    bool memory = false;          // `operand` is meaningful
    MemoryOperand operand;
    std::uint16_t writes = 0;     // core registers r0-r14 it writes (bit n = rn)
    CoreCheck check;
    LoopOp loop;                  // as the fast-forward of waiting loops reads it
};

struct BlockInfo {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    // Every instruction, the first as if nothing came before it; a taken
    // conditional branch adds `refill`, a branch to a target that straddles
    // fetch words one more (cycle_costs::refill_extra).
    std::uint32_t cycles = 0;
    // The same for the instructions before the last: where, after the
    // block's start, its last instruction begins.
    std::uint32_t last_start = 0;
    std::uint32_t count = 0;            // instructions
    bool conditional_branch = false;    // ends in a conditional write to the PC (B<cond>, CBZ, ...)
    std::uint8_t refill = 0;            // P of the final write to the PC; 0: it ends in none
    bool entry_straddles = false;       // the first instruction is 32-bit at a halfword address
    std::uint32_t first_follow = 0;     // pipelining with what ran before it (cycle_costs::Pipeline)
    std::uint32_t last_lead = 0;        // ... and of the last with what runs after
    bool self_loop = false;             // a lone branch to itself
    std::optional<std::uint32_t> first_fp; // address of the first FP instruction
    bool sev = false;                   // holds a SEV
    bool exclusive_load = false;        // holds an LDREX: the local monitor may be open after it
    // Kinds (bit n = CoreCheck::Kind n) its instructions' checks have.
    std::uint8_t checks = 0;
    // The CCR value the board last found every check that applies under
    // has its hook for (hooks are never taken away), so that it need not
    // look again each time the block runs; a value CCR never holds at first.
    mutable std::uint32_t checks_hooked_for_ccr = 0xFFFF'FFFFu;
    // Its last instruction waits: the engine ends a block there and stops.
    enum class Wait : std::uint8_t { None, Wfi, Wfe, Yield } waits = Wait::None;
    // An address register of some access is written at or after that access
    // in the block: naming the instruction behind an access needs the
    // registers as they were at the block's start.
    bool needs_entry_registers = false;
    // The core registers (r0-r14) any of its instructions writes: the
    // others hold their entry values throughout, so only these are kept.
    std::uint16_t writes = 0;
    std::vector<Instruction> instructions;
    // As a waiting loop's head (see loop_skip.h), worked out by the board
    // when fast-forward is on: Unknown and Head keep the memo from
    // skipping the board's look at each entry.
    enum class LoopHead : std::uint8_t { Unknown, Head, No };
    mutable LoopHead loop_head = LoopHead::Unknown;
    mutable std::uint8_t loop_looks = 0; // looks that found a block of the pass not yet seen
    mutable std::uint8_t loop_poor = 0;  // looks in a row that skipped little or nothing
    // From guest-writable memory: the bytes it was priced from.
    bool rewritable = false;
    std::vector<std::uint8_t> code;

    // The plain blocks that last followed this one, with what the step
    // there costs: a loop goes the same way block after block, and this
    // saves working it out again each time. Two, so that a block ending
    // in a conditional branch (a loop's test, an if/else) finds either
    // way; a third replaces the one the other last replaced. Both blocks
    // stay as they are until the model forgets all it knows, this memo
    // with them.
    struct Successor {
        std::uint64_t key = 0;            // as BlockModel keys it; 0: none yet
        const BlockInfo* info = nullptr;
        std::uint32_t charge = 0;         // for this block, before its own entry discount
        unsigned discount = 0;            // the successor's entry discount
    };
    static constexpr unsigned kSuccessors = 2;
    mutable std::array<Successor, kSuccessors> next{};
    mutable std::uint8_t next_victim = 0; // the entry a new successor replaces
    // The memo's entry for the block `key`, or null.
    const Successor* successor(std::uint64_t key) const
    {
        if (next[0].key == key) return &next[0];
        if (next[1].key == key) return &next[1];
        return nullptr;
    }
    void remember(const Successor& s) const
    {
        for (Successor& n : next)
            if (n.key == s.key) {
                n = s;
                return;
            }
        next[next_victim] = s;
        next_victim = static_cast<std::uint8_t>((next_victim + 1) % kSuccessors);
    }
    void forget_successors() const
    {
        next = {};
        next_victim = 0;
    }

    std::uint32_t end() const { return address + size; }
    // Cycles of the instructions before `address` (a prefix of the block).
    std::uint32_t cycles_before(std::uint32_t address) const;
};

// The address range of an access given the register values in force.
struct AccessRange {
    std::uint32_t low;
    std::uint32_t length;
    bool holds(std::uint32_t a) const { return a - low < length; }
};
AccessRange access_range(const Instruction& insn, const std::uint32_t regs[16]);

class BlockModel {
public:
    // Reads `size` bytes of guest code at an address.
    using Fetch = std::function<bool(std::uint32_t address, std::uint32_t size, std::uint8_t* out)>;

    explicit BlockModel(Fetch fetch);
    ~BlockModel();
    BlockModel(const BlockModel&) = delete;
    BlockModel& operator=(const BlockModel&) = delete;

    // The block the engine translated at `address`, `size` bytes long.
    // Direct-mapped in front of the full table: a loop alternating a few
    // blocks finds each in one compare.
    const BlockInfo& get(std::uint32_t address, std::uint32_t size)
    {
        const std::uint64_t k = key(address, size);
        Slot& slot = slots_[(address >> 1) & (kSlots - 1)];
        if (slot.key == k && slot.info && (!slot.info->rewritable || unchanged(*slot.info))) [[likely]]
            return *slot.info;
        return fill(slot, k, address, size);
    }

    // The block at `address`, `size` bytes long, when get() has seen it
    // before and it is plain: priced from code the guest cannot rewrite, no
    // floating-point instruction, not a `b .`, no SEV, LDREX or wait, its
    // accesses named without its entry registers. Else nullptr, and get()
    // is the way.
    const BlockInfo* find_plain(std::uint32_t address, std::uint32_t size) const
    {
        const Slot& slot = slots_[(address >> 1) & (kSlots - 1)];
        return slot.key == key(address, size) && slot.plain ? slot.info : nullptr;
    }
    static std::uint64_t key(std::uint32_t address, std::uint32_t size) { return (std::uint64_t{address} << 32) | size; }
    // A block seen before that starts at `address`, whatever its size, or
    // null (it may have been seen and crowded out since).
    const BlockInfo* find_at(std::uint32_t address) const
    {
        const Slot& slot = slots_[(address >> 1) & (kSlots - 1)];
        return slot.info && slot.info->address == address ? slot.info : nullptr;
    }

    // The guest may rewrite code in [base, base + size), backed by `host`:
    // a block from there is priced again when its bytes have changed since,
    // whichever way the store reached memory.
    void watch(std::uint32_t base, const std::uint8_t* host, std::uint32_t size)
    {
        watch_base_ = base;
        watch_host_ = host;
        watch_size_ = size;
        clear();
    }

    // Code changed under the engine (a debugger write): forget everything.
    void clear();
    // Every block goes through get() once more before it is plain again,
    // what was worked out about it kept (so a block executing stays valid):
    // its hooks need looking at afresh.
    void look_again();

private:
    static constexpr std::size_t kSlots = 1024;
    struct Slot {
        std::uint64_t key = 0;
        const BlockInfo* info = nullptr;
        bool plain = false;
    };

    bool unchanged(const BlockInfo& b) const
    {
        return std::memcmp(watch_host_ + (b.address - watch_base_), b.code.data(), b.code.size()) == 0;
    }
    const BlockInfo& fill(Slot& slot, std::uint64_t key, std::uint32_t address, std::uint32_t size);
    BlockInfo analyse(std::uint32_t address, std::uint32_t size);

    Fetch fetch_;
    std::size_t handle_;
    std::unordered_map<std::uint64_t, BlockInfo> cache_;
    std::array<Slot, kSlots> slots_{};
    std::uint32_t watch_base_ = 0;
    const std::uint8_t* watch_host_ = nullptr;
    std::uint32_t watch_size_ = 0;
};

} // namespace trellow::sim
