// The dma-copy image: a copy made by the DMA is the source word for word,
// and a line the DMA feeds to the UART from its transmit trigger arrives
// whole, DMA_INT1 waking main after it.
#include "tests/firmware/firmware_support.h"

namespace trellow::firmware_tests {
namespace {

TEST(DmaCopy, MemoryToMemoryCopyIsExact)
{
    Board board(test_image("dma-copy"));
    board.reset();
    ASSERT_EQ(run_for_lines(board, 1).reason, StopReason::Lines);
    const std::vector<std::uint8_t> source = board.read_bytes(board.address_of("source"), 1024);
    const std::vector<std::uint8_t> copy = board.read_bytes(board.address_of("copy"), 1024);
    EXPECT_EQ(copy, source);
    EXPECT_NE(source, std::vector<std::uint8_t>(1024)) << "the source holds a pattern";
    EXPECT_EQ(board.uart_text(), "dma copy: 256 words, 0 differ\r\n");
    EXPECT_TRUE(board.guest_errors().empty());
    EXPECT_TRUE(board.faults().empty());
}

TEST(DmaCopy, UartLineFedByTheDmaArrivesWhole)
{
    Board board(test_image("dma-copy"));
    board.reset();
    ASSERT_EQ(run_for_lines(board, 3).reason, StopReason::Lines);
    EXPECT_EQ(board.uart_text(), "dma copy: 256 words, 0 differ\r\nsent by the DMA\r\ndma uart: done\r\n");
    // Back to back, as fast as TXIFG lets the DMA refill TXBUF: 17 frames
    // of ten bits at 115200 baud with no gap between them.
    const std::vector<sim::UartFrame>& frames = board.uart_frames();
    ASSERT_EQ(frames.size(), 31u + 17u + 16u);
    for (std::size_t i = 32; i < 31 + 17; ++i) EXPECT_EQ(frames[i].start, frames[i - 1].end) << "frame " << i;
    EXPECT_TRUE(board.guest_errors().empty());
    EXPECT_TRUE(board.faults().empty());
}

} // namespace
} // namespace trellow::firmware_tests
