// Accesses the memory map does not allow end in a precise bus fault, named
// by the instruction that made them and the address; allowed ones reach
// their memory or model.
#include <gtest/gtest.h>

#include "tests/support/addresses.h"
#include "sim/chip/memory_map.h"
#include "sim/core/engine.h"
#include "sim/scs/scb.h"
#include "sim/blocks/tlv.h"
#include "tests/model/tiny_board.h"
#include "tests/support/case_name.h"

using namespace trellow::sim;
using namespace trellow::test;

namespace {

// Builds a tiny Thumb program around one load or store, boots it on a Board and checks how the
// access ends. access_program() fixes the instruction order, so program.address(4) is the access
// in each parameterised test, R2 counts what ran before it and R3 what ran after. Refused accesses
// are run until the fault and then compared in two places, the simulator's own fault record and
// the guest-visible SCB registers. Refused stores in the SRAM and Device regions have their own
// table, run with and without the write buffer. The last tests go round the program and ask the
// board or region_at() directly.
struct BadAccess {
    const char* name;
    std::uint32_t address;
    // Encodes the access as op(1, 0): r1 carries the data and r0 the address.
    std::uint16_t (*op)(unsigned, unsigned);
    bool store;
    // A substring to look for in the fault's cause, so a row may give just the part that matters
    // to it.
    const char* cause;
};

// Each row boots its own board, so the fault status bits of one case can't show up in the next.
class BusFault : public ::testing::TestWithParam<BadAccess> {};

// r0 = address; two instructions; the access; one more; spin.
TinyProgram access_program(std::uint16_t (*op)(unsigned, unsigned), std::uint32_t address)
{
    // Element 0 is a placeholder for the load of r0. The access sits at index 4, and the tests'
    // address(4) and address(6) depend on that order, so adding an instruction here means changing
    // them too.
    std::vector<std::uint16_t> code = {0, thumb::movs_imm(1, 1), thumb::adds_imm(2, 1), thumb::adds_imm(2, 1),
                                       op(1, 0), thumb::adds_imm(3, 1), thumb::kSpin};
    // The literal's position depends only on the code's length.
    code[0] = TinyProgram(code, {address}).ldr_literal(0, 0, 0);
    // Built a second time because the first TinyProgram still held the placeholder; it served to
    // work out the literal load. Both have the same code length, so the offset found there holds
    // here.
    return TinyProgram(code, {address});
}

// The program never enables BusFault in SHCSR, so the fault escalates to HardFault. The test
// follows it through the fault record, the registers, the SCB and finally the handler.
TEST_P(BusFault, IsPreciseAndEscalatesToHardFault)
{
    const BadAccess& c = GetParam();
    const TinyProgram program = access_program(c.op, c.address);
    auto board = boot(program, c.name);

    // Stops once the fault has been taken: PC is then at the handler's first instruction, with the
    // handler itself still to run.
    const RunResult r = board->run(until_fault());
    ASSERT_EQ(r.reason, StopReason::Fault) << r.describe();
    ASSERT_TRUE(r.fault);
    EXPECT_EQ(r.fault->kind, FaultKind::Bus);
    EXPECT_NE(r.fault->cause.find(c.cause), std::string::npos) << r.fault->cause;
    EXPECT_EQ(r.fault->pc, program.address(4)) << "the access, not its block";
    EXPECT_EQ(r.fault->address, c.address);
    EXPECT_TRUE(r.fault->escalated);
    EXPECT_EQ(board->reg(CoreReg::R2), 2u) << "instructions before the access ran";
    EXPECT_EQ(board->reg(CoreReg::R3), 0u) << "instructions after it did not";
    EXPECT_EQ(board->reg(CoreReg::PC), program.handler());

    // Compared for equality, not by mask, so a further status bit set by mistake, such as
    // IMPRECISERR, fails the test as well.
    EXPECT_EQ(board->scb().cfsr(), Scb::PRECISERR | Scb::BFARVALID);
    EXPECT_EQ(board->scb().hfsr(), Scb::FORCED);
    EXPECT_EQ(board->read(trellow::test::addresses::kScbBase + Scb::BFAR), c.address);

    // Resuming with no stop condition lets the handler run until it parks. The result must still
    // carry the original fault, so a run that ends in the handler can be traced to the access.
    const RunResult parked = board->run({});
    EXPECT_EQ(parked.reason, StopReason::Parked);
    EXPECT_EQ(parked.where, "Default_Handler");
    ASSERT_TRUE(parked.fault);
    EXPECT_EQ(parked.fault->pc, program.address(4));
}

// The stores to flash, the TLV and 0x60000000 lie outside the default map's SRAM and Device
// regions, so they fault precisely with the write buffer on. The alias rows come from 32 alias
// bytes standing for one byte: 0x22200000 is 0x200000 into its alias, and 0x200000 / 32 = 0x10000
// gives 0x20010000, the first byte past SRAM.
INSTANTIATE_TEST_SUITE_P(
    MemoryMap, BusFault,
    ::testing::Values(BadAccess{"flash_store", 0x0000'0100, thumb::str, true, "store to read-only memory"},
                      BadAccess{"flash_byte_store", 0x0000'0003, thumb::strb, true, "store to read-only memory"},
                      BadAccess{"tlv_store", 0x0020'104C, thumb::str, true, "store to read-only memory"},
                      BadAccess{"unmapped_read", 0x3000'0000, thumb::ldr, false, "precise data access (read)"},
                      BadAccess{"unmapped_write", 0x6000'0000, thumb::strh, true, "precise data access (write)"},
                      BadAccess{"past_sram", 0x2001'0000, thumb::ldr, false, "precise data access"},
                      BadAccess{"between_blocks", 0x4000'8000, thumb::ldrh, false, "precise data access"},
                      BadAccess{"system_space_between_blocks", 0xE000'EF50, thumb::ldr, false, "precise data access"},
                      BadAccess{"tpiu_not_modelled", 0xE004'0000, thumb::ldr, false, "the TPIU: not modelled"},
                      // Unaligned, the second half past the end: the address asked for, not the half's.
                      BadAccess{"word_straddles_sram_end", 0x2000'FFFE, thumb::ldr, false, "precise data access (read)"},
                      BadAccess{"halfword_straddles_sram_end", 0x2000'FFFF, thumb::ldrh, false, "precise data access"},
                      // 0x40008000: nothing between PMAP/CAPTIO and TIMER32.
                      BadAccess{"alias_of_no_block", 0x4210'0000, thumb::ldrb, false, "precise data access"},
                      BadAccess{"sram_alias_past_sram", 0x2220'0000, thumb::ldr, false,
                                "the SRAM bit-band alias past SRAM's end: not modelled"},
                      // The engine's own page, from which it clears the exclusive monitor.
                      BadAccess{"clrex_page_read", Engine::kClearExclusivePage, thumb::ldr, false,
                                "precise data access (read)"},
                      BadAccess{"clrex_page_write", Engine::kClearExclusivePage + 2, thumb::strh, true,
                                "precise data access (write)"}),
    trellow::test::CaseName());

// A store the bus refuses in the default memory map's SRAM or Device
// regions went into the write buffer: the store is lost, the instruction
// completes, and the BusFault (IMPRECISERR, no address) comes after it.
// With ACTLR.DISDEFWBUF set the store waits for the bus and faults
// precisely, as a load does.
struct BufferedStore {
    const char* name;
    std::uint32_t address;
    std::uint16_t (*op)(unsigned, unsigned);
    // For a block that is not modelled this is the block's own message, not the word "imprecise";
    // the test looks for "(write)" separately.
    const char* cause;
};

// Both tests below run over the same rows, so each address is shown to fault either way, depending
// on ACTLR alone.
class StoreThroughWriteBuffer : public ::testing::TestWithParam<BufferedStore> {};

// ACTLR, and its DISDEFWBUF bit as the value 2.
constexpr std::uint32_t kActlr = 0xE000'E008, kDisdefwbuf = 1u << 1;

TEST_P(StoreThroughWriteBuffer, FaultsImpreciselyAfterTheStore)
{
    const BufferedStore& c = GetParam();
    const TinyProgram program = access_program(c.op, c.address);
    auto board = boot(program, std::string("buffered_") + c.name);

    const RunResult r = board->run(until_fault());
    ASSERT_EQ(r.reason, StopReason::Fault) << r.describe();
    ASSERT_TRUE(r.fault);
    EXPECT_EQ(r.fault->kind, FaultKind::Bus);
    EXPECT_NE(r.fault->cause.find(c.cause), std::string::npos) << r.fault->cause;
    EXPECT_NE(r.fault->cause.find("(write)"), std::string::npos) << r.fault->cause;
    // The simulator's record knows more than the guest does: it keeps the store's pc and address,
    // although CFSR has no BFARVALID and the stacked pc has moved on.
    EXPECT_EQ(r.fault->pc, program.address(4)) << "the record names the store";
    EXPECT_EQ(r.fault->address, c.address);
    EXPECT_TRUE(r.fault->escalated);
    EXPECT_EQ(board->reg(CoreReg::PC), program.handler());
    EXPECT_EQ(board->scb().cfsr(), Scb::IMPRECISERR) << "no BFARVALID";
    EXPECT_EQ(board->scb().hfsr(), Scb::FORCED);
    // The exception frame holds r0-r3, r12, lr, pc and xPSR, so the pc is the seventh word, at 6 *
    // 4 = 24. SP still points at the frame because the run stopped before the handler could push
    // anything.
    const std::uint32_t stacked_pc = board->read(board->reg(CoreReg::SP) + 24);
    // The range admits address(5) or address(6), before or after the increment of R3. That is why
    // R3 is not checked here, unlike in the precise tests.
    EXPECT_GT(stacked_pc, program.address(4)) << "taken after the store";
    EXPECT_LE(stacked_pc, program.address(6));
    EXPECT_EQ(board->reg(CoreReg::R2), 2u);
}

TEST_P(StoreThroughWriteBuffer, IsPreciseWithTheBufferDisabled)
{
    const BufferedStore& c = GetParam();
    const TinyProgram program = access_program(c.op, c.address);
    // Assembled by hand instead of with boot(), so that the ACTLR preset is in place before
    // reset() and the program needs no extra instructions to set it. Those would shift the access
    // away from index 4.
    auto board = std::make_unique<Board>(program.elf().write(std::string("unbuffered_") + c.name));
    board->preset(kWdtCtl, 2, kWdtHeld);
    board->preset(kActlr, 4, kDisdefwbuf);
    board->reset();

    const RunResult r = board->run(until_fault());
    ASSERT_EQ(r.reason, StopReason::Fault) << r.describe();
    EXPECT_EQ(r.fault->pc, program.address(4));
    EXPECT_EQ(board->scb().cfsr(), Scb::PRECISERR | Scb::BFARVALID);
    EXPECT_EQ(board->read(trellow::test::addresses::kScbBase + Scb::BFAR), c.address);
    // A precise fault stacks the faulting instruction itself, so a handler that returned would run
    // the store again.
    EXPECT_EQ(board->read(board->reg(CoreReg::SP) + 24), program.address(4)) << "stacked pc: the store";
    EXPECT_EQ(board->reg(CoreReg::R3), 0u);
}

// The addresses cover both kinds of region: 0x20010000, 0x22200000 and 0x30000000 are in the SRAM
// region, 0x40008000, 0x42100000 and 0xA0000000 in Device regions. A store elsewhere, such as
// 0x60000000, belongs in the BusFault table.
INSTANTIATE_TEST_SUITE_P(
    MemoryMap, StoreThroughWriteBuffer,
    ::testing::Values(BufferedStore{"sram_region_unmapped", 0x3000'0000, thumb::str, "imprecise data access"},
                      BufferedStore{"past_sram", 0x2001'0000, thumb::strb, "imprecise data access"},
                      BufferedStore{"between_blocks", 0x4000'8000, thumb::strh, "imprecise data access"},
                      // A block the board does not model, behind the write buffer too.
                      BufferedStore{"sram_alias_past_sram", 0x2220'0000, thumb::str,
                                    "the SRAM bit-band alias past SRAM's end: not modelled"},
                      BufferedStore{"alias_of_no_block", 0x4210'0000, thumb::strb, "imprecise data access"},
                      BufferedStore{"external_device", 0xA000'0000, thumb::str, "imprecise data access"}),
    trellow::test::CaseName());

struct GoodAccess {
    const char* name;
    std::uint32_t address;
    std::uint16_t (*op)(unsigned, unsigned);
    std::uint32_t expect_r1; // after the access (stores leave r1 = 1)
};

// Shares access_program() with the fault tests, so the difference in outcome comes from the
// address and the operation.
class Allowed : public ::testing::TestWithParam<GoodAccess> {};

TEST_P(Allowed, ReachesMemoryOrModel)
{
    const GoodAccess& c = GetParam();
    auto board = boot(access_program(c.op, c.address), c.name);
    // With no fault to stop it, the program reaches its final spin, which is reported as Parked. A
    // faulting run parks too, in the handler, so the empty fault list and R3 are what tell the two
    // apart.
    const RunResult r = board->run({});
    EXPECT_EQ(r.reason, StopReason::Parked) << r.describe();
    EXPECT_TRUE(board->faults().empty());
    EXPECT_EQ(board->reg(CoreReg::R1), c.expect_r1);
    EXPECT_EQ(board->reg(CoreReg::R3), 1u);
}

// The loads expect what is there without any earlier store by the program; address 0, for
// instance, holds the vector table's first word, the initial stack pointer. The row at 0x40001100
// passes here because it reads 0 without a fault; the guest error it leaves is checked in the next
// test.
INSTANTIATE_TEST_SUITE_P(
    MemoryMap, Allowed,
    ::testing::Values(GoodAccess{"sram_store", 0x2000'0000, thumb::str, 1},
                      GoodAccess{"sram_top_word", 0x2000'FFFC, thumb::ldr, Board::kDefaultSramPattern},
                      GoodAccess{"flash_vector_read", 0x0000'0000, thumb::ldr, TinyProgram::kStackTop},
                      GoodAccess{"tlv_read", trellow::test::addresses::kTlvBase + Tlv::DCOIR_FCAL_RSEL04, thumb::ldr, 737},
                      GoodAccess{"cs_ctl0_read", 0x4001'0404, thumb::ldr, 0x0001'0000},
                      GoodAccess{"uart_ifg_read", 0x4000'101C, thumb::ldrh, 0x0002},
                      GoodAccess{"unowned_offset_inside_block", 0x4000'1100, thumb::ldrh, 0},
                      GoodAccess{"pmap_keyid_read", 0x4000'5000, thumb::ldrh, 0x96A5},
                      GoodAccess{"pmap_p7map01_read", 0x4000'5038, thumb::ldrh, 0x1C1E},
                      GoodAccess{"captio1_ctl_read", 0x4000'580E, thumb::ldrh, 0}),
    trellow::test::CaseName());

TEST(MemoryMap, OffsetInsideABlockWithoutRegisterIsAGuestErrorNotAFault)
{
    auto board = boot(access_program(thumb::ldrh, 0x4000'1100), "unowned_offset");
    board->run({});
    EXPECT_TRUE(board->faults().empty());
    // An assertion that ends the test, since front() on an empty list is undefined.
    ASSERT_FALSE(board->guest_errors().empty());
    // The offset is relative to the block: 0x40001100 - 0x40001000 = 0x100.
    EXPECT_EQ(board->guest_errors().front().offset, 0x100u);
}

TEST(MemoryMap, SramPowersUpHoldingThePattern)
{
    auto board = boot(access_program(thumb::ldr, 0x2000'0000), "sram_pattern");
    for (std::uint32_t a : {0x2000'0000u, 0x2000'0104u, 0x2000'8000u, 0x2000'FFFCu})
        EXPECT_EQ(board->read(a), Board::kDefaultSramPattern) << hex(a);

    // Zero differs from both the old and the new pattern, so the two reads below can tell "left
    // alone" from "refilled".
    board->write(0x2000'0104, 4, 0);
    board->set_sram_pattern(0x1234'5678);
    EXPECT_EQ(board->read(0x2000'0104), 0u) << "the pattern applies from the next reset";
    // Reset refills SRAM, so anything a test writes there beforehand is lost.
    board->reset();
    EXPECT_EQ(board->read(0x2000'0104), 0x1234'5678u);
}

TEST(MemoryMap, DebuggerRefusesUnmappedAddresses)
{
    auto board = boot(access_program(thumb::ldr, 0x2000'0000), "debugger_unmapped");
    // Gaps in the map, from the first byte past flash (0x00040000) to an alias whose target has no
    // block. The debugger gets a C++ exception where the guest would get a bus fault.
    for (std::uint32_t a : {0x0004'0000u, 0x3000'0000u, 0x4000'8000u, 0xE000'EF50u, 0x4210'0000u, 0xE004'0000u})
        EXPECT_THROW(board->read(a), std::out_of_range) << hex(a);
    EXPECT_THROW(board->write(0x2001'0000, 4, 0), std::out_of_range);
    // The start is mapped, but the four bytes run to 0x20010001, so the length has to be checked
    // as well as the address.
    EXPECT_THROW(board->read(0x2000'FFFE, 4), std::out_of_range) << "runs past the end of SRAM";
}

TEST(MemoryMap, RegionLookup)
{
    // Flash and SRAM are probed at their last byte, and 0xE000ED88 and 0xE000ED90 fall on either
    // side of the border between SCB and MPU. An end that is off by one shows here; a gap yields a
    // null pointer.
    EXPECT_EQ(region_at(0x0003'FFFF)->name, "FLASH");
    EXPECT_EQ(region_at(0x0004'0000), nullptr);
    EXPECT_EQ(region_at(0x2000'FFFF)->name, "SRAM");
    EXPECT_EQ(region_at(0xE000'ED88)->name, "SCB");
    EXPECT_EQ(region_at(0xE000'ED90)->name, "MPU");
    EXPECT_EQ(region_at(0xE000'EF50), nullptr);
    EXPECT_EQ(region_at(0x4000'4C1F)->name, "DIO");
}

} // namespace
