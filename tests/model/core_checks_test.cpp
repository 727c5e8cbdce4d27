// The checks the core makes before an instruction and the engine leaves
// out, decoded from real Thumb encodings: multi-word and exclusive
// accesses always need alignment, single words and halfwords only under
// CCR.UNALIGN_TRP, a zero divisor faults only under CCR.DIV_0_TRP, and an
// instruction whose IT condition fails checks nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/core/block_model.h"
#include "sim/core/core_checks.h"
#include "sim/scs/scb.h"
#include "tests/support/case_name.h"

namespace trellow::sim::test {
namespace {

// Each row's halfwords are served to a BlockModel as if they were memory at this address, and the
// model decodes them into a block. The block's last instruction then goes to run_check with
// registers, flags and CCR taken from the row, and the fault it reports is compared with the
// expected one. The checked instruction is not executed, so the data addresses in the registers
// need no memory behind them.
constexpr std::uint32_t kCode = 0x0000'0400;
// The Z flag's place in xPSR. The IT rows use an EQ condition, so setting it makes the condition
// pass and leaving it clear makes it fail.
constexpr std::uint32_t kZ = 1u << 30;
// Used in rows that expect no fault: with both traps on, the result comes from the operands and
// not from a disabled check.
constexpr std::uint32_t kTrapBoth = Scb::UNALIGN_TRP | Scb::DIV_0_TRP;

// Registers a row does not name are zero, except SP, which the test sets itself.
struct CheckRow {
    const char* name;
    std::vector<std::uint16_t> code; // the checked instruction last
    std::uint32_t r1, r2, r3;
    std::uint32_t ccr;
    std::uint32_t xpsr;
    CheckFault::Kind fault;
    std::uint32_t address = 0; // lowest address of an unaligned access
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const CheckRow& row, std::ostream* os) { *os << row.name; }

class CoreChecks : public ::testing::TestWithParam<CheckRow> {};

TEST_P(CoreChecks, FaultAsTheCoreDoesBeforeTheInstruction)
{
    const CheckRow& row = GetParam();
    const std::vector<std::uint16_t> code = row.code;
    // Stands in for memory and refuses anything outside the row's code. The lower bound is tested
    // first because address - kCode would wrap around for a smaller address.
    BlockModel model([&](std::uint32_t address, std::uint32_t size, std::uint8_t* out) {
        if (address < kCode || address - kCode + size > code.size() * 2) return false;
        // Copies the halfwords in the host's byte order, which matches Thumb code in memory on a
        // little-endian host.
        std::memcpy(out, reinterpret_cast<const std::uint8_t*>(code.data()) + (address - kCode), size);
        return true;
    });
    // The length is in bytes, two for each halfword: an IT row of three halfwords gives 6.
    const BlockInfo& b = model.get(kCode, static_cast<std::uint32_t>(code.size() * 2));
    // Has to end the test on failure, since back() below is undefined on an empty vector.
    ASSERT_FALSE(b.instructions.empty());
    std::uint32_t regs[16] = {};
    regs[1] = row.r1;
    regs[2] = row.r2;
    regs[3] = row.r3;
    // A word-aligned stack pointer, needed by the row that loads through SP and expects no fault.
    regs[13] = 0x2000'1000;
    // Taking the last instruction skips the IT in front of it, while the decoded instruction still
    // has to know its condition.
    const CheckFault f = run_check(b.instructions.back(), regs, row.xpsr, row.ccr);
    EXPECT_EQ(f.kind, row.fault);
    // The address is compared just for unaligned accesses; other rows leave it at its default of
    // 0.
    if (row.fault == CheckFault::Kind::Unaligned) {
        EXPECT_EQ(f.address, row.address);
    }
}

using K = CheckFault::Kind;
// The expected address is the lowest one accessed, not the base register: LdrdUnaligned adds
// offset 8 to 0x2000'0002 and gets 0x2000'000A, while StmdbUnalignedBelowBase stores two words
// below 0x2000'0006 and so starts at 0x1FFF'FFFE. The two trapped UDIV rows swap the values of r2
// and r3, which shows that the divisor is read from the register the encoding names.
INSTANTIATE_TEST_SUITE_P(
    Table, CoreChecks,
    ::testing::Values(
        CheckRow{"LdrdUnaligned", {0xE9D2, 0x0102}, 0, 0x2000'0002, 0, 0, 0, K::Unaligned, 0x2000'000A},
        CheckRow{"LdrdWordAligned", {0xE9D2, 0x0102}, 0, 0x2000'0004, 0, kTrapBoth, 0, K::None},
        CheckRow{"LdrdFromSp", {0xE9DD, 0x0102}, 0, 0, 0, kTrapBoth, 0, K::None},
        CheckRow{"StrdUnaligned", {0xE9C2, 0x0100}, 0, 0x2000'0001, 0, 0, 0, K::Unaligned, 0x2000'0001},
        CheckRow{"LdmUnaligned", {0xE892, 0x0003}, 0, 0x2000'0002, 0, 0, 0, K::Unaligned, 0x2000'0002},
        CheckRow{"StmdbUnalignedBelowBase", {0xE922, 0x0003}, 0, 0x2000'0006, 0, 0, 0, K::Unaligned, 0x1FFF'FFFE},
        CheckRow{"LdrexUnaligned", {0xE851, 0x0F00}, 0x2000'0002, 0, 0, 0, 0, K::Unaligned, 0x2000'0002},
        CheckRow{"LdrUnalignedUntrapped", {0xF8D1, 0x0002}, 0x2000'0000, 0, 0, 0, 0, K::None},
        CheckRow{"LdrUnalignedTrapped", {0xF8D1, 0x0002}, 0x2000'0000, 0, 0, Scb::UNALIGN_TRP, 0, K::Unaligned,
                 0x2000'0002},
        CheckRow{"LdrhOddTrapped", {0x8808}, 0x2000'0001, 0, 0, Scb::UNALIGN_TRP, 0, K::Unaligned, 0x2000'0001},
        CheckRow{"LdrbOddTrapped", {0x7808}, 0x2000'0001, 0, 0, Scb::UNALIGN_TRP, 0, K::None},
        CheckRow{"SdivByZeroUntrapped", {0xFB91, 0xF0F2}, 7, 0, 0, Scb::UNALIGN_TRP, 0, K::None},
        CheckRow{"SdivByZeroTrapped", {0xFB91, 0xF0F2}, 7, 0, 0, Scb::DIV_0_TRP, 0, K::DivideByZero},
        CheckRow{"UdivByNonZeroTrapped", {0xFBB1, 0xF0F3}, 7, 0, 5, Scb::DIV_0_TRP, 0, K::None},
        CheckRow{"UdivByZeroTrappedOtherRegister", {0xFBB1, 0xF0F3}, 7, 5, 0, Scb::DIV_0_TRP, 0, K::DivideByZero},
        CheckRow{"ItConditionFails", {0xBF08, 0xE9D2, 0x0100}, 0, 0x2000'0002, 0, 0, 0, K::None},
        CheckRow{"ItConditionPasses", {0xBF08, 0xE9D2, 0x0100}, 0, 0x2000'0002, 0, 0, kZ, K::Unaligned,
                 0x2000'0002}),
    trellow::test::CaseName{});

} // namespace
} // namespace trellow::sim::test
