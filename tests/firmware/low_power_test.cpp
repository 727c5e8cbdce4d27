// The low-power modes as firmware uses them: LPM3 between the watchdog's
// interval interrupts (ACLK from REFO keeps running, MCLK stops), and
// LPM4.5 ended by S1 through a reset, the pins held by LOCKLPM5 until the
// firmware that starts again clears it.
#include "tests/firmware/firmware_support.h"

#include "sim/blocks/pcm.h"

namespace trellow::firmware_tests {
namespace {

using sim::Button;
using sim::Pcm;

constexpr std::uint32_t kPcmCtl1 = 0x4001'0004;
constexpr std::uint32_t kPcmresetStat = 0xE004'2108;

// 2^15 REFO ticks are one second: 3'000'000 MCLK cycles at 3 MHz, exactly.
TEST(Lpm3, TheWatchdogWakesTheCoreExactlyOnceASecond)
{
    Board board(test_image("lpm3-watchdog"));
    board.reset();
    ASSERT_EQ(run_for_seconds(board, 5.5).reason, StopReason::Elapsed);

    const std::vector<sim::LedChange> led1 = changes_of(board, Led::Led1);
    ASSERT_EQ(led1.size(), 5u) << "one toggle per wake-up";
    for (std::size_t i = 1; i < led1.size(); ++i) EXPECT_EQ(led1[i].cycle - led1[i - 1].cycle, 3'000'000u) << i;
    EXPECT_EQ(board.read_symbol("wakes"), 5u);
    // MCLK stops in LPM3: Timer32 counted only the cycles the core was
    // awake between two wake-ups, a handler's worth and the 9 us wake-up.
    EXPECT_LT(board.read_symbol("mclk_while_asleep"), 200u);
    EXPECT_GT(board.read_symbol("mclk_while_asleep"), 0u);

    const auto& log = board.pcm().power_changes();
    ASSERT_GE(log.first().size(), 2u);
    EXPECT_EQ(Pcm::describe(log.first()[0]), "active -> LPM3");
    EXPECT_EQ(Pcm::describe(log.first()[1]), "LPM3 -> active");
    EXPECT_EQ(log.count(), 11u) << "five round trips and the sleep the run ends in";
    EXPECT_TRUE(board.guest_errors().empty());
}

TEST(Lpm45, S1WakesTheChipThroughAResetWithThePinsHeld)
{
    Board board(test_image("lpm45-button"));
    board.reset();
    const RunResult asleep = run_for_seconds(board, 0.1);
    ASSERT_EQ(asleep.reason, StopReason::Parked) << "nothing but a press can end LPM4.5";
    EXPECT_TRUE(asleep.asleep);
    EXPECT_EQ(board.pcm().power(), Pcm::Power::Lpm45);
    EXPECT_TRUE(board.lit(Led::Led1));
    EXPECT_EQ(board.read(kPcmCtl1) & 1u, 1u) << "LOCKLPM5 set on the way in";

    board.press(Button::S1, board.cycles() + 1000);
    const RunResult r = run_for_seconds(board, 0.1);
    ASSERT_EQ(r.reason, StopReason::WakeReset) << r.describe();
    EXPECT_NE(r.describe().find("power-on class reset by the wake-up from LPM4.5"), std::string::npos) << r.describe();

    // The reset the wake-up is: LOCKLPM5 still set, the pins as they were.
    board.reset();
    EXPECT_EQ(board.read(kPcmCtl1) & 1u, 1u);
    EXPECT_EQ(board.read(kPcmresetStat), 2u) << "PCMRESET_STAT.LPM45";
    EXPECT_TRUE(board.lit(Led::Led1)) << "held through the reset";
    const StopReason again = run_for_seconds(board, 0.1).reason;
    ASSERT_TRUE(again == StopReason::Parked || again == StopReason::Elapsed) << to_string(again);
    EXPECT_EQ(board.uart_text(), "woke from LPM4.5: LOCKLPM5 1, PCMRESET_STAT 2, P1IFG 2\r\n");
    // LOCKLPM5 cleared: the pins take what the firmware set up meanwhile.
    EXPECT_EQ(board.read(kPcmCtl1) & 1u, 0u);
    EXPECT_FALSE(board.lit(Led::Led1));
    EXPECT_TRUE(board.lit(Led::Led2Green));
    EXPECT_TRUE(board.guest_errors().empty());

    // A power-on after that is no wake-up: nothing locked, no record.
    board.reset();
    EXPECT_EQ(board.read(kPcmCtl1) & 1u, 0u);
    EXPECT_EQ(board.read(kPcmresetStat), 0u);
}

// LPM3.5 keeps BCLK for the RTC_C, whose interrupt (here its once-a-second
// ready flag) wakes the chip through a reset; a port would too.
TEST(Lpm35, TheRtcWakesTheChipThroughAReset)
{
    Board board(test_image("lpm35-rtc"));
    board.reset();
    const RunResult r = run_for_seconds(board, 2.0);
    ASSERT_EQ(r.reason, StopReason::WakeReset) << r.describe();
    EXPECT_NE(r.describe().find("power-on class reset by the wake-up from LPM3.5"), std::string::npos);
    EXPECT_GT(board.seconds(), 0.5) << "the RTC's first second, not at once";
    board.reset();
    const StopReason again = run_for_seconds(board, 0.1).reason;
    ASSERT_TRUE(again == StopReason::Parked || again == StopReason::Elapsed) << to_string(again);
    EXPECT_EQ(board.uart_text(), "woke from LPM3.5: PCMRESET_STAT 1\r\n");
    EXPECT_EQ(board.read(kPcmCtl1) & 1u, 0u);
}

} // namespace
} // namespace trellow::firmware_tests
