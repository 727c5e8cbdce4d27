// The 25-series NOR flash as a master's commands meet it: the ID, reads,
// the write-enable latch, page program's wrap and AND, sector erase, and
// the busy time on the virtual clock during which it ignores all but
// read status.
#include <gtest/gtest.h>

#include <vector>

#include "sim/devices/spi_flash.h"

namespace trellow::sim::test {
namespace {

class SpiFlashTest : public ::testing::Test {
protected:
    // One command between chip select falling and rising; what came back.
    std::vector<std::uint8_t> command(std::vector<std::uint8_t> bytes)
    {
        flash.select(true);
        std::vector<std::uint8_t> back;
        for (const std::uint8_t b : bytes) back.push_back(flash.transfer(b));
        flash.select(false);
        return back;
    }
    void wait_seconds(double s) { clock.advance_by(static_cast<Cycles>(s * clock.mclk_hz()) + 1); }
    std::uint8_t status() { return command({SpiFlash::kReadStatus, 0})[1]; }

    VirtualClock clock;
    SpiFlash flash{clock};
};

TEST_F(SpiFlashTest, JedecIdThenTheLastByteRepeats)
{
    EXPECT_EQ(command({0x9F, 0, 0, 0, 0}), (std::vector<std::uint8_t>{0xFF, 0xEF, 0x40, 0x14, 0x14}));
}

TEST_F(SpiFlashTest, ProgramNeedsWriteEnableWrapsInItsPageAndOnlyClearsBits)
{
    command({SpiFlash::kProgram, 0x01, 0x23, 0x00, 0x12}); // no WEL: ignored
    EXPECT_EQ(flash.at(0x12300), 0xFF);
    command({SpiFlash::kWriteEnable});
    EXPECT_EQ(status(), SpiFlash::kWel);
    command({SpiFlash::kProgram, 0x01, 0x23, 0xFE, 0xA1, 0xA2, 0x0F}); // the third wraps to the page's start
    EXPECT_EQ(status(), SpiFlash::kWip | SpiFlash::kWel) << "programming";
    EXPECT_EQ(flash.at(0x123FE), 0xA1);
    EXPECT_EQ(flash.at(0x123FF), 0xA2);
    EXPECT_EQ(flash.at(0x12300), 0x0F);
    EXPECT_EQ(flash.at(0x12400), 0xFF) << "the next page is untouched";
    wait_seconds(SpiFlash::kProgramSeconds);
    EXPECT_EQ(status(), 0) << "done, and the latch with it";
    command({SpiFlash::kWriteEnable});
    command({SpiFlash::kProgram, 0x01, 0x23, 0xFE, 0x5F}); // 0xA1 AND 0x5F
    wait_seconds(SpiFlash::kProgramSeconds);
    EXPECT_EQ(command({SpiFlash::kRead, 0x01, 0x23, 0xFE, 0, 0, 0}),
              (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xA2, 0xFF}))
        << "a read runs on across the page";
    EXPECT_EQ(command({SpiFlash::kFastRead, 0x01, 0x23, 0xFE, 0x00, 0, 0}),
              (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xA2}))
        << "fast read: a dummy byte first";
}

TEST_F(SpiFlashTest, BusyFlashIgnoresAllButReadStatus)
{
    command({SpiFlash::kWriteEnable});
    command({SpiFlash::kProgram, 0, 0, 0, 0x00});
    command({SpiFlash::kWriteEnable});
    command({SpiFlash::kSectorErase, 0, 0, 0}); // while programming: ignored
    EXPECT_EQ(command({SpiFlash::kRead, 0, 0, 0, 0})[4], 0xFF) << "SO floats";
    EXPECT_EQ(command({SpiFlash::kJedecId, 0})[1], 0xFF);
    wait_seconds(SpiFlash::kProgramSeconds);
    EXPECT_EQ(command({SpiFlash::kRead, 0, 0, 0, 0})[4], 0x00) << "the program took, the erase did not";
}

TEST_F(SpiFlashTest, SectorEraseTakesItsTimeAndOnlyItsSector)
{
    command({SpiFlash::kWriteEnable});
    command({SpiFlash::kProgram, 0x00, 0x1F, 0xFF, 0x00}); // last byte of sector 1
    wait_seconds(SpiFlash::kProgramSeconds);
    command({SpiFlash::kWriteEnable});
    command({SpiFlash::kProgram, 0x00, 0x20, 0x00, 0x00}); // first byte of sector 2
    wait_seconds(SpiFlash::kProgramSeconds);
    command({SpiFlash::kWriteEnable});
    command({SpiFlash::kSectorErase, 0x00, 0x1A, 0xBC, 0x00}); // a fifth byte: not a whole command, ignored
    EXPECT_EQ(status(), SpiFlash::kWel);
    command({SpiFlash::kSectorErase, 0x00, 0x1A, 0xBC});
    EXPECT_EQ(flash.at(0x1FFF), 0xFF);
    EXPECT_EQ(flash.at(0x2000), 0x00);
    wait_seconds(SpiFlash::kEraseSeconds / 2);
    EXPECT_EQ(status() & SpiFlash::kWip, SpiFlash::kWip);
    wait_seconds(SpiFlash::kEraseSeconds / 2);
    EXPECT_EQ(status(), 0);
}

TEST_F(SpiFlashTest, WriteDisableClearsTheLatch)
{
    command({SpiFlash::kWriteEnable});
    command({SpiFlash::kWriteDisable});
    command({SpiFlash::kProgram, 0, 0, 0, 0x00});
    EXPECT_EQ(flash.at(0), 0xFF);
    EXPECT_EQ(status(), 0);
}

} // namespace
} // namespace trellow::sim::test
