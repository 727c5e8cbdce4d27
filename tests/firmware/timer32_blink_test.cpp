// The timer32-blink image: LED1 toggled from Timer32's periodic interrupt,
// LOAD + 1 MCLK ticks apart to the cycle, the first LOAD ticks after the
// timer starts.
#include "tests/firmware/firmware_support.h"

namespace trellow::firmware_tests {
namespace {

constexpr sim::Cycles kPeriod = 1'500'000; // LOAD 1'499'999, plus the tick at zero
// From the CONTROL store that starts the timer to the LED's store: the
// rest of main, the WFI, the interrupt's entry and the handler's first
// stores. Never more than a few hundred cycles.
constexpr sim::Cycles kLatencyBound = 300;

TEST(Timer32Blink, Led1TogglesEveryHalfSecondToTheCycle)
{
    Board board(test_image("timer32-blink"));
    board.reset();
    ASSERT_EQ(board.run_to("main").reason, StopReason::PcReached);
    const sim::Cycles main_at = board.cycles();
    ASSERT_EQ(run_for_seconds(board, 2.7).reason, StopReason::Elapsed);

    const std::vector<sim::LedChange> led1 = changes_of(board, Led::Led1);
    ASSERT_EQ(led1.size(), 5u);
    EXPECT_GE(led1[0].cycle, main_at + kPeriod - 1);
    EXPECT_LT(led1[0].cycle, main_at + kPeriod - 1 + kLatencyBound);
    for (std::size_t i = 0; i < led1.size(); ++i) {
        EXPECT_EQ(led1[i].lit, i % 2 == 0) << "change " << i;
        if (i > 0) {
            EXPECT_EQ(led1[i].cycle - led1[i - 1].cycle, kPeriod) << "change " << i;
        }
    }
    EXPECT_TRUE(board.guest_errors().empty());
    EXPECT_TRUE(board.faults().empty());
}

} // namespace
} // namespace trellow::firmware_tests
