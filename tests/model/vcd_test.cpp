// The waveform dump: its exact text for a byte and some LED changes, with and
// without the byte wires, the timescale each MCLK rate gets, the edges of
// frames the UART sends and the host sends in each format where the models
// put them, LED changes that happen during a frame written in time order, a
// byte that gives way to the next one with no unknown instant, the host's
// frames held back until the clock passes them, and times across an MCLK
// change.
#include <gtest/gtest.h>

#include <sstream>
#include <utility>
#include <vector>

#include "sim/outputs/vcd.h"
#include "tests/model/model_fixture.h"
#include "tests/support/case_name.h"

namespace trellow::sim {
namespace {

// An 8N1 frame of `bit` cycles a bit, sent with the UART clocked at MCLK.
UartFrame frame_8n1(Cycles start, Cycles bit, std::uint8_t value, const VirtualClock& clock)
{
    return {.start = start,
            .end = start + 10 * bit,
            .value = value,
            .address = false,
            .format = {},
            .timing = {static_cast<std::uint32_t>(bit), 0, clock.mclk_hz(), clock.mclk_hz()}};
}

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
    vcd.uart_frame(frame_8n1(100, 26, 'A', clock));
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

using Edges = std::vector<std::pair<std::uint64_t, int>>;

// (time, level) of each change of the wire with `code` after the initial
// values, and whether the stamps only ever grow.
Edges edges_of(const std::string& text, char code, bool* ordered = nullptr)
{
    Edges edges;
    std::istringstream in(body(text));
    std::uint64_t now = 0;
    if (ordered) *ordered = true;
    for (std::string line; std::getline(in, line);) {
        if (line[0] == '#') {
            const std::uint64_t t = std::stoull(line.substr(1));
            if (ordered && t <= now && now != 0) *ordered = false;
            now = t;
        }
        if (line.size() == 2 && line[1] == code) edges.push_back({now, line[0] - '0'});
    }
    return edges;
}

// The changes a frame makes on an idle-high line: bit n of `levels` from
// edge n, high again from the last edge.
Edges line_changes(const std::string& levels, const std::vector<Cycles>& edges)
{
    Edges out;
    int level = 1;
    for (std::size_t n = 0; n <= levels.size(); ++n) {
        const int next = n == levels.size() ? 1 : levels[n] - '0';
        if (next != level) out.push_back({edges[n], next});
        level = next;
    }
    return out;
}

using Parity = SerialFormat::Parity;
using test::k8N1;

struct FormatCase {
    const char* name;
    std::uint32_t ctlw0, brw, mctlw; // the firmware's
    std::uint8_t value;
    std::string levels; // start bit first
    std::optional<SerialFormat> host; // sends `value` in its own format, the same frame
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class VcdFormats : public test::Models, public ::testing::WithParamInterface<FormatCase> {};

// Bit n of a frame lasts (BRW, or 16 BRW + BRF oversampled) + bit (n mod 8)
// of BRS periods of SMCLK; the board's clock turns each edge's distance from
// the start bit into MCLK cycles.
std::vector<Cycles> uart_edges(const FormatCase& c, Cycles start, unsigned bits, std::uint32_t smclk,
                               const VirtualClock& clock)
{
    const bool os16 = (c.mctlw & 1u) != 0;
    const std::uint64_t bit = os16 ? 16 * c.brw + ((c.mctlw >> 4) & 0xFu) : c.brw;
    std::vector<Cycles> edges;
    std::uint64_t ticks = 0;
    for (unsigned n = 0; n <= bits; ++n) {
        edges.push_back(start + clock.cycles_for(ticks, smclk));
        ticks += bit + ((c.mctlw >> (8 + n % 8)) & 1u);
    }
    return edges;
}

TEST_P(VcdFormats, EdgesWhereTheUartAndTheHostPutThem)
{
    const FormatCase& c = GetParam();
    hold_watchdog();
    // A cycle is a nanosecond, and so is a tick: times read as cycles, and
    // SMCLK's 3 MHz periods are no whole number of them.
    clock.set_mclk_hz(1'000'000'000);
    bring_up_uart(c.ctlw0, c.brw, c.mctlw);
    std::ostringstream out;
    VcdWriter vcd(out, clock, {.rx = true});
    host.frame_queued.listen([&](const UartWire& w) { vcd.rx_frame(w); });

    constexpr Cycles kHostStart = 1000; // while the UART's frame is on the wire
    uart.write(EusciA::TXBUF, 2, c.value);
    if (c.host) {
        host.set_format(*c.host);
        host.send(std::string(1, static_cast<char>(c.value)), kHostStart);
    }
    while (auto next = clock.next_deadline()) clock.advance_to(*next);
    ASSERT_EQ(signals.sent.size(), 1u);
    vcd.uart_frame(signals.sent[0]);
    vcd.finish(clock.now());

    const std::vector<Cycles> tx = uart_edges(c, 0, static_cast<unsigned>(c.levels.size()), cs.smclk_hz(), clock);
    EXPECT_EQ(signals.sent[0].end, tx.back());
    bool ordered = false;
    EXPECT_EQ(edges_of(out.str(), '!', &ordered), line_changes(c.levels, tx));
    EXPECT_TRUE(ordered) << out.str();
    if (!c.host) return;
    // The host's bit edges fall on the cycle nearest its own bit clock.
    std::vector<Cycles> rx;
    for (std::uint64_t n = 0; n <= c.levels.size(); ++n)
        rx.push_back(kHostStart + (n * clock.mclk_hz() + c.host->baud / 2) / c.host->baud);
    EXPECT_EQ(edges_of(out.str(), '.'), line_changes(c.levels, rx));
    EXPECT_EQ(uart.read(EusciA::RXBUF, 2), c.value) << "the receiver reads the frame drawn";
    EXPECT_EQ(uart.read(EusciA::STATW, 2) & (EusciA::kFe | EusciA::kPe | EusciA::kOe), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Vcd, VcdFormats,
    ::testing::Values(
        FormatCase{"8N1", k8N1, 26, 0, 'A', "0" "10000010" "1", SerialFormat{}},
        FormatCase{"7E2", k8N1 | 0x1000 | 0xC000 | 0x0800, 26, 0, 'C', "0" "1100001" "1" "11",
                   SerialFormat{.data_bits = 7, .parity = Parity::Even, .stop_bits = 2}},
        FormatCase{"MsbFirst", k8N1 | 0x2000, 26, 0, 0x31, "0" "00110001" "1", SerialFormat{.msb_first = true}},
        FormatCase{"8O1", k8N1 | 0x8000, 26, 0, 'C', "0" "11000010" "0" "1", SerialFormat{.parity = Parity::Odd}},
        FormatCase{"7O1MsbFirst", k8N1 | 0x1000 | 0x8000 | 0x2000, 26, 0, 'a', "0" "1100001" "0" "1",
                   SerialFormat{.data_bits = 7, .parity = Parity::Odd, .msb_first = true}},
        // 3 MHz / 115200 = 16 * 1 + 10.04: BRF 10, and BRS 0x25 lengthens
        // bits 0, 2, 5 and 8 by a period.
        FormatCase{"OversampledAndModulated", k8N1, 1, 0x25A1, 'z', "0" "01011110" "1", SerialFormat{}},
        FormatCase{"ModulatedEveryBit", k8N1, 26, 0xFF00, 0x55, "0" "10101010" "1", SerialFormat{}},
        // Address-bit multiprocessor mode with UCTXADDR: the bit after the
        // data is high. No host speaks it.
        FormatCase{"AddressBit", k8N1 | 0x0400 | 0x0004, 26, 0, 'A', "0" "10000010" "1" "1", std::nullopt}),
    trellow::test::CaseName());

TEST(Vcd, HostFramesWaitForTheClockAndOnlyWithTheRxWire)
{
    VirtualClock clock;
    clock.set_mclk_hz(1'000'000'000);
    SerialHost host(clock);
    std::ostringstream plain, with_rx;
    VcdWriter without(plain, clock), vcd(with_rx, clock, {.rx = true});
    host.frame_queued.listen([&](const UartWire& w) {
        without.rx_frame(w);
        vcd.rx_frame(w);
    });
    EXPECT_EQ(plain.str().find("uart_rx"), std::string::npos);
    EXPECT_NE(with_rx.str().find("$var wire 1 . uart_rx $end\n$var wire 1 \" LED1"), std::string::npos)
        << "declared after uart_tx";
    EXPECT_NE(with_rx.str().find("1!\n0\"\n0#\n0$\n0%\n1.\n$end"), std::string::npos) << "idle high";
    host.send("U", 100'000); // 0x55: every bit changes, 8681 cycles a bit
    vcd.line_idle();
    EXPECT_EQ(edges_of(with_rx.str(), '.'), Edges{}) << "nothing before the clock gets there";
    clock.advance_to(100'000 + 2 * 8681);
    vcd.led_change({clock.now(), Led::Led1, true});
    vcd.line_idle();
    EXPECT_EQ(edges_of(with_rx.str(), '.'), (Edges{{100'000, 0}, {108'681, 1}, {117'361, 0}}));
    vcd.finish(100'000 + 4 * 8681);
    EXPECT_EQ(edges_of(with_rx.str(), '.').size(), 5u) << "up to the end of the run only";
    without.finish(clock.now());
    EXPECT_EQ(edges_of(plain.str(), '.'), Edges{});
}

TEST(Vcd, BackToBackFramesWithAnLedChangeInTheSecond)
{
    VirtualClock clock;
    clock.set_mclk_hz(1'000'000'000);
    std::ostringstream out;
    VcdWriter vcd(out, clock, {.bytes = true});
    vcd.uart_frame(frame_8n1(0, 10, 0x00, clock));
    vcd.led_change({150, Led::Led2Blue, true});
    vcd.uart_frame(frame_8n1(100, 10, 0x01, clock));
    vcd.uart_frame(frame_8n1(200, 10, 0x01, clock));
    vcd.line_idle();
    const std::string x = "x-\nx,\nx+\nx*\nx)\nx(\nx'\nx&\n", one = "0-\n0,\n0+\n0*\n0)\n0(\n0'\n1&\n";
    EXPECT_EQ(body(out.str()), "0-\n0,\n0+\n0*\n0)\n0(\n0'\n0&\n0!\n#90\n1!\n"
                               "#99\n" + x + "#100\n" + one + "0!\n#110\n1!\n#120\n0!\n#150\n1%\n#190\n1!\n"
                               "#199\n" + x + "#200\n" + one + "0!\n#210\n1!\n#220\n0!\n#290\n1!\n"
                               "#300\n" + x)
        << "a byte is x for the last tick before the next, even the same byte again, so each frame is a span of "
           "its own; the line falls at once for the next start bit";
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
