// Exercises 2, 3 and 4 as built into their own images: their lines, LED1
// with each line, every wait counted increment by increment, the closing
// line and the silence after it.
#include "tests/firmware/firmware_support.h"

#include <map>

namespace trellow::firmware_tests {
namespace {

struct ExerciseCase {
    const char* name;
    const char* image;
    const char* function; // the exercise's entry, where it parks when done
    unsigned counter_bytes; // width of the volatile wait counter
    const char* prefix;     // the numbered line's text before the number
    int passes;             // checked: all of them where the exercise ends
    std::uint64_t wait_base; // pass k waits wait_base + wait_growth * k
    std::uint64_t wait_growth;
    const char* closing; // nullptr: the exercise never ends
};

void PrintTo(const ExerciseCase& c, std::ostream* os) { *os << c.name; }

const ExerciseCase kCases[] = {
    {"Exercise2", "trellow-exercise2", "exercise_2", 2, "counter value: ", 4, 50'000, 0, nullptr},
    {"Exercise3", "trellow-exercise3", "exercise_3", 4, "counter = ", 25, 0, 3'000,
     "Congrat's! You completed task 3 :-) "},
    {"Exercise4", "trellow-exercise4", "exercise_4", 4, "counter = ", 25, 0, 3'000,
     "Congrat's! You completed task 4 :-) "},
};

// Where each line ends: the indices of the writes of LF to TXBUF.
std::vector<std::size_t> line_ends(const std::vector<PeripheralAccess>& accesses)
{
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < accesses.size(); ++i)
        if (accesses[i].address == kUartTxbuf && accesses[i].write && accesses[i].value == '\n') ends.push_back(i);
    return ends;
}

std::vector<std::string> expected_lines(const ExerciseCase& c)
{
    std::vector<std::string> lines;
    for (int k = 0; k < c.passes; ++k) lines.push_back(c.prefix + std::to_string(k) + "\r\n");
    if (c.closing) lines.push_back(std::string(c.closing) + "\r\n");
    return lines;
}

struct ExerciseRun {
    std::unique_ptr<Board> board;
    SteppedRun run;
};

class Exercise : public testing::TestWithParam<ExerciseCase> {
protected:
    // One stepped run from reset per image, shared by its tests: to the park
    // for the exercises that end, to the start of the pass after the last
    // one checked for the one that does not.
    static ExerciseRun& recorded(const ExerciseCase& c)
    {
        static std::map<std::string, ExerciseRun> runs;
        auto it = runs.find(c.image);
        if (it != runs.end()) return it->second;
        ExerciseRun r{std::make_unique<Board>(firmware_image(c.image)), {}};
        r.board->reset();
        const auto passes = static_cast<std::size_t>(c.passes);
        r.run = step_through(*r.board, c.counter_bytes, [&](const SteppedRun& run) {
            // Stop at the first access after the last checked pass's wait.
            if (c.closing || run.waits.empty()) return false;
            const std::vector<std::size_t> ends = line_ends(run.accesses);
            return ends.size() >= passes && run.waits.back().after == ends[passes - 1];
        });
        return runs.emplace(c.image, std::move(r)).first->second;
    }

    void SetUp() override
    {
        ExerciseRun& r = recorded(GetParam());
        board_ = r.board.get();
        run_ = &r.run;
    }

    // The index in uart_frames() of the first byte of each expected line.
    std::vector<std::size_t> line_starts() const
    {
        std::vector<std::size_t> starts;
        std::size_t at = 0;
        for (const std::string& line : expected_lines(GetParam())) {
            starts.push_back(at);
            at += line.size();
        }
        return starts;
    }

    Board* board_ = nullptr;
    const SteppedRun* run_ = nullptr;
};

TEST_P(Exercise, SendsItsLines)
{
    std::string expected;
    for (const std::string& line : expected_lines(GetParam())) expected += line;
    EXPECT_EQ(board_->uart_text(), expected) << run_->end.describe();
}

TEST_P(Exercise, Led1FlipsOncePerLineAndLed2StaysDark)
{
    const std::vector<std::size_t> starts = line_starts();
    ASSERT_GE(board_->uart_frames().size(), starts.back() + 1) << run_->end.describe();
    for (std::size_t k = 0; k < starts.size(); ++k) {
        // Pass k + 1 flips LED1 for the k + 1-th time before its line: lit
        // for odd passes; the closing line follows the 25th flip.
        const bool lit = k % 2 == 0 || (GetParam().closing && k == starts.size() - 1);
        EXPECT_EQ(lit_at(*board_, Led::Led1, board_->uart_frames()[starts[k]].start), lit) << "line " << k + 1;
    }
    for (const sim::LedChange& c : board_->led_changes())
        EXPECT_EQ(c.led, Led::Led1) << to_string(c.led) << " changed at cycle " << c.cycle;
}

TEST_P(Exercise, WaitsAfterEachLineForItsCount)
{
    const ExerciseCase& c = GetParam();
    const std::vector<std::size_t> ends = line_ends(run_->accesses);
    ASSERT_GE(ends.size(), static_cast<std::size_t>(c.passes)) << run_->end.describe();
    for (int k = 1; k <= c.passes; ++k) {
        const std::size_t lf = ends[static_cast<std::size_t>(k - 1)];
        EXPECT_EQ(run_->increments_after(lf), c.wait_base + c.wait_growth * static_cast<std::uint64_t>(k))
            << "wait of pass " << k << ", after " << describe(run_->accesses[lf]);
        // It ends at the next pass's toggle, or at the closing line.
        const PeripheralAccess& to = run_->accesses.at(lf + 1);
        const bool closing_next = c.closing && k == c.passes;
        EXPECT_EQ(to.address, closing_next ? kUartIfg : kP1Out) << "wait of pass " << k << " ends at " << describe(to);
    }
}

class EndingExercise : public Exercise {};

TEST_P(EndingExercise, ClosesWithItsLineAndFallsSilentWithLed1Lit)
{
    const ExerciseCase& c = GetParam();
    const std::string closing = c.closing;
    EXPECT_EQ(closing.size(), 36u);
    EXPECT_EQ(closing.back(), ' ');
    const std::string text = board_->uart_text();
    ASSERT_GE(text.size(), closing.size() + 2);
    EXPECT_EQ(text.substr(text.size() - closing.size() - 2), closing + "\r\n");

    ASSERT_EQ(run_->end.reason, StopReason::Parked) << run_->end.describe();
    const sim::Symbol* at = board_->image().containing(run_->end.pc);
    ASSERT_NE(at, nullptr) << run_->end.describe();
    EXPECT_EQ(at->plain, c.function) << run_->end.describe();

    StopWhen much_later;
    much_later.seconds = 2.0;
    const std::size_t frames = board_->uart_frames().size();
    const std::size_t changes = board_->led_changes().size();
    const RunResult r = board_->run(much_later);
    EXPECT_EQ(r.reason, StopReason::Parked) << r.describe();
    EXPECT_EQ(board_->uart_frames().size(), frames) << "sent after the closing line";
    EXPECT_EQ(board_->led_changes().size(), changes);
    EXPECT_TRUE(board_->lit(Led::Led1));
}

INSTANTIATE_TEST_SUITE_P(Images, Exercise, testing::ValuesIn(kCases), CaseName());
INSTANTIATE_TEST_SUITE_P(Images, EndingExercise, testing::Values(kCases[1], kCases[2]), CaseName());

TEST(PrintAndIncrement, PrintsTheLargestCounterThenWrapsItToZero)
{
    std::unique_ptr<Board> board = probe_board();
    board->write_symbol("probe_counter", 4, 4'294'967'295u);
    const RunResult r = board->call("print_and_increment", {board->address_of("probe_counter")});
    ASSERT_EQ(r.reason, StopReason::Returned) << r.describe();
    StopWhen drain;
    drain.seconds = 0.01;
    ASSERT_EQ(board->run(drain).reason, StopReason::Parked);
    EXPECT_EQ(board->uart_text(), "counter = 4294967295\r\n");
    EXPECT_EQ(board->read_symbol("probe_counter"), 0u);
}

} // namespace
} // namespace trellow::firmware_tests
