// The i2c-display image: eUSCI_B0 sets up the display in one transfer of
// commands and fills the panel in a second; the picture is the border and
// the diagonal it drew. With no display the address is refused.
#include "sim/devices/i2c_bus.h"
#include "sim/devices/i2c_display.h"
#include "tests/firmware/firmware_support.h"

namespace trellow::firmware_tests {
namespace {

TEST(I2cDisplay, DrawsABorderAndADiagonal)
{
    sim::I2cDisplay display;
    Board board(test_image("i2c-display"));
    board.i2c_bus(0).attach(0x3C, display);
    board.reset();
    ASSERT_EQ(run_for_seconds(board, 1.0).reason, StopReason::Parked);
    EXPECT_EQ(board.uart_text(), "display drawn\r\n");
    const auto picture = display.picture();
    auto lit = [&](unsigned x, unsigned y) { return picture[y * sim::I2cDisplay::kWidth + x] != 0; };
    for (unsigned y = 0; y < 64; ++y)
        for (unsigned x = 0; x < 128; ++x) {
            const bool border = x == 0 || x == 127 || y == 0 || y == 63;
            EXPECT_EQ(lit(x, y), border || y == x / 2) << x << "," << y;
        }
    EXPECT_TRUE(board.guest_errors().empty());
}

TEST(I2cDisplay, NoDisplayIsRefusedAtItsAddress)
{
    Board board(test_image("i2c-display"));
    board.reset();
    ASSERT_EQ(run_for_seconds(board, 1.0).reason, StopReason::Parked);
    EXPECT_EQ(board.uart_text(), "no display at 0x3c\r\n");
    EXPECT_TRUE(board.guest_errors().empty());
}

} // namespace
} // namespace trellow::firmware_tests
