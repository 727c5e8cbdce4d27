/*
 * Works out how many passes of a small guest waiting loop can be skipped at once, and what
 * registers and memory those passes would have left. plan_loop_skip runs one pass symbolically in
 * Interpreter, looks for a single counter, solves for the first pass that exits and stops short of
 * it, so that the exiting pass still runs normally. plan_poll_skip instead runs the pass twice on
 * concrete values and accepts a loop whose registers have settled while it reads a steady
 * register. Both read the guest through LoopState and return a LoopPlan, which carries either the
 * skip or the kind of refusal.
 */
#include "sim/core/loop_skip.h"

#include <algorithm>
#include <array>

#include "sim/core/core_checks.h"

namespace trellow::sim {
namespace {

constexpr std::uint32_t kFull = 0xFFFF'FFFFu;
// Outside the location numbers, which are 0-14 for registers and 16 upwards for slots, so it can't
// be mistaken for one.
constexpr int kConst = -1;

// Four bytes and more are handled apart because shifting a 32-bit value by 32 is undefined. Widths
// 1 and 2 give 0xFF and 0xFFFF.
std::uint32_t width_mask(unsigned bytes) { return bytes >= 4 ? kFull : (1u << (8 * bytes)) - 1; }

// ((entry value of `src`) + off) mod 2^32, kept to `mask`; or `off` & mask
// for a constant.
struct Sym {
    // A location number or kConst. For example r0 + 1 cut to a byte is {0, 1, 0xFF}; with r0 at
    // 0xFF on entry it evaluates to 0.
    int src = kConst;
    std::uint32_t off = 0;
    std::uint32_t mask = kFull;
};

// A piece of memory the pass touches. `entry` is its content before the pass, cut to the width;
// `stored` is what the latest store in the pass put there, and stays empty for a slot that is only
// read.
struct Slot {
    std::uint32_t address;
    unsigned width;
    std::uint32_t entry;
    std::optional<Sym> stored;
};

// A location: registers 0-14, then slots from 16 on.
constexpr int kSlotBase = 16;

// Runs one pass with each register and slot expressed by its value at the start of the pass.
// Failures are sticky: `shape_ok` falls for a loop of the wrong form, `now_ok` for a store that
// state.memory() refuses, and the planner stops feeding operations once either is false.
struct Interpreter {
    const LoopState& state;
    std::array<Sym, 15> regs{};
    std::array<bool, 15> reg_written{};
    std::array<std::uint32_t, 15> reg_entry{};
    std::vector<Slot> slots;
    bool shape_ok = true;
    bool now_ok = true;
    // Empty at the start of the pass, so flags left over from before it can't decide the branch; a
    // flag-setting add or move empties it again.
    std::optional<std::pair<Sym, Sym>> compare; // the flags: CMP a, b (nullopt: unknown)
    // A copy taken at the branch, since a CMP later in the pass may replace `compare`.
    std::optional<std::pair<Sym, Sym>> branch_compare;
    unsigned branch_cond = 0;
    bool branch_seen = false;

    explicit Interpreter(const LoopState& s) : state(s)
    {
        for (unsigned r = 0; r < 15; ++r) {
            regs[r] = {static_cast<int>(r), 0, kFull};
            reg_entry[r] = s.reg(r);
        }
    }

    std::uint32_t entry(int location) const
    {
        return location < kSlotBase ? reg_entry[static_cast<unsigned>(location)]
                                    : slots[static_cast<std::size_t>(location - kSlotBase)].entry;
    }
    // The number a Sym stands for. `replaced` substitutes another starting value for one location,
    // which lets the planner evaluate a later pass without running it; the other locations keep
    // their entry values.
    std::uint32_t eval(const Sym& s, std::optional<std::pair<int, std::uint32_t>> replaced = std::nullopt) const
    {
        if (s.src == kConst) return s.off & s.mask;
        const std::uint32_t e = replaced && replaced->first == s.src ? replaced->second : entry(s.src);
        return (e + s.off) & s.mask;
    }
    // The slot [address, address + width), found or added; -1: refused.
    int slot(std::uint32_t address, unsigned width, bool store)
    {
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const Slot& s = slots[i];
            if (s.address == address && s.width == width) {
                // A slot first met by a load was checked for reading only, so a store to it asks
                // again. The comma expression clears the flag and still returns -1.
                if (store) {
                    std::uint32_t ignored = 0;
                    if (!state.memory(address, width, true, ignored)) return now_ok = false, -1;
                }
                return kSlotBase + static_cast<int>(i);
            }
            // Two half-open ranges that meet without being equal, such as a word at 0x100 and a
            // byte at 0x102. A slot holds one value, so a partial overwrite could not be
            // expressed.
            if (address < s.address + s.width && s.address < address + width) return shape_ok = false, -1; // overlapping
        }
        // Not plain memory (a peripheral's register, say): never skipped.
        std::uint32_t value = 0, ignored = 0;
        // Misaligned or unreadable memory counts against the shape, while a store refused on the
        // next line counts as LoopRefusal::Now.
        if (address % width != 0 || !state.memory(address, width, false, value)) return shape_ok = false, -1;
        if (store && !state.memory(address, width, true, ignored)) return now_ok = false, -1;
        slots.push_back({address, width, value & width_mask(width), std::nullopt});
        return kSlotBase + static_cast<int>(slots.size() - 1);
    }
    Sym& reg(unsigned r) { return regs[r]; }
    void write(unsigned r, Sym s)
    {
        if (r >= 13) { // SP, LR as a destination: not a waiting loop's
            shape_ok = false;
            return;
        }
        regs[r] = s;
        reg_written[r] = true;
    }
    Sym operand(std::int8_t rm, std::int32_t imm)
    {
        if (rm < 0) return {kConst, static_cast<std::uint32_t>(imm), kFull};
        if (rm >= 15) {
            shape_ok = false;
            return {};
        }
        return regs[static_cast<unsigned>(rm)];
    }
    std::optional<std::uint32_t> address(const LoopOp& op, std::uint32_t at)
    {
        // PC-relative: the PC reads as the instruction's address plus 4, rounded down to a word.
        // At 0x102 with an immediate of 8 that is 0x104 + 8 = 0x10C.
        if (op.rn == 15) return ((at + 4) & ~3u) + static_cast<std::uint32_t>(op.imm);
        if (op.rn > 14) return std::nullopt;
        const Sym& base = regs[op.rn];
        // The base must hold its entry value (no register written in the
        // pass may be a base: checked after the pass).
        if (base.src != op.rn || base.off != 0 || base.mask != kFull) return std::nullopt;
        return reg_entry[op.rn] + static_cast<std::uint32_t>(op.imm);
    }

    void run(const LoopOp& op, std::uint32_t at, bool last_of_block)
    {
        switch (op.kind) {
        case LoopOp::Kind::Nop: return;
        case LoopOp::Kind::Load: {
            const std::optional<std::uint32_t> a = address(op, at);
            if (!a) return void(shape_ok = false);
            const int s = slot(*a, op.width, false);
            if (s < 0) return;
            const Slot& sl = slots[static_cast<std::size_t>(s - kSlotBase)];
            // A load after a store in the same pass sees the stored expression, already cut to the
            // slot's width; otherwise it sees the slot's entry value.
            write(op.rd, sl.stored ? *sl.stored : Sym{s, 0, kFull});
            return;
        }
        case LoopOp::Kind::Store: {
            const std::optional<std::uint32_t> a = address(op, at);
            if (!a || op.rd > 14) return void(shape_ok = false);
            const int s = slot(*a, op.width, true);
            if (s < 0) return;
            Sym v = regs[op.rd];
            // Memory keeps only the low bytes, so the mask narrows here and a later load gets the
            // narrowed value.
            v.mask &= width_mask(op.width);
            slots[static_cast<std::size_t>(s - kSlotBase)].stored = v;
            return;
        }
        case LoopOp::Kind::AddImm: {
            if (op.rn > 14) return void(shape_ok = false);
            Sym v = regs[op.rn];
            // An add to a value already cut to fewer bits is not one of these.
            if (v.src != kConst && v.mask != kFull) return void(shape_ok = false);
            v.off += static_cast<std::uint32_t>(op.imm);
            if (v.src == kConst) v.off &= v.mask;
            write(op.rd, v);
            if (op.sets_flags) compare.reset();
            return;
        }
        case LoopOp::Kind::MovImm:
            write(op.rd, {kConst, static_cast<std::uint32_t>(op.imm), kFull});
            if (op.sets_flags) compare.reset();
            return;
        case LoopOp::Kind::MovReg:
        case LoopOp::Kind::Extend: {
            Sym v = operand(op.rm, 0);
            if (op.kind == LoopOp::Kind::Extend) v.mask &= width_mask(op.width);
            write(op.rd, v);
            if (op.sets_flags) compare.reset();
            return;
        }
        case LoopOp::Kind::Cmp:
            if (op.rd > 14) return void(shape_ok = false);
            // Both sides are captured as they stand at the CMP; writes to these registers later in
            // the pass don't alter what the branch tests.
            compare = std::pair{regs[op.rd], operand(op.rm, op.imm)};
            return;
        case LoopOp::Kind::Branch:
            if (!last_of_block) return void(shape_ok = false);
            // Conditions 0 and 15 leave no trace here: such a branch is not taken as the loop's
            // exit.
            if (op.cond == 0 || op.cond == 15) return;
            if (branch_seen || !compare) return void(shape_ok = false); // one exit, decided by a CMP
            branch_seen = true;
            branch_cond = op.cond;
            branch_compare = compare;
            return;
        case LoopOp::Kind::ShiftImm:
        case LoopOp::Kind::TestImm:
        case LoopOp::Kind::Other: shape_ok = false; return;
        }
    }

    Sym end_value(int location) const
    {
        if (location < kSlotBase) return regs[static_cast<unsigned>(location)];
        // Valid only where written() is true, since `stored` is dereferenced unchecked; callers
        // test that first.
        return *slots[static_cast<std::size_t>(location - kSlotBase)].stored;
    }
    bool written(int location) const
    {
        return location < kSlotBase ? reg_written[static_cast<unsigned>(location)]
                                    : slots[static_cast<std::size_t>(location - kSlotBase)].stored.has_value();
    }
    std::uint32_t natural_mask(int location) const
    {
        return location < kSlotBase ? kFull : width_mask(slots[static_cast<std::size_t>(location - kSlotBase)].width);
    }
};

// C++ division rounds toward zero, which is wrong for negative distances: -7 / 2 gives -3, this
// gives -4. `b` must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

bool is_signed(unsigned cond) { return cond >= 11 && cond <= 14; }

// The flags (NZCV as bits 3-0) condition `cond` reads.
unsigned read_flags(unsigned cond)
{
    // Indexed by condition number. Entry 13, for example, is 8 + 4 + 1: N, Z and V.
    static constexpr std::array<unsigned, 15> kRead = {0, 4, 4, 2, 2, 8, 8, 1, 1, 6, 6, 9, 9, 13, 13};
    return cond < kRead.size() ? kRead[cond] : 0;
}

} // namespace

bool condition_after_compare(unsigned cond, std::uint32_t a, std::uint32_t b)
{
    const std::uint32_t r = a - b;
    // Signed overflow: the operands differ in sign and the result's sign differs from a's. With a
    // = 0x80000000 and b = 1, r is 0x7FFFFFFF, so V is set and N is clear.
    const std::uint32_t v = ((a ^ b) & (a ^ r)) >> 31;
    // C after a subtraction means no borrow, hence a >= b unsigned. The four bits are then moved
    // to the top of the word, where the status register keeps them.
    const std::uint32_t nzcv = (r >> 31) << 3 | (r == 0 ? 4u : 0u) | (a >= b ? 2u : 0u) | v;
    return condition_passes(cond, nzcv << 28);
}

// `continue_taken` says whether a taken branch stays in the loop, and `most` caps the passes
// skipped. `refusal` still reads Now when a skip is returned, so look at `skip` first.
LoopPlan plan_loop_skip(std::span<const LoopBlockView> blocks, bool continue_taken, const LoopState& state,
                        std::uint64_t most)
{
    LoopPlan plan;
    Interpreter in(state);
    for (const LoopBlockView& b : blocks)
        for (std::size_t i = 0; i < b.ops.size() && in.shape_ok && in.now_ok; ++i)
            in.run(b.ops[i], b.op_addresses[i], i + 1 == b.ops.size());
    if (!in.shape_ok || !in.branch_seen) return plan;
    plan.refusal = LoopRefusal::Now;
    if (!in.now_ok) return plan;
    // The checks up to the next change of `refusal` concern the loop's form again.
    plan.refusal = LoopRefusal::Shape;

    // Every location the pass writes, registers first.
    std::vector<int> written;
    for (int r = 0; r < 15; ++r)
        if (in.written(r)) written.push_back(r);
    for (std::size_t i = 0; i < in.slots.size(); ++i)
        if (in.slots[i].stored) written.push_back(kSlotBase + static_cast<int>(i));
    // No base register changes (address() saw the value at its use only).
    for (const LoopBlockView& b : blocks)
        for (const LoopOp& op : b.ops)
            if ((op.kind == LoopOp::Kind::Load || op.kind == LoopOp::Kind::Store) && op.rn < 15 && in.written(op.rn))
                return plan;

    // The one counter: a location that ends the pass as itself plus a step.
    std::optional<int> counter;
    std::uint32_t counter_mask = kFull;
    std::int64_t step = 0;
    for (int l : written) {
        const Sym e = in.end_value(l);
        if (e.src != l) continue;
        const std::uint32_t natural = in.natural_mask(l);
        const std::uint32_t mask = e.mask & natural;
        // Unchanged only if the entry value also fits the mask: a register at 0x105 cut to a byte
        // becomes 5 on the first pass.
        if ((e.off & mask) == 0 && in.entry(l) <= mask) continue; // written back unchanged
        // A second moving location is refused, as is a counter that does not start within its own
        // width: the arithmetic below treats the counter as one number modulo 2^8, 2^16 or 2^32.
        if (counter || (mask != 0xFF && mask != 0xFFFF && mask != kFull) || in.entry(l) > mask) return plan;
        counter = l;
        counter_mask = mask;
        const std::uint64_t modulus = std::uint64_t{mask} + 1;
        std::int64_t k = static_cast<std::int64_t>(e.off & mask);
        // Reads the upper half of the modulus as a negative step. Subtracting 1 from a byte gives
        // an offset of 0xFF, and 255 - 256 = -1.
        if (static_cast<std::uint64_t>(k) > modulus / 2) k -= static_cast<std::int64_t>(modulus);
        step = k;
    }
    if (!counter || step == 0 || step > 0x10000 || step < -0x10000) return plan;
    const int c = *counter;
    // What else the pass writes comes from the counter, from what it does
    // not write, or from a constant, so it carries nothing between passes.
    auto steady = [&](const Sym& s) {
        if (s.src == kConst || s.src == c || !in.written(s.src)) return true;
        const Sym e = in.end_value(s.src);
        return e.src == s.src && (e.off & e.mask & in.natural_mask(s.src)) == 0 && in.entry(s.src) <= e.mask;
    };
    for (int l : written)
        if (!steady(in.end_value(l))) return plan;
    // The compare: the counter's side against a bound the loop keeps.
    const auto [a, b] = *in.branch_compare;
    const bool counter_first = a.src == c;
    // Exactly one side may come from the counter. With both or neither there is no fixed bound for
    // a moving value to cross.
    if (counter_first == (b.src == c) || !steady(a) || !steady(b)) return plan;
    const Sym x = counter_first ? a : b;
    const std::uint32_t bound = in.eval(counter_first ? b : a);
    const unsigned cond = in.branch_cond;
    if (cond < 1 || cond > 14 || (cond >= 5 && cond <= 8)) return plan; // N, V alone: not a count
    plan.refusal = LoopRefusal::Now;

    // Passes j = 0, 1, ... from now: the counter at the start of pass j is
    // c_j = (c0 + j * step) mod 2^w. Over the first R passes nothing wraps
    // (neither the counter, nor the compared value, nor its sign for a
    // signed condition): there the compared value is x0 + j * step.
    const std::int64_t c0 = in.entry(c);
    const std::int64_t cmod = static_cast<std::int64_t>(counter_mask) + 1;
    // Counts pass 0 too. From 250 with step 2 and high 255, this gives 5 / 2 + 1 = 3 passes, at
    // 250, 252 and 254.
    auto passes_before = [&](std::int64_t value, std::int64_t low, std::int64_t high) { // value + j*step stays in [low, high]
        return step > 0 ? (high - value) / step + 1 : (value - low) / -step + 1;
    };
    std::int64_t range = passes_before(c0, 0, cmod - 1);
    const std::int64_t xmod = static_cast<std::int64_t>(x.mask) + 1;
    // The compared value may be the counter plus an offset, so it can start in a later period of
    // its own modulus. With c0 = 5 and an offset of -1 held as 0xFFFFFFFF, t0 is 2^32 + 4, `base`
    // is 2^32 and x0 is 4.
    const std::int64_t t0 = c0 + static_cast<std::int64_t>(x.off % static_cast<std::uint64_t>(xmod));
    const std::int64_t base = floor_div(t0, xmod) * xmod;
    range = std::min(range, passes_before(t0, base, base + xmod - 1));
    const std::int64_t x0 = t0 - base;
    constexpr std::int64_t kHalf = std::int64_t{1} << 31;
    // A 32-bit value must also stay on its side of 2^31, where its sign flips and a signed
    // comparison would jump. Narrower values are never negative as 32-bit numbers, so they need no
    // such limit.
    if (is_signed(cond) && xmod > kHalf) range = std::min(range, x0 < kHalf ? passes_before(x0, 0, kHalf - 1)
                                                                         : passes_before(x0, kHalf, 2 * kHalf - 1));
    auto exits = [&](std::int64_t j) {
        const auto xj = static_cast<std::uint32_t>(x0 + j * step);
        const bool taken = counter_first ? condition_after_compare(cond, xj, bound) : condition_after_compare(cond, bound, xj);
        return taken != continue_taken;
    };
    // The exits within the range form an interval (the compared value
    // moves one way): the first is pass 0 or where it crosses the bound.
    std::int64_t first_exit = range;
    if (exits(0)) first_exit = 0;
    else {
        std::int64_t bx = static_cast<std::int64_t>(bound), sx0 = x0;
        // The distance to the bound has to be measured in the order the condition uses, so both
        // values are turned into signed ones.
        if (is_signed(cond) && xmod > kHalf) {
            if (bx >= kHalf) bx -= 2 * kHalf;
            if (sx0 >= kHalf) sx0 -= 2 * kHalf;
        }
        // The division lands near the exit, but rounding and strict or inclusive conditions can
        // shift it by a pass, so the neighbours are tried in order. For a loop that adds 1 to a
        // counter at 0 and continues while it is below 10, x0 is 1 and `cross` is 9: pass 8
        // compares 9 and stays, pass 9 compares 10 and exits.
        const std::int64_t cross = floor_div(bx - sx0, step);
        for (std::int64_t j = std::max<std::int64_t>(1, cross - 1); j <= cross + 2 && j < range; ++j)
            if (exits(j)) {
                first_exit = j;
                break;
            }
    }
    // Without an exit in range the skip ends where a wrap would begin, and a later plan can start
    // from there.
    std::uint64_t skip = static_cast<std::uint64_t>(first_exit);
    if (first_exit == range && exits(range - 1)) return plan; // not the interval assumed: leave it
    skip = std::min(skip, most);
    if (skip == 0) return plan;

    // The state at the start of pass `skip`: what pass skip - 1 left.
    const auto before_last = static_cast<std::uint32_t>(
        ((c0 + static_cast<std::int64_t>(skip - 1) * step) % cmod + cmod) % cmod);
    LoopSkip out;
    out.passes = skip;
    for (int l : written) {
        const std::uint32_t v = in.eval(in.end_value(l), std::pair{c, before_last});
        if (l < kSlotBase) out.regs.push_back({static_cast<unsigned>(l), v});
        else {
            const Slot& s = in.slots[static_cast<std::size_t>(l - kSlotBase)];
            out.slots.push_back({s.address, s.width, v});
        }
    }
    plan.skip = std::move(out);
    return plan;
}

// Plans for a loop that waits on a register rather than a count. Nothing in the loop itself brings
// the exit, so the skip is as long as `most` allows; the result relies on what state.steady()
// returned staying the same for that long.
LoopPlan plan_poll_skip(std::span<const LoopBlockView> blocks, bool continue_taken, const LoopState& state,
                        std::uint64_t most)
{
    LoopPlan plan;
    if (!state.steady) return plan.refusal = LoopRefusal::Now, plan;
    std::array<std::uint32_t, 15> regs{};
    for (unsigned r = 0; r < 15; ++r) regs[r] = state.reg(r);
    // Kept across both passes on purpose: a load whose base is written later in the loop gets
    // through the first pass, and the second one refuses it.
    std::array<bool, 15> written{};
    bool polled = false;
    // One pass, concretely: whether it branched back; nullopt: not a poll.
    auto pass = [&]() -> std::optional<bool> {
        bool ok = true;
        std::uint32_t nzcv = 0;
        unsigned known = 0; // the flags (NZCV as bits 3-0) a test in this pass set
        bool back = false, branched = false;
        for (const LoopBlockView& b : blocks)
            for (std::size_t i = 0; i < b.ops.size(); ++i) {
                const LoopOp& op = b.ops[i];
                auto set = [&](unsigned r, std::uint32_t v) {
                    if (r >= 13) return void(ok = false);
                    regs[r] = v;
                    written[r] = true;
                };
                auto nz = [](std::uint32_t v) { return (v >> 31) << 3 | (v == 0 ? 4u : 0u); };
                switch (op.kind) {
                case LoopOp::Kind::Nop: break;
                case LoopOp::Kind::Load: {
                    if (op.rn > 15 || (op.rn < 15 && written[op.rn])) { ok = false; return std::nullopt; }
                    const std::uint32_t base = op.rn == 15 ? (b.op_addresses[i] + 4) & ~3u : regs[op.rn];
                    const std::uint32_t a = base + static_cast<std::uint32_t>(op.imm);
                    std::uint32_t v = 0;
                    // At least one load must be answered by steady(). Other loads fall back to
                    // plain memory, and a loop with only those is not a poll.
                    if (const std::optional<std::uint32_t> p = state.steady(a, op.width)) {
                        v = *p;
                        polled = true;
                    } else if (!state.memory(a, op.width, false, v)) { ok = false; return std::nullopt; }
                    set(op.rd, v & width_mask(op.width));
                    break;
                }
                case LoopOp::Kind::MovImm:
                    set(op.rd, static_cast<std::uint32_t>(op.imm));
                    if (op.sets_flags) known = 0;
                    break;
                case LoopOp::Kind::ShiftImm: {
                    // The range keeps both shifts below defined, since 32 - imm would be 32 for an
                    // immediate of 0.
                    if (op.rm < 0 || op.rm > 14 || op.imm < 1 || op.imm > 31) { ok = false; return std::nullopt; }
                    const std::uint32_t v = regs[static_cast<unsigned>(op.rm)];
                    const std::uint32_t r = v << op.imm;
                    // C is the last bit shifted out. Shifting 0x80000000 left by 1 gives 0 with Z
                    // and C set, so nzcv is 6.
                    nzcv = nz(r) | ((v >> (32 - op.imm)) & 1u) << 1;
                    // Replaces the earlier set instead of adding to it: V is not modelled here, so
                    // a branch that reads it is refused.
                    known = 0xE;
                    set(op.rd, r);
                    break;
                }
                case LoopOp::Kind::TestImm:
                    if (op.rd > 14) { ok = false; return std::nullopt; }
                    nzcv = nz(regs[op.rd] & static_cast<std::uint32_t>(op.imm));
                    known = 0xC; // and a carry from the immediate's rotation, if any
                    break;
                case LoopOp::Kind::Cmp: {
                    if (op.rd > 14 || op.rm > 14) { ok = false; return std::nullopt; }
                    const std::uint32_t a = regs[op.rd];
                    const std::uint32_t c = op.rm < 0 ? static_cast<std::uint32_t>(op.imm) : regs[static_cast<unsigned>(op.rm)];
                    const std::uint32_t r = a - c;
                    nzcv = nz(r) | (a >= c ? 2u : 0u) | ((((a ^ c) & (a ^ r)) >> 31) & 1u);
                    known = 0xF;
                    break;
                }
                case LoopOp::Kind::Branch:
                    if (i + 1 != b.ops.size()) { ok = false; return std::nullopt; }
                    if (op.cond == 0 || op.cond == 15) break;
                    // A branch may read only flags set in this pass. After a TestImm, condition 2
                    // reads Z and is accepted, while condition 3 reads C, which 0xC leaves out.
                    if (branched || (read_flags(op.cond) & ~known) != 0) { ok = false; return std::nullopt; }
                    branched = true;
                    back = condition_passes(op.cond, nzcv << 28) == continue_taken;
                    break;
                // Stores end up here as well, so an accepted poll changes no memory and its skip
                // needs no slots.
                default: { ok = false; return std::nullopt; }
                }
                if (!ok) return std::nullopt;
            }
        if (!ok || !branched) return std::nullopt;
        return back;
    };
    const std::optional<bool> first = pass();
    if (!first || !polled) return plan; // Shape: not a poll of a steady register
    plan.refusal = LoopRefusal::Now;
    // A first pass that leaves the loop has nothing to skip.
    if (!*first || most == 0) return plan;
    // The pass again from what it left: a poll leaves the same each time.
    const std::array<std::uint32_t, 15> after = regs;
    // If a second pass from these registers ends with the same ones, so does each later pass while
    // the polled value holds. A loop that shifts r2 onto itself fails this: 1 becomes 2, then 4.
    const std::optional<bool> second = pass();
    if (!second || !*second || regs != after) {
        plan.refusal = LoopRefusal::Shape;
        return plan;
    }
    LoopSkip skip;
    skip.passes = most;
    for (unsigned r = 0; r < 15; ++r)
        if (written[r]) skip.regs.push_back({r, regs[r]});
    plan.skip = std::move(skip);
    return plan;
}

} // namespace trellow::sim
