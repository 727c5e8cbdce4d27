// Data watchpoints as the core's DWT comparators give a debugger: a load or
// store that overlaps a watched range stops the run after the instruction
// that made it, whatever its width, with the watched byte it touched.
#include <gtest/gtest.h>

#include "tests/model/tiny_board.h"

using namespace trellow::sim;
using namespace trellow::test;

namespace {

constexpr std::uint32_t kVar = 0x2000'0100;

// r1 = kVar, r3 = P1OUT; then accesses of each width to kVar and a store
// to the port, with an add between them that must not have run at a stop.
TinyProgram accesses()
{
    std::vector<std::uint16_t> code = {
        0,                      // 0 ldr r1, =kVar
        0,                      // 1 ldr r3, =kP1Out
        thumb::movs_imm(0, 0x55),
        thumb::strb(0, 1),      // 3 byte store to kVar
        thumb::adds_imm(0, 1),  // 4
        thumb::str(0, 1),       // 5 word store to kVar..kVar+3
        thumb::ldrh(2, 1),      // 6 halfword load of kVar..kVar+1
        thumb::adds_imm(0, 1),  // 7
        thumb::strb(0, 3),      // 8 byte store to the port
        thumb::kNop,            // 9
        thumb::kSpin,           // 10
    };
    const std::vector<std::uint32_t> literals = {kVar, kP1Out};
    code[0] = TinyProgram(code, literals).ldr_literal(1, 0, 0);
    code[1] = TinyProgram(code, literals).ldr_literal(3, 1, 1);
    return TinyProgram(code, literals);
}

struct Case {
    const char* name;
    Watchpoint watch;
    std::size_t stop_after; // the accessing instruction's index
    std::uint32_t hit;      // the watched byte reported
};

const Case kCases[] = {
    {"byte_store_on_a_byte", {kVar, 1, WatchKind::Write}, 3, kVar},
    {"word_store_over_the_upper_half", {kVar + 2, 2, WatchKind::Write}, 5, kVar + 2},
    {"halfword_load_on_a_read_watch", {kVar + 1, 1, WatchKind::Read}, 6, kVar + 1},
    {"any_access_from_a_store", {kVar + 3, 1, WatchKind::Access}, 5, kVar + 3},
    {"wide_range_from_its_first_store", {kVar - 0x10, 0x20, WatchKind::Write}, 3, kVar},
    {"peripheral_register", {kP1Out, 1, WatchKind::Write}, 8, kP1Out},
};

class Watched : public ::testing::TestWithParam<Case> {};

TEST_P(Watched, StopsAfterTheAccessingInstruction)
{
    const Case& c = GetParam();
    const TinyProgram program = accesses();
    auto board = boot(program, std::string("watch_") + c.name);
    // Translated once without the watchpoint: it must reach code already made.
    ASSERT_EQ(board->run({}).reason, StopReason::Parked);
    board->reset();
    ASSERT_TRUE(board->add_watchpoint(c.watch));

    const RunResult r = board->run({});
    ASSERT_EQ(r.reason, StopReason::Watchpoint) << r.describe();
    EXPECT_EQ(r.pc, program.address(c.stop_after + 1));
    EXPECT_EQ(board->instructions(), c.stop_after + 1) << "nothing after the access has run";
    ASSERT_TRUE(board->watch_hit());
    EXPECT_EQ(board->watch_hit()->address, c.hit);
    EXPECT_EQ(board->watch_hit()->watchpoint, c.watch);

    // Removed, the run goes on to the end.
    ASSERT_TRUE(board->remove_watchpoint(c.watch));
    EXPECT_EQ(board->run({}).reason, StopReason::Parked);
    EXPECT_FALSE(board->watch_hit());
}

INSTANTIATE_TEST_SUITE_P(Accesses, Watched, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Watchpoints, ResumedStopsAtTheNextMatchingAccess)
{
    const TinyProgram program = accesses();
    auto board = boot(program, "watch_resume");
    ASSERT_TRUE(board->add_watchpoint({kVar, 4, WatchKind::Access}));
    for (std::size_t at : {3, 5, 6}) {
        const RunResult r = board->run({});
        ASSERT_EQ(r.reason, StopReason::Watchpoint) << r.describe();
        EXPECT_EQ(r.pc, program.address(at + 1));
    }
    EXPECT_EQ(board->run({}).reason, StopReason::Parked);
}

TEST(Watchpoints, AStepThatMakesTheAccessReportsIt)
{
    const TinyProgram program = accesses();
    auto board = boot(program, "watch_step");
    ASSERT_TRUE(board->add_watchpoint({kVar, 1, WatchKind::Write}));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(board->step().reason, StopReason::Stepped);
        EXPECT_FALSE(board->watch_hit());
    }
    board->step(); // the byte store
    EXPECT_EQ(board->reg(CoreReg::PC), program.address(4));
    ASSERT_TRUE(board->watch_hit());
    EXPECT_EQ(board->watch_hit()->address, kVar);
}

TEST(Watchpoints, FourComparatorsAndRangesOneCanHold)
{
    auto board = boot(accesses(), "watch_four");
    for (std::uint32_t n = 0; n < 4; ++n) EXPECT_TRUE(board->add_watchpoint({kVar + 8 * n, 4, WatchKind::Write}));
    EXPECT_FALSE(board->add_watchpoint({kVar + 0x40, 4, WatchKind::Write})) << "a fifth";
    EXPECT_FALSE(board->remove_watchpoint({kVar + 0x40, 4, WatchKind::Write})) << "never set";
    EXPECT_FALSE(board->remove_watchpoint({kVar, 4, WatchKind::Read})) << "set with another kind";
    EXPECT_TRUE(board->remove_watchpoint({kVar + 8, 4, WatchKind::Write}));
    EXPECT_TRUE(board->add_watchpoint({kVar + 0x40, 4, WatchKind::Write})) << "a freed comparator";
    for (std::uint32_t n : {0u, 2u, 3u}) EXPECT_TRUE(board->remove_watchpoint({kVar + 8 * n, 4, WatchKind::Write}));

    for (const Watchpoint& bad : {Watchpoint{kVar, 0, WatchKind::Write}, Watchpoint{kVar, 0x8001, WatchKind::Write},
                                  Watchpoint{0xFFFF'FFFE, 4, WatchKind::Write}})
        EXPECT_FALSE(board->add_watchpoint(bad)) << bad.address << "," << bad.length;
    EXPECT_TRUE(board->add_watchpoint({0xFFFF'FFFC, 4, WatchKind::Read})) << "up to the top of memory";
}

// A watchpoint that never matches changes nothing of the run: the same
// instructions in the same cycles.
TEST(Watchpoints, OneThatNeverMatchesLeavesTheRunAsItWas)
{
    const TinyProgram program = accesses();
    auto plain = boot(program, "watch_none");
    auto watched = boot(program, "watch_elsewhere");
    ASSERT_TRUE(watched->add_watchpoint({kVar + 0x100, 4, WatchKind::Access}));
    const RunResult a = plain->run({});
    const RunResult b = watched->run({});
    EXPECT_EQ(b.reason, StopReason::Parked) << b.describe();
    EXPECT_EQ(b.cycles, a.cycles);
    EXPECT_EQ(watched->instructions(), plain->instructions());
}

} // namespace
