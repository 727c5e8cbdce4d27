// A debugger stopping the shipped image anywhere, inside blocks where
// loads pipeline too, leaves its timeline as an undisturbed run has it.
#include "tests/firmware/firmware_support.h"

namespace trellow::firmware_tests {
namespace {

sim::Cycles first_led1_on(const Board& board)
{
    for (const sim::LedChange& c : board.led_changes())
        if (c.led == Led::Led1 && c.lit) return c.cycle;
    return 0;
}

StopWhen one_line()
{
    StopWhen s;
    s.lines = 1;
    return s;
}

std::unique_ptr<Board> shipped_board()
{
    auto board = std::make_unique<Board>(firmware_image("trellow"));
    board->reset();
    return board;
}

// The shipped image run undisturbed until its first line is on the wire.
std::unique_ptr<Board> undisturbed_first_line()
{
    auto board = shipped_board();
    EXPECT_EQ(board->run(one_line()).reason, StopReason::Lines);
    return board;
}

TEST(DebugTimeline, SteppingFromResetLightsLed1AtTheUndisturbedCycle)
{
    const sim::Cycles lit = first_led1_on(*undisturbed_first_line());
    ASSERT_NE(lit, 0u);

    auto stepped = shipped_board();
    for (int i = 0; i < 20'000 && first_led1_on(*stepped) == 0; ++i)
        ASSERT_EQ(stepped->step().reason, StopReason::Stepped);
    EXPECT_EQ(first_led1_on(*stepped), lit) << "each step a stop inside a block";
}

// A breakpoint on every instruction of uart_println, lifted for one step
// and set again at each hit as gdb does: the first line ends on the cycle
// it ends on undisturbed.
TEST(DebugTimeline, BreakpointsThroughALineLeaveItsEndAlone)
{
    const auto undisturbed = undisturbed_first_line();
    auto stopped = shipped_board();
    const sim::Symbol& println = stopped->image().get("uart_println");
    for (std::uint32_t a = println.address; a < println.address + println.size; a += 2) stopped->add_breakpoint(a);
    RunResult r;
    unsigned stops = 0;
    for (; stops < 100'000; ++stops) {
        r = stopped->run(one_line());
        if (r.reason != StopReason::Breakpoint) break;
        stopped->remove_breakpoint(r.pc);
        ASSERT_EQ(stopped->step().reason, StopReason::Stepped);
        stopped->add_breakpoint(r.pc);
    }
    ASSERT_EQ(r.reason, StopReason::Lines) << r.describe();
    EXPECT_GT(stops, 100u);
    EXPECT_EQ(stopped->cycles(), undisturbed->cycles());
    EXPECT_EQ(stopped->instructions(), undisturbed->instructions());
}

} // namespace
} // namespace trellow::firmware_tests
