// toggle called on the board, from output latches that hold other bits too:
// one byte read and one byte write per port, port 1 first, and only the
// selected bits flipped.
#include "tests/firmware/firmware_support.h"

namespace trellow::firmware_tests {
namespace {

struct Latches {
    std::uint8_t p1;
    std::uint8_t p2;
};

struct ToggleCase {
    const char* name;
    std::uint8_t mask;
    // The latches before the first call and after each call.
    std::vector<Latches> states;
};

void PrintTo(const ToggleCase& c, std::ostream* os) { *os << c.name; }

const ToggleCase kCases[] = {
    {"NothingSelected", 0x00, {{0x5A, 0xA5}, {0x5A, 0xA5}}},
    {"Led1", 0x01, {{0x5A, 0xA5}, {0x5B, 0xA5}}},
    {"Led1WhileLitGoesDark", 0x01, {{0xA5, 0x5A}, {0xA4, 0x5A}}},
    {"Led2Red", 0x02, {{0x5A, 0xA5}, {0x5A, 0xA4}}},
    {"Led2Green", 0x04, {{0x5A, 0xA5}, {0x5A, 0xA7}}},
    {"Led1AndBlue", 0x09, {{0x5A, 0xA5}, {0x5B, 0xA1}}},
    {"Led1AndBlueFromAllDark", 0x09, {{0x00, 0x00}, {0x01, 0x04}}},
    {"AllFour", 0x0F, {{0x5A, 0xA5}, {0x5B, 0xA2}}},
    {"HighBitsOnlyIsNothing", 0xF0, {{0x5A, 0xA5}, {0x5A, 0xA5}}},
    {"HighBitsIgnored", 0xF1, {{0x5A, 0xA5}, {0x5B, 0xA5}}},
    {"SameMaskTwiceRestores", 0x0F, {{0x5A, 0xA5}, {0x5B, 0xA2}, {0x5A, 0xA5}}},
};

using LedToggle = ProbeSuite<ToggleCase>;

TEST_P(LedToggle, FlipsOnlyTheSelectedElements)
{
    const ToggleCase& c = GetParam();
    Board& board = *board_;
    board.write(kP1Out, 1, c.states.front().p1);
    board.write(kP2Out, 1, c.states.front().p2);

    std::vector<Expected> expected;
    for (std::size_t i = 1; i < c.states.size(); ++i) {
        const Latches& before = c.states[i - 1];
        const Latches& after = c.states[i];
        expected.push_back(rd("DIO P1OUT", kP1Out, 8, before.p1));
        expected.push_back(wr("DIO P1OUT", kP1Out, 8, after.p1));
        expected.push_back(rd("DIO P2OUT", kP2Out, 8, before.p2));
        expected.push_back(wr("DIO P2OUT", kP2Out, 8, after.p2));
    }
    AccessLog log(board);
    for (std::size_t i = 1; i < c.states.size(); ++i) {
        const RunResult r = board.call("probe_toggle", {c.mask});
        ASSERT_EQ(r.reason, StopReason::Returned) << r.describe();
    }
    EXPECT_TRUE(same_accesses(log.accesses(), expected));

    const Latches& last = c.states.back();
    EXPECT_EQ(hex(board.read(kP1Out, 1)), hex(last.p1));
    EXPECT_EQ(hex(board.read(kP2Out, 1)), hex(last.p2));
    // The pins bring-up made outputs show the latches' low bits as LEDs.
    EXPECT_EQ(board.lit(Led::Led1), (last.p1 & 1u) != 0);
    EXPECT_EQ(board.lit(Led::Led2Red), (last.p2 & 1u) != 0);
    EXPECT_EQ(board.lit(Led::Led2Green), (last.p2 & 2u) != 0);
    EXPECT_EQ(board.lit(Led::Led2Blue), (last.p2 & 4u) != 0);
}

INSTANTIATE_TEST_SUITE_P(Masks, LedToggle, testing::ValuesIn(kCases), CaseName());

} // namespace
} // namespace trellow::firmware_tests
