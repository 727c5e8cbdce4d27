// The bit-band aliases: one word per bit of SRAM (0x20000000-0x200FFFFF, of
// which the chip has 64 KB) and of the peripherals (0x40000000-0x400FFFFF),
// reading as that bit and writing it by read-modify-write of the byte, or of
// the register at the width its block takes.
#include <gtest/gtest.h>

#include "sim/chip/memory_map.h"
#include "sim/blocks/cs.h"
#include "tests/model/tiny_board.h"
#include "tests/support/case_name.h"

using namespace trellow::sim;
using namespace trellow::test;

namespace {

struct KnownAlias {
    const char* name;
    std::uint32_t alias;
    std::uint32_t reg;   // register address
    unsigned bit;        // within the register
};

constexpr KnownAlias kAliases[] = {
    {"cs_ifg_lfxt", 0x4220'8900, 0x4001'0448, 0},
    {"cs_ifg_hfxt", 0x4220'8904, 0x4001'0448, 1},
    {"cs_clken_refofsel", 0x4220'863C, 0x4001'0430, 15},
    {"cs_ctl0_dcores", 0x4220'80D8, 0x4001'0404, 22},
};

class Alias : public ::testing::TestWithParam<KnownAlias> {};

TEST_P(Alias, MapsToItsRegisterBit)
{
    const KnownAlias& a = GetParam();
    EXPECT_EQ(bit_band_alias(a.reg + a.bit / 8, a.bit % 8), a.alias);
    const std::optional<BitAddress> t = bit_band_target(a.alias);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->byte, a.reg + a.bit / 8);
    EXPECT_EQ(t->bit, a.bit % 8);
    EXPECT_EQ(bit_band_target(a.alias + 3), t) << "any byte of the alias word";
}

INSTANTIATE_TEST_SUITE_P(BitBand, Alias, ::testing::ValuesIn(kAliases),
                         trellow::test::CaseName());

TEST(BitBand, OutsideTheAliasRegionIsNoBit)
{
    EXPECT_FALSE(bit_band_target(0x41FF'FFFC));
    EXPECT_FALSE(bit_band_target(0x4400'0000));
    EXPECT_TRUE(bit_band_target(0x43FF'FFFC));
}

std::unique_ptr<Board> idle_board(const std::string& name)
{
    return boot(TinyProgram({thumb::kSpin}), name);
}

TEST(BitBand, ReadsTheCrystalFaultFlags)
{
    auto board = idle_board("bitband_ifg");
    EXPECT_EQ(board->read(0x4220'8900, 1), 1u) << "LFXTIFG: LFXT has not run since power-up";
    EXPECT_EQ(board->read(0x4220'8904, 1), 0u);
    board->cs().set_fault(Cs::Crystal::Hfxt, Cs::FaultMode::Persistent);
    board->reset();
    EXPECT_EQ(board->read(0x4220'8900, 1), 1u);
    EXPECT_EQ(board->read(0x4220'8904, 1), 1u);
    EXPECT_EQ(board->read(0x4220'8904, 4), 1u) << "a word read gives the same bit";
}

class WritableAlias : public ::testing::TestWithParam<KnownAlias> {};

TEST_P(WritableAlias, WritesSetAndClearOnlyThatBit)
{
    const KnownAlias& a = GetParam();
    auto board = idle_board(std::string("bitband_write_") + a.name);
    board->write(kCsKey, 4, Cs::kKey); // CS registers take writes only unlocked
    const std::uint32_t before = board->read(a.reg);
    board->write(a.alias, 4, 1);
    EXPECT_EQ(board->read(a.reg), before | (1u << a.bit));
    EXPECT_EQ(board->read(a.alias, 1), 1u);
    board->write(a.alias, 4, 0);
    EXPECT_EQ(board->read(a.reg), before & ~(1u << a.bit));
    EXPECT_EQ(board->read(a.alias, 1), 0u);
}

// IFG is read-only; the other two take writes.
INSTANTIATE_TEST_SUITE_P(BitBand, WritableAlias, ::testing::Values(kAliases[2], kAliases[3]),
                         trellow::test::CaseName());

TEST(BitBand, ByteRegistersKeepTheirNeighbour)
{
    // P1OUT and P2OUT are adjacent bytes: a bit of P1OUT written through
    // the alias must not be a halfword write that also hits P2OUT.
    auto board = idle_board("bitband_ports");
    board->write(kP1Out, 1, 0x00);
    board->write(kP2Out, 1, 0x5A);
    board->write(bit_band_alias(kP1Out, 0), 4, 1);
    EXPECT_EQ(board->read(kP1Out, 1), 0x01u);
    EXPECT_EQ(board->read(kP2Out, 1), 0x5Au);
    board->write(bit_band_alias(kP2Out, 7), 4, 1);
    EXPECT_EQ(board->read(kP2Out, 1), 0xDAu);
    EXPECT_EQ(board->read(kP1Out, 1), 0x01u);
}

TEST(BitBand, GuestLoadsAndStoresGoThroughTheAlias)
{
    // r0 = IFG.HFXT alias; ldrb r1, [r0]; r2 = DIO P1OUT.0 alias; r3 = 1; str r3, [r2]; spin
    std::vector<std::uint16_t> code = {0, thumb::ldrb(1, 0), 0, thumb::movs_imm(3, 1), thumb::str(3, 2), thumb::kSpin};
    const std::vector<std::uint32_t> literals = {0x4220'8904, bit_band_alias(kP1Out, 0)};
    code[0] = TinyProgram(code, literals).ldr_literal(0, 0, 0);
    code[2] = TinyProgram(code, literals).ldr_literal(2, 2, 1);
    const TinyProgram program(code, literals);
    auto board = std::make_unique<Board>(program.elf().write("bitband_guest"));
    board->preset(kWdtCtl, 2, kWdtHeld);
    board->preset(kP1Out, 1, 0x00);
    board->cs().set_fault(Cs::Crystal::Hfxt, Cs::FaultMode::Persistent);
    board->reset();

    std::vector<PeripheralAccess> trace;
    board->trace_accesses([&](const PeripheralAccess& a) { trace.push_back(a); });
    EXPECT_EQ(board->run({}).reason, StopReason::Parked);
    EXPECT_TRUE(board->faults().empty());
    EXPECT_EQ(board->reg(CoreReg::R1), 1u);
    EXPECT_EQ(board->read(kP1Out, 1), 0x01u);

    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].address, 0x4220'8904u);
    EXPECT_EQ(trace[0].block, "CS");
    EXPECT_EQ(trace[0].reg, "IFG");
    EXPECT_EQ(trace[0].bit, 1u);
    EXPECT_EQ(trace[0].width, 8u);
    EXPECT_FALSE(trace[0].write);
    EXPECT_EQ(trace[0].value, 1u);
    EXPECT_EQ(trace[0].pc, program.address(1));
    EXPECT_TRUE(trace[1].write);
    EXPECT_EQ(trace[1].pc, program.address(4));
    EXPECT_EQ(trace[1].bit, 0u);
}

} // namespace

namespace {

TEST(BitBand, SramBitsAnswerInTheirAlias)
{
    // r0 = alias of bit 3 of 0x20008001; r3 = 1; str r3, [r0];
    // r2 = alias of bit 0 of the same byte; ldr r1, [r2]; spin
    std::vector<std::uint16_t> code = {0, thumb::movs_imm(3, 1), thumb::str(3, 0), 0, thumb::ldr(1, 2), thumb::kSpin};
    const std::vector<std::uint32_t> literals = {0x2200'002C + 0x8000 * 32, 0x2200'0020 + 0x8000 * 32};
    code[0] = TinyProgram(code, literals).ldr_literal(0, 0, 0);
    code[3] = TinyProgram(code, literals).ldr_literal(2, 3, 1);
    auto board = boot(TinyProgram(code, literals), "bitband_sram");
    board->write(0x2000'8001, 1, 0x01);
    EXPECT_EQ(board->run({}).reason, StopReason::Parked);
    EXPECT_TRUE(board->faults().empty());
    EXPECT_EQ(board->read(0x2000'8001, 1), 0x09u) << "bit 3 set, the others kept";
    EXPECT_EQ(board->reg(CoreReg::R1), 1u);
    EXPECT_EQ(board->read(bit_band_alias(0x2000'8001, 3), 4), 1u) << "the debugger reads the alias too";
    board->write(bit_band_alias(0x2000'8001, 0), 4, 0);
    EXPECT_EQ(board->read(0x2000'8001, 1), 0x08u);
}

} // namespace

namespace {

// A guest store through SRAM's alias changes memory the core may run code
// from, so what was worked out about code is forgotten in the middle of the
// block making the store. The rest of that block is still timed and still
// names its accesses: the peripheral store after it comes at the cycle and
// from the instruction it would after a plain SRAM store.
TEST(BitBand, SramStoreThroughTheAliasLeavesItsBlockTimed)
{
    // The cycle of the P1OUT store, with `sram_target` stored to first.
    const auto p1out_store_cycle = [](std::uint32_t sram_target, const char* name) {
        // r0 = sram_target; r3 = 1; str r3, [r0]; r2 = P1OUT.0 alias; str r3, [r2]; spin
        std::vector<std::uint16_t> code = {0, thumb::movs_imm(3, 1), thumb::str(3, 0), 0, thumb::str(3, 2), thumb::kSpin};
        const std::vector<std::uint32_t> literals = {sram_target, bit_band_alias(kP1Out, 0)};
        code[0] = TinyProgram(code, literals).ldr_literal(0, 0, 0);
        code[3] = TinyProgram(code, literals).ldr_literal(2, 3, 1);
        const TinyProgram program(code, literals);
        auto board = boot(program, name);
        board->write(0x2000'8000, 4, 0); // so the aliased bit changes
        std::vector<PeripheralAccess> trace;
        board->trace_accesses([&](const PeripheralAccess& a) { trace.push_back(a); });
        EXPECT_EQ(board->run({}).reason, StopReason::Parked) << name;
        EXPECT_TRUE(board->faults().empty()) << name;
        EXPECT_EQ(board->read(kP1Out, 1) & 1u, 1u) << name;
        EXPECT_EQ(board->read(0x2000'8000, 4) & 0x0800u, sram_target == 0x2000'8000 ? 0u : 0x0800u) << name;
        EXPECT_EQ(trace.size(), 1u) << name;
        if (trace.empty()) return Cycles{0};
        EXPECT_EQ(trace[0].pc, program.address(4)) << name;
        return trace[0].cycle;
    };
    EXPECT_EQ(p1out_store_cycle(bit_band_alias(0x2000'8001, 3), "bitband_sram_mid_block"),
              p1out_store_cycle(0x2000'8000, "bitband_sram_plain_store"));
}

} // namespace
