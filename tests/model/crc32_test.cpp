// The CRC engine against the published check values of the CRC catalogue
// (the CRC of "123456789"), each reached the way firmware would: seed
// INIRES, feed DI or DIRB a byte or a halfword at a time, read INIRES or
// RESR (complemented for the algorithms with a final XOR).
#include <gtest/gtest.h>

#include <string_view>

#include "sim/blocks/crc32.h"
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

// Eight algorithm rows crossed with two feed widths run through one parameterised test body, and
// two plain tests cover reset, refused accesses and byte lanes. A row picks the seed, data and
// result registers. The seed has to be written before the first data write, because the engine
// carries on from whatever INIRES holds. The fixture reads the raw result and leaves the
// complement to the test body.
constexpr std::string_view kCheck = "123456789";

// The flags vary independently, so rows can differ in one step alone: Crc32 and Crc32Jamcrc feed
// and read alike, and their check values 0xCBF43926 and 0x340BC6D9 are complements.
struct CheckRow {
    const char* name;
    bool crc32;
    bool msb_first;      // fed through DIRB
    std::uint32_t seed;
    bool read_reversed;  // the result is RESR's
    bool complement;     // the algorithm XORs its result with all ones
    std::uint32_t check;
};

class Crc32Check : public Models, public ::testing::WithParamInterface<std::tuple<CheckRow, unsigned>> {
protected:
    Peripheral& crc = block("CRC32");

    // Returns the register value before any complement. A 32-bit result is joined from two
    // halfword reads, which relies on the high half sitting two bytes above the low one.
    std::uint32_t result(const CheckRow& row)
    {
        if (!row.crc32) return crc.read(row.read_reversed ? Crc32::CRC16RESR : Crc32::CRC16INIRES, 2);
        const std::uint32_t lo = row.read_reversed ? Crc32::CRC32RESR_LO : Crc32::CRC32INIRES_LO;
        return crc.read(lo, 2) | (crc.read(lo + 2, 2) << 16);
    }
};

TEST_P(Crc32Check, GivesThePublishedCheckValue)
{
    const auto& [row, width] = GetParam();
    if (row.crc32) {
        crc.write(Crc32::CRC32INIRES_LO, 2, row.seed & 0xFFFF);
        crc.write(Crc32::CRC32INIRES_HI, 2, row.seed >> 16);
    } else {
        crc.write(Crc32::CRC16INIRES, 2, row.seed);
    }
    const std::uint32_t in = row.crc32 ? (row.msb_first ? Crc32::CRC32DIRB : Crc32::CRC32DI)
                                       : (row.msb_first ? Crc32::CRC16DIRB : Crc32::CRC16DI);
    std::size_t i = 0;
    // Nine characters make four halfwords (i = 0, 2, 4, 6), and the byte loop below then feeds the
    // '9' left at i = 8. At width 1 that loop feeds all nine. The earlier character goes in the
    // low byte, so "12" is written as 0x3231.
    if (width == 2)
        for (; i + 1 < kCheck.size(); i += 2)
            crc.write(in, 2, static_cast<std::uint8_t>(kCheck[i]) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(kCheck[i + 1])) << 8));
    for (; i < kCheck.size(); ++i) crc.write(in, 1, static_cast<std::uint8_t>(kCheck[i]));
    // The complement is taken in 32 bits, so a 16-bit result needs its upper half cleared again
    // before the comparison.
    const std::uint32_t mask = row.crc32 ? 0xFFFF'FFFF : 0xFFFF;
    EXPECT_EQ(row.complement ? ~result(row) & mask : result(row), row.check);
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(
    Crc32, Crc32Check,
    ::testing::Combine(
        ::testing::Values(CheckRow{"Crc32", true, false, 0xFFFF'FFFF, true, true, 0xCBF4'3926},
                          CheckRow{"Crc32Jamcrc", true, false, 0xFFFF'FFFF, true, false, 0x340B'C6D9},
                          CheckRow{"Crc32Bzip2", true, true, 0xFFFF'FFFF, false, true, 0xFC89'1918},
                          CheckRow{"Crc32Mpeg2", true, true, 0xFFFF'FFFF, false, false, 0x0376'E6E7},
                          CheckRow{"Crc16CcittFalse", false, true, 0xFFFF, false, false, 0x29B1},
                          CheckRow{"Crc16Xmodem", false, true, 0x0000, false, false, 0x31C3},
                          CheckRow{"Crc16Mcrf4xx", false, false, 0xFFFF, true, false, 0x6F91},
                          CheckRow{"Crc16Kermit", false, false, 0x0000, true, false, 0x2189}),
        ::testing::Values(1u, 2u)),
    [](const auto& param_info) {
        return std::string(std::get<0>(param_info.param).name) + (std::get<1>(param_info.param) == 1 ? "Bytes" : "Halfwords");
    });

TEST_F(Models, Crc32ResetsToAllOnesAndRefusesWritesToItsResults)
{
    Peripheral& crc = block("CRC32");
    // Moves both engines off their reset values, so that the reset below has something to undo.
    crc.write(Crc32::CRC16INIRES, 2, 0x1234);
    crc.write(Crc32::CRC32DI, 1, 0x55);
    crc.reset();
    for (std::uint32_t offset : {Crc32::CRC32INIRES_LO, Crc32::CRC32INIRES_HI, Crc32::CRC32RESR_LO,
                                 Crc32::CRC32RESR_HI, Crc32::CRC16INIRES, Crc32::CRC16RESR})
        EXPECT_EQ(crc.read(offset, 2), 0xFFFFu) << crc.register_name(offset);
    // Zero differs from the reset value, so a write that got through would show in the read back.
    crc.write(Crc32::CRC16RESR, 2, 0);
    expect_one_error("CRC32", Crc32::CRC16RESR);
    EXPECT_EQ(crc.read(Crc32::CRC16RESR, 2), 0xFFFFu);
    crc.read(Crc32::CRC32DI, 4);
    expect_one_error("CRC32", Crc32::CRC32DI);
}

// A byte written to a data register's upper half feeds that byte alone.
TEST_F(Models, Crc32ByteWriteToTheHighHalfFeedsThatByte)
{
    Peripheral& crc = block("CRC32");
    // The character is passed unshifted; only the offset selects the upper half.
    crc.write(Crc32::CRC16DIRB + 1, 1, '1');
    // Kept before the reset, which wipes it so that the second byte does not continue from the
    // first.
    const std::uint32_t high = crc.read(Crc32::CRC16INIRES, 2);
    crc.reset();
    crc.write(Crc32::CRC16DIRB, 1, '1');
    EXPECT_EQ(high, crc.read(Crc32::CRC16INIRES, 2));
}

} // namespace
} // namespace trellow::sim::test
