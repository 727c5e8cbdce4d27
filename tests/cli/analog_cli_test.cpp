// --analog: voltages on the analog pins and the die temperature, constant
// or stepped through a CSV file, reaching the ADC and the comparators as
// the firmware reads them; and every malformed script refused in one line.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>

#include "tests/cli/cli_support.h"
#include "tests/support/serial_lines.h"
#include "tests/support/case_name.h"

namespace trellow::cli_tests {
namespace {

// The temporary stream is destroyed at the end of its statement, which flushes and closes the
// file, so the simulator started afterwards reads it whole.
std::string write_file(const test::TempDir& dir, const std::string& name, const std::string& content)
{
    const std::string path = (dir.path() / name).string();
    std::ofstream(path) << content;
    return path;
}

// The code a 14-bit conversion of `volts` against `reference` gives.
long code(double volts, double reference) { return std::min(16383L, std::lround(volts / reference * 16384)); }

// The line the analog-inputs image prints: the one voltage `a0` converted twice, against 3.3 V and
// against 2.5 V, then the comparator, 1 once `c17` is above half of 3.3 V (1.65 V). For 1.2 V the
// codes are 5957.8 and 7864.3, rounded to 5958 and 7864. At 2.5 V the second would be 16384 and is
// held to 16383.
std::string analog_line(double a0, double c17)
{
    return "a0 " + std::to_string(code(a0, 3.3)) + " " + std::to_string(code(a0, 2.5)) + " c1 " +
           (c17 > 3.3 / 2 ? "1" : "0");
}

TEST(CliAnalog, ConstantVoltagesReachTheAdcAndTheComparator)
{
    const Outcome none = sim({test_image("analog-inputs"), "--lines", "1", "-q"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "a0 0 0 c1 0\r\n") << "pins carry 0 V unless told";

    // The second pin is given in lower case, so this also shows that case does not matter in a
    // pin's name.
    const Outcome o = sim({test_image("analog-inputs"), "--lines", "1", "-q", "--analog", "P5.5=1.2", "--analog", "p5.6=2"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, analog_line(1.2, 2.0) + "\r\n");
    // The same line in plain digits: a mistake in analog_line's formula would otherwise go unseen
    // if the simulator shared it.
    EXPECT_EQ(o.out, "a0 5958 7864 c1 1\r\n");
}

// Each row holds from its time to the next; the lines between show only
// the levels of the rows around them.
TEST(CliAnalog, CsvRowsStepThePinsThroughTheRun)
{
    test::TempDir dir;
    // One script has a header, a comment, a blank line and a CRLF ending; the other has none of
    // them, but a space after each comma. Both forms must be read.
    const std::string ramp = write_file(dir, "ramp.csv", "time,volts\n# a comment\n0,0.5\n\n0.1,1.0\r\n0.2,2.5\n");
    const std::string cross = write_file(dir, "cross.csv", "0, 1.0\n0.15, 2.0\n");
    const Outcome o = sim({test_image("analog-inputs"), "--time", "0.3", "-q", "--analog", "P5.5=" + ramp, "--analog",
                           "P5.6=" + cross});
    EXPECT_EQ(o.status, 0) << o.err;
    const std::vector<std::string> lines = test::serial_lines(o.out);
    ASSERT_GE(lines.size(), 6u) << o.out;
    // The ramp steps at 0.1 s and 0.2 s and the other pin at 0.15 s, which makes four spans: to
    // 0.1 s, to 0.15 s, to 0.2 s, and on to the end.
    const std::vector<std::string> allowed = {analog_line(0.5, 1.0), analog_line(1.0, 1.0), analog_line(1.0, 2.0),
                                              analog_line(2.5, 2.0)};
    // Moves only forward through the allowed levels. A line that returns to an earlier level, or
    // mixes two, finds no match ahead and runs past the end, which fails the assertion.
    std::size_t at = 0;
    for (const std::string& l : lines) {
        while (at < allowed.size() && l != allowed[at]) ++at;
        ASSERT_LT(at, allowed.size()) << "out of order or unknown: " << l << "\n" << o.out;
    }
    EXPECT_EQ(lines.front(), allowed.front());
    EXPECT_EQ(lines.back(), allowed.back());
    // The walk above may step over a level that was never printed, so each one is looked for on
    // its own.
    for (const std::string& level : allowed)
        EXPECT_NE(std::find(lines.begin(), lines.end(), level), lines.end()) << level << "\n" << o.out;
}

// The die temperature scripted: the firmware's reading, from the TLV's
// calibration, follows it.
TEST(CliAnalog, TheTemperatureReadingFollowsAScriptedDieTemperature)
{
    // The TLV's line: 10131 at 30 C, 11565 at 85 C.
    const auto code_at = [](double celsius) { return std::to_string(std::lround(10131 + (celsius - 30) * 1434 / 55)); };
    // 40 C lies 10 degrees above the first calibration point: 10131 + 10 * 1434 / 55 = 10391.7, so
    // the code is 10392.
    const Outcome warm = sim({test_image("adc-temperature"), "--lines", "1", "-q", "--analog", "TEMP=40"});
    EXPECT_EQ(warm.status, 0) << warm.err;
    EXPECT_EQ(warm.out, "adc " + code_at(40) + ": 40.0 C\r\n");

    test::TempDir dir;
    const std::string script = write_file(dir, "die.csv", "seconds,celsius\n0,25\n0.4,31.5\n0.8,-12.5\n");
    const Outcome o = sim({test_image("adc-temperature"), "--time", "1.2", "-q", "--analog", "TEMP=" + script});
    EXPECT_EQ(o.status, 0) << o.err;
    const std::vector<std::string> lines = test::serial_lines(o.out);
    // Runs of equal lines are folded into one, because how many readings fall into a span does not
    // matter here, only their order.
    std::vector<std::string> seen;
    for (const std::string& l : lines)
        if (seen.empty() || seen.back() != l) seen.push_back(l);
    EXPECT_EQ(seen, (std::vector<std::string>{"adc " + code_at(25) + ": 25.0 C", "adc " + code_at(31.5) + ": 31.5 C",
                                              "adc " + code_at(-12.5) + ": -12.5 C"}))
        << o.out;
}

struct BadAnalog {
    const char* name;
    const char* value;   // after "--analog "; {dir} is the scratch directory
    const char* file;    // content of {dir}/s.csv, or null for none
    const char* message;
};

class CliAnalogRefused : public ::testing::TestWithParam<BadAnalog> {};

TEST_P(CliAnalogRefused, OneLineOnStderrAndStatus2)
{
    test::TempDir dir;
    if (GetParam().file != nullptr) write_file(dir, "s.csv", GetParam().file);
    std::string value = GetParam().value;
    // Only the first {dir} is replaced; 5 is the length of that marker. The scratch directory is
    // known only once the test runs, so the table cannot hold it.
    if (const auto at = value.find("{dir}"); at != std::string::npos) value.replace(at, 5, dir.path().string());
    const Outcome o = sim({test_image("analog-inputs"), "--lines", "1", "--analog", value});
    EXPECT_EQ(o.status, 2) << o.err;
    // Nothing on stdout shows that the firmware did not start: this image prints its first line
    // even with no voltage given.
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(GetParam().message), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliAnalogRefused,
    ::testing::Values(
        BadAnalog{"no_equals", "P5.5", nullptr, "expected PIN=VOLTS"},
        BadAnalog{"not_a_pin", "Q5.5=1", nullptr, "'Q5.5' is neither a pin (P5.5) nor TEMP"},
        BadAnalog{"pin_past_seven", "P5.8=1", nullptr, "neither a pin"},
        BadAnalog{"port_past_ten", "P11.0=1", nullptr, "neither a pin"},
        BadAnalog{"digital_only_pin", "P1.0=1", nullptr, "P1.0 carries no analog input"},
        BadAnalog{"above_the_pins_limit", "P5.5=4.5", nullptr, "4.5 V is outside 0 to 3.7 V"},
        BadAnalog{"negative_volts", "P5.5=-0.5", nullptr, "outside 0 to 3.7 V"},
        BadAnalog{"nan_volts", "P5.5=nan", nullptr, "neither a number nor a readable file"},
        BadAnalog{"die_too_hot", "TEMP=200", nullptr, "200 C is outside -55 to 150 C"},
        BadAnalog{"missing_file", "P5.5={dir}/none.csv", nullptr, "neither a number nor a readable file"},
        BadAnalog{"directory", "P5.5={dir}", nullptr, "neither a number nor a readable file"},
        BadAnalog{"empty_file", "P5.5={dir}/s.csv", "", "no TIME,VALUE rows"},
        BadAnalog{"only_a_header", "P5.5={dir}/s.csv", "time,volts\n", "no TIME,VALUE rows"},
        BadAnalog{"bad_row_names_its_line", "P5.5={dir}/s.csv", "0,1\n0.1,1\n0.2\n", "s.csv line 3: expected TIME,VALUE"},
        BadAnalog{"value_not_a_number", "P5.5={dir}/s.csv", "0,1\n0.1,high\n", "line 2: expected TIME,VALUE"},
        BadAnalog{"second_header", "P5.5={dir}/s.csv", "t,v\nt,v\n", "line 2: expected TIME,VALUE"},
        BadAnalog{"backwards", "P5.5={dir}/s.csv", "0,1\n0.5,1\n0.2,1\n", "line 3: times must not go backwards"},
        BadAnalog{"negative_time", "P5.5={dir}/s.csv", "-1,1\n", "line 1: the time must be 0 to 1000000 seconds"},
        BadAnalog{"time_past_the_longest_run", "P5.5={dir}/s.csv", "2e6,1\n", "the time must be 0 to"},
        BadAnalog{"row_out_of_range", "TEMP={dir}/s.csv", "0,25\n1,-80\n", "line 2: -80 C is outside"}),
    trellow::test::CaseName());

TEST(CliAnalog, BoundedScripts)
{
    test::TempDir dir;
    std::string rows;
    // Counts 0 to 100000 inclusive, which is 100001 rows, one over the bound. The times rise by a
    // millisecond up to 100 s and the value is valid, so the number of rows is the only thing to
    // refuse.
    for (int i = 0; i <= 100'000; ++i) rows += std::to_string(i) + "e-3,1\n";
    const std::string many = write_file(dir, "many.csv", rows);
    Outcome o = sim({test_image("analog-inputs"), "--lines", "1", "--analog", "P5.5=" + many});
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find("more than 100000 rows"), std::string::npos) << o.err;

    // Nearly all of the 5 MiB is one comment and only a single row follows, so the row bound
    // cannot be what refuses it.
    const std::string big = write_file(dir, "big.csv", "# " + std::string(5u << 20, 'x') + "\n0,1\n");
    o = sim({test_image("analog-inputs"), "--lines", "1", "--analog", "P5.5=" + big});
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find("larger than 4 MiB"), std::string::npos) << o.err;

    // The two names differ in case only and must count as one pin; the message quotes both as they
    // were typed.
    o = sim({test_image("analog-inputs"), "--lines", "1", "--analog", "P5.5=1", "--analog", "p5.5=2"});
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find("p5.5 is already given (P5.5)"), std::string::npos) << o.err;
}

} // namespace
} // namespace trellow::cli_tests
