// The core's debug and trace components as firmware sees them: each
// register reads what the ARMv7-M architecture (and the Cortex-M4's IDs)
// say after reset, CYCCNT counts the board's cycles exactly while enabled,
// and the writes with keys or selectors land where the architecture says.
#include <gtest/gtest.h>

#include <vector>

#include "tests/model/tiny_board.h"
#include "tests/support/case_name.h"

using namespace trellow::sim;
using namespace trellow::test;

namespace {

// Boots a small program on a fresh board in each test, then reads and writes the debug registers
// from outside the guest with board->read and board->write. The reset, key and region tests never
// run the core, so what they read depends on register accesses alone. The counter tests run it,
// two of them with a spin loop given a cycle budget by this helper. Accesses the model objects to
// collect in guest_errors(), so tests check that list for being empty or holding exactly one
// entry.
StopWhen cycles(Cycles n)
{
    StopWhen stop;
    stop.cycles = n;
    stop.wait_when_parked = true; // the spin loop waits the cycles out
    return stop;
}

constexpr std::uint32_t kDhcsr = 0xE000'EDF0;
constexpr std::uint32_t kDemcr = 0xE000'EDFC;
constexpr std::uint32_t kDwtCtrl = 0xE000'1000;
constexpr std::uint32_t kDwtCyccnt = 0xE000'1004;
constexpr std::uint32_t kFpCtrl = 0xE000'2000;
constexpr std::uint32_t kMpuType = 0xE000'ED90;
constexpr std::uint32_t kMpuRnr = 0xE000'ED98;
constexpr std::uint32_t kMpuRbar = 0xE000'ED9C;
constexpr std::uint32_t kMpuRasr = 0xE000'EDA0;
// Bit 24 of DEMCR gates the whole DWT: CYCCNT moves only with this set as well as CYCCNTENA, bit 0
// of kDwtCtrl.
constexpr std::uint32_t kTrcena = 1u << 24;

// `value` is the whole 32-bit word; no mask is applied, so reserved bits have to match too.
struct ResetRead {
    const char* name;
    std::uint32_t address;
    std::uint32_t value;
};

class DebugReset : public ::testing::TestWithParam<ResetRead> {};

// Each case boots its own board because a read can change state: DHCSR gives its reset value only
// to the first reader.
TEST_P(DebugReset, ReadsWhatTheArchitectureSays)
{
    auto board = boot(TinyProgram({thumb::kSpin}), std::string("debug_reset_") + GetParam().name);
    EXPECT_EQ(board->read(GetParam().address), GetParam().value) << hex(GetParam().value);
    EXPECT_TRUE(board->guest_errors().empty());
}

// Several values pack counts into fields: in FP_CTRL's 0x260, bits 7:4 hold 6 code comparators and
// bits 11:8 hold 2 literal ones. MPU_TYPE's 0x800 likewise has 8 regions in bits 15:8.
INSTANTIATE_TEST_SUITE_P(
    Debug, DebugReset,
    ::testing::Values(ResetRead{"dhcsr_after_reset", kDhcsr, 0x0300'0000}, // S_RESET_ST, S_RETIRE_ST
                      ResetRead{"demcr", kDemcr, 0},
                      ResetRead{"dwt_ctrl_four_comparators", kDwtCtrl, 0x4000'0000},
                      ResetRead{"dwt_cyccnt", kDwtCyccnt, 0},
                      ResetRead{"dwt_pcsr_no_sample", 0xE000'101C, 0xFFFF'FFFF},
                      ResetRead{"dwt_cid1_debug_component", 0xE000'1FF4, 0xE0},
                      ResetRead{"itm_stimulus_ready", 0xE000'0000, 1},
                      ResetRead{"itm_lsr_locked", 0xE000'0FB4, 3},
                      ResetRead{"fp_ctrl_six_code_two_literal", kFpCtrl, 0x0000'0260},
                      ResetRead{"mpu_type_eight_regions", kMpuType, 0x0000'0800},
                      ResetRead{"mpu_ctrl", 0xE000'ED94, 0},
                      ResetRead{"scs_pid0", 0xE000'EFE0, 0x0C},
                      ResetRead{"scs_cid3", 0xE000'EFFC, 0xB1},
                      ResetRead{"rom_table_scs_entry", 0xE00F'F000, 0xFFF0'F003},
                      ResetRead{"rom_table_dwt_entry", 0xE00F'F004, 0xFFF0'2003},
                      ResetRead{"rom_table_end", 0xE00F'F018, 0},
                      ResetRead{"rom_table_memtype", 0xE00F'FFCC, 1},
                      ResetRead{"rom_table_cid1_rom_class", 0xE00F'FFF4, 0x10}),
    CaseName());

// A debugger finds the components by walking the ROM table: each entry up
// to the zero one gives a component's offset from the table in its upper 20
// bits, and bit 0 whether it is there. Every present one must lead to a
// component whose ID registers carry the CoreSight preamble.
TEST(Debug, RomTableLeadsToEachComponent)
{
    constexpr std::uint32_t kRomTable = 0xE00F'F000;
    auto board = boot(TinyProgram({thumb::kSpin}), "debug_rom_table_walk");
    std::vector<std::uint32_t> present, absent;
    // The loop header has no bound; the zero entry ends the walk, and the assertion below abandons
    // the test after 64 words. Offsets are negative, so the sum relies on 32-bit wrap: 0xE00F'F000
    // + 0xFFF0'F000 gives 0xE000'E000, the SCS.
    for (std::uint32_t at = kRomTable;; at += 4) {
        const std::uint32_t entry = board->read(at);
        if (entry == 0) break;
        ASSERT_LT(at, kRomTable + 0x100) << "no end marker";
        EXPECT_EQ(entry & 2u, 2u) << "32-bit format: " << hex(entry);
        (entry & 1u ? present : absent).push_back(kRomTable + (entry & 0xFFFF'F000));
    }
    // The comparison includes order, so rearranging the table's entries fails here even if all of
    // them remain.
    EXPECT_EQ(present, (std::vector<std::uint32_t>{0xE000'E000, 0xE000'1000, 0xE000'2000, 0xE000'0000}))
        << "SCS, DWT, FPB, ITM";
    // Absent components keep an entry with bit 0 clear. Their addresses are only listed, not read.
    EXPECT_EQ(absent, (std::vector<std::uint32_t>{0xE004'0000, 0xE004'1000})) << "TPIU, ETM";
    for (const std::uint32_t base : present) {
        SCOPED_TRACE(hex(base));
        EXPECT_EQ(board->read(base + 0xFF0), 0x0Du);
        EXPECT_EQ(board->read(base + 0xFF4), 0xE0u) << "a debug component";
        EXPECT_EQ(board->read(base + 0xFF8), 0x05u);
        EXPECT_EQ(board->read(base + 0xFFC), 0xB1u);
    }
    EXPECT_TRUE(board->guest_errors().empty());
}

TEST(Debug, DhcsrResetFlagIsStickyUntilRead)
{
    auto board = boot(TinyProgram({thumb::kSpin}), "debug_dhcsr_sticky");
    // Two reads with no run between them: the first takes bit 25 away, bit 24 stays.
    EXPECT_EQ(board->read(kDhcsr), 0x0300'0000u);
    EXPECT_EQ(board->read(kDhcsr), 0x0100'0000u) << "S_RESET_ST cleared by the read";
    board->write(kDhcsr, 4, 0x0000'0001); // C_DEBUGEN without the key
    // Fatal on purpose, since the next line indexes the first error.
    ASSERT_EQ(board->guest_errors().size(), 1u);
    EXPECT_NE(board->guest_errors()[0].message.find("without the key"), std::string::npos);
    // With 0xA05F in the upper half the key is right, yet bit 0 must still read 0.
    board->write(kDhcsr, 4, 0xA05F'0001);
    EXPECT_EQ(board->read(kDhcsr) & 1u, 0u) << "software cannot set C_DEBUGEN";
}

// ldr r1, [r0]; eight nops; ldr r2, [r0]: CYCCNT moves by the cycles the
// board counted between the two loads, which the access trace stamps.
TEST(Debug, CyccntCountsTheBoardsCyclesWhileEnabled)
{
    // The leading 0 holds the place of the literal load that puts CYCCNT's address in r0; its
    // encoding depends on where the literals land after the finished code.
    std::vector<std::uint16_t> code = {0, thumb::ldr(1, 0)};
    for (int i = 0; i < 8; ++i) code.push_back(thumb::kNop);
    code.push_back(thumb::ldr(2, 0));
    code.push_back(thumb::kSpin);
    const std::vector<std::uint32_t> literals = {kDwtCyccnt};
    // A temporary program of the final length supplies the encoding. Swapping one halfword for
    // another keeps the length, so the literal stays where this load expects it.
    code[0] = TinyProgram(code, literals).ldr_literal(0, 0, 0);
    for (const bool enabled : {true, false}) {
        auto board = boot(TinyProgram(code, literals), enabled ? "debug_cyccnt_on" : "debug_cyccnt_off");
        // Counting is switched on before the run, which is why the first value can equal the
        // board's own cycle stamp.
        if (enabled) {
            board->write(kDemcr, 4, kTrcena);
            board->write(kDwtCtrl, 4, 0x4000'0001); // CYCCNTENA
        } else {
            board->write(kDwtCtrl, 4, 0x4000'0001); // CYCCNTENA, but TRCENA clear: the unit is off
        }
        std::vector<PeripheralAccess> trace;
        // Attached after the setup writes, so the two entries expected below are the guest's two
        // CYCCNT loads.
        board->trace_accesses([&](const PeripheralAccess& a) { trace.push_back(a); });
        board->run({});
        ASSERT_EQ(trace.size(), 2u);
        const std::uint32_t first = board->reg(CoreReg::R1), second = board->reg(CoreReg::R2);
        if (enabled) {
            EXPECT_EQ(second - first, trace[1].cycle - trace[0].cycle);
            EXPECT_EQ(first, trace[0].cycle) << "counting from the start of the run";
            EXPECT_GE(second - first, 9u) << "eight nops and a load at least";
        } else {
            EXPECT_EQ(first, 0u);
            EXPECT_EQ(second, 0u);
        }
    }
}

TEST(Debug, CyccntTakesAWriteAndStopsWithCyccntena)
{
    auto board = boot(TinyProgram({thumb::kSpin}), "debug_cyccnt_write");
    board->write(kDemcr, 4, kTrcena);
    board->write(kDwtCtrl, 4, 0x4000'0001);
    // Starts 0x10 below the wrap: after 100 cycles the counter should be at least 100 - 16 = 84.
    // The upper limit of 0x100 leaves room for the run to overshoot its budget.
    board->write(kDwtCyccnt, 4, 0xFFFF'FFF0);
    board->run(cycles(100));
    const std::uint32_t wrapped = board->read(kDwtCyccnt);
    EXPECT_LT(wrapped, 0x100u) << "wraps at 2^32: " << hex(wrapped);
    EXPECT_GE(wrapped, 100u - 0x10u);
    // Clears CYCCNTENA with TRCENA still set; the count must freeze, not return to zero.
    board->write(kDwtCtrl, 4, 0x4000'0000);
    const std::uint32_t stopped = board->read(kDwtCyccnt);
    board->run(cycles(100));
    EXPECT_EQ(board->read(kDwtCyccnt), stopped);
    // The opposite combination, CYCCNTENA set and TRCENA clear, must hold the same frozen value.
    board->write(kDemcr, 4, 0);
    board->write(kDwtCtrl, 4, 0x4000'0001);
    board->run(cycles(100));
    EXPECT_EQ(board->read(kDwtCyccnt), stopped) << "TRCENA clear: no counting";
}

TEST(Debug, FpCtrlTakesWritesOnlyWithTheKey)
{
    auto board = boot(TinyProgram({thumb::kSpin}), "debug_fp_ctrl");
    // ENABLE without KEY (bit 1) changes nothing and is reported; 0x3 below carries both bits.
    board->write(kFpCtrl, 4, 0x1);
    EXPECT_EQ(board->read(kFpCtrl), 0x260u);
    EXPECT_EQ(board->guest_errors().size(), 1u);
    board->write(kFpCtrl, 4, 0x3);
    EXPECT_EQ(board->read(kFpCtrl), 0x261u) << "ENABLE set, KEY reads 0";
}

TEST(Debug, MpuRegionsAreSelectedByRnrOrByAValidRbar)
{
    auto board = boot(TinyProgram({thumb::kSpin}), "debug_mpu");
    board->write(kMpuRnr, 4, 2);
    board->write(kMpuRbar, 4, 0x2000'0000);
    // The SIZE field, bits 5:1, holds 9 here, and the region spans 2^(9+1) bytes.
    board->write(kMpuRasr, 4, 0x0306'0013); // AP full access, TEX/C/B, SIZE 2^10, ENABLE
    // 0x15 is VALID (0x10) plus region 5, so this one write both moves RNR to 5 and sets that
    // region's base to 0. VALID itself reads back as 0.
    board->write(kMpuRbar, 4, 0x0000'0015); // VALID, region 5
    EXPECT_EQ(board->read(kMpuRnr), 5u);
    EXPECT_EQ(board->read(kMpuRbar), 0x0000'0005u);
    // Going back to region 2 shows that the write through VALID left its base and attributes
    // alone.
    board->write(kMpuRnr, 4, 2);
    EXPECT_EQ(board->read(kMpuRbar), 0x2000'0002u) << "ADDR and the region number";
    EXPECT_EQ(board->read(kMpuRasr), 0x0306'0013u);
    EXPECT_EQ(board->read(0xE000'EDA8), 0x0306'0013u) << "the alias shows the same region";
    EXPECT_TRUE(board->guest_errors().empty());
    // Valid numbers are 0 to 7. The list was empty just above, so the single error belongs to this
    // write.
    board->write(kMpuRnr, 4, 8);
    EXPECT_EQ(board->guest_errors().size(), 1u) << "eight regions only";
}

} // namespace
