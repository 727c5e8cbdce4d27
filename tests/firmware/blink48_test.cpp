// The 48 MHz set-up as firmware does it: the PCM to VCORE1 first, a flash
// wait state, the DCO to 48 MHz; LED1 then toggles every 24'000'000 MCLK
// cycles, half a second, with no guest error. Left without the PCM step
// the same image draws one guest error naming the limits it broke; left
// without the wait state, one naming the wait states it needs.
#include "tests/firmware/firmware_support.h"

namespace trellow::firmware_tests {
namespace {

constexpr sim::Cycles kPeriod = 24'000'000; // LOAD 23'999'999, plus the tick at zero

TEST(Blink48, Led1TogglesEveryHalfSecondAt48MegahertzWithoutErrors)
{
    Board board(test_image("blink48"));
    board.reset();
    ASSERT_EQ(run_for_cycles(board, 130'000'000).reason, StopReason::Elapsed) << "2.7 s at 48 MHz";

    const std::vector<sim::LedChange> led1 = changes_of(board, Led::Led1);
    ASSERT_EQ(led1.size(), 5u);
    for (std::size_t i = 1; i < led1.size(); ++i) {
        EXPECT_EQ(led1[i].lit, i % 2 == 0) << "change " << i;
        EXPECT_EQ(led1[i].cycle - led1[i - 1].cycle, kPeriod) << "change " << i;
    }
    EXPECT_EQ(board.read(0x4001'0000, 4) & 0x3F00u, 0x0100u) << "CPM shows AM_LDO_VCORE1";
    EXPECT_TRUE(board.guest_errors().empty());
    EXPECT_TRUE(board.faults().empty());
}

TEST(Blink48, TheDcoAt48MegahertzInVcore0IsOneClearGuestError)
{
    Board board(test_image("blink48-vcore0"));
    board.reset();
    ASSERT_EQ(run_for_cycles(board, 58'000'000).reason, StopReason::Elapsed) << "1.2 s at 48 MHz";

    ASSERT_EQ(board.guest_errors().size(), 1u);
    EXPECT_EQ(board.guest_errors()[0].block, "PCM");
    EXPECT_EQ(board.guest_errors()[0].message,
              "MCLK 48 MHz in VCORE0 (limit 24 MHz); HSMCLK 48 MHz in VCORE0 (limit 24 MHz); "
              "SMCLK 24 MHz in VCORE0 (limit 12 MHz)");
    EXPECT_EQ(changes_of(board, Led::Led1).size(), 2u) << "the blink itself runs on";
}

TEST(Blink48, TheDcoAt48MegahertzWithNoFlashWaitStateIsOneClearGuestError)
{
    Board board(test_image("blink48-no-wait"));
    board.reset();
    ASSERT_EQ(run_for_cycles(board, 58'000'000).reason, StopReason::Elapsed) << "1.2 s at 48 MHz";

    ASSERT_EQ(board.guest_errors().size(), 1u);
    EXPECT_EQ(board.guest_errors()[0].block, "FLCTL");
    EXPECT_EQ(board.guest_errors()[0].message, "flash bank 0 read at 48 MHz with 0 wait states (needs 1)");
    EXPECT_EQ(changes_of(board, Led::Led1).size(), 2u) << "the blink itself runs on";
}

// A stop after some seconds is virtual time, however MCLK moves on the way:
// the image speeds MCLK up sixteenfold and then sleeps between interrupts,
// and the run still lasts its 2.7 s (five toggles), not 2.7 s of cycles at
// the 3 MHz it started at.
TEST(Blink48, ARunForSecondsLastsThemWhenMclkSpeedsUpAndTheCoreSleeps)
{
    Board board(test_image("blink48"));
    board.reset();
    ASSERT_EQ(run_for_seconds(board, 2.7).reason, StopReason::Elapsed);
    EXPECT_NEAR(board.seconds(), 2.7, 1e-6);
    EXPECT_EQ(changes_of(board, Led::Led1).size(), 5u);
}

} // namespace
} // namespace trellow::firmware_tests
