// The board's events take any number of listeners: a second one (a web
// page, a scenario runner) hears alongside the first instead of replacing
// it, and one that leaves from inside a call hears nothing more.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "sim/base/events.h"
#include "tests/firmware/firmware_support.h"

namespace trellow::firmware_tests {
namespace {

using sim::Button;
using Heard = std::function<void()>;
using Leave = std::function<void()>;

struct EventCase {
    const char* name;
    const char* image; // under the firmware directory
    // Listens with `heard`; returns what unlistens.
    std::function<Leave(Board&, Heard)> listen;
    // What the board recorded of them, where it counts them.
    std::function<std::optional<std::uint64_t>(const Board&)> recorded;
};

const EventCase kEvents[] = {
    {"uart_frame", "trellow",
     [](Board& b, Heard h) {
         const auto id = b.on_uart_frame().listen([h](const sim::UartFrame&) { h(); });
         return Leave([&b, id] { b.on_uart_frame().unlisten(id); });
     },
     [](const Board& b) { return std::optional(b.uart_frame_count()); }},
    {"led_change", "trellow",
     [](Board& b, Heard h) {
         const auto id = b.on_led_change().listen([h](const sim::LedChange&) { h(); });
         return Leave([&b, id] { b.on_led_change().unlisten(id); });
     },
     [](const Board& b) { return std::optional(b.led_change_count()); }},
    {"exception", "test_images/port-interrupt",
     [](Board& b, Heard h) {
         const auto id = b.on_exception().listen([h](const sim::ExceptionEvent&) { h(); });
         return Leave([&b, id] { b.on_exception().unlisten(id); });
     },
     [](const Board& b) { return std::optional(b.exception_entries() + b.exception_returns()); }},
    {"access", "trellow",
     [](Board& b, Heard h) {
         const auto id = b.trace_accesses([h](const PeripheralAccess&) { h(); });
         return Leave([&b, id] { b.untrace_accesses(id); });
     },
     [](const Board&) { return std::optional<std::uint64_t>(); }},
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class BoardEvent : public ::testing::TestWithParam<EventCase> {};

TEST_P(BoardEvent, EveryListenerHearsAndOneThatLeavesHearsNoMore)
{
    const EventCase& c = GetParam();
    Board board(firmware_image(c.image));
    std::uint64_t first = 0, second = 0, third = 0;
    const Leave leave_first = c.listen(board, [&] { ++first; });
    Leave leave_second;
    leave_second = c.listen(board, [&] {
        if (++second == 3) leave_second(); // from inside the call
    });
    c.listen(board, [&] { ++third; });
    board.reset();
    for (int i = 0; i < 4; ++i) {
        board.at_seconds(0.2 + 0.4 * i, [&board] { board.press(Button::S1, board.cycles()); });
        board.at_seconds(0.4 + 0.4 * i, [&board] { board.release(Button::S1, board.cycles()); });
    }
    run_for_seconds(board, 1.0);
    const std::uint64_t first_at_1s = first;
    leave_first();
    run_for_seconds(board, 1.5);

    ASSERT_GT(third, 3u);
    EXPECT_EQ(second, 3u);
    EXPECT_GT(first_at_1s, 0u);
    EXPECT_EQ(first, first_at_1s);
    if (const std::optional<std::uint64_t> recorded = c.recorded(board)) {
        EXPECT_EQ(third, *recorded);
    }
}

INSTANTIATE_TEST_SUITE_P(Board, BoardEvent, ::testing::ValuesIn(kEvents), test::CaseName());

// Tracing stops when the last sink leaves, and another sink's leaving
// does not take the tracer from one still there.
TEST(BoardTrace, OneSinkLeavingKeepsTheOtherTracing)
{
    Board board(firmware_image("trellow"));
    std::uint64_t kept = 0, left = 0;
    board.trace_accesses([&](const PeripheralAccess&) { ++kept; });
    const Board::TraceId leaving = board.trace_accesses([&](const PeripheralAccess&) { ++left; });
    board.reset();
    run_for_seconds(board, 0.5);
    board.untrace_accesses(leaving);
    const std::uint64_t kept_before = kept, left_before = left;
    run_for_seconds(board, 0.5);
    EXPECT_EQ(left, left_before);
    EXPECT_GT(kept, kept_before);
}

} // namespace
} // namespace trellow::firmware_tests
