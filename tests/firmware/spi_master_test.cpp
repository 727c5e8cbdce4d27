// The spi-master image: eUSCI_A1 shifts four bytes to a device on its bus,
// each eight bit clocks of three SMCLK periods, back to back.
#include "sim/blocks/eusci_a.h"
#include "sim/devices/spi_device.h"
#include "tests/firmware/firmware_support.h"

namespace trellow::firmware_tests {
namespace {

struct Recorder final : sim::SpiDevice {
    explicit Recorder(const Board& b) : board(b) {}
    void select(bool) override {}
    std::uint8_t transfer(std::uint8_t in) override
    {
        seen.push_back(in);
        at.push_back(board.cycles());
        return 0;
    }
    const Board& board;
    std::vector<std::uint8_t> seen;
    std::vector<sim::Cycles> at;
};

TEST(SpiMaster, SendsFourBytesToTheDeviceBackToBack)
{
    Board board(test_image("spi-master"));
    Recorder device(board);
    sim::SpiBus bus(device);
    bus.select(true);
    board.eusci_a("EUSCI_A1").attach_spi(&bus);
    board.reset();
    run_for_seconds(board, 0.01); // it parks in WFI once the bytes are out

    EXPECT_EQ(device.seen, (std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    ASSERT_EQ(device.at.size(), 4u);
    for (std::size_t i = 1; i < device.at.size(); ++i) EXPECT_EQ(device.at[i] - device.at[i - 1], 24u) << i;
    EXPECT_TRUE(board.guest_errors().empty());
    EXPECT_TRUE(board.faults().empty());
}

// The spi-b0 image: eUSCI_B0 as a 4-pin master selects the device with its
// own STE for each character and prints what came back.
TEST(SpiMaster, EusciB0GetsBackWhatTheLoopbackSends)
{
    Board board(test_image("spi-b0"));
    sim::SpiLoopback loopback;
    sim::SpiBus bus(loopback);
    board.spi_module("EUSCI_B0").attach_spi(&bus);
    board.reset();
    run_for_seconds(board, 0.05);
    EXPECT_EQ(board.uart_text(), "spi sent 9f 01 02 03 got 9f 01 02 03\r\n");
    EXPECT_TRUE(board.guest_errors().empty());
    EXPECT_TRUE(board.faults().empty());
}

TEST(SpiMaster, EusciB0WithNothingOnTheBusReadsAllOnes)
{
    Board board(test_image("spi-b0"));
    board.reset();
    run_for_seconds(board, 0.05);
    EXPECT_EQ(board.uart_text(), "spi sent 9f 01 02 03 got ff ff ff ff\r\n");
    EXPECT_TRUE(board.guest_errors().empty());
}

} // namespace
} // namespace trellow::firmware_tests
