// The adc-temperature image: ADC14's temperature sensor against REF_A
// read by firmware the way a program reads it, the die temperature set on
// the board coming back out of the UART, also after it changes mid-run.
#include "tests/firmware/firmware_support.h"

namespace trellow::firmware_tests {
namespace {

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t end = text.find("\r\n"); end != std::string::npos; at = end + 2, end = text.find("\r\n", at))
        out.push_back(text.substr(at, end - at));
    return out;
}

TEST(AdcTemperature, PrintsTheDieTemperatureAsItChanges)
{
    Board board(test_image("adc-temperature"));
    board.set_die_temperature(25.0);
    board.reset();
    board.at_seconds(0.5, [&] { board.set_die_temperature(-12.5); });
    ASSERT_EQ(run_for_seconds(board, 1.0).reason, StopReason::Elapsed);

    const std::vector<std::string> lines = lines_of(board.uart_text());
    ASSERT_GE(lines.size(), 4u) << board.uart_text();
    // 10130 at 30 C, 1427 codes per 55 degrees: 10000.3 at 25 C, 9027.3 at -12.5 C.
    EXPECT_EQ(lines.front(), "adc 10000: 25.0 C");
    EXPECT_EQ(lines.back(), "adc 9027: -12.5 C");
    EXPECT_TRUE(board.guest_errors().empty());
    EXPECT_TRUE(board.faults().empty());
}

// The board's analog inputs reach the comparator it names, and only it,
// as the registers a debugger reads show; they survive reset.
TEST(AnalogInputs, ComparatorInputsReachTheirComparator)
{
    Board board(test_image("adc-temperature"));
    board.set_comparator_input(1, 3, 2.0);
    board.set_comparator_input(2, 3, 2.0); // no such comparator: ignored
    board.reset();
    for (const std::uint32_t base : {0x4000'3400u, 0x4000'3800u}) {
        board.write(base + 0x00, 2, 0x8083); // C.3 on +, C.0 on -
        board.write(base + 0x02, 2, 0x0400); // CEON
    }
    EXPECT_EQ(board.read(0x4000'3402, 2) & 1u, 0u);
    EXPECT_EQ(board.read(0x4000'3802, 2) & 1u, 1u);
    EXPECT_TRUE(board.guest_errors().empty());
}

} // namespace
} // namespace trellow::firmware_tests
