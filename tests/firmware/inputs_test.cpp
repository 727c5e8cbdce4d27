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

// A bouncing S1 on the port-interrupt image: every falling edge of the
// chatter is flagged and handled (LED1 toggles each time), at the press and
// at the release, within the bounce; the pin settles where the button is,
// also when it is let go while the press still chatters.
struct BounceCase {
    const char* name;
    double bounce, hold; // seconds
};

void PrintTo(const BounceCase& c, std::ostream* os) { *os << c.name; }

class Bounce : public ::testing::TestWithParam<BounceCase> {};

TEST_P(Bounce, EachFallingEdgeOfTheChatterReachesThePortInterrupt)
{
    const BounceCase& c = GetParam();
    const auto toggles = [&](double bounce) {
        Board board(test_image("port-interrupt"));
        board.set_bounce(bounce);
        board.reset();
        run_for_seconds(board, 0.01);
        const double from = board.seconds();
        board.at_seconds(from, [&] { board.press(Button::S1, board.cycles()); });
        board.at_seconds(from + c.hold, [&] { board.release(Button::S1, board.cycles()); });
        run_for_seconds(board, c.hold / 2);
        if (c.hold > c.bounce) {
            run_for_seconds(board, c.hold / 2 - 1e-4);
            EXPECT_TRUE(board.pressed(Button::S1));
            EXPECT_EQ(board.read(kP1In, 1) & 0x02u, 0x00u) << "settled pressed before the release";
            run_for_seconds(board, 1e-4);
        }
        run_for_seconds(board, c.hold + c.bounce + 0.01);
        EXPECT_FALSE(board.pressed(Button::S1));
        EXPECT_EQ(board.read(kP1In, 1) & 0x02u, 0x02u) << "settled released";
        for (const sim::LedChange& l : board.led_changes()) {
            const double t = static_cast<double>(l.cycle) / board.clock().mclk_hz();
            const bool in_press = t >= from && t <= from + bounce + 1e-4;
            const bool in_release = t >= from + c.hold && t <= from + c.hold + bounce + 1e-4;
            EXPECT_TRUE(in_press || in_release) << t;
        }
        EXPECT_EQ(board.led_change_count(), board.exception_entries()) << "one handler entry per falling edge";
        EXPECT_TRUE(board.guest_errors().empty());
        return board.led_change_count();
    };
    EXPECT_EQ(toggles(0), 1u);
    const std::uint64_t chattered = toggles(c.bounce);
    // The press's edge and at least two bounces back at the release.
    EXPECT_GE(chattered, 3u);
    EXPECT_EQ(toggles(c.bounce), chattered) << "the same chatter every run";
}

INSTANTIATE_TEST_SUITE_P(Buttons, Bounce,
                         ::testing::Values(BounceCase{"FiveMsHeldAMoment", 0.005, 0.2},
                                           BounceCase{"FiftyMsHeldAMoment", 0.05, 0.2},
                                           BounceCase{"LetGoWhileStillChattering", 0.02, 0.004},
                                           // The press's chatter outlasting the release's, were it not stopped.
                                           BounceCase{"LetGoAfterTenMicroseconds", 0.02, 1e-5},
                                           BounceCase{"LetGoAfterATenthOfAMillisecond", 0.02, 1e-4}),
                         test::CaseName{});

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
