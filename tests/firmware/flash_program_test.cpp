// The flash-program image: a sector erased, four words burst-programmed
// and four stored with programming enabled read back from the firmware,
// each operation taking its time while the firmware polls.
#include "tests/firmware/firmware_support.h"

namespace trellow::firmware_tests {
namespace {

TEST(FlashProgram, ErasedSectorReadsOnesAndProgrammedWordsReadBack)
{
    Board board(test_image("flash-program"));
    board.reset();
    ASSERT_EQ(board.run_to("main").reason, StopReason::PcReached);
    const sim::Cycles main_at = board.cycles();
    // It halts in a loop once done, with nothing left to happen.
    ASSERT_EQ(run_for_seconds(board, 0.5).reason, StopReason::Parked);

    EXPECT_EQ(board.uart_text(), "erased ffffffff ifg 20\r\n"
                                 "programmed 12345678 9abcdef0 0f0f0f0f 00000000 errors 0\r\n"
                                 "around ffffffff ffffffff\r\n"
                                 "stored ed34a978 65bc21f0 f00ff00f ff00ff00 ifg 08\r\n");
    EXPECT_EQ(board.read(0x0003'F014, 4), 0x9ABC'DEF0u);
    // The sector erase alone takes 10 ms of the 3 MHz MCLK.
    EXPECT_GT(board.uart_frames().front().start - main_at, 30'000u);
    EXPECT_TRUE(board.guest_errors().empty());
    EXPECT_TRUE(board.faults().empty());
}

} // namespace
} // namespace trellow::firmware_tests
