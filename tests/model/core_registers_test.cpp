// The debugger's view of the core registers is the core's own: a value set
// through Board::set_reg is what an instruction reading that register sees,
// and what an instruction writes is what Board::reg returns.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/addresses.h"
#include "sim/scs/scb.h"
#include "tests/model/model_fixture.h"
#include "tests/model/tiny_board.h"

using namespace trellow::sim;
using namespace trellow::test;

namespace {

struct SpecialRow {
    const char* name;
    CoreReg reg;
    std::uint16_t second_half; // mrs r0, <reg> is 0xF3EF then this
    std::uint32_t value;
};

class SpecialRegister : public ::testing::TestWithParam<SpecialRow> {};

TEST_P(SpecialRegister, SetThroughTheDebuggerIsWhatMrsReads)
{
    const SpecialRow& row = GetParam();
    auto board = boot(TinyProgram({0xF3EF, row.second_half, thumb::kSpin}), row.name);
    board->set_reg(row.reg, row.value);
    EXPECT_EQ(board->reg(row.reg), row.value);
    EXPECT_EQ(board->run({}).reason, StopReason::Parked);
    EXPECT_EQ(board->reg(CoreReg::R0), row.value);
}

// A debugger's access is no MSR: an unprivileged thread on the process
// stack does not keep it from any register, nor does the access move the
// stack pointer or the privilege.
TEST_P(SpecialRegister, TheDebuggerReachesItFromAnUnprivilegedThread)
{
    const SpecialRow& row = GetParam();
    auto board = boot(TinyProgram({thumb::kSpin}), row.name);
    constexpr std::uint32_t kPsp = 0x2000'3000, kNprivSpsel = 3;
    board->set_reg(CoreReg::PSP, kPsp);
    board->set_reg(CoreReg::CONTROL, kNprivSpsel);
    ASSERT_EQ(board->reg(CoreReg::CONTROL), kNprivSpsel);
    board->set_reg(row.reg, row.value);
    EXPECT_EQ(board->reg(row.reg), row.value);
    EXPECT_EQ(board->reg(CoreReg::CONTROL), kNprivSpsel);
    EXPECT_EQ(board->reg(CoreReg::SP), row.reg == CoreReg::PSP ? row.value : kPsp);
}

INSTANTIATE_TEST_SUITE_P(Core, SpecialRegister,
                         ::testing::Values(SpecialRow{"Msp", CoreReg::MSP, 0x8008, 0x2000'1000},
                                           SpecialRow{"Psp", CoreReg::PSP, 0x8009, 0x2000'2000},
                                           SpecialRow{"Primask", CoreReg::PRIMASK, 0x8010, 1},
                                           SpecialRow{"Basepri", CoreReg::BASEPRI, 0x8011, 0x80},
                                           SpecialRow{"Faultmask", CoreReg::FAULTMASK, 0x8013, 1}),
                         trellow::test::CaseName{});

// The NVIC implements the top three priority bits: BASEPRI keeps those and
// reads the rest as zero, however it was written, and BASEPRI_MAX compares
// with what it keeps.
struct BasepriRow {
    const char* name;
    std::uint8_t written; // msr basepri
    std::uint8_t max;     // then msr basepri_max
    std::uint32_t reads;  // mrs basepri
};

class Basepri : public ::testing::TestWithParam<BasepriRow> {};

TEST_P(Basepri, KeepsOnlyTheImplementedPriorityBits)
{
    const BasepriRow& row = GetParam();
    // movs r0, #written; msr basepri, r0; movs r1, #max; msr basepri_max, r1; mrs r2, basepri
    auto board = boot(TinyProgram({thumb::movs_imm(0, row.written), 0xF380, 0x8811, thumb::movs_imm(1, row.max), 0xF381,
                                   0x8812, 0xF3EF, 0x8211, thumb::kSpin}),
                      std::string("basepri_") + row.name);
    EXPECT_EQ(board->run({}).reason, StopReason::Parked);
    EXPECT_EQ(board->reg(CoreReg::R2), row.reads);
    EXPECT_EQ(board->reg(CoreReg::BASEPRI), row.reads);
}

INSTANTIATE_TEST_SUITE_P(Core, Basepri,
                         ::testing::Values(BasepriRow{"AllBits", 0xFF, 0, 0xE0}, BasepriRow{"LowBitsOnly", 0x1F, 0, 0},
                                           BasepriRow{"MaxOverLowBitsOnly", 0x1F, 0x40, 0x40},
                                           BasepriRow{"MaxHigherPriority", 0x80, 0x5F, 0x40}),
                         trellow::test::CaseName{});

TEST(Core, BasepriSetThroughTheDebuggerKeepsTheImplementedBits)
{
    auto board = boot(TinyProgram({0xF3EF, 0x8011, thumb::kSpin}), "basepri_debugger"); // mrs r0, basepri
    board->set_reg(CoreReg::BASEPRI, 0xFF);
    EXPECT_EQ(board->reg(CoreReg::BASEPRI), 0xE0u);
    EXPECT_EQ(board->run({}).reason, StopReason::Parked);
    EXPECT_EQ(board->reg(CoreReg::R0), 0xE0u);
}

// Written by a debugger, CONTROL is what it was given even from an
// unprivileged thread, and the stack pointer follows SPSEL.
TEST(Core, TheDebuggerMakesAnUnprivilegedThreadPrivilegedAgain)
{
    auto board = boot(TinyProgram({thumb::kSpin}), "Unprivileged");
    const std::uint32_t msp = board->reg(CoreReg::MSP);
    board->set_reg(CoreReg::PSP, 0x2000'3000);
    board->set_reg(CoreReg::CONTROL, 3);
    board->set_reg(CoreReg::CONTROL, 0);
    EXPECT_EQ(board->reg(CoreReg::CONTROL), 0u);
    EXPECT_EQ(board->reg(CoreReg::SP), msp);
    EXPECT_EQ(board->reg(CoreReg::PSP), 0x2000'3000u);
}

TEST(Core, MainStackIsTheStackPointerInThreadMode)
{
    auto board = boot(TinyProgram({thumb::kSpin}), "msp");
    EXPECT_EQ(board->reg(CoreReg::MSP), board->reg(CoreReg::SP));
}

TEST(Core, FloatingPointRegistersAreTheOnesTheFpuUses)
{
    // vadd.f32 s0, s1, s2; vmsr fpscr, r1. (The first FP instruction of a
    // fresh FP context loads FPSCR from FPDSCR, so a value the debugger set
    // before it would not survive; the core's own write is the check.)
    const TinyProgram program({0xEE30, 0x0A81, 0xEEE1, 0x1A10, thumb::kSpin});
    auto board = std::make_unique<Board>(program.elf().write("fp_regs"));
    board->preset(kWdtCtl, 2, kWdtHeld);
    board->preset(trellow::test::addresses::kScbBase + Scb::CPACR, 4, 0x00F0'0000);
    board->reset();
    board->set_reg(CoreReg::S0, 0);
    board->set_reg(CoreReg::S1, 0x3FC0'0000); // 1.5f
    board->set_reg(CoreReg::S2, 0x4000'0000); // 2.0f
    board->set_reg(CoreReg::S31, 0x1234'5678);
    board->set_reg(CoreReg::R1, 0x0100'0000); // FZ
    EXPECT_EQ(board->run({}).reason, StopReason::Parked);
    EXPECT_TRUE(board->faults().empty());
    EXPECT_EQ(board->reg(CoreReg::S0), 0x4060'0000u) << "3.5f";
    EXPECT_EQ(board->reg(CoreReg::S31), 0x1234'5678u);
    EXPECT_EQ(board->reg(CoreReg::FPSCR), 0x0100'0000u) << "FPSCR as the core wrote it";
    board->set_reg(CoreReg::FPSCR, 0);
    EXPECT_EQ(board->reg(CoreReg::FPSCR), 0u);
}

} // namespace
