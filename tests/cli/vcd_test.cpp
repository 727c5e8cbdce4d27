// trellow-sim --vcd as waveform viewers read it: the signals declared, time
// moving forward, the serial line decoded the way a receiver samples it, the
// byte wires on request; and the real readers: sigrok-cli's UART decoder
// (libsigrok, as PulseView uses it) on the shipped image's line and on both
// lines of a typed echo, and GTKWave's own loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

#include "tests/cli/cli_support.h"

using namespace trellow::cli_tests;

namespace {

using Changes = std::vector<std::pair<std::uint64_t, std::string>>;

struct Var {
    std::string code;
    int width = 0;
};

// Value changes of a dump, by identifier code: (time in ticks, value).
struct Dump {
    std::string timescale;
    std::map<std::string, Var> vars; // by name
    std::map<std::string, Changes> changes;
};

Dump parse(const std::string& text)
{
    Dump d;
    std::istringstream in(text);
    std::string word;
    while (in >> word && word != "$enddefinitions") {
        if (word == "$timescale") std::getline(in, d.timescale, '$');
        if (word != "$var") continue;
        std::string type, code, name;
        Var v;
        in >> type >> v.width >> v.code >> name;
        d.vars[name] = v;
    }
    in >> word; // $end
    std::uint64_t now = 0;
    bool stamped = false;
    while (in >> word) {
        if (word == "$dumpvars" || word == "$end") continue;
        if (word[0] == '#') {
            const std::uint64_t t = std::stoull(word.substr(1));
            EXPECT_TRUE(!stamped || t > now) << "#" << t << " after #" << now;
            now = t;
            stamped = true;
        } else if (word[0] == 'b') {
            std::string code;
            in >> code;
            d.changes[code].push_back({now, word.substr(1)});
        } else {
            d.changes[word.substr(1)].push_back({now, word.substr(0, 1)});
        }
    }
    return d;
}

// Value of a signal at time t: its last change at or before t.
std::string value_at(const Changes& changes, double t)
{
    std::string v;
    for (const auto& [when, value] : changes)
        if (static_cast<double>(when) <= t) v = value;
    return v;
}

int level(const Changes& changes, double t) { return value_at(changes, t).empty() ? -1 : value_at(changes, t) == "1"; }

constexpr double kTicksPerSecond = 1e7; // the timescale of the dump, 100 ns
constexpr double kBit = kTicksPerSecond / 115200;

// What a receiver at 115200 baud, 8N1, makes of the line: it waits for a
// falling edge and samples the middle of each bit after it.
std::string receive(const Changes& tx)
{
    std::string text;
    double ready = 0;
    for (const auto& [when, value] : tx) {
        if (value != "0" || static_cast<double>(when) < ready) continue;
        unsigned byte = 0;
        for (unsigned i = 0; i < 8; ++i) byte |= static_cast<unsigned>(level(tx, when + (1.5 + i) * kBit)) << i;
        EXPECT_EQ(level(tx, when + 9.5 * kBit), 1) << "stop bit of the frame at #" << when;
        text += static_cast<char>(byte);
        ready = when + 9.5 * kBit;
    }
    return text;
}


const std::string kThreeLines = "counter = 0\r\ncounter = 1\r\ncounter = 2\r\n";
const std::vector<std::string> kDefaultWires = {"LED1", "LED2_blue", "LED2_green", "LED2_red", "uart_tx"};

// A dump of the shipped image's first `lines` lines, with `extra` options.
std::filesystem::path dump(const std::string& name, const std::string& lines, std::vector<std::string> extra = {})
{
    const std::filesystem::path wave = trellow::test::TinyElf::write_file(name, {});
    std::vector<std::string> args = {kFirmware, "--lines", lines, "--vcd", wave.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome o = sim(args);
    EXPECT_EQ(o.status, 0) << o.err;
    return wave;
}

std::vector<std::string> names(const Dump& d)
{
    std::vector<std::string> n;
    for (const auto& [name, var] : d.vars) n.push_back(name);
    return n;
}

TEST(CliVcd, FirstLineAsAWaveform)
{
    const Dump d = parse(read_text(dump("first-line.vcd", "1")));
    EXPECT_EQ(d.timescale, " 100 ns ");
    EXPECT_EQ(names(d), kDefaultWires) << "no byte wires unless asked for";
    for (const auto& [name, var] : d.vars) EXPECT_EQ(var.width, 1) << name;
    const auto& tx = d.changes.at(d.vars.at("uart_tx").code);
    ASSERT_FALSE(tx.empty());
    EXPECT_EQ(tx.front(), (std::pair<std::uint64_t, std::string>{0, "1"})) << "idle high from the start";
    EXPECT_EQ(receive(tx), "counter = 0\r\n");

    const auto& led1 = d.changes.at(d.vars.at("LED1").code);
    ASSERT_GE(led1.size(), 3u);
    EXPECT_EQ(led1[0].second, "0");
    EXPECT_EQ(led1[1].second, "1");
    EXPECT_EQ(led1[2].second, "0");
    EXPECT_EQ(led1[1].first, 6640u) << "664,000 ns: 1,992 cycles at 3 MHz";
    EXPECT_LT(led1[2].first, tx[1].first) << "LED1 blinks before the line is sent";
}

// An LED switched at 1 kHz is told as a glow on stderr, but the waveform
// has every edge: two per period, 600 periods.
TEST(CliVcd, GlowingLedKeepsEveryEdge)
{
    const std::filesystem::path wave = trellow::test::TinyElf::write_file("glow.vcd", {});
    const Outcome o = sim({test_image("led-glow"), "--time", "1", "--vcd", wave.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    const Dump d = parse(read_text(wave));
    const auto& red = d.changes.at(d.vars.at("LED2_red").code);
    EXPECT_GE(red.size(), 1200u);
    for (std::size_t i = 1; i < red.size(); ++i) ASSERT_NE(red[i].second, red[i - 1].second) << i;
    EXPECT_EQ(red.back().second, "1");
}

// Twelve lines, so that "counter = 11" puts two equal frames back to back:
// they must still read as two bytes.
TEST(CliVcd, BytesHoldEachFrameFromItsStartBitToItsEnd)
{
    const Dump d = parse(read_text(dump("lines-bytes.vcd", "12", {"--vcd-bytes"})));
    std::vector<std::string> wires = kDefaultWires;
    for (int i = 0; i < 8; ++i) wires.push_back("uart_byte[" + std::to_string(i) + "]");
    std::sort(wires.begin(), wires.end());
    ASSERT_EQ(names(d), wires);
    for (const auto& [name, var] : d.vars) EXPECT_EQ(var.width, 1) << name;
    const auto byte_at = [&](double t) {
        std::string bits;
        for (int i = 7; i >= 0; --i)
            bits += value_at(d.changes.at(d.vars.at("uart_byte[" + std::to_string(i) + "]").code), t);
        return bits;
    };
    // The line's own frame: ten bits of 26 cycles at 3 MHz.
    constexpr double kFrame = 10 * 26 * kTicksPerSecond / 3e6;
    const auto& tx = d.changes.at(d.vars.at("uart_tx").code);
    std::string text, previous = "xxxxxxxx";
    double previous_end = -kFrame;
    unsigned back_to_back_pairs = 0;
    for (const auto& [when, value] : tx) {
        const double t = static_cast<double>(when);
        if (value != "0" || t < previous_end - kFrame / 20) continue;
        EXPECT_EQ(byte_at(t - 1), "xxxxxxxx") << "#" << when << ": every frame a span of its own, x before it";
        if (t - previous_end < 0.5) {
            ++back_to_back_pairs;
            EXPECT_EQ(byte_at(t - 2), previous) << "#" << when << ": the byte before holds to its stop bit's last tick";
        }
        const std::string bits = byte_at(t);
        ASSERT_EQ(bits.find_first_not_of("01"), std::string::npos) << bits << " at #" << when;
        text += static_cast<char>(std::stoul(bits, nullptr, 2));
        EXPECT_EQ(byte_at(t + kFrame - 2), bits) << "to the end of the stop bit";
        previous = bits;
        previous_end = t + kFrame;
    }
    std::string lines;
    for (int n = 0; n < 12; ++n) lines += "counter = " + std::to_string(n) + "\r\n";
    EXPECT_EQ(text, lines);
    EXPECT_GT(back_to_back_pairs, 0u) << "the firmware sends its frames back to back";
    EXPECT_EQ(byte_at(previous_end + 0.5), "xxxxxxxx") << "cleared when the last frame ends";
    // Each frame is one span of a known byte: as many spans as frames.
    std::map<std::uint64_t, bool> known; // at each change of any byte wire
    for (int i = 0; i < 8; ++i)
        for (const auto& [when, value] : d.changes.at(d.vars.at("uart_byte[" + std::to_string(i) + "]").code))
            known[when] = false;
    std::size_t spans = 0;
    bool was_known = false;
    for (auto& [when, is_known] : known) {
        is_known = byte_at(static_cast<double>(when)).find('x') == std::string::npos;
        if (is_known && !was_known) ++spans;
        was_known = is_known;
    }
    EXPECT_EQ(spans, lines.size());
}

TEST(CliVcd, BytesNeedTheWaveform)
{
    const Outcome o = sim({kFirmware, "--lines", "1", "--vcd-bytes"});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("--vcd"), std::string::npos) << o.err;
}

// What sigrok-cli's UART decoder at 115200 baud makes of the dump's wires
// `channels` (its rx= and tx= inputs): the bytes it reports for one of its
// two lines ("rx" or "tx"), and every other line it prints, a warning (a
// frame error) among them.
struct Decoded {
    std::string text, others;
};

Decoded sigrok_uart(const std::filesystem::path& wave, const std::string& channels, const std::string& line)
{
    // A 1 GHz sample rate would take a minute here; the timeout is for a hang.
    const CommandResult r =
        run_command("timeout 60 sigrok-cli -i " + shell_word(wave.string()) + " -I vcd -P uart:" + channels +
                    ":baudrate=115200 -A uart=" + line + "-data:" + line + "-warnings");
    EXPECT_EQ(r.status, 0) << r.output;
    // One "uart-1: 63" line a byte.
    Decoded d;
    std::istringstream in(r.output);
    for (std::string l; std::getline(in, l);) {
        if (l.size() == 10 && l.starts_with("uart-1: ") && std::isxdigit(l[8]) && std::isxdigit(l[9]))
            d.text += static_cast<char>(std::stoul(l.substr(8), nullptr, 16));
        else
            d.others += l + '\n';
    }
    return d;
}

// The readers themselves, on the dump and on the dump with the byte wires.
class CliVcdReaders : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CliVcdReaders, SigrokUartDecoderReadsTheTextWithNoFrameErrors)
{
    const Decoded d = sigrok_uart(dump("sigrok.vcd", "3", GetParam()), "rx=uart_tx", "rx");
    EXPECT_EQ(d.text, kThreeLines);
    EXPECT_EQ(d.others, "");
}

TEST_P(CliVcdReaders, GtkwaveLoadsEveryChange)
{
    // vcd2fst is GTKWave's own loader writing its native format; fst2vcd
    // reads that back, so what comes out is what GTKWave took in.
    const std::filesystem::path wave = dump("gtkwave.vcd", "3", GetParam());
    const std::filesystem::path fst = wave.string() + ".fst";
    const CommandResult load = run_command("timeout 60 vcd2fst " + shell_word(wave.string()) + " " + shell_word(fst.string()));
    ASSERT_EQ(load.status, 0) << load.output;
    const CommandResult back = run_command("timeout 60 fst2vcd " + shell_word(fst.string()));
    ASSERT_EQ(back.status, 0) << back.output;
    const Dump ours = parse(read_text(wave)), theirs = parse(back.output);
    ASSERT_EQ(names(theirs), names(ours));
    EXPECT_EQ(theirs.timescale, "\n\t100ns\n");
    for (const auto& [name, var] : ours.vars) {
        EXPECT_EQ(theirs.vars.at(name).width, 1) << name;
        EXPECT_EQ(theirs.changes.at(theirs.vars.at(name).code), ours.changes.at(var.code)) << name;
    }
}

// The host's typing on uart_rx and the firmware's echo on uart_tx, each
// decoded by the reader as its own line. The decoder names its lines from
// its side: its rx is what the board sends.
TEST(CliVcd, SigrokDecodesTheTypingAndItsEcho)
{
    const std::filesystem::path wave = trellow::test::TinyElf::write_file("echo.vcd", {});
    const Outcome o = sim({test_image("echo"), "--time", "0.3", "-q",
                           "--type", "hello\\r@0.1", "--vcd", wave.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "HELLO\r");
    for (const auto& [line, text] : {std::pair{"rx", "HELLO\r"}, std::pair{"tx", "hello\r"}}) {
        const Decoded d = sigrok_uart(wave, "rx=uart_tx:tx=uart_rx", line);
        EXPECT_EQ(d.text, text) << line;
        EXPECT_EQ(d.others, "") << line;
    }
}

INSTANTIATE_TEST_SUITE_P(CliVcd, CliVcdReaders,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--vcd-bytes"}),
                         [](const auto& row) { return row.param.empty() ? "default" : "with_bytes"; });

} // namespace
