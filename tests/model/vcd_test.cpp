// The waveform dump: its exact text for a byte and some LED changes, bit
// edges on whole cycles for frames of any length, LED changes that happen
// during a frame written in time order, and times across an MCLK change.
#include <gtest/gtest.h>

#include <sstream>
#include <utility>
#include <vector>

#include "sim/outputs/vcd.h"

namespace trellow::sim {
namespace {

const std::string kHeader = "$version trellow-sim $end\n"
                            "$timescale 1 ns $end\n"
                            "$scope module board $end\n"
                            "$var wire 1 ! uart_tx $end\n"
                            "$var wire 1 \" LED1 $end\n"
                            "$var wire 1 # LED2_red $end\n"
                            "$var wire 1 $ LED2_green $end\n"
                            "$var wire 1 % LED2_blue $end\n"
                            "$var wire 8 & uart_byte [7:0] $end\n"
                            "$upscope $end\n"
                            "$enddefinitions $end\n"
                            "#0\n"
                            "$dumpvars\n"
                            "1!\n0\"\n0#\n0$\n0%\nbxxxxxxxx &\n"
                            "$end\n";

TEST(Vcd, OneByteWithLedChangesAroundAndDuringIt)
{
    VirtualClock clock; // 3 MHz: a cycle is 333.3 ns
    std::ostringstream out;
    VcdWriter vcd(out, clock);
    vcd.led_change({50, Led::Led1, true});
    vcd.led_change({152, Led::Led2Red, true}); // on the edge of data bit 1
    vcd.led_change({200, Led::Led2Red, false});
    EXPECT_EQ(out.str(), kHeader) << "a frame on the wire now may start before them";
    // 'A' = 0x41, bits LSB first 1000 0010; 26 cycles a bit.
    vcd.uart_frame({100, 360, 'A'});
    vcd.led_change({400, Led::Led1, false});
    vcd.finish(600);
    EXPECT_EQ(out.str(), kHeader + "#16667\n1\"\n"
                                   "#33333\nb01000001 &\n0!\n"
                                   "#42000\n1!\n"
                                   "#50667\n1#\n0!\n"
                                   "#66667\n0#\n"
                                   "#94000\n1!\n"
                                   "#102667\n0!\n"
                                   "#111333\n1!\n"
                                   "#133333\n0\"\n"
                                   "#200000\n");
}

// (time, level) of each uart_tx change after the initial values.
std::vector<std::pair<std::uint64_t, int>> tx_edges(const std::string& text)
{
    std::vector<std::pair<std::uint64_t, int>> edges;
    std::istringstream in(text.substr(kHeader.size()));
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
    clock.set_mclk_hz(1'000'000'000); // a cycle is a nanosecond: times read as cycles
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
    [](const auto& row) { return std::string(row.param.name); });

TEST(Vcd, BackToBackFramesWithAnLedChangeInTheSecond)
{
    VirtualClock clock;
    clock.set_mclk_hz(1'000'000'000);
    std::ostringstream out;
    VcdWriter vcd(out, clock);
    vcd.uart_frame({0, 100, 0x00});
    vcd.led_change({150, Led::Led2Blue, true});
    vcd.uart_frame({100, 200, 0x00});
    vcd.finish(200);
    const std::string body = out.str().substr(kHeader.size());
    EXPECT_EQ(body, "b00000000 &\n0!\n#90\n1!\n#100\n0!\n#150\n1%\n#190\n1!\n#200\n")
        << "the same byte again is no change; the line falls at once for the next start bit";
}

TEST(Vcd, TimesFollowTheClockAcrossAnMclkChange)
{
    VirtualClock clock;
    clock.advance_to(3000); // 1 ms at 3 MHz
    clock.set_mclk_hz(48'000'000);
    clock.advance_by(48'000); // 1 ms more
    std::ostringstream out;
    VcdWriter vcd(out, clock);
    vcd.led_change({clock.now(), Led::Led1, true});
    vcd.line_idle();
    EXPECT_EQ(out.str(), kHeader + "#2000000\n1\"\n");
    vcd.finish(clock.now() + 48); // 1 us later
    EXPECT_EQ(out.str(), kHeader + "#2000000\n1\"\n#2001000\n");
}

} // namespace
} // namespace trellow::sim
