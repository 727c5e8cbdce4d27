// The waiting loops fast-forward may skip, and those it must not: each
// pass written as the block analysis decodes it, the state it starts from,
// and what the skip must set (worked out by hand from the loop's meaning).
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "sim/core/loop_skip.h"
#include "tests/support/case_name.h"

namespace trellow::sim {
namespace {

using K = LoopOp::Kind;
constexpr std::uint8_t SP = 13;
enum Cond : std::uint8_t { EQ = 1, NE = 2, HI = 9, LS = 10, LT = 12 };

LoopOp mem(K kind, std::uint8_t rd, std::uint8_t rn, std::int32_t imm, std::uint8_t width = 4)
{
    LoopOp o;
    o.kind = kind;
    o.rd = rd;
    o.rn = rn;
    o.imm = imm;
    o.width = width;
    return o;
}
LoopOp ldr(std::uint8_t rd, std::uint8_t rn, std::int32_t imm, std::uint8_t w = 4) { return mem(K::Load, rd, rn, imm, w); }
LoopOp str(std::uint8_t rd, std::uint8_t rn, std::int32_t imm, std::uint8_t w = 4) { return mem(K::Store, rd, rn, imm, w); }
LoopOp adds(std::uint8_t rd, std::int32_t imm)
{
    LoopOp o = mem(K::AddImm, rd, rd, imm);
    o.sets_flags = true;
    return o;
}
LoopOp cmp(std::uint8_t rn, std::int8_t rm)
{
    LoopOp o;
    o.kind = K::Cmp;
    o.rd = rn;
    o.rm = rm;
    return o;
}
LoopOp cmpi(std::uint8_t rn, std::int32_t imm)
{
    LoopOp o = cmp(rn, -1);
    o.imm = imm;
    return o;
}
LoopOp b(std::uint32_t target, std::uint8_t cond = 15)
{
    LoopOp o;
    o.kind = K::Branch;
    o.target = target;
    o.cond = cond;
    return o;
}
LoopOp other() { return {}; }

constexpr std::uint32_t kSp = 0x2000'FF00;
constexpr std::uint32_t kPeripheral = 0x4000'0000;

struct Case {
    const char* name;
    std::vector<std::vector<LoopOp>> blocks; // from 0x100, 0x200, ...
    bool continue_taken;
    std::map<unsigned, std::uint32_t> regs;
    std::map<std::uint32_t, std::uint32_t> memory; // slot address -> value
    std::uint64_t most;
    // Expected: passes skipped (0: none), and what is set.
    std::uint64_t passes;
    LoopRefusal refusal;
    std::map<unsigned, std::uint32_t> regs_after;
    std::map<std::uint32_t, std::uint32_t> memory_after;
    bool store_refused = false; // stores refused for now (code on the page)
};

LoopPlan plan(const Case& c)
{
    std::vector<std::vector<std::uint32_t>> addresses;
    std::vector<LoopBlockView> views;
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
        const std::uint32_t base = 0x100 * static_cast<std::uint32_t>(i + 1);
        std::vector<std::uint32_t> a;
        for (std::size_t j = 0; j < c.blocks[i].size(); ++j) a.push_back(base + 2 * static_cast<std::uint32_t>(j));
        addresses.push_back(a);
    }
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
        const std::uint32_t base = 0x100 * static_cast<std::uint32_t>(i + 1);
        views.push_back({base, base + 2 * static_cast<std::uint32_t>(c.blocks[i].size()), c.blocks[i], addresses[i]});
    }
    LoopState state;
    state.reg = [&](unsigned r) {
        const auto it = c.regs.find(r);
        return it == c.regs.end() ? (r == SP ? kSp : 0xDEAD'0000u + r) : it->second;
    };
    state.memory = [&](std::uint32_t a, unsigned, bool store, std::uint32_t& v) {
        if (a >= kPeripheral) return false;
        if (store && c.store_refused) return false;
        const auto it = c.memory.find(a);
        v = it == c.memory.end() ? 0 : it->second;
        return true;
    };
    return plan_loop_skip(views, c.continue_taken, state, c.most);
}

class LoopSkipCases : public testing::TestWithParam<Case> {};

TEST_P(LoopSkipCases, SkipsWhatTheLoopWouldHaveDone)
{
    const Case& c = GetParam();
    const LoopPlan p = plan(c);
    if (c.passes == 0) {
        EXPECT_FALSE(p.skip.has_value());
        EXPECT_EQ(p.refusal, c.refusal);
        return;
    }
    ASSERT_TRUE(p.skip.has_value());
    EXPECT_EQ(p.skip->passes, c.passes);
    std::map<unsigned, std::uint32_t> regs;
    for (const LoopSkip::Reg& r : p.skip->regs) regs[r.reg] = r.value;
    std::map<std::uint32_t, std::uint32_t> memory;
    for (const LoopSkip::Slot& s : p.skip->slots) memory[s.address] = s.value;
    EXPECT_EQ(regs, c.regs_after);
    EXPECT_EQ(memory, c.memory_after);
}

constexpr auto kShape = LoopRefusal::Shape;
constexpr auto kNow = LoopRefusal::Now;
constexpr std::uint64_t kAny = 1u << 30;

// The shipped images' delay loop: `volatile uint32_t i; while (i <= bound) i++;`
const std::vector<std::vector<LoopOp>> kWait = {{ldr(3, SP, 4), cmp(3, 2), b(0x200, LS)},
                                                {ldr(3, SP, 4), adds(3, 1), str(3, SP, 4), b(0x100)}};

INSTANTIATE_TEST_SUITE_P(
    Shapes, LoopSkipCases,
    testing::Values(
        // Passes 0..99999 go on; the one at 100000 leaves.
        Case{"stack_slot_counter_up_to_a_literal_bound", kWait, true, {{2, 99999}}, {{kSp + 4, 0}}, kAny, 100000, kNow,
             {{3, 100000}}, {{kSp + 4, 100000}}},
        Case{"no_further_than_asked", kWait, true, {{2, 99999}}, {{kSp + 4, 0}}, 10, 10, kNow, {{3, 10}}, {{kSp + 4, 10}}},
        Case{"the_counter_past_its_bound_leaves_at_once", kWait, true, {{2, 99999}}, {{kSp + 4, 100000}}, kAny, 0, kNow,
             {}, {}},
        // while (i < delay) with the counter in a register and the slot a
        // pass behind it: i stops at delay.
        Case{"register_counter_stored_a_pass_behind",
             {{str(2, SP, 4), ldr(2, SP, 4), cmp(3, 2), b(0x200, HI)}, {ldr(2, SP, 4), adds(2, 1), b(0x100)}},
             true, {{2, 0}, {3, 3000}}, {}, kAny, 3000, kNow, {{2, 3000}}, {{kSp + 4, 2999}}},
        // A 16-bit counter counting down to zero: 1000 -> 1 over 999 passes.
        Case{"halfword_counter_down_to_zero",
             {{ldr(3, SP, 6, 2), adds(3, -1), str(3, SP, 6, 2), cmpi(3, 0), b(0x100, NE)}}, true, {}, {{kSp + 6, 1000}},
             kAny, 999, kNow, {{3, 1}}, {{kSp + 6, 1}}},
        // A 16-bit counter compared unmasked never equals 5 before it
        // wraps: the passes up to the wrap go, the wrap itself runs.
        Case{"halfword_counter_up_to_its_wrap",
             {{ldr(3, SP, 6, 2), adds(3, 1), str(3, SP, 6, 2), cmp(3, 2), b(0x100, NE)}}, true, {{2, 5}},
             {{kSp + 6, 65530}}, kAny, 6, kNow, {{3, 65536}}, {{kSp + 6, 0}}},
        // Signed, counting up from -5 while below a bound held in r1: the
        // skip stops short of the step from -1 to 0 (a wrap, unsigned),
        // which runs; the next skip goes on from there.
        Case{"signed_register_counter_below_a_register_bound", {{adds(0, 1), cmp(0, 1), b(0x100, LT)}}, true,
             {{0, 0xFFFF'FFFBu}, {1, 3}}, {}, kAny, 4, kNow, {{0, 0xFFFF'FFFFu}}, {}},
        Case{"signed_register_counter_from_zero", {{adds(0, 1), cmp(0, 1), b(0x100, LT)}}, true, {{0, 0}, {1, 3}}, {},
             kAny, 2, kNow, {{0, 2}}, {}},
        // Leaving by the taken branch: until (i == 50) i += 2, from 10.
        Case{"exit_taken_on_equal",
             {{ldr(3, SP, 4), adds(3, 2), str(3, SP, 4), cmpi(3, 50), b(0x200, EQ)}, {b(0x100)}}, false, {},
             {{kSp + 4, 10}}, kAny, 19, kNow, {{3, 48}}, {{kSp + 4, 48}}},

        // Must not be skipped.
        Case{"reads_a_peripheral_flag", {{ldr(3, 1, 0x1C), cmpi(3, 0), b(0x100, EQ)}}, true, {{1, kPeripheral + 0x4C00}},
             {}, kAny, 0, kShape, {}, {}},
        Case{"writes_a_second_moving_slot",
             {{ldr(3, SP, 4), adds(3, 1), str(3, SP, 4), ldr(2, SP, 8), adds(2, 4), str(2, SP, 8), cmp(3, 1),
               b(0x100, NE)}},
             true, {{1, 1000}}, {}, kAny, 0, kShape, {}, {}},
        Case{"stores_through_a_moving_pointer", {{str(0, 1, 0), adds(1, 4), cmp(1, 2), b(0x100, NE)}}, true,
             {{1, 0x2000'0000}, {2, 0x2000'0100}}, {}, kAny, 0, kShape, {}, {}},
        Case{"an_instruction_it_does_not_know", {{other(), adds(0, 1), cmp(0, 1), b(0x100, LT)}}, true, {{1, 100}},
             {}, kAny, 0, kShape, {}, {}},
        Case{"no_counter_at_all", {{ldr(3, SP, 4), cmp(3, 2), b(0x100, NE)}}, true, {{2, 7}}, {}, kAny, 0, kShape, {},
             {}},
        Case{"a_slot_on_a_page_holding_code", kWait, true, {{2, 99999}}, {{kSp + 4, 0}}, kAny, 0, kNow, {}, {}, true}),
    test::CaseName());

// The UART's TXIFG wait: `ldrh r2, [r3, #28]; lsls r1, r2, #30; bpl`.
LoopOp lsls(std::uint8_t rd, std::int8_t rm, std::int32_t n)
{
    LoopOp o;
    o.kind = K::ShiftImm;
    o.rd = rd;
    o.rm = rm;
    o.imm = n;
    return o;
}
constexpr std::uint8_t PL = 6;
constexpr std::uint32_t kIfg = kPeripheral + 0x101C;

struct Poll {
    std::optional<std::uint32_t> ifg; // what the register reads, if steady
    std::vector<LoopOp> ops = {ldr(2, 3, 0x1C, 2), lsls(1, 2, 30), b(0x100, PL)};
};

LoopPlan plan_poll(const Poll& p, std::uint64_t most)
{
    const std::vector<std::uint32_t> addresses = {0x100, 0x102, 0x104, 0x106};
    const LoopBlockView view{0x100, 0x106, p.ops, std::span(addresses).first(p.ops.size())};
    LoopState state;
    state.reg = [](unsigned r) { return r == 3 ? kPeripheral + 0x1000 : 0xDEAD'0000u + r; };
    state.memory = [](std::uint32_t a, unsigned, bool, std::uint32_t& v) { return v = 0, a < kPeripheral; };
    state.steady = [&](std::uint32_t a, unsigned) { return a == kIfg ? p.ifg : std::nullopt; };
    return plan_poll_skip(std::span(&view, 1), true, state, most);
}

TEST(PollSkip, ATxFlagWaitGoesToTheEventThatCanSetIt)
{
    const LoopPlan p = plan_poll({0x0}, 500);
    ASSERT_TRUE(p.skip.has_value());
    EXPECT_EQ(p.skip->passes, 500u);
    ASSERT_EQ(p.skip->regs.size(), 2u);
    EXPECT_EQ(p.skip->regs[0].reg, 1u); // the shifted flags, as the pass leaves them
    EXPECT_EQ(p.skip->regs[0].value, 0u);
    EXPECT_EQ(p.skip->regs[1].reg, 2u);
    EXPECT_TRUE(p.skip->slots.empty());
}

TEST(PollSkip, AFlagAlreadySetLeavesAtOnce)
{
    const LoopPlan p = plan_poll({0x2}, 500); // UCTXIFG
    EXPECT_FALSE(p.skip.has_value());
    EXPECT_EQ(p.refusal, LoopRefusal::Now);
}

TEST(PollSkip, ARegisterTheModelDoesNotCallSteadyIsPolledPassByPass)
{
    const LoopPlan p = plan_poll({std::nullopt}, 500);
    EXPECT_FALSE(p.skip.has_value());
    EXPECT_EQ(p.refusal, LoopRefusal::Shape);
}

TEST(PollSkip, APollThatAlsoStoresIsNotOne)
{
    Poll with_store;
    with_store.ops = {ldr(2, 3, 0x1C, 2), str(2, SP, 4), lsls(1, 2, 30), b(0x100, PL)};
    with_store.ifg = 0;
    EXPECT_FALSE(plan_poll(with_store, 500).skip.has_value());
}

} // namespace
} // namespace trellow::sim
