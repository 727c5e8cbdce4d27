// The shipped image: exercise 5's colour cycle as the board shows it, run
// from reset block by block so that every wait is counted.
#include "tests/firmware/firmware_support.h"

namespace trellow::firmware_tests {
namespace {

constexpr std::uint64_t kBlinkWait = 100'000;
constexpr int kIterations = 4;
// Latch bits no LED uses, set before the exercise starts: they must stay.
constexpr std::uint8_t kP1Others = 0xA4;
constexpr std::uint8_t kP2Others = 0x58;

constexpr Led kColours[] = {Led::Led2Red, Led::Led2Green, Led::Led2Blue};
constexpr Led kAllLeds[] = {Led::Led1, Led::Led2Red, Led::Led2Green, Led::Led2Blue};

// What lights up during the first wait of the iteration for `counter`.
Led colour_of(std::uint32_t counter) { return kColours[counter % 3]; }

std::string leds_lit(const Board& board, sim::Cycles cycle)
{
    std::string lit;
    for (Led led : kAllLeds)
        if (lit_at(board, led, cycle)) lit += std::string(lit.empty() ? "" : ", ") + std::string(to_string(led));
    return lit.empty() ? "none" : lit;
}

std::string expected_lit(Led colour) { return "LED1, " + std::string(to_string(colour)); }

class Exercise5 : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        board_ = std::make_unique<Board>(firmware_image("trellow-exercise5"));
        board_->reset();
        if (board_->run_to("main").reason != StopReason::PcReached) return;
        board_->write(kP1Out, 1, kP1Others);
        board_->write(kP2Out, 1, kP2Others);
        // Stops as the last iteration's line begins, after its dark wait.
        run_ = step_through(*board_, 4, [](const SteppedRun& run) {
            const auto toggles = std::count_if(run.accesses.begin(), run.accesses.end(), [](const PeripheralAccess& a) {
                return a.address == kP2Out && a.write;
            });
            return toggles == 2 * kIterations && run.accesses.back().address == kUartIfg;
        });
    }
    static void TearDownTestSuite()
    {
        run_.reset();
        board_.reset();
    }
    void SetUp() override { ASSERT_TRUE(run_) << "the shipped image did not reach main"; }

    const std::vector<PeripheralAccess>& accesses() const { return run_->accesses; }

    static inline std::unique_ptr<Board> board_;
    static inline std::optional<SteppedRun> run_;
};

TEST_F(Exercise5, EachBlinkIsOneLitWaitAndOneDarkWaitBeforeItsLine)
{
    // Each iteration's two toggles end in a write of P2OUT; a wait follows each.
    std::vector<std::size_t> toggles;
    for (std::size_t i = 0; i < accesses().size(); ++i)
        if (accesses()[i].address == kP2Out && accesses()[i].write) toggles.push_back(i);
    ASSERT_EQ(toggles.size(), 2u * kIterations) << run_->end.describe();
    for (int k = 0; k < kIterations; ++k) {
        SCOPED_TRACE("iteration for counter " + std::to_string(k));
        const std::size_t lit = toggles[2 * static_cast<std::size_t>(k)];
        const std::size_t dark = toggles[2 * static_cast<std::size_t>(k) + 1];

        // The first wait follows the toggle that lit LED1 and the colour, and
        // ends at the toggle that puts them out.
        EXPECT_EQ(run_->increments_after(lit), kBlinkWait) << "lit wait";
        EXPECT_EQ(leds_lit(*board_, accesses()[lit].cycle), expected_lit(colour_of(k))) << "during the first wait";
        const PeripheralAccess& lit_to = accesses().at(lit + 1);
        EXPECT_TRUE(lit_to.address == kP1Out && !lit_to.write) << "the lit wait ends at " << describe(lit_to);

        // The second follows that toggle, all dark, and ends where the line
        // begins.
        EXPECT_EQ(run_->increments_after(dark), kBlinkWait) << "dark wait";
        EXPECT_EQ(leds_lit(*board_, accesses()[dark].cycle), "none") << "during the second wait";
        const PeripheralAccess& dark_to = accesses().at(dark + 1);
        EXPECT_EQ(dark_to.address, kUartIfg) << "the dark wait ends at " << describe(dark_to);
    }
}

TEST_F(Exercise5, SendsTheCountersLinesAllDarkWhileTheyGo)
{
    // The stepped run stopped as the line for the last iteration began.
    StopWhen one_line;
    one_line.lines = 1;
    Board& board = *board_;
    std::string expected;
    for (int k = 0; k < kIterations; ++k) expected += "counter = " + std::to_string(k) + "\r\n";
    const RunResult r = board.run(one_line);
    ASSERT_EQ(r.reason, StopReason::Lines) << r.describe();
    EXPECT_EQ(board.uart_text(), expected);

    // The changes come in fours, one blink per line, before that line (the
    // next blink may have begun while the last LF left).
    const auto& changes = board.led_changes();
    ASSERT_GE(changes.size(), 4u * kIterations);
    std::size_t frame = 0;
    for (int k = 0; k < kIterations; ++k) {
        SCOPED_TRACE("iteration for counter " + std::to_string(k));
        const Led colour = colour_of(k);
        const sim::LedChange* c = &changes[4 * k];
        EXPECT_TRUE(c[0].led == Led::Led1 && c[0].lit && c[1].led == colour && c[1].lit);
        EXPECT_TRUE(c[2].led == Led::Led1 && !c[2].lit && c[3].led == colour && !c[3].lit);
        const sim::UartFrame& first = board.uart_frames().at(frame);
        EXPECT_LT(c[3].cycle, first.start) << "the blink must be over before its line starts";
        frame += std::string("counter = " + std::to_string(k) + "\r\n").size();
        EXPECT_EQ(leds_lit(board, first.start), "none") << "while the line goes";
    }
}

TEST_F(Exercise5, NoPortBitOutsideTheMasksChanges)
{
    for (const PeripheralAccess& a : accesses()) {
        if (a.block != "DIO") continue;
        ASSERT_TRUE(a.address == kP1Out || a.address == kP2Out) << "only the LED latches are touched: " << describe(a);
        if (!a.write) continue;
        if (a.address == kP1Out) EXPECT_EQ(a.value & 0xFEu, kP1Others) << describe(a);
        else EXPECT_EQ(a.value & 0xF8u, kP2Others) << describe(a);
    }
}

// exercise_5_iteration called on the probe for the counters around the
// wrap: the colour follows counter mod 3, so red comes twice.
struct WrapCase {
    std::uint32_t counter;
    Led colour;
};

TEST(Exercise5Wrap, ColoursRunBlueRedRedGreenAcrossTheWrap)
{
    const WrapCase cases[] = {
        {4'294'967'294u, Led::Led2Blue}, {4'294'967'295u, Led::Led2Red}, {0, Led::Led2Red}, {1, Led::Led2Green}};
    std::unique_ptr<Board> board = probe_board();
    std::size_t changes = 0;
    std::size_t frames = 0;
    for (const WrapCase& c : cases) {
        SCOPED_TRACE("counter " + std::to_string(c.counter));
        const RunResult r = board->call("exercise_5_iteration", {c.counter});
        ASSERT_EQ(r.reason, StopReason::Returned) << r.describe();
        StopWhen drain;
        drain.seconds = 0.01;
        ASSERT_EQ(board->run(drain).reason, StopReason::Parked);

        const auto& led = board->led_changes();
        ASSERT_EQ(led.size() - changes, 4u);
        EXPECT_TRUE(led[changes].led == Led::Led1 && led[changes].lit);
        EXPECT_EQ(led[changes + 1].led, c.colour) << "lit " << to_string(led[changes + 1].led);
        EXPECT_TRUE(led[changes + 1].lit);
        EXPECT_TRUE(led[changes + 2].led == Led::Led1 && !led[changes + 2].lit);
        EXPECT_TRUE(led[changes + 3].led == c.colour && !led[changes + 3].lit);
        changes = led.size();

        std::string line;
        for (std::size_t i = frames; i < board->uart_frames().size(); ++i)
            line += static_cast<char>(board->uart_frames()[i].value);
        EXPECT_EQ(line, "counter = " + std::to_string(c.counter) + "\r\n");
        frames = board->uart_frames().size();
    }
}

} // namespace
} // namespace trellow::firmware_tests
