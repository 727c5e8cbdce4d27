// The board's inputs on the shipped image: the buttons ground their pins
// for as long as they are held, and bytes from a host reach the receiver
// in whatever state the firmware left it.
#include "tests/support/addresses.h"
#include "tests/firmware/firmware_support.h"

#include "sim/blocks/dio.h"
#include "sim/blocks/eusci_a.h"

namespace trellow::firmware_tests {
namespace {

using sim::Button;
using sim::Dio;
using sim::EusciA;

constexpr std::uint32_t kP1In = trellow::test::addresses::kDioBase + Dio::IN;

TEST(Buttons, GroundTheirPinsWhileHeld)
{
    Board board(firmware_image("trellow"));
    board.reset();
    board.run_to("main");
    const std::uint32_t idle = board.read(kP1In, 1);
    EXPECT_EQ(idle & 0x12u, 0x12u) << "P1.1 and P1.4 read high with nothing pressed";
    const sim::Cycles t = board.cycles();
    board.press(Button::S1, t + 1000);
    board.press(Button::S2, t + 2000);
    board.release(Button::S1, t + 3000);
    run_for_cycles(board, 1500);
    EXPECT_TRUE(board.pressed(Button::S1));
    EXPECT_EQ(board.read(kP1In, 1) & 0x12u, 0x10u);
    run_for_cycles(board, 1000);
    EXPECT_EQ(board.read(kP1In, 1) & 0x12u, 0x00u);
    run_for_cycles(board, 1000);
    EXPECT_FALSE(board.pressed(Button::S1));
    EXPECT_EQ(board.read(kP1In, 1) & 0x12u, 0x02u);
    // A reset lets go of both.
    board.reset();
    EXPECT_FALSE(board.pressed(Button::S2));
    EXPECT_EQ(board.read(kP1In, 1) & 0x12u, 0x12u);
}

TEST(Buttons, PressScheduledInSecondsWaitsOutClockChanges)
{
    Board board(firmware_image("trellow"));
    board.reset();
    board.at_seconds(0.25, [&] { board.press(Button::S2, board.cycles()); });
    // Bring-up raises MCLK from 3 MHz on the way.
    run_for_seconds(board, 0.2499);
    EXPECT_FALSE(board.pressed(Button::S2));
    run_for_seconds(board, 0.0002);
    EXPECT_TRUE(board.pressed(Button::S2));
}

TEST(SerialInput, ReachesTheReceiverTheFirmwareSetUp)
{
    Board board(firmware_image("trellow"));
    board.reset();
    board.run_to("main");
    board.send("k", board.cycles());
    run_for_seconds(board, 0.001);
    EXPECT_NE(board.read(trellow::test::addresses::kUartBase + EusciA::IFG, 2) & EusciA::kRxIfg, 0u);
    EXPECT_EQ(board.read(trellow::test::addresses::kUartBase + EusciA::RXBUF, 2), 'k');
}

} // namespace
} // namespace trellow::firmware_tests

namespace trellow::firmware_tests {
namespace {

TEST(PortInterruptImage, EachPressTogglesItsLedFromTheHandler)
{
    Board board(test_image("port-interrupt"));
    board.reset();
    run_for_seconds(board, 0.01);
    const sim::Cycles ms = board.clock().mclk_hz() / 1000;
    const sim::Cycles t = board.cycles();
    board.press(Button::S1, t + 1 * ms);
    board.release(Button::S1, t + 100 * ms);
    board.press(Button::S2, t + 150 * ms);
    board.release(Button::S2, t + 250 * ms);
    board.press(Button::S1, t + 300 * ms);
    board.release(Button::S1, t + 400 * ms);
    run_for_seconds(board, 0.5);
    std::vector<std::pair<Led, bool>> seen;
    for (const sim::LedChange& c : board.led_changes()) seen.emplace_back(c.led, c.lit);
    // A release is a rising edge: with IES set it flags nothing.
    EXPECT_EQ(seen, (std::vector<std::pair<Led, bool>>{{Led::Led1, true}, {Led::Led2Red, true}, {Led::Led1, false}}));
    EXPECT_TRUE(board.faults().empty());
    EXPECT_TRUE(board.guest_errors().empty());
}

TEST(EchoImage, EchoesEachByteUpperCasedFromTheReceiveInterrupt)
{
    Board board(test_image("echo"));
    board.reset();
    run_for_seconds(board, 0.01);
    board.send("hello, World\r", board.cycles());
    run_for_seconds(board, 0.1);
    EXPECT_EQ(board.uart_text(), "HELLO, WORLD\r");
    EXPECT_TRUE(board.guest_errors().empty());
}

} // namespace
} // namespace trellow::firmware_tests
