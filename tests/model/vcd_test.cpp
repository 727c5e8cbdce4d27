// The waveform dump: its exact text for a byte and some LED changes, with and
// without the byte wires, the timescale each MCLK rate gets, bit edges on
// whole cycles for frames of any length, LED changes that happen during a
// frame written in time order, a byte that gives way to the next one with no
// unknown instant, and times across an MCLK change.
#include <gtest/gtest.h>

#include <sstream>
#include <utility>
#include <vector>

#include "sim/outputs/vcd.h"
#include "tests/support/case_name.h"

namespace trellow::sim {
namespace {

// The byte wires' declarations and power-up values, when asked for.
struct ByteWires {
    std::string vars, values;
};
const ByteWires kByteWires = {"$var wire 1 - uart_byte[7] $end\n"
                              "$var wire 1 , uart_byte[6] $end\n"
                              "$var wire 1 + uart_byte[5] $end\n"
                              "$var wire 1 * uart_byte[4] $end\n"
                              "$var wire 1 ) uart_byte[3] $end\n"
                              "$var wire 1 ( uart_byte[2] $end\n"
                              "$var wire 1 ' uart_byte[1] $end\n"
                              "$var wire 1 & uart_byte[0] $end\n",
                              "x&\nx'\nx(\nx)\nx*\nx+\nx,\nx-\n"};

std::string header(const std::string& timescale, const ByteWires& bytes = {})
{
    return "$version trellow-sim $end\n"
           "$timescale " + timescale + " $end\n"
           "$scope module board $end\n"
           "$var wire 1 ! uart_tx $end\n"
           "$var wire 1 \" LED1 $end\n"
           "$var wire 1 # LED2_red $end\n"
           "$var wire 1 $ LED2_green $end\n"
           "$var wire 1 % LED2_blue $end\n" +
           bytes.vars +
           "$upscope $end\n"
           "$enddefinitions $end\n"
           "#0\n"
           "$dumpvars\n"
           "1!\n0\"\n0#\n0$\n0%\n" +
           bytes.values +
           "$end\n";
}

// What follows the header.
std::string body(const std::string& text) { return text.substr(text.find("$end\n", text.find("$dumpvars")) + 5); }

// 'A' = 0x41 from cycle 100 to 360, bits LSB first 1000 0010, 26 cycles a
// bit, amid LED changes; a tick (100 ns) is 0.3 cycles. `byte` is written
// with the start bit, `cleared` after the stop bit.
std::string one_byte_body(const std::string& byte, const std::string& cleared)
{
    return "#167\n1\"\n"
           "#333\n" + byte + "0!\n"
           "#420\n1!\n"
           "#507\n1#\n0!\n"
           "#667\n0#\n"
           "#940\n1!\n"
           "#1027\n0!\n"
           "#1113\n1!\n" +
           cleared +
           "#1333\n0\"\n"
           "#2000\n";
}

struct ByteCase {
    const char* name;
    VcdOptions options;
    std::string header;
    std::string body;
};

void PrintTo(const ByteCase& c, std::ostream* os) { *os << c.name; }

class VcdByte : public ::testing::TestWithParam<ByteCase> {};

TEST_P(VcdByte, WithLedChangesAroundAndDuringIt)
{
    VirtualClock clock; // 3 MHz
    std::ostringstream out;
    VcdWriter vcd(out, clock, GetParam().options);
    vcd.led_change({50, Led::Led1, true});
    vcd.led_change({152, Led::Led2Red, true}); // on the edge of data bit 1
    vcd.led_change({200, Led::Led2Red, false});
    EXPECT_EQ(out.str(), GetParam().header) << "a frame on the wire now may start before them";
    vcd.uart_frame({100, 360, 'A'});
    vcd.led_change({400, Led::Led1, false});
    vcd.finish(600);
    EXPECT_EQ(out.str(), GetParam().header + GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Vcd, VcdByte,
    ::testing::Values(ByteCase{"line_and_leds", {}, header("100 ns"), one_byte_body("", "")},
                      ByteCase{"with_the_byte_until_its_stop_bit_ends", {.bytes = true}, header("100 ns", kByteWires),
                               one_byte_body("0-\n1,\n0+\n0*\n0)\n0(\n0'\n1&\n",
                                             "#1200\nx-\nx,\nx+\nx*\nx)\nx(\nx'\nx&\n")}),
    trellow::test::CaseName());

struct TimescaleCase {
    std::uint32_t mclk_hz;
    const char* timescale;
};

class VcdTimescale : public ::testing::TestWithParam<TimescaleCase> {};

TEST_P(VcdTimescale, LongestNoLongerThanACycle)
{
    VirtualClock clock;
    clock.set_mclk_hz(GetParam().mclk_hz);
    std::ostringstream out;
    VcdWriter vcd(out, clock);
    EXPECT_EQ(out.str(), header(GetParam().timescale));
}

INSTANTIATE_TEST_SUITE_P(Vcd, VcdTimescale,
                         ::testing::Values(TimescaleCase{3'000'000, "100 ns"}, TimescaleCase{48'000'000, "10 ns"},
                                           TimescaleCase{12'000'000, "10 ns"}, TimescaleCase{1'000'000, "1 us"},
                                           TimescaleCase{999'999, "1 us"}, TimescaleCase{1'000'001, "100 ns"},
                                           TimescaleCase{32'768, "10 us"}, TimescaleCase{1'000'000'000, "1 ns"},
                                           TimescaleCase{4'000'000'000, "100 ps"}, TimescaleCase{1, "1 s"}),
                         [](const auto& row) { return "Mclk" + std::to_string(row.param.mclk_hz) + "Hz"; });

// (time, level) of each uart_tx change after the initial values.
std::vector<std::pair<std::uint64_t, int>> tx_edges(const std::string& text)
{
    std::vector<std::pair<std::uint64_t, int>> edges;
    std::istringstream in(body(text));
    std::uint64_t now = 0;
    for (std::string line; std::getline(in, line);) {
        if (line[0] == '#') now = std::stoull(line.substr(1));
        if (line.size() == 2 && line[1] == '!') edges.push_back({now, line[0] - '0'});
    }
    return edges;
}

struct FrameCase {
    const char* name;
    UartFrame frame;
    std::vector<std::pair<std::uint64_t, int>> edges;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class VcdFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(VcdFrame, EdgesOnWholeCyclesAtTenthsOfTheFrame)
{
    VirtualClock clock;
    clock.set_mclk_hz(1'000'000'000); // a cycle is a nanosecond, and a tick: times read as cycles
    std::ostringstream out;
    VcdWriter vcd(out, clock);
    vcd.uart_frame(GetParam().frame);
    vcd.finish(GetParam().frame.end);
    EXPECT_EQ(tx_edges(out.str()), GetParam().edges);
}

INSTANTIATE_TEST_SUITE_P(
    Vcd, VcdFrame,
    ::testing::Values(
        FrameCase{"alternating_bits_uneven_length", {0, 255, 0x55},
                  {{0, 0}, {25, 1}, {51, 0}, {76, 1}, {102, 0}, {127, 1}, {153, 0}, {178, 1}, {204, 0}, {229, 1}}},
        FrameCase{"all_ones", {1000, 1260, 0xFF}, {{1000, 0}, {1026, 1}}},
        FrameCase{"all_zeros", {1000, 1260, 0x00}, {{1000, 0}, {1234, 1}}},
        FrameCase{"top_bit_only", {7, 17, 0x80}, {{7, 0}, {15, 1}}}),
    trellow::test::CaseName());

TEST(Vcd, BackToBackFramesWithAnLedChangeInTheSecond)
{
    VirtualClock clock;
    clock.set_mclk_hz(1'000'000'000);
    std::ostringstream out;
    VcdWriter vcd(out, clock, {.bytes = true});
    vcd.uart_frame({0, 100, 0x00});
    vcd.led_change({150, Led::Led2Blue, true});
    vcd.uart_frame({100, 200, 0x01});
    vcd.uart_frame({200, 300, 0x01});
    vcd.line_idle();
    EXPECT_EQ(body(out.str()), "0-\n0,\n0+\n0*\n0)\n0(\n0'\n0&\n0!\n#90\n1!\n"
                               "#100\n1&\n0!\n#110\n1!\n#120\n0!\n#150\n1%\n#190\n1!\n"
                               "#200\n0!\n#210\n1!\n#220\n0!\n#290\n1!\n"
                               "#300\nx-\nx,\nx+\nx*\nx)\nx(\nx'\nx&\n")
        << "a byte gives way to the next at once, the same byte again is no change, and the line falls at once "
           "for the next start bit";
}

TEST(Vcd, TimesFollowTheClockAcrossAnMclkChange)
{
    VirtualClock clock; // the timescale is set at 3 MHz: 100 ns
    std::ostringstream out;
    VcdWriter vcd(out, clock);
    clock.advance_to(3000); // 1 ms at 3 MHz
    clock.set_mclk_hz(48'000'000);
    clock.advance_by(48'000); // 1 ms more
    vcd.led_change({clock.now(), Led::Led1, true});
    vcd.line_idle();
    EXPECT_EQ(out.str(), header("100 ns") + "#20000\n1\"\n");
    vcd.finish(clock.now() + 48); // 1 us later
    EXPECT_EQ(out.str(), header("100 ns") + "#20000\n1\"\n#20010\n");
    vcd.finish(clock.now() + 52); // 1.083 us: to the nearest tick
    EXPECT_EQ(out.str(), header("100 ns") + "#20000\n1\"\n#20010\n#20011\n");
}

} // namespace
} // namespace trellow::sim
