// The rtc-alarm image: RTC_C's calendar in BCD across the leap day, each
// second's update on the second (LED2's blue element toggled from its
// interrupt exactly a second apart), the minute alarm at minute 00.
#include "tests/firmware/firmware_support.h"

namespace trellow::firmware_tests {
namespace {

constexpr sim::Cycles kSecond = 3'000'000; // MCLK as start-up leaves it
// From main's start to the store that releases the calendar, and from an
// update to the interrupt's toggle: never more than a few hundred cycles.
constexpr sim::Cycles kLatencyBound = 400;

TEST(RtcAlarm, SecondsOnTheSecondAndTheAlarmAtItsMinute)
{
    Board board(test_image("rtc-alarm"));
    board.reset();
    ASSERT_EQ(board.run_to("main").reason, StopReason::PcReached);
    const sim::Cycles main_at = board.cycles();
    ASSERT_EQ(run_for_seconds(board, 4.5).reason, StopReason::Elapsed);

    EXPECT_EQ(board.uart_text(), "2024-02-28 23:59:58\r\n"
                                 "2024-02-28 23:59:59\r\n"
                                 "2024-02-29 00:00:00\r\n"
                                 "alarm\r\n"
                                 "2024-02-29 00:00:01\r\n");
    const auto seconds = changes_of(board, Led::Led2Blue);
    ASSERT_EQ(seconds.size(), 4u);
    EXPECT_GE(seconds[0].cycle, main_at + kSecond);
    EXPECT_LT(seconds[0].cycle, main_at + kSecond + kLatencyBound);
    for (std::size_t i = 1; i < seconds.size(); ++i) {
        EXPECT_EQ(seconds[i].cycle - seconds[i - 1].cycle, kSecond) << "update " << i;
    }
    // The alarm comes with the third update, 00:00:00, in the same handler.
    const auto alarms = changes_of(board, Led::Led1);
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_GT(alarms[0].cycle, seconds[2].cycle);
    EXPECT_LT(alarms[0].cycle, seconds[2].cycle + kLatencyBound);
    EXPECT_TRUE(board.guest_errors().empty());
    EXPECT_TRUE(board.faults().empty());
}

} // namespace
} // namespace trellow::firmware_tests
