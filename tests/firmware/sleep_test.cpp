// A sleep lasts until its wake-up, however the run is cut: the CLI's
// slices (1 s, 20 ms in real time), a debugger's Ctrl-C, a step, a call.
// The wake-count image sleeps in WFI between the watchdog's interrupts,
// once a second, and prints the count after each WFI: a sleep cut short
// prints a count twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "tests/firmware/firmware_support.h"

namespace trellow::firmware_tests {
namespace {

constexpr double kRunFor = 3.5; // seconds: three wake-ups
constexpr const char* kThreeWakes = "wake 1\r\nwake 2\r\nwake 3\r\n";

struct Cut {
    const char* name;
    double slice;                        // seconds a run is asked for
    std::function<void(Board&)> between; // after each run
    bool ctrl_c = false;                 // raised at 0.5 s, 1.5 s and 2.5 s, asleep each time
};

const Cut kCuts[] = {
    {"one_run", kRunFor, {}},
    {"slices_of_1s", 1.0, {}},
    {"slices_of_20ms", 0.02, {}},
    {"ctrl_c", kRunFor, {}, true},
    // Steps at 0.3 s, 1.3 s ...: each sleeps until the wake-up and stops at the handler.
    {"a_step_after_each_slice", 0.3, [](Board& b) { EXPECT_EQ(b.step().reason, StopReason::Stepped); }},
    {"a_call_after_each_slice", 0.3,
     [](Board& b) { EXPECT_EQ(b.call("wake_count").reason, StopReason::Returned); }},
};

void PrintTo(const Cut& c, std::ostream* os) { *os << c.name; }

class Sleep : public ::testing::TestWithParam<Cut> {};

TEST_P(Sleep, LastsUntilItsWakeUp)
{
    const Cut& c = GetParam();
    Board board(test_image("wake-count"));
    board.reset();
    std::atomic<bool> interrupt{false};
    if (c.ctrl_c)
        for (double at : {0.5, 1.5, 2.5}) board.at_seconds(at, [&interrupt] { interrupt = true; });
    unsigned interrupted = 0;
    while (board.seconds() < kRunFor) {
        StopWhen stop;
        stop.seconds = std::min(c.slice, kRunFor - board.seconds());
        stop.interrupt = &interrupt;
        const RunResult r = board.run(stop);
        ASSERT_TRUE(r.reason == StopReason::Elapsed || r.reason == StopReason::Interrupted) << r.describe();
        if (r.reason == StopReason::Interrupted) ++interrupted;
        interrupt = false;
        if (c.between) c.between(board);
    }
    EXPECT_EQ(board.uart_text(), kThreeWakes);
    EXPECT_EQ(interrupted, c.ctrl_c ? 3u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Board, Sleep, ::testing::ValuesIn(kCuts), test::CaseName());

// A step of a sleeping core is its wake-up: the interrupt's entry, a
// second after the watchdog was set going.
TEST(SleepStep, StopsAtTheHandlerOfTheWakeUp)
{
    Board board(test_image("wake-count"));
    board.reset();
    ASSERT_EQ(run_for_seconds(board, 0.5).reason, StopReason::Elapsed);
    const RunResult r = board.step();
    EXPECT_EQ(r.reason, StopReason::Stepped);
    EXPECT_EQ(r.pc, board.address_of("WDT_A_IRQHandler"));
    EXPECT_GT(board.seconds(), 0.99);
    EXPECT_LT(board.seconds(), 1.01);
    EXPECT_EQ(board.uart_text(), "");
}

// Moving the core on (gdb's jump) wakes it: it runs from the new PC.
TEST(SleepStep, EndsWhereTheDebuggerMovesTheCore)
{
    Board board(test_image("wake-count"));
    board.reset();
    ASSERT_EQ(run_for_seconds(board, 0.5).reason, StopReason::Elapsed);
    board.set_reg(CoreReg::PC, board.address_of("main"));
    ASSERT_EQ(run_for_seconds(board, 0.1).reason, StopReason::Elapsed);
    EXPECT_LT(board.seconds(), 0.61);
    // main again, awake: it sets the watchdog going afresh and sleeps.
    EXPECT_EQ(board.read_symbol("wakes"), 0u);
}

} // namespace
} // namespace trellow::firmware_tests
