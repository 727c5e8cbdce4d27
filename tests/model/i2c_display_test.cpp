// The 128x64 display as an I2C controller's bytes reach it: control bytes
// with and without Co, the three addressing modes and their wrapping, and
// the picture the panel shows from its RAM and settings.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "sim/devices/i2c_display.h"

namespace trellow::sim::test {
namespace {

class I2cDisplayTest : public ::testing::Test {
protected:
    // One write transfer: start, the bytes, stop.
    void write(std::vector<std::uint8_t> bytes)
    {
        ASSERT_TRUE(display.event(I2cEvent::StartSend));
        for (const std::uint8_t b : bytes) ASSERT_TRUE(display.send(b));
        display.event(I2cEvent::Finish);
    }
    void commands(std::vector<std::uint8_t> bytes)
    {
        bytes.insert(bytes.begin(), 0x00);
        write(bytes);
    }
    void data(std::vector<std::uint8_t> bytes)
    {
        bytes.insert(bytes.begin(), 0x40);
        write(bytes);
    }
    bool lit(unsigned x, unsigned y) { return display.picture()[y * I2cDisplay::kWidth + x] != 0; }

    I2cDisplay display;
};

TEST_F(I2cDisplayTest, ReadsAreRefusedAtTheAddress)
{
    EXPECT_FALSE(display.event(I2cEvent::StartRecv));
}

TEST_F(I2cDisplayTest, CoSetAlternatesControlAndOneByte)
{
    // Command B2 (page 2), then one data byte, then command 0x05 (column 5), then data.
    write({0x80, 0xB2, 0xC0, 0x11, 0x80, 0x05, 0xC0, 0x22});
    EXPECT_EQ(display.ram(2, 0), 0x11);
    EXPECT_EQ(display.ram(2, 5), 0x22);
}

struct ModeCase {
    const char* name;
    std::vector<std::uint8_t> setup;
    // Where the bytes 1, 2, 3, 4, 5 land: {page, column}.
    std::vector<std::pair<unsigned, unsigned>> cells;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
class I2cDisplayModes : public I2cDisplayTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(I2cDisplayModes, DataWalksAndWrapsAsTheModeSays)
{
    commands(GetParam().setup);
    data({1, 2, 3, 4, 5});
    // A later byte in the same cell wins.
    std::map<std::pair<unsigned, unsigned>, unsigned> expected;
    for (unsigned i = 0; i < GetParam().cells.size(); ++i) expected[GetParam().cells[i]] = i + 1;
    for (const auto& [cell, byte] : expected)
        EXPECT_EQ(display.ram(cell.first, cell.second), byte) << "page " << cell.first << " column " << cell.second;
}

INSTANTIATE_TEST_SUITE_P(
    Table, I2cDisplayModes,
    ::testing::Values(
        // Columns 10..11 of pages 1..2, then back to the range's start.
        ModeCase{"Horizontal", {0x20, 0x00, 0x21, 10, 11, 0x22, 1, 2}, {{1, 10}, {1, 11}, {2, 10}, {2, 11}, {1, 10}}},
        ModeCase{"Vertical", {0x20, 0x01, 0x21, 10, 11, 0x22, 1, 2}, {{1, 10}, {2, 10}, {1, 11}, {2, 11}, {1, 10}}},
        // Page mode: column 126 set by nibbles, wrapping at 127 on the same page.
        ModeCase{"Page", {0x20, 0x02, 0xB3, 0x0E, 0x17}, {{3, 126}, {3, 127}, {3, 0}, {3, 1}, {3, 2}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(I2cDisplayTest, PictureFollowsRamAndTheSettings)
{
    commands({0xB0, 0x00, 0x10});
    data({0x01}); // column 0, row 0
    EXPECT_FALSE(lit(0, 0)) << "off from reset";
    commands({0x8D, 0x14, 0xAF});
    EXPECT_TRUE(lit(0, 0));
    EXPECT_FALSE(lit(1, 0));
    commands({0xA1});
    EXPECT_TRUE(lit(127, 0)) << "segment remap mirrors the columns";
    commands({0xC8});
    EXPECT_TRUE(lit(127, 63)) << "COM scan flips the rows";
    commands({0xA7});
    EXPECT_FALSE(lit(127, 63));
    EXPECT_TRUE(lit(0, 0)) << "inverse";
    commands({0xA6, 0xA0, 0xC0, 0x41});
    EXPECT_TRUE(lit(0, 63)) << "start line 1: RAM row 0 shows on the last row";
    commands({0xA5});
    EXPECT_TRUE(lit(64, 32)) << "entire display on";
    commands({0xAE});
    EXPECT_FALSE(lit(64, 32));
}

TEST_F(I2cDisplayTest, ArgumentBytesAreNotTakenForCommands)
{
    // Contrast 0xAF and scroll set-up's six bytes: none of them turns the display on.
    commands({0x8D, 0x14, 0x81, 0xAF, 0x26, 0x00, 0xAF, 0x00, 0xAF, 0x00, 0xFF});
    EXPECT_FALSE(display.on());
    commands({0xAF});
    EXPECT_TRUE(display.on());
}

} // namespace
} // namespace trellow::sim::test
