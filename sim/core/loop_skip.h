// Exact fast-forward of counted waiting loops: a loop whose pass only
// moves values between core registers and plain memory slots, with one
// counter stepping by a constant toward a bound that does not change, and
// one conditional branch that ends it. Most of a delay loop's passes are
// alike; knowing the counter, the state at the start of any later pass is
// known too, so the passes in between need not run.
//
// What this decides is only the guest's own arithmetic: how many passes
// may go (the last one, or one that wraps a value, always runs on the
// engine), and what each register and slot the pass writes holds at the
// start of the pass the skip lands on. Whether anything else could happen
// meanwhile (a deadline, an exception, a hook, a store into code) is the
// caller's to refuse before asking.
//
// The pass is interpreted symbolically: every value is "a location's value
// at the pass's start, plus a constant, kept to 8, 16 or 32 bits", or a
// constant. Anything the interpreter does not know (a shifted operand, a
// conditional instruction inside an IT block, a register-plus-register
// add, a load whose address moves) refuses the loop, as does a second
// counter or a value carried from one pass to the next other than the
// counter's. The flags the pass starts with are dead: the pass sets them
// with its CMP before its one flag reader, the branch.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace trellow::sim {

// One instruction as the loop interpreter sees it (worked out with the
// rest of the block's analysis). Other: the interpreter refuses it.
struct LoopOp {
    enum class Kind : std::uint8_t { Other, Nop, Load, Store, AddImm, MovImm, MovReg, Extend, Cmp, Branch, ShiftImm, TestImm };
    Kind kind = Kind::Other;
    std::uint8_t rd = 0;      // destination; Store: the register stored; Cmp: the first operand
    std::uint8_t rn = 0;      // source / base register (15: the literal base)
    std::int8_t rm = -1;      // Cmp's second register, MovReg's, Extend's and ShiftImm's source; -1: `imm`
    std::uint8_t width = 4;   // Load/Store: bytes; Extend: bytes kept
    std::uint8_t cond = 0;    // Branch: capstone's condition code (0 or 15: always)
    bool sets_flags = false;  // any flag-setting form other than Cmp
    std::int32_t imm = 0;
    std::uint32_t target = 0; // Branch
};

// The blocks' instructions a pass runs, in order, with each block's end.
struct LoopBlockView {
    std::uint32_t address = 0;
    std::uint32_t end = 0;
    std::span<const LoopOp> ops;
    std::span<const std::uint32_t> op_addresses;
};

// How the guest state reads for the interpreter.
struct LoopState {
    std::function<std::uint32_t(unsigned reg)> reg;
    // The `width` bytes at `address`, when the loop may load them (plain
    // memory: false refuses the loop for good) or, for `store`, also store
    // them now (memory the caller can write behind the engine's back).
    std::function<bool(std::uint32_t address, unsigned width, bool store, std::uint32_t& value)> memory;
    // A peripheral register a poll may read over and over (see
    // Peripheral::steady_value()): what it reads; nullopt refuses the poll
    // for good. Unset: no poll is skipped.
    std::function<std::optional<std::uint32_t>(std::uint32_t address, unsigned width)> steady;
};

// What a skip sets: each register and slot the pass writes, as it holds
// at the start of the pass `passes` on.
struct LoopSkip {
    std::uint64_t passes = 0;
    struct Reg {
        unsigned reg;
        std::uint32_t value;
    };
    struct Slot {
        std::uint32_t address;
        unsigned width;
        std::uint32_t value;
    };
    std::vector<Reg> regs;
    std::vector<Slot> slots;
};

// The pass through `blocks` (the head first, each block's successor the
// next, the last's the head). `continue_taken`: whether the pass's one
// conditional branch goes on round the loop when taken. The result names
// the passes that may be skipped, at most `most`, and at least one; or
// says why none: Shape (this loop never can be) or Now (not from this
// state).
enum class LoopRefusal { Shape, Now };
struct LoopPlan {
    std::optional<LoopSkip> skip;
    LoopRefusal refusal = LoopRefusal::Shape;
};
LoopPlan plan_loop_skip(std::span<const LoopBlockView> blocks, bool continue_taken, const LoopState& state,
                        std::uint64_t most);

// A poll: a pass that loads a steady peripheral register (and plain
// memory), tests it (LSLS, TST, CMP) and branches back while it reads the
// same; it stores nothing. Each pass does the same as the last, so any
// number of passes up to `most` may go: the answer is `most` (the caller
// bounds it by the next event, the only thing that could change what the
// register reads) or a refusal. The accesses skipped are not made: a
// caller recording accesses must not ask.
LoopPlan plan_poll_skip(std::span<const LoopBlockView> blocks, bool continue_taken, const LoopState& state,
                        std::uint64_t most);

// ARM condition `cond` (capstone's numbering) on the flags a CMP a, b sets.
bool condition_after_compare(unsigned cond, std::uint32_t a, std::uint32_t b);

} // namespace trellow::sim
