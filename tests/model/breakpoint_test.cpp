// What a debugger asks of the board: breakpoints that stop exactly before an
// instruction, single steps that charge what the instruction costs, and
// runs another thread can interrupt.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sim/core/block_model.h"
#include "tests/model/tiny_board.h"

using namespace trellow::sim;
using namespace trellow::test;

namespace {

// These tests boot short Thumb programs on a board and compare where and why each run or step
// ends, together with R0, the cycle count and the instruction count. Tests about translated code
// first run the program until it parks and then reset, so the stop has to be found inside a block
// the engine already holds. run() stops before it executes an instruction that carries a
// breakpoint, even when it starts there, so step() or removing the breakpoint is needed to get
// past it. The last tests stop a run through an atomic flag handed over in StopWhen.
constexpr std::uint16_t kUdf = 0xDE00;
// The branch offset counts from the instruction's address plus 4: 0xE7FD holds -3 halfwords, so
// the target is address + 4 - 6, which is address - 2.
constexpr std::uint16_t kBackOne = 0xE7FD; // b to the instruction before

// R0 equals the number of instructions executed before the spin, so one register shows exactly
// where a run stopped: at address(2) it is 2, at address(4) it is 4.
const TinyProgram kCounting({thumb::movs_imm(0, 1), thumb::adds_imm(0, 1), thumb::adds_imm(0, 1),
                             thumb::adds_imm(0, 1), thumb::kSpin});

TEST(Breakpoints, StopInsideABlockTheEngineHasAlreadyTranslated)
{
    auto board = boot(kCounting, "bp_translated");
    ASSERT_EQ(board->run({}).reason, StopReason::Parked);
    board->reset();
    board->add_breakpoint(kCounting.address(2));
    RunResult r = board->run({});
    EXPECT_EQ(r.reason, StopReason::Breakpoint) << r.describe();
    EXPECT_EQ(r.pc, kCounting.address(2));
    EXPECT_EQ(board->reg(CoreReg::R0), 2u) << "the instruction at the breakpoint has not run";
    EXPECT_EQ(board->cycles(), 2u);
    EXPECT_EQ(board->instructions(), 2u);

    // No step in between: the pc still rests on the breakpoint, so the cycle count has to stay at
    // 2.
    r = board->run({});
    EXPECT_EQ(r.reason, StopReason::Breakpoint) << "a run that starts on a breakpoint stops at once";
    EXPECT_EQ(board->cycles(), 2u);

    // With the breakpoint gone the same run resumes from address(2), and the two remaining
    // additions take R0 from 2 to 4.
    board->remove_breakpoint(kCounting.address(2));
    EXPECT_EQ(board->run({}).reason, StopReason::Parked);
    EXPECT_EQ(board->reg(CoreReg::R0), 4u);
}

TEST(Breakpoints, AnAddressToRunToInsideATranslatedBlockStopsThereToo)
{
    auto board = boot(kCounting, "pc_translated");
    ASSERT_EQ(board->run({}).reason, StopReason::Parked);
    board->reset();
    StopWhen stop;
    stop.pc = kCounting.address(2);
    EXPECT_EQ(board->run(stop).reason, StopReason::PcReached);
    EXPECT_EQ(board->reg(CoreReg::R0), 2u);
}

TEST(Breakpoints, SeveralStopInTurnAndSurviveReset)
{
    auto board = boot(kCounting, "bp_several");
    board->add_breakpoint(kCounting.address(1));
    board->add_breakpoint(kCounting.address(3));
    board->add_breakpoint(kCounting.address(4)); // the final `b .`: a stop, not a park
    // The breakpoints are set once, outside the loop, so the second pass finds them only if
    // reset() keeps them.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i : {1, 3, 4}) {
            const RunResult r = board->run({});
            ASSERT_EQ(r.reason, StopReason::Breakpoint) << r.describe();
            EXPECT_EQ(r.pc, kCounting.address(i));
            // Without this step the next run() would stop again at the same address and the loop
            // would not reach the following breakpoint.
            ASSERT_EQ(board->step().reason, StopReason::Stepped);
        }
        board->reset();
    }
}

TEST(Step, RunsOneInstructionInsideATranslatedBlock)
{
    auto board = boot(kCounting, "step_block");
    ASSERT_EQ(board->run({}).reason, StopReason::Parked);
    board->reset();
    // The loop ends at 4, before the branch: up to there each instruction costs one cycle, so n
    // serves as the expected R0, cycle count, instruction count and address index alike.
    for (std::uint32_t n = 1; n <= 4; ++n) {
        const RunResult r = board->step();
        ASSERT_EQ(r.reason, StopReason::Stepped) << r.describe();
        EXPECT_EQ(r.pc, kCounting.address(n));
        EXPECT_EQ(board->reg(CoreReg::R0), n);
        EXPECT_EQ(board->cycles(), n);
        EXPECT_EQ(board->instructions(), n);
    }
}

TEST(Step, TakesABranchAndChargesTheRefill)
{
    auto board = boot(kCounting, "step_branch");
    board->add_breakpoint(kCounting.address(4));
    ASSERT_EQ(board->run({}).reason, StopReason::Breakpoint);
    // The straight-line code before the branch has already been charged, so the branch's own cost
    // is taken as a difference.
    const Cycles before = board->cycles();
    const RunResult r = board->step();
    EXPECT_EQ(r.reason, StopReason::Stepped) << "a step over `b .` runs the branch once, without parking";
    EXPECT_EQ(r.pc, kCounting.address(4));
    EXPECT_EQ(board->cycles() - before, 2u) << "B: 1 + P, P = 1 for a target the instruction holds";
}

TEST(Step, StopsAtTheHandlerOfTheFaultItRaises)
{
    // The NOP puts the faulting instruction at address(1), so the fault's pc can be told apart
    // from both the program's start and the handler's address.
    const TinyProgram program({thumb::kNop, kUdf, thumb::kSpin});
    auto board = boot(program, "step_fault");
    ASSERT_EQ(board->step().reason, StopReason::Stepped);
    const RunResult r = board->step();
    EXPECT_EQ(r.reason, StopReason::Fault) << r.describe();
    // The result carries two addresses: r.pc is where execution would go on, the handler, while
    // r.fault->pc names the instruction that faulted.
    EXPECT_EQ(r.pc, program.handler());
    EXPECT_EQ(board->reg(CoreReg::XPSR), 0x0100'0003u) << "Thumb, in HardFault";
    ASSERT_TRUE(r.fault);
    EXPECT_EQ(r.fault->pc, program.address(1));
}

TEST(Interrupt, ARaisedFlagStopsTheRunBeforeItStarts)
{
    auto board = boot(kCounting, "interrupt_raised");
    std::atomic<bool> flag{true};
    StopWhen stop;
    stop.interrupt = &flag;
    EXPECT_EQ(board->run(stop).reason, StopReason::Interrupted);
    EXPECT_EQ(board->cycles(), 0u);
}

TEST(Interrupt, AnotherThreadStopsARunThatNeverEnds)
{
    // The addition in the loop keeps it from being a plain `b .`, which would end the run as
    // Parked before the flag is raised.
    const TinyProgram program({thumb::adds_imm(0, 1), kBackOne});
    auto board = boot(program, "interrupt_thread");
    std::atomic<bool> flag{false};
    StopWhen stop;
    stop.interrupt = &flag;
    stop.cycles = 5'000'000'000; // a backstop should the flag be ignored
    // The thread holds flag by reference, so it has to be joined before flag goes out of scope.
    // The delay gives the run time to get going before the flag rises.
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        flag = true;
    });
    const RunResult r = board->run(stop);
    // Joined ahead of the checks, because destroying a std::thread that is still joinable ends the
    // whole process.
    raiser.join();
    EXPECT_EQ(r.reason, StopReason::Interrupted) << r.describe();
    // The flag rises at no fixed point of the loop, so either of its two instructions may be the
    // next one.
    EXPECT_TRUE(r.pc == program.address(0) || r.pc == program.address(1));
}

} // namespace
