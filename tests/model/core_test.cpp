// The emulated core is a Cortex-M4F as the chip has, and the board does
// what the core would around it: fault entry with its stacked frame,
// exception return, lockup, the coprocessor check, calls into firmware, and
// the cycle cost of what it runs.
#include <gtest/gtest.h>

#include "tests/support/addresses.h"
#include "sim/core/engine.h"
#include "sim/scs/scb.h"
#include "tests/model/tiny_board.h"
#include "tests/support/case_name.h"

using namespace trellow::sim;
using namespace trellow::test;

namespace {

constexpr std::uint16_t kMrsPrimaskR0[] = {0xF3EF, 0x8010}; // mrs r0, primask
constexpr std::uint16_t kTtR0R1[] = {0xE841, 0xF000};       // tt r0, r1 (v8-M only)
constexpr std::uint16_t kVaddF32[] = {0xEE30, 0x0A81};      // vadd.f32 s0, s1, s2
constexpr std::uint16_t kMovR12R0 = 0x4684;                 // mov r12, r0
constexpr std::uint16_t kMovLrR1 = 0x468E;                  // mov lr, r1
constexpr std::uint16_t kSubSp4 = 0xB081;                   // sub sp, #4
constexpr std::uint16_t kUdf = 0xDE00;                      // udf #0

TEST(Core, IsACortexM4NotAnM33)
{
    // An M4 reads PRIMASK and has no TT: that instruction is undefined.
    auto m4 = boot(TinyProgram({thumb::movs_imm(0, 7), kMrsPrimaskR0[0], kMrsPrimaskR0[1], thumb::kSpin}), "mrs");
    EXPECT_EQ(m4->run({}).reason, StopReason::Parked);
    EXPECT_EQ(m4->reg(CoreReg::R0), 0u);
    EXPECT_TRUE(m4->faults().empty());

    const TinyProgram tt({thumb::kNop, kTtR0R1[0], kTtR0R1[1], thumb::kSpin});
    auto board = boot(tt, "tt");
    const RunResult r = board->run(until_fault());
    ASSERT_EQ(r.reason, StopReason::Fault) << r.describe();
    EXPECT_EQ(r.fault->kind, FaultKind::Usage);
    EXPECT_EQ(r.fault->cause, "undefined instruction");
    EXPECT_EQ(r.fault->pc, tt.address(1));
    EXPECT_EQ(board->scb().cfsr(), Scb::UNDEFINSTR);
}

// Registers set to known values, optionally SP misaligned by a word, then a
// load from nowhere.
TinyProgram frame_program(bool misalign)
{
    std::vector<std::uint16_t> code = {thumb::movs_imm(0, 10), thumb::movs_imm(1, 11), thumb::movs_imm(2, 12),
                                       thumb::movs_imm(3, 13), kMovR12R0, kMovLrR1,
                                       thumb::movs_imm(0, 20), thumb::movs_imm(1, 21)};
    if (misalign) code.push_back(kSubSp4);
    code.push_back(0); // ldr r4, =kUnmapped
    code.push_back(thumb::ldr(5, 4));
    code.push_back(thumb::kSpin);
    const std::size_t literal_at = code.size() - 3;
    code[literal_at] = TinyProgram(code, {kUnmapped}).ldr_literal(4, literal_at, 0);
    return TinyProgram(code, {kUnmapped});
}

class FaultEntry : public ::testing::TestWithParam<bool> {};

TEST_P(FaultEntry, StacksTheFrameAndStartsTheHandler)
{
    const bool misalign = GetParam();
    const TinyProgram program = frame_program(misalign);
    auto board = boot(program, misalign ? "frame_misaligned" : "frame_aligned");
    const RunResult r = board->run(until_fault());
    ASSERT_EQ(r.reason, StopReason::Fault) << r.describe();

    const std::uint32_t sp_before = TinyProgram::kStackTop - (misalign ? 4 : 0);
    const std::uint32_t frame = (sp_before - 32) & ~7u;
    const std::uint32_t faulting = program.address(misalign ? 10 : 9);
    EXPECT_EQ(board->reg(CoreReg::SP), frame);
    EXPECT_EQ(board->reg(CoreReg::LR), 0xFFFF'FFF9u) << "return to thread mode on the main stack";
    EXPECT_EQ(board->reg(CoreReg::PC), program.handler());
    EXPECT_EQ(board->reg(CoreReg::XPSR) & 0x1FFu, 3u) << "HardFault active";

    const std::uint32_t expected[7] = {20, 21, 12, 13, 10, 11, faulting};
    for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(board->read(frame + 4 * i), expected[i]) << "frame word " << i;
    const std::uint32_t xpsr = board->read(frame + 28);
    EXPECT_TRUE(xpsr & (1u << 24)) << "Thumb bit";
    EXPECT_EQ((xpsr >> 9) & 1u, misalign ? 1u : 0u) << "stack realignment flag";
}

INSTANTIATE_TEST_SUITE_P(Core, FaultEntry, ::testing::Bool(),
                         [](const auto& param_info) { return param_info.param ? "MisalignedStack" : "AlignedStack"; });

// A load that bus-faults is precise wherever the bus refuses it (nothing
// mapped, a system-space gap, a block the chip has but the board does not
// model): the instructions after it in the same block never run.
struct PreciseFault {
    const char* name;
    std::uint32_t address;
};
class PreciseBusFault : public ::testing::TestWithParam<PreciseFault> {};

TEST_P(PreciseBusFault, TheRestOfTheBlockDoesNotRun)
{
    std::vector<std::uint16_t> code = {thumb::movs_imm(1, 0), 0, thumb::ldr(5, 4), thumb::adds_imm(1, 1),
                                       thumb::adds_imm(1, 1), thumb::kSpin};
    code[1] = TinyProgram(code, {GetParam().address}).ldr_literal(4, 1, 0);
    const TinyProgram program(code, {GetParam().address});
    auto board = boot(program, std::string("precise_") + GetParam().name);
    const RunResult r = board->run(until_fault());
    ASSERT_EQ(r.reason, StopReason::Fault) << r.describe();
    const std::uint32_t frame = board->reg(CoreReg::SP);
    EXPECT_EQ(board->reg(CoreReg::R1), 0u) << "an add after the load ran";
    EXPECT_EQ(board->read(frame + 4), 0u) << "stacked r1";
    EXPECT_EQ(board->read(frame + 24), program.address(2)) << "stacked pc: the load";
}

INSTANTIATE_TEST_SUITE_P(Core, PreciseBusFault,
                         ::testing::Values(PreciseFault{"Unmapped", kUnmapped},
                                           PreciseFault{"SystemSpaceGap", 0xE000'E500},
                                           PreciseFault{"BlockNotModelled", 0xE004'0000}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Core, SupervisorCallReturnsThroughExcReturn)
{
    // start: r0 = 5; svc; r1 = r0 + r4; spin.   svc handler: r0 = 0, r4 += 1; bx lr.
    // r0 comes back from the stacked frame; r4 is not stacked.
    TinyProgram program({thumb::movs_imm(0, 5), thumb::svc(0), thumb::adds_reg(1, 0, 4), thumb::kSpin,
                         thumb::movs_imm(0, 0), thumb::adds_imm(4, 1), thumb::kBxLr});
    program.function("svc_handler", 4, 3);
    auto board = std::make_unique<Board>(program.elf(11, program.address(4) | 1u).write("svc"));
    board->preset(kWdtCtl, 2, kWdtHeld);
    board->reset();
    const RunResult r = board->run({});
    EXPECT_EQ(r.reason, StopReason::Parked) << r.describe();
    EXPECT_EQ(r.pc, program.address(3)) << "back in thread mode after the svc";
    EXPECT_EQ(board->reg(CoreReg::R1), 6u);
    EXPECT_EQ(board->reg(CoreReg::SP), TinyProgram::kStackTop);
    EXPECT_EQ(board->reg(CoreReg::XPSR) & 0x1FFu, 0u);
    EXPECT_TRUE(board->faults().empty());
}

// In thread mode an EXC_RETURN value is an address like any other, in the
// execute-never system region: the branch is a MemManage fault on the
// fetch (escalated, as MemManage is disabled), not a failed return.
class ThreadBranchToExcReturn : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(ThreadBranchToExcReturn, IsAnExecuteNeverFetch)
{
    // movs r0, #n; mvns r0, r0 (0xFFFFFF00 | ~n); bx r0
    const TinyProgram program({thumb::movs_imm(0, GetParam()), 0x43C0, 0x4700, thumb::kSpin});
    auto board = boot(program, "thread_bx_exc_return_" + std::to_string(GetParam()));
    const RunResult r = board->run(until_fault());
    ASSERT_EQ(r.reason, StopReason::Fault) << r.describe();
    EXPECT_EQ(r.fault->kind, FaultKind::MemManage);
    EXPECT_TRUE(r.fault->escalated);
    EXPECT_EQ(r.fault->pc, 0xFFFF'FFF8u);
    EXPECT_EQ(board->scb().cfsr(), Scb::IACCVIOL);
    EXPECT_EQ(board->scb().hfsr(), Scb::FORCED);
    EXPECT_EQ(board->read(board->reg(CoreReg::SP) + 24), 0xFFFF'FFF8u) << "stacked pc";
}

// 0xFFFFFFF9 with the Thumb bit, 0xFFFFFFF8 without it.
INSTANTIATE_TEST_SUITE_P(Core, ThreadBranchToExcReturn, ::testing::Values(std::uint8_t{6}, std::uint8_t{7}));

TEST(Core, FaultInTheHardFaultHandlerLocksUp)
{
    // HardFault's handler itself loads from nowhere.
    std::vector<std::uint16_t> code = {thumb::ldr(1, 0), thumb::kSpin, 0, thumb::ldr(1, 2), thumb::kSpin};
    code[2] = TinyProgram(code, {kUnmapped}).ldr_literal(2, 2, 0);
    TinyProgram program(code, {kUnmapped});
    auto board = std::make_unique<Board>(program.elf(3, program.address(2) | 1u).write("double_fault"));
    board->preset(kWdtCtl, 2, kWdtHeld);
    board->reset();
    board->set_reg(CoreReg::R0, kUnmapped);
    const RunResult r = board->run({});
    EXPECT_EQ(r.reason, StopReason::Lockup) << r.describe();
    ASSERT_EQ(board->faults().size(), 2u);
    EXPECT_FALSE(board->faults()[0].lockup);
    EXPECT_TRUE(board->faults()[1].lockup);
    EXPECT_EQ(board->faults()[1].pc, program.address(3));
    EXPECT_EQ(board->run({}).reason, StopReason::Lockup) << "only a reset leaves a lockup";
}

TEST(Core, HardFaultVectorWithoutThumbBitLocksUpOnTheHandlersFirstInstruction)
{
    const TinyProgram program({kUdf, thumb::kSpin});
    auto board = std::make_unique<Board>(program.elf(3, program.handler()).write("even_vector"));
    board->reset();
    const RunResult r = board->run({});
    EXPECT_EQ(r.reason, StopReason::Lockup) << r.describe();
    ASSERT_EQ(board->faults().size(), 2u);
    EXPECT_EQ(board->faults()[0].cause, "undefined instruction");
    EXPECT_FALSE(board->faults()[0].lockup);
    ASSERT_TRUE(r.fault);
    EXPECT_TRUE(r.fault->lockup);
    EXPECT_EQ(r.fault->kind, FaultKind::Usage);
    EXPECT_EQ(r.fault->pc, program.handler());
}

// SVCall's vector unusable: the entry itself goes through, and the
// handler's first instruction faults (escalated, over SVCall, which stays
// active), with its address stacked.
struct BadVector {
    const char* name;
    std::uint32_t vector; // 0: the handler's address without the Thumb bit
    std::uint32_t cfsr;
};
class SvcVector : public ::testing::TestWithParam<BadVector> {};

TEST_P(SvcVector, FaultsOnTheHandlersFirstInstruction)
{
    const BadVector& row = GetParam();
    const TinyProgram program({thumb::svc(0), thumb::kSpin});
    const std::uint32_t vector = row.vector != 0 ? row.vector : program.handler();
    auto board = std::make_unique<Board>(program.elf(11, vector).write(std::string("svc_vector_") + row.name));
    board->preset(kWdtCtl, 2, kWdtHeld);
    board->reset();
    const RunResult r = board->run(until_fault());
    ASSERT_EQ(r.reason, StopReason::Fault) << r.describe();
    EXPECT_EQ(board->scb().cfsr(), row.cfsr);
    EXPECT_EQ(board->scb().hfsr(), Scb::FORCED);
    EXPECT_EQ(board->reg(CoreReg::XPSR) & 0x1FFu, 3u);
    EXPECT_EQ(board->reg(CoreReg::PC), program.handler());
    EXPECT_NE(board->scb().shcsr() & (1u << 7), 0u) << "SVCall still active";
    const std::uint32_t frame = board->reg(CoreReg::SP);
    EXPECT_EQ(board->read(frame + 24), vector & ~1u) << "stacked pc";
    EXPECT_EQ((board->read(frame + 28) >> 24) & 1u, vector & 1u) << "stacked T bit";
}

INSTANTIATE_TEST_SUITE_P(Core, SvcVector,
                         ::testing::Values(BadVector{"Even", 0, Scb::INVSTATE},
                                           BadVector{"Unmapped", kUnmapped | 1u, Scb::IBUSERR},
                                           BadVector{"ExecuteNever", 0xA000'0001, Scb::IACCVIOL},
                                           // Where the engine clears the exclusive monitor from.
                                           BadVector{"ClrexPage", Engine::kClearExclusivePage | 1u, Scb::IBUSERR}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A stack the SVC's frame cannot go on: STKERR, escalated to HardFault,
// which runs on the frame as pushed; the SVC waits, pending.
class BadStack : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(BadStack, EntryTakesAStackingFaultInsteadOfLockingUp)
{
    const TinyProgram program({thumb::svc(0), thumb::kSpin});
    auto board = boot(program, "bad_stack_" + std::to_string(GetParam()));
    board->set_reg(CoreReg::SP, GetParam());
    const RunResult r = board->run(until_fault());
    ASSERT_EQ(r.reason, StopReason::Fault) << r.describe();
    EXPECT_EQ(r.fault->cause, "stacking");
    EXPECT_TRUE(r.fault->escalated);
    EXPECT_EQ(board->scb().cfsr(), Scb::STKERR);
    EXPECT_EQ(board->scb().hfsr(), Scb::FORCED);
    EXPECT_EQ(board->reg(CoreReg::PC), program.handler());
    EXPECT_EQ(board->reg(CoreReg::SP), GetParam() - 32);
    EXPECT_NE(board->scb().shcsr() & (1u << 15), 0u) << "SVCall pending";
}

INSTANTIATE_TEST_SUITE_P(Core, BadStack, ::testing::Values(kUnmapped, 0x2000'0010u, 0xE000'E200u));

// Exception entry and return each clear the local exclusive monitor: a
// STREX whose LDREX came before either fails (writes 1, stores nothing).
struct ExclusiveRow {
    const char* name;
    bool ldrex_in_thread; // before the SVC (a nop when none is made)
    bool svc;
    bool ldrex_in_handler;
    std::uint32_t strex_status;
};
class ExclusiveMonitor : public ::testing::TestWithParam<ExclusiveRow> {};

TEST_P(ExclusiveMonitor, IsClearedByExceptionEntryAndReturn)
{
    static constexpr std::uint16_t kLdrexR0R1[] = {0xE851, 0x0F00};   // ldrex r0, [r1]
    static constexpr std::uint16_t kStrexR2R3R1[] = {0xE841, 0x3200}; // strex r2, r3, [r1]
    constexpr std::uint32_t kWord = 0x2000'1000;
    const ExclusiveRow& row = GetParam();
    const auto ldrex_or_nops = [](bool ldrex, std::size_t half) { return ldrex ? kLdrexR0R1[half] : thumb::kNop; };
    std::vector<std::uint16_t> code = {thumb::movs_imm(3, 0x55), 0, ldrex_or_nops(row.ldrex_in_thread, 0),
                                       ldrex_or_nops(row.ldrex_in_thread, 1), row.svc ? thumb::svc(0) : thumb::kNop,
                                       kStrexR2R3R1[0], kStrexR2R3R1[1], thumb::kSpin,
                                       // the SVC handler
                                       ldrex_or_nops(row.ldrex_in_handler, 0), ldrex_or_nops(row.ldrex_in_handler, 1),
                                       thumb::kBxLr};
    code[1] = TinyProgram(code, {kWord}).ldr_literal(1, 1, 0);
    const TinyProgram program(code, {kWord});
    auto board = std::make_unique<Board>(program.elf(11, program.address(8) | 1u).write(std::string("exclusive_") + row.name));
    board->preset(kWdtCtl, 2, kWdtHeld);
    board->reset();
    const RunResult r = board->run({});
    ASSERT_EQ(r.reason, StopReason::Parked) << r.describe();
    EXPECT_EQ(r.pc, program.address(7));
    EXPECT_EQ(board->reg(CoreReg::R2), row.strex_status);
    EXPECT_EQ(board->read(kWord) == 0x55u, row.strex_status == 0) << "stored only by a STREX that succeeds";
}

INSTANTIATE_TEST_SUITE_P(Core, ExclusiveMonitor,
                         ::testing::Values(ExclusiveRow{"NothingBetween", true, false, false, 0},
                                           ExclusiveRow{"SvcBetween", true, true, false, 1},
                                           // Only the return lies between the handler's LDREX and the STREX.
                                           ExclusiveRow{"LdrexInTheHandler", false, true, true, 1}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Core, FloatingPointWithoutCpacrIsANoCoprocessorFault)
{
    const TinyProgram program({thumb::adds_imm(2, 1), kVaddF32[0], kVaddF32[1], thumb::adds_imm(3, 1), thumb::kSpin});
    auto denied = boot(program, "nocp");
    const RunResult r = denied->run(until_fault());
    ASSERT_EQ(r.reason, StopReason::Fault) << r.describe();
    EXPECT_EQ(r.fault->kind, FaultKind::Usage);
    EXPECT_EQ(r.fault->pc, program.address(1));
    EXPECT_EQ(denied->reg(CoreReg::R2), 1u) << "the instruction before the FP one ran";
    EXPECT_EQ(denied->reg(CoreReg::R3), 0u);
    EXPECT_EQ(denied->scb().cfsr(), Scb::NOCP);

    auto board = std::make_unique<Board>(program.elf().write("fp_enabled"));
    board->preset(kWdtCtl, 2, kWdtHeld);
    board->preset(trellow::test::addresses::kScbBase + Scb::CPACR, 4, 0x00F0'0000);
    board->reset();
    EXPECT_EQ(board->run({}).reason, StopReason::Parked);
    EXPECT_TRUE(board->faults().empty());
    EXPECT_EQ(board->reg(CoreReg::R3), 1u);
}

TEST(Core, CallPassesArgumentsAndRestoresRegisters)
{
    // start: spin.   add: r0 = r0 + r1; bx lr.
    TinyProgram program({thumb::kSpin, thumb::adds_reg(0, 0, 1), thumb::kBxLr});
    program.function("add", 1, 2);
    auto board = boot(program, "call");
    board->run({});
    const std::uint32_t sp = board->reg(CoreReg::SP);
    const RunResult r = board->call("add", {40, 2});
    ASSERT_EQ(r.reason, StopReason::Returned) << r.describe();
    EXPECT_EQ(r.value, 42u);
    EXPECT_EQ(board->reg(CoreReg::PC), program.address(0));
    EXPECT_EQ(board->reg(CoreReg::SP), sp);
    EXPECT_THROW(board->call("missing"), std::invalid_argument);
    EXPECT_THROW(board->call("add", {1, 2, 3, 4, 5}), std::invalid_argument);
}

TEST(Core, CallThatNeverReturnsStopsAtItsBudget)
{
    TinyProgram program({thumb::kSpin, thumb::kNop, thumb::kSpin});
    program.function("forever", 1, 2);
    auto board = boot(program, "call_forever", false); // the watchdog keeps time moving
    const RunResult r = board->call("forever", {}, 1000);
    EXPECT_EQ(r.reason, StopReason::Elapsed) << r.describe();
    EXPECT_GE(board->cycles(), 1000u);
}

TEST(Core, StopsExactlyAtAnAddressInsideABlock)
{
    const TinyProgram program({thumb::movs_imm(0, 1), thumb::adds_imm(0, 1), thumb::adds_imm(0, 1), thumb::kSpin});
    auto board = boot(program, "stop_at_pc");
    StopWhen stop;
    stop.pc = program.address(2);
    const RunResult r = board->run(stop);
    EXPECT_EQ(r.reason, StopReason::PcReached) << r.describe();
    EXPECT_EQ(r.pc, program.address(2));
    EXPECT_EQ(board->reg(CoreReg::R0), 2u) << "the instruction at the address has not run";
    EXPECT_EQ(board->cycles(), 2u);
    EXPECT_EQ(board->run(stop).reason, StopReason::PcReached) << "already there";
    EXPECT_EQ(board->run({}).reason, StopReason::Parked);
    EXPECT_EQ(board->reg(CoreReg::R0), 3u);
}

// A stop at the start of a block entered by a chained branch resumes at
// that block, code hooks or not (a breakpoint that is never reached here):
// sliced into short runs, two blocks that count alternately end as one
// undisturbed run ends.
TEST(Core, StopsBetweenBlocksResumeAtTheBlockNotBeforeIt)
{
    const TinyProgram program({0x2000, 0x2100,      // movs r0, #0; movs r1, #0
                               0x3001, 0xE000,      // L1: adds r0, #1; b L2
                               0xBF00,              // nop, never run
                               0x3101, 0xE7FA});    // L2: adds r1, #1; b L1
    constexpr Cycles kTotal = 1000;
    StopWhen all;
    all.cycles = kTotal;
    auto undisturbed = boot(program, "alternate_undisturbed");
    ASSERT_EQ(undisturbed->run(all).reason, StopReason::Elapsed);

    auto sliced = boot(program, "alternate_sliced");
    sliced->add_breakpoint(program.address(4));
    for (int i = 0; i < 1000 && sliced->cycles() < kTotal; ++i) {
        StopWhen slice;
        slice.cycles = std::min<Cycles>(7, kTotal - sliced->cycles());
        ASSERT_EQ(sliced->run(slice).reason, StopReason::Elapsed);
    }
    EXPECT_EQ(sliced->cycles(), undisturbed->cycles());
    EXPECT_EQ(sliced->reg(CoreReg::R0), undisturbed->reg(CoreReg::R0));
    EXPECT_EQ(sliced->reg(CoreReg::R1), undisturbed->reg(CoreReg::R1));
}

// CCR.DIV_0_TRP set after a divide's block has run untrapped: the block,
// seen before and on the fast path by then, traps the second time round.
TEST(Core, DivideTrapSetLaterTrapsABlockSeenBefore)
{
    constexpr std::uint32_t kCcrAddress = 0xE000'ED14;
    std::vector<std::uint16_t> code = {0x2100, 0x2400,   // movs r1, #0; movs r4, #0
                                       0xE7FF,           // b L: the block starts at the divide both times
                                       0xFB90, 0xF0F1,   // L: sdiv r0, r0, r1
                                       0x2C00, 0xD104,   // cmp r4, #0; bne spin
                                       0, 0,             // ldr r2, =CCR; ldr r3, =STKALIGN | DIV_0_TRP
                                       0x6013, 0x2401,   // str r3, [r2]; movs r4, #1
                                       0xE7F6,           // b L
                                       0xE7FE};          // spin: b .
    const std::vector<std::uint32_t> literals = {kCcrAddress, Scb::STKALIGN | Scb::DIV_0_TRP};
    code[7] = TinyProgram(code, literals).ldr_literal(2, 7, 0);
    code[8] = TinyProgram(code, literals).ldr_literal(3, 8, 1);
    const TinyProgram program(code, literals);
    auto board = boot(program, "divide_trap_later");
    const RunResult r = board->run(until_fault());
    ASSERT_EQ(r.reason, StopReason::Fault) << r.describe();
    ASSERT_TRUE(r.fault.has_value());
    EXPECT_EQ(r.fault->cause, "division by zero");
    EXPECT_EQ(r.fault->pc, program.address(3));
    EXPECT_EQ(board->reg(CoreReg::R4), 1u) << "the first pass ran untrapped";
    EXPECT_EQ(board->scb().cfsr(), Scb::DIVBYZERO);
}

TEST(Core, StackHighWaterIsTheLowestWordWritten)
{
    constexpr std::uint16_t kPushR0toR3 = 0xB40F;
    auto board = boot(TinyProgram({kPushR0toR3, thumb::kSpin}), "stack_usage");
    EXPECT_EQ(board->stack_usage().bytes(), 0u);
    board->run({});
    const StackUsage u = board->stack_usage();
    EXPECT_EQ(u.end, TinyProgram::kStackTop);
    EXPECT_EQ(u.lowest, TinyProgram::kStackTop - 16);
    EXPECT_EQ(u.bytes(), 16u);
    EXPECT_FALSE(u.overflowed());
}

TEST(Core, RunningBeforeResetIsRefused)
{
    Board board(TinyProgram({thumb::kSpin}).elf().write("unpowered"));
    EXPECT_THROW(board.run({}), std::logic_error);
}

// Cycles from reset until the final `b .` parks, for small programs whose
// cost the model fixes (the first pass through that `b .` belongs to the
// block before it): ALU 1; a load 2, or 1 pipelined after an independent
// load; STR immediate 1, register offset 2; taken branch 1 + P, P = 1 for
// a target in the instruction, 2 in a register, 3 loaded, one more when
// the target straddles a fetch word; divide 7.
struct Timed {
    const char* name;
    std::vector<std::uint16_t> code;
    Cycles cycles;
    std::size_t spin;                       // halfword index of the final b .
    std::vector<std::uint32_t> literals{};
};

class CycleModel : public ::testing::TestWithParam<Timed> {};

TinyProgram program_of(const Timed& t) { return TinyProgram(t.code, t.literals); }

TEST_P(CycleModel, ChargesTheDocumentedCosts)
{
    auto board = boot(program_of(GetParam()), GetParam().name);
    const RunResult r = board->run({});
    ASSERT_EQ(r.reason, StopReason::Parked) << r.describe();
    EXPECT_EQ(r.pc, program_of(GetParam()).address(GetParam().spin));
    EXPECT_EQ(board->cycles(), GetParam().cycles);
}

// A debugger stopping the core anywhere, as often as it likes, leaves the
// timeline as an undisturbed run has it: stepped through instruction by
// instruction, or stopped at a breakpoint on each (lifted for one step and
// set again, as gdb does), the program reaches its end at the same cycle.
TEST_P(CycleModel, StopsAndStepsLeaveTheTimelineAlone)
{
    const TinyProgram program = program_of(GetParam());
    const std::uint32_t end = program.address(GetParam().spin);
    StopWhen to_end;
    to_end.pc = end;
    to_end.cycles = 10'000;

    auto undisturbed = boot(program, std::string(GetParam().name) + "_undisturbed");
    ASSERT_EQ(undisturbed->run(to_end).reason, StopReason::PcReached);

    auto stepped = boot(program, std::string(GetParam().name) + "_stepped");
    for (int i = 0; i < 1000 && stepped->reg(CoreReg::PC) != end; ++i) ASSERT_EQ(stepped->step().reason, StopReason::Stepped);
    ASSERT_EQ(stepped->reg(CoreReg::PC), end);
    EXPECT_EQ(stepped->cycles(), undisturbed->cycles()) << "stepped";
    EXPECT_EQ(stepped->instructions(), undisturbed->instructions()) << "stepped";

    auto stopped = boot(program, std::string(GetParam().name) + "_breakpoints");
    for (std::size_t i = 0; i < GetParam().code.size(); ++i)
        if (program.address(i) != end) stopped->add_breakpoint(program.address(i));
    RunResult r;
    for (int i = 0; i < 1000; ++i) {
        r = stopped->run(to_end);
        if (r.reason != StopReason::Breakpoint) break;
        stopped->remove_breakpoint(r.pc);
        ASSERT_EQ(stopped->step().reason, StopReason::Stepped);
        stopped->add_breakpoint(r.pc);
    }
    ASSERT_EQ(r.reason, StopReason::PcReached) << r.describe();
    EXPECT_EQ(stopped->cycles(), undisturbed->cycles()) << "at breakpoints";
}

constexpr std::uint16_t kSubs1 = 0x3801;            // subs r0, #1
constexpr std::uint16_t kBneBack = 0xD1FD;          // bne to the subs
constexpr std::uint16_t kBForward = 0xE000;         // b over one halfword
constexpr std::uint16_t kBForward2 = 0xE001;        // b over two halfwords
constexpr std::uint16_t kLdrR1Sp = 0x9900;          // ldr r1, [sp]
constexpr std::uint16_t kStrR1Sp = 0x9100;          // str r1, [sp]
constexpr std::uint16_t kStrR1R0R2 = 0x5081;        // str r1, [r0, r2]
constexpr std::uint16_t kSdiv[] = {0xFB90, 0xF0F1}; // sdiv r0, r0, r1
constexpr std::uint16_t kMulW[] = {0xFB00, 0xF000}; // mul.w r0, r0, r0
constexpr std::uint16_t kBlOver2[] = {0xF000, 0xF802}; // bl over the two halfwords after it
constexpr std::uint16_t kPushR4Lr = 0xB510;
constexpr std::uint16_t kPopR4Pc = 0xBD10;
constexpr std::uint32_t kSram = 0x2000'0000;

// ldr rN, [pc, #k] of literal 0 at halfword `index` of a program `code`
// halfwords long with one literal.
std::uint16_t ldr_literal(unsigned rd, std::size_t index, std::vector<std::uint16_t> code)
{
    return TinyProgram(std::move(code), {0}).ldr_literal(rd, index, 0);
}

const std::vector<std::uint16_t> kDependent{0, thumb::ldr(1, 0), thumb::ldr(2, 0), thumb::kSpin};
const std::vector<std::uint16_t> kStoreOffset{0, thumb::movs_imm(2, 0), kStrR1R0R2, thumb::ldr(3, 0), kStrR1R0R2,
                                              thumb::kSpin};

std::vector<std::uint16_t> with_literal_load(std::vector<std::uint16_t> code)
{
    code[0] = ldr_literal(0, 0, code);
    return code;
}

INSTANTIATE_TEST_SUITE_P(
    Core, CycleModel,
    ::testing::Values(
        Timed{"alu", {thumb::movs_imm(0, 1), thumb::adds_imm(0, 1), thumb::kNop, thumb::kSpin}, 3 + 2, 3},
        // movs 1, then 10 x (subs 1 + bne 1), 9 of them taken, + 1 each
        Timed{"loop", {thumb::movs_imm(0, 10), kSubs1, kBneBack, thumb::kSpin}, 1 + 20 + 9, 3},
        Timed{"branch", {kBForward, thumb::kNop, thumb::kSpin}, 2, 2},
        // sub 1, str 1, ldr after a store 2, ldr after a load 1, b 2
        Timed{"pipelined", {kSubSp4, kStrR1Sp, kLdrR1Sp, kLdrR1Sp, thumb::kSpin}, 1 + 1 + 2 + 1 + 2, 4},
        // ldr 2, ldr from the address just loaded 2, ldr from the same 1, b 2
        Timed{"dependent_load", with_literal_load(kDependent), 2 + 2 + 1 + 2, 3, {kSram}},
        // ldr 2, movs 1, str [r,r] 2, ldr after a store 2, str [r,r] pipelined 1, b 2
        Timed{"store_register_offset", with_literal_load(kStoreOffset), 2 + 1 + 2 + 2 + 1 + 2, 5, {kSram}},
        Timed{"divide", {thumb::movs_imm(0, 200), thumb::movs_imm(1, 3), kSdiv[0], kSdiv[1], thumb::kSpin},
              1 + 1 + 7 + 2, 4},
        // bl 1 + 1, bx lr 1 + 2, then nop 1 and b 2
        Timed{"call_return", {kBlOver2[0], kBlOver2[1], thumb::kNop, thumb::kSpin, thumb::kBxLr}, 2 + 3 + 3, 3},
        // bl 2, push {r4, lr} 3, pop {r4, pc} 1 + 2 + 3, nop and b 3
        Timed{"pop_pc", {kBlOver2[0], kBlOver2[1], thumb::kNop, thumb::kSpin, kPushR4Lr, kPopR4Pc}, 2 + 3 + 6 + 3, 3},
        // b 2 to a word-aligned mul.w 1, b 2
        Timed{"aligned_target", {kBForward, thumb::kNop, kMulW[0], kMulW[1], thumb::kSpin}, 2 + 1 + 2, 4},
        // the same, to a mul.w across two fetch words: b 3
        Timed{"straddling_target", {kBForward2, thumb::kNop, thumb::kNop, kMulW[0], kMulW[1], thumb::kSpin},
              3 + 1 + 2, 5}),
    trellow::test::CaseName());

} // namespace

namespace {

// A reset the firmware asks for is not the watchdog's doing.
TEST(Core, SysResetReqIsASoftwareReset)
{
    const std::vector<std::uint32_t> literals = {0xE000'ED0C, 0x05FA'0004};
    std::vector<std::uint16_t> code = {0, 0, thumb::str(1, 0), thumb::kSpin};
    const TinyProgram shape(code, literals);
    code[0] = shape.ldr_literal(0, 0, 0);
    code[1] = shape.ldr_literal(1, 1, 1);
    auto board = boot(TinyProgram(code, literals), "sysresetreq");
    const RunResult r = board->run({});
    EXPECT_EQ(r.reason, StopReason::SoftwareReset) << r.describe();
    EXPECT_EQ(to_string(r.reason), "software reset");
}

} // namespace

namespace {

// A core asleep with interrupts masked and nothing pending can never wake:
// the run ends there and says why. Without the mask it sleeps through
// time to the next event, burning no cycles of its own.
TEST(Core, WfiWithNothingToWakeItParksAsleep)
{
    constexpr std::uint16_t kCpsidI = 0xB672, kWfi = 0xBF30;
    const TinyProgram program({kCpsidI, kWfi, thumb::movs_imm(0, 1), thumb::kSpin});
    auto board = boot(program, "wfi_parked");
    StopWhen stop;
    stop.cycles = 1'000'000;
    const RunResult r = board->run(stop);
    EXPECT_EQ(r.reason, StopReason::Parked) << r.describe();
    EXPECT_TRUE(r.asleep);
    EXPECT_NE(r.describe().find("asleep with no wake-up source"), std::string::npos) << r.describe();
    EXPECT_EQ(board->reg(CoreReg::R0), 0u) << "it did not go past the WFI";
}

} // namespace
