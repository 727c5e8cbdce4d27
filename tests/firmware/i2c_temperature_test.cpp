// The i2c-temperature image: eUSCI_B0 as controller reads the sensor's
// temperature register through a repeated start and prints it; the bus
// phases take their time at 100 kHz; with no sensor the address is
// refused and said so.
#include "sim/devices/i2c_bus.h"
#include "sim/devices/i2c_temp_sensor.h"
#include "tests/firmware/firmware_support.h"

namespace trellow::firmware_tests {
namespace {

// From the stop to the first frame: the formatting of the line.
constexpr sim::Cycles kFormatBound = 20'000;

TEST(I2cTemperature, PrintsTheSensorsReadingsWhenTheyChange)
{
    sim::I2cTempSensor sensor;
    sensor.set_celsius(23.5625);
    Board board(test_image("i2c-temperature"));
    board.i2c_bus(0).attach(0x48, sensor);
    board.reset();
    ASSERT_EQ(board.run_to("main").reason, StopReason::PcReached);
    const sim::Cycles main_at = board.cycles();
    board.at_seconds(0.05, [&] { sensor.set_celsius(-5.25); });
    // Both readings done, the image sleeps for good.
    ASSERT_EQ(run_for_seconds(board, 1.0).reason, StopReason::Parked);
    const std::string text = board.uart_text();
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "temperature 0x1790: 23.5625 C\r\n");
    EXPECT_NE(text.find("temperature 0xfac0: -5.2500 C\r\n"), std::string::npos) << text;
    // The first line waits for the whole transfer at 30 cycles a bit:
    // start and address, the pointer, restart and address, two bytes, stop.
    constexpr sim::Cycles kTransfer = (10 + 9 + 10 + 2 * 9 + 1) * 30;
    ASSERT_FALSE(board.uart_frames().empty());
    EXPECT_GE(board.uart_frames().front().start, main_at + kTransfer);
    EXPECT_LT(board.uart_frames().front().start, main_at + kTransfer + kFormatBound);
    EXPECT_TRUE(board.guest_errors().empty());
    EXPECT_TRUE(board.faults().empty());
}

TEST(I2cTemperature, NoSensorIsRefusedAtItsAddress)
{
    Board board(test_image("i2c-temperature"));
    board.reset();
    // Both readings done, the image sleeps for good.
    ASSERT_EQ(run_for_seconds(board, 1.0).reason, StopReason::Parked);
    EXPECT_EQ(board.uart_text(), "no sensor at 0x48\r\nno sensor at 0x48\r\n");
    EXPECT_TRUE(board.guest_errors().empty());
}

} // namespace
} // namespace trellow::firmware_tests
