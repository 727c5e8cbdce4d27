// The watchdog-reset image: the watchdog runs out, the board stops for the
// reset, and RSTCTL shows the watchdog's timeout as the source, hard or
// soft as SYSCTL's WDTRESET_CTL had it.
#include "tests/firmware/firmware_support.h"

namespace trellow::firmware_tests {
namespace {

constexpr std::uint32_t kWdtresetCtl = 0xE004'3008;
constexpr std::uint32_t kHardresetStat = 0xE004'2004;
constexpr std::uint32_t kSoftresetStat = 0xE004'2010;
constexpr std::uint32_t kWdtTimeoutSrc = 1u << 1;

struct WatchdogCase {
    const char* name;
    std::uint32_t wdtreset_ctl; // as the chip comes up
    std::uint32_t hard, soft;   // HARDRESET_STAT, SOFTRESET_STAT after
    const char* summary;
};

class WatchdogReset : public ::testing::TestWithParam<WatchdogCase> {};

TEST_P(WatchdogReset, RstctlNamesTheWatchdogTimeoutAsTheSource)
{
    const WatchdogCase& c = GetParam();
    Board board(test_image("watchdog-reset"));
    board.preset(kWdtresetCtl, 4, c.wdtreset_ctl);
    board.reset();
    EXPECT_EQ(board.read(kHardresetStat), 0u) << "power-on leaves no record";
    const RunResult r = run_for_seconds(board, 0.1);
    ASSERT_EQ(r.reason, StopReason::WatchdogReset) << r.describe();
    EXPECT_EQ(board.read(kHardresetStat), c.hard);
    EXPECT_EQ(board.read(kSoftresetStat), c.soft);
    EXPECT_NE(r.describe().find(c.summary), std::string::npos) << r.describe();
    EXPECT_TRUE(board.guest_errors().empty());

    // The reset the record describes: the chip starts again and the firmware
    // finds the record.
    board.reset();
    EXPECT_EQ(board.read(kHardresetStat), c.hard);
    EXPECT_EQ(board.read(kSoftresetStat), c.soft);
    board.reset(); // a power-on with no request before it: the record goes
    EXPECT_EQ(board.read(kHardresetStat), 0u);
    EXPECT_EQ(board.read(kSoftresetStat), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WatchdogReset,
    ::testing::Values(WatchdogCase{"HardAsTheChipComesUp", 0x3, kWdtTimeoutSrc, 0,
                                   "; hard reset by the watchdog's timeout"},
                      WatchdogCase{"SoftWhenWdtresetCtlSaysSo", 0x2, 0, kWdtTimeoutSrc,
                                   "; soft reset by the watchdog's timeout"}),
    CaseName());

// The reset button before the watchdog runs out: a pin reset, power-on
// class, so the hard and soft records start again and PINRESET_STAT shows it.
TEST(PinReset, TheResetButtonStopsTheRunAndRstctlRecordsThePin)
{
    constexpr std::uint32_t kPinresetStat = 0xE004'2110;
    Board board(test_image("watchdog-reset"));
    board.reset();
    ASSERT_EQ(board.run_to("main").reason, StopReason::PcReached);
    board.write(0xE004'200C, 4, 0x1); // HARDRESET_SET: an older record
    board.press_reset(board.cycles() + 10);
    const RunResult r = run_for_seconds(board, 0.1);
    ASSERT_EQ(r.reason, StopReason::PinReset) << r.describe();
    EXPECT_EQ(board.read(kPinresetStat), 1u);
    EXPECT_EQ(board.read(kHardresetStat), 0u);
    EXPECT_NE(r.describe().find("; power-on class reset by the reset pin"), std::string::npos) << r.describe();
}

} // namespace
} // namespace trellow::firmware_tests
