// The adc-temperature image: ADC14's temperature sensor against REF_A
// read by firmware the way a program reads it, the die temperature set on
// the board coming back out of the UART, also after it changes mid-run.
#include <cmath>

#include "tests/firmware/firmware_support.h"
#include "tests/support/serial_lines.h"

namespace trellow::firmware_tests {
namespace {

TEST(AdcTemperature, PrintsTheDieTemperatureAsItChanges)
{
    Board board(test_image("adc-temperature"));
    board.set_die_temperature(25.0);
    board.reset();
    board.at_seconds(0.5, [&] { board.set_die_temperature(-12.5); });
    ASSERT_EQ(run_for_seconds(board, 1.0).reason, StopReason::Elapsed);

    const std::vector<std::string> lines = test::serial_lines(board.uart_text());
    ASSERT_GE(lines.size(), 4u) << board.uart_text();
    // The code from the TLV's calibration line, rounded to the nearest:
    // 10131 at 30 C and 11565 at 85 C give 10000.6 at 25 C, 9022.9 at -12.5 C.
    const double c30 = board.read(0x0020'10BC), c85 = board.read(0x0020'10C0);
    ASSERT_EQ(c30, 10131);
    ASSERT_EQ(c85, 11565);
    const auto code_at = [&](double celsius) { return std::lround(c30 + (celsius - 30) * (c85 - c30) / 55); };
    EXPECT_EQ(lines.front(), "adc " + std::to_string(code_at(25.0)) + ": 25.0 C");
    EXPECT_EQ(lines.back(), "adc " + std::to_string(code_at(-12.5)) + ": -12.5 C");
    EXPECT_EQ(lines.front(), "adc 10001: 25.0 C");
    EXPECT_EQ(lines.back(), "adc 9023: -12.5 C");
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

// A pin's voltage reaches every analog input the pin carries: P5.5 is A0,
// P5.6 is C1.7; a pin without one is refused.
TEST(AnalogInputs, PinVoltagesReachTheInputsThePinCarries)
{
    Board board(test_image("adc-temperature"));
    EXPECT_TRUE(board.set_pin_voltage(5, 6, 2.0));
    EXPECT_FALSE(board.set_pin_voltage(1, 0, 2.0));
    board.reset();
    board.write(0x4000'3800, 2, 0x8087); // C1.7 on +, C1.0 on -
    board.write(0x4000'3802, 2, 0x0400); // CEON
    EXPECT_EQ(board.read(0x4000'3802, 2) & 1u, 1u);
    EXPECT_TRUE(board.set_pin_voltage(6, 7, 2.5)); // C1.0 above it now
    EXPECT_EQ(board.read(0x4000'3802, 2) & 1u, 0u);
    EXPECT_TRUE(board.guest_errors().empty());
}

} // namespace
} // namespace trellow::firmware_tests
