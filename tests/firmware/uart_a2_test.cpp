// The uart-a2 image: eUSCI_A2 at 9600 baud sends its line on its own pins,
// each frame ten bits of 312 SMCLK periods, and nothing reaches the host
// line, which is A0's. Before A1..A3 were modelled its first write was a
// bus fault.
#include "sim/blocks/eusci_a.h"
#include "tests/firmware/firmware_support.h"

namespace trellow::firmware_tests {
namespace {

TEST(UartA2, SendsItsLineAt9600BaudOnItsOwnPins)
{
    Board board(test_image("uart-a2"));
    std::vector<sim::UartFrame> frames;
    board.eusci_a("EUSCI_A2").frame_sent.listen([&](const sim::UartFrame& f) { frames.push_back(f); });
    board.reset();
    run_for_seconds(board, 0.02); // it parks in WFI once the line is out

    std::string line;
    for (const sim::UartFrame& f : frames) {
        line += static_cast<char>(f.value);
        EXPECT_EQ(f.end - f.start, 10u * 312);
    }
    EXPECT_EQ(line, "A2 9600\r\n");
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i].start, frames[i - 1].end) << "back to back";
    EXPECT_TRUE(board.uart_frames().empty());
    EXPECT_TRUE(board.guest_errors().empty());
    EXPECT_TRUE(board.faults().empty());
}

} // namespace
} // namespace trellow::firmware_tests
