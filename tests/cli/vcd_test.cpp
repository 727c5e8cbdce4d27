// trellow-sim --vcd as a waveform viewer reads it: the signals declared, time
// moving forward, and the serial line decoded the way a receiver samples it.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/cli/cli_support.h"

using namespace trellow::cli_tests;

namespace {

struct Var {
    std::string code;
    int width = 0;
};

// Value changes of a dump, by identifier code: (time in ns, value).
struct Dump {
    std::string timescale;
    std::map<std::string, Var> vars; // by name
    std::map<std::string, std::vector<std::pair<std::uint64_t, std::string>>> changes;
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

// Level of a 1-bit signal at time t: its last change at or before t.
int level(const std::vector<std::pair<std::uint64_t, std::string>>& changes, double t)
{
    int v = -1;
    for (const auto& [when, value] : changes)
        if (static_cast<double>(when) <= t) v = value == "1";
    return v;
}

// What a receiver at 115200 baud, 8N1, makes of the line: it waits for a
// falling edge and samples the middle of each bit after it.
std::string receive(const std::vector<std::pair<std::uint64_t, std::string>>& tx)
{
    constexpr double kBit = 1e9 / 115200;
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

TEST(CliVcd, FirstLineAsAWaveform)
{
    const std::filesystem::path wave = trellow::test::TinyElf::write_file("first-line.vcd", {});
    const Outcome o = sim({kFirmware, "--lines", "1", "--vcd", wave.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    const Dump d = parse(slurp(wave));
    EXPECT_EQ(d.timescale, " 1 ns ");
    for (const char* name : {"uart_tx", "LED1", "LED2_red", "LED2_green", "LED2_blue"}) {
        ASSERT_TRUE(d.vars.count(name)) << name;
        EXPECT_EQ(d.vars.at(name).width, 1) << name;
    }
    const auto& tx = d.changes.at(d.vars.at("uart_tx").code);
    ASSERT_FALSE(tx.empty());
    EXPECT_EQ(tx.front(), (std::pair<std::uint64_t, std::string>{0, "1"})) << "idle high from the start";
    EXPECT_EQ(receive(tx), "counter = 0\r\n");

    const auto& led1 = d.changes.at(d.vars.at("LED1").code);
    ASSERT_GE(led1.size(), 3u);
    EXPECT_EQ(led1[0].second, "0");
    EXPECT_EQ(led1[1].second, "1");
    EXPECT_EQ(led1[2].second, "0");
    EXPECT_LT(led1[2].first, tx[1].first) << "LED1 blinks before the line is sent";
}

} // namespace
