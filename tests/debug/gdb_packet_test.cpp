// The framing layer on its own: what goes on the wire for a reply, and how
// the bytes gdb sends split into packets, acks and interrupts, however
// malformed or long.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/debug/gdb_packet.h"
#include "tests/debug/gdb_wire.h"

using namespace trellow::sim::gdb;
using trellow::debug_tests::framed;

namespace {

using Event = PacketReader::Event;

std::vector<Event> feed_all(PacketReader& reader, const std::string& bytes)
{
    std::vector<Event> events;
    for (char c : bytes)
        if (const Event e = reader.feed(c); e != Event::None) events.push_back(e);
    return events;
}

struct FramingCase {
    const char* name;
    std::string payload;
    std::string body; // between '$' and '#'
};

class Framing : public ::testing::TestWithParam<FramingCase> {};

// The characters that frame a packet or start a run-length code go escaped,
// so that gdb reads back exactly the payload.
TEST_P(Framing, EscapesWhatTheFramingGivesMeaningTo)
{
    const std::string wire = frame(GetParam().payload);
    EXPECT_EQ(wire, framed(GetParam().body));
    const std::vector<std::uint8_t> back = unescape(GetParam().body);
    EXPECT_EQ(std::string(back.begin(), back.end()), GetParam().payload);
}

INSTANTIATE_TEST_SUITE_P(Payloads, Framing,
                         ::testing::Values(FramingCase{"Plain", "OK", "OK"}, FramingCase{"Empty", "", ""},
                                           FramingCase{"Hash", "a#b", "a}\x03" "b"},
                                           FramingCase{"Dollar", "$", "}\x04"},
                                           FramingCase{"Brace", "}", "}]"},
                                           FramingCase{"Star", "aaaa*", "aaaa}\x0a"}),
                         [](const auto& p) { return std::string(p.param.name); });

struct ReaderCase {
    const char* name;
    std::string bytes;
    std::vector<Event> events;
    std::string payload; // of the last packet
};

class Reader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, SplitsTheStream)
{
    PacketReader reader;
    EXPECT_EQ(feed_all(reader, GetParam().bytes), GetParam().events);
    if (!GetParam().payload.empty()) {
        EXPECT_EQ(reader.payload(), GetParam().payload);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Reader,
    ::testing::Values(ReaderCase{"Packet", framed("qC"), {Event::Packet}, "qC"},
                      ReaderCase{"AcksAndInterrupt", "+-\x03", {Event::Ack, Event::Nak, Event::Interrupt}, ""},
                      ReaderCase{"JunkBetweenPackets", "xyz" + framed("g") + "\r\n", {Event::Packet}, "g"},
                      ReaderCase{"WrongChecksum", "$qC#00" + framed("g"), {Event::BadChecksum, Event::Packet}, "g"},
                      ReaderCase{"ChecksumNotHex", "$qC#zz", {Event::BadChecksum}, ""},
                      ReaderCase{"CutOffByANewPacket", "$abc" + framed("qC"), {Event::Packet}, "qC"},
                      ReaderCase{"BinaryDataKeptEscaped", framed("X0,1:}\x03"), {Event::Packet}, "X0,1:}\x03"}),
    [](const auto& p) { return std::string(p.param.name); });

// A packet of the largest payload held is served; one byte more and it is
// dropped, once, and the reader finds the next packet.
TEST(ReaderBound, HoldsThePayloadUpToTheBoundAndNoFurther)
{
    PacketReader reader;
    const std::string largest(kMaxPayload, 'a');
    EXPECT_EQ(feed_all(reader, framed(largest)), std::vector<Event>{Event::Packet});
    EXPECT_EQ(reader.payload().size(), kMaxPayload);
    EXPECT_EQ(feed_all(reader, framed(largest + "a") + framed("qC")), (std::vector<Event>{Event::Overflow, Event::Packet}));
    EXPECT_EQ(reader.payload(), "qC");
}

TEST(ReaderBound, ASenderThatNeverEndsItsPacketCostsNoMoreThanTheBound)
{
    PacketReader reader;
    reader.feed('$');
    std::size_t overflows = 0, most = 0;
    for (std::size_t i = 0; i < 64 * kMaxPayload; ++i) {
        if (reader.feed(static_cast<char>('a' + i % 26)) == Event::Overflow) ++overflows;
        most = std::max(most, reader.payload().size());
    }
    EXPECT_EQ(overflows, 1u);
    EXPECT_LE(most, kMaxPayload);
    EXPECT_EQ(feed_all(reader, framed("qC")), std::vector<Event>{Event::Packet}) << "and recovers";
}

// gdb never sends more than the PacketSize it is told; the bound leaves room
// beyond that so that no packet it sends is cut.
TEST(ReaderBound, IsAboveThePacketSizeAdvertised) { EXPECT_GT(kMaxPayload, kPacketSize + 4); }

struct HexCase {
    const char* text;
    std::optional<std::uint32_t> value;
    const char* rest;
};

class TakeHex : public ::testing::TestWithParam<HexCase> {};

TEST_P(TakeHex, ReadsAThirtyTwoBitNumberAtTheFront)
{
    std::string_view s = GetParam().text;
    EXPECT_EQ(take_hex(s), GetParam().value);
    EXPECT_EQ(s, GetParam().rest);
}

INSTANTIATE_TEST_SUITE_P(Numbers, TakeHex,
                         ::testing::Values(HexCase{"20000100,4", 0x2000'0100u, ",4"}, HexCase{"FFFFffff", 0xFFFF'FFFFu, ""},
                                           HexCase{"100000000", std::nullopt, "100000000"},
                                           HexCase{",4", std::nullopt, ",4"}, HexCase{"", std::nullopt, ""}));

} // namespace
