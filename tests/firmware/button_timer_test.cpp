// S1 with Timer_A0, as the button-debounce and button-capture images use
// it, each checked against the moment the chip's documentation gives: the
// compare's flag at the timer clock that brings the count to CCR1, the
// capture holding the count at the edge that made it.
#include "tests/firmware/firmware_support.h"

#include <optional>
#include <vector>

#include "tests/support/serial_lines.h"

namespace trellow::firmware_tests {
namespace {

using sim::Button;

constexpr std::uint32_t kTa0Ctl = 0x4000'0000, kTa0Cctl2 = 0x4000'0006, kTa0R = 0x4000'0010;
// SMCLK (3 MHz at power-up) / 8 / 8: a timer clock is 64 cycles.
constexpr sim::Cycles kTick = 64;
constexpr unsigned kTa0N = 16 + 9, kPort1 = 16 + 35;
// An interrupt's handler is entered 12 cycles after its line rises.
constexpr sim::Cycles kEntry = 12;

struct Recorded {
    std::vector<sim::PeripheralAccess> accesses;
    std::vector<sim::ExceptionEvent> entries;

    explicit Recorded(Board& board)
    {
        board.trace_accesses([this](const sim::PeripheralAccess& a) {
            if (a.block == "TIMER_A0") accesses.push_back(a);
        });
        board.on_exception().listen([this](const sim::ExceptionEvent& e) {
            if (e.entry) entries.push_back(e);
        });
    }
    std::vector<sim::Cycles> entries_of(unsigned number) const
    {
        std::vector<sim::Cycles> out;
        for (const sim::ExceptionEvent& e : entries)
            if (e.number == number) out.push_back(e.cycle);
        return out;
    }
};

// Each debounce wait ends at the timer clock that brings the count from
// what the port's handler read to that plus 469: TA0_N is entered within
// one timer clock of 469 clocks after the read. A bouncing press counts
// once, its release not at all.
TEST(ButtonDebounce, CompareEndsEachWaitAtItsTimerClock)
{
    Board board(test_image("button-debounce"));
    board.set_bounce(0.005);
    board.reset();
    Recorded r(board);
    board.at_seconds(0.2, [&] { board.press(Button::S1, board.cycles()); });
    board.at_seconds(0.5, [&] { board.release(Button::S1, board.cycles()); });
    run_for_seconds(board, 1.0);

    std::vector<sim::Cycles> reads; // the port handler's reads of R
    for (const sim::PeripheralAccess& a : r.accesses)
        if (a.address == kTa0R && !a.write) reads.push_back(a.cycle);
    const std::vector<sim::Cycles> waits_ended = r.entries_of(kTa0N);
    ASSERT_EQ(reads.size(), 2u) << "one wait for the press, one for the release";
    ASSERT_EQ(waits_ended.size(), 2u);
    for (std::size_t k = 0; k < reads.size(); ++k) {
        // The count read at `reads[k]` came at a timer clock in the 64
        // cycles before it; the compare's clock is 469 clocks after that.
        const sim::Cycles rise = waits_ended[k] - kEntry;
        EXPECT_GT(rise, reads[k] + 468 * kTick) << k;
        EXPECT_LE(rise, reads[k] + 469 * kTick) << k;
    }
    EXPECT_EQ(r.entries_of(kPort1).size(), 2u) << "the chatter while waiting is never seen";
    std::size_t led1 = 0;
    for (const sim::LedChange& c : board.led_changes()) led1 += c.led == Led::Led1;
    EXPECT_EQ(led1, 1u);
    EXPECT_EQ(board.uart_text(), "presses 1\r\n");
    EXPECT_TRUE(board.guest_errors().empty());
    EXPECT_TRUE(board.faults().empty());
}

// The captured count is the count at the capture's cycle, worked out from
// when CTL started the timer, and lies within the handler's latency and
// one timer clock of the button's edge.
TEST(ButtonCapture, CapturesHoldTheCountAtEachEdge)
{
    Board board(test_image("button-capture"));
    board.reset();
    Recorded r(board);
    const sim::Cycles press_at = 600'000, release_at = 1'500'000; // 0.2 s and 0.5 s at 3 MHz
    board.press(Button::S1, press_at);
    board.release(Button::S1, release_at);
    run_for_seconds(board, 1.0);

    std::optional<sim::Cycles> started;
    std::vector<sim::Cycles> captures; // CCIS toggled: software capture
    for (const sim::PeripheralAccess& a : r.accesses) {
        if (a.address == kTa0Ctl && a.write && !started) started = a.cycle;
        if (a.address == kTa0Cctl2 && a.write && started) captures.push_back(a.cycle);
    }
    ASSERT_TRUE(started.has_value());
    // Each edge: the CCIS toggle, then the flag cleared.
    ASSERT_EQ(captures.size(), 4u);
    const sim::Cycles toggles[2] = {captures[0], captures[2]};
    const sim::Cycles edges[2] = {press_at, release_at};
    std::vector<std::string> expected;
    for (int k = 0; k < 2; ++k) {
        const std::uint64_t count = ((toggles[k] - *started) / kTick) & 0xFFFF;
        expected.push_back((k == 0 ? "down " : "up ") + std::to_string(count));
        const sim::Cycles stamp = *started + ((toggles[k] - *started) / kTick) * kTick;
        EXPECT_GE(stamp + kTick, edges[k]) << k;
        EXPECT_LT(stamp, edges[k] + 60 + kTick) << k << ": within the handler's latency and a timer clock";
    }
    const std::vector<std::string> lines = test::serial_lines(board.uart_text());
    ASSERT_EQ(lines.size(), 3u) << board.uart_text();
    EXPECT_EQ(lines[0], expected[0]);
    EXPECT_EQ(lines[1], expected[1]);
    // 0.3 s is 14,062.5 timer clocks.
    EXPECT_TRUE(lines[2] == "held 14062" || lines[2] == "held 14063") << lines[2];
    EXPECT_TRUE(board.guest_errors().empty());
    EXPECT_TRUE(board.faults().empty());
}

} // namespace
} // namespace trellow::firmware_tests
