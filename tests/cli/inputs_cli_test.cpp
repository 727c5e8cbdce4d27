// The board's inputs from the command line: scripted presses and typing,
// and a terminal program on the pseudo-terminal.
#include <gtest/gtest.h>

#include <regex>

#include "tests/cli/cli_support.h"
#include "tests/support/case_name.h"

namespace trellow::cli_tests {
namespace {

TEST(CliInputs, PressesReachThePortInterruptImage)
{
    const Outcome o = sim({test_image("port-interrupt"), "--time", "1", "--press", "S2@0.5+0.2", "--press", "s1@0.2"});
    EXPECT_EQ(o.status, 0) << o.err;
    const auto led1 = o.err.find("LED1 on"), red = o.err.find("LED2 red on");
    ASSERT_NE(led1, std::string::npos) << o.err;
    ASSERT_NE(red, std::string::npos) << o.err;
    EXPECT_LT(led1, red) << "S1 at 0.2 s comes before S2 at 0.5 s";
    EXPECT_NE(o.err.find("[    0.200"), std::string::npos) << o.err;
}

// Each falling edge on S1 toggles LED1 in the port-interrupt image: a clean
// press makes one, a bouncing press and release a burst at each, inside the
// bounce, and the same burst every run.
TEST(CliInputs, BounceMakesEachPressAndReleaseChatter)
{
    const auto led1_lines = [](const std::string& err) {
        std::vector<double> at;
        const std::regex line(R"(\[ *([0-9.]+) s\] LED1 (on|off)\n)");
        for (auto m = std::sregex_iterator(err.begin(), err.end(), line); m != std::sregex_iterator(); ++m)
            at.push_back(std::stod((*m)[1]));
        return at;
    };
    const std::vector<std::string> press = {test_image("port-interrupt"), "--time", "1", "--press", "S1@0.2+0.3"};
    const Outcome clean = sim(press);
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(led1_lines(clean.err).size(), 1u) << clean.err;

    std::vector<std::string> bouncing = press;
    bouncing.insert(bouncing.end(), {"--bounce", "5ms"});
    const Outcome o = sim(bouncing);
    EXPECT_EQ(o.status, 0) << o.err;
    const std::vector<double> at = led1_lines(o.err);
    ASSERT_GT(at.size(), 2u) << o.err;
    for (double t : at) EXPECT_TRUE((t >= 0.2 && t <= 0.2051) || (t >= 0.5 && t <= 0.5051)) << t << '\n' << o.err;
    EXPECT_GE(std::count_if(at.begin(), at.end(), [](double t) { return t >= 0.5; }), 1) << "the release chatters too";
    EXPECT_EQ(sim(bouncing).err, o.err);
}

TEST(CliInputs, TypedTextIsEchoedWithEscapes)
{
    const Outcome o = sim({test_image("echo"), "--time", "0.5", "-q", "--type", "ok@0.3", "--type", "a@b\\x21\\r\\n@0.1"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "A@B!\r\nOK");
}

TEST(CliInputs, PressAndTypingTakeUnits)
{
    const Outcome pressed = sim({test_image("port-interrupt"), "--time", "1s", "--press", "S1@200ms+100000us"});
    EXPECT_EQ(pressed.status, 0) << pressed.err;
    EXPECT_NE(pressed.err.find("[    0.200"), std::string::npos) << pressed.err;
    const Outcome typed = sim({test_image("echo"), "--time", "500ms", "-q", "--type", "ok@300ms", "--type", "hi@1e5us"});
    EXPECT_EQ(typed.status, 0) << typed.err;
    EXPECT_EQ(typed.out, "HIOK");
}

// A press timed past the end of the run, or later than the clock could
// ever count at a faster MCLK, is never due, and harms nothing.
TEST(CliInputs, PressAtTheLatestTimeNeverComes)
{
    const Outcome o = sim({test_image("port-interrupt"), "--time", "0.5", "--press", "S1@6148914691236+6148914691236"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("LED1 on"), std::string::npos) << o.err;
}

// The echo image sleeps in WFI with nothing but the receiver to wake it:
// with a pty the run waits for the terminal program instead of ending as
// parked, paced to the wall clock or not.
class CliPty : public ::testing::TestWithParam<std::string> {};

TEST_P(CliPty, TerminalProgramGetsItsTypingBack)
{
    const CommandResult r = run_command(
        "timeout -k 5 60 /usr/bin/python3 " + shell_word(std::string(TRELLOW_SOURCE_DIR) + "/tests/cli/pty_client.py") +
        " " + shell_word(TRELLOW_SIM_PATH) + " " + shell_word(test_image("echo")) + " 'hello\\r' 6 --time 20 " +
        GetParam());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "b'HELLO\\r'\n");
}

INSTANTIATE_TEST_SUITE_P(CliInputs, CliPty, ::testing::Values("--realtime", ""),
                         [](const auto& param_info) { return param_info.param.empty() ? "AsFastAsItGoes" : "RealTime"; });

// Another UART's own host end: A2's pty carries its line both ways at the
// rate --baud gives A2's host, its --type goes to A2, and the host line on
// A0 is not involved. In real time: the polling echo never parks, so the
// run would otherwise race through its limit before the client reads. The
// typing comes a second in, so the echo finds the client's port open even
// on a loaded machine: what a pty's side sends before then is lost.
struct OtherUartCase {
    const char* name;
    const char* image;
    const char* send;
    int length;
    const char* extra;
    const char* expected;
};
void PrintTo(const OtherUartCase& c, std::ostream* os) { *os << c.name; }
class CliOtherUart : public ::testing::TestWithParam<OtherUartCase> {};

TEST_P(CliOtherUart, ItsPtyCarriesItsLine)
{
    const OtherUartCase& c = GetParam();
    const CommandResult r = run_command(
        "timeout -k 5 60 /usr/bin/python3 " + shell_word(std::string(TRELLOW_SOURCE_DIR) + "/tests/cli/pty_client.py") +
        " --uart A2 9600 " + shell_word(TRELLOW_SIM_PATH) + " " + shell_word(test_image(c.image)) + " " +
        shell_word(c.send) + " " + std::to_string(c.length) + " --realtime --time 20 " + c.extra);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    CliInputs, CliOtherUart,
    ::testing::Values(OtherUartCase{"ItsClientsBytesIn", "echo-a2", "ping", 4, "--baud A2=9600", "b'ping'\n"},
                      OtherUartCase{"ItsTyping", "echo-a2", "", 3, "--baud A2=9600 --type A2=xyz@1", "b'xyz'\n"},
                      // At the default 115200 the whole frame of 'U' is over before the
                      // 9600-baud receiver's first data bit: it reads all ones, not the byte sent.
                      OtherUartCase{"TheHostsRateIsItsOwn", "echo-a2", "", 1, "--type A2=U@1", "b'\\xff'\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// A client that sends without pause gets the line's rate through, not a
// trickle: 115200 baud 8N1 carries about 11,520 bytes a second, and the echo
// image sends each back. The run waits, parked, for the client's first
// byte a second of virtual time at a time; three of the twenty seconds are
// left for that.
TEST(CliInputs, PtyClientSendingWithoutPauseGetsTheLinesRate)
{
    const CommandResult r = run_command(
        "timeout -k 5 60 /usr/bin/python3 " + shell_word(std::string(TRELLOW_SOURCE_DIR) + "/tests/cli/pty_flood.py") +
        " " + shell_word(TRELLOW_SIM_PATH) + " " + shell_word(test_image("echo")) + " 20");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(r.output.rfind("got ", 0), 0u) << r.output;
    const unsigned long got = std::stoul(r.output.substr(4));
    EXPECT_GE(got, 11'520ul * (20 - 3)) << r.output;
    // Both ends' bits are 26 cycles of the 3 MHz clock: 115,384.6 baud,
    // 11,538.46 bytes a second, the most twenty seconds can carry.
    EXPECT_LE(got, 230'769ul) << r.output;
}

// With no client reading, the pty's buffer takes some of the echo and the
// rest is dropped, as by a serial port nobody listens to; the summary says
// how much, as it does when stdout fails.
TEST(CliInputs, OutputThePtyDroppedIsTold)
{
    std::string lines; // 50 bytes a line, 1,000 lines
    for (int i = 0; i < 1000; ++i) lines += std::string(49, 'a') + "\\n";
    // Twice, which the shell's command line still holds.
    std::vector<std::string> args = {test_image("echo"), "--serial", "pty", "--time", "10"};
    for (int i = 0; i < 2; ++i) args.insert(args.end(), {"--type", lines + "@0.1"});
    const Outcome o = sim(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("lines sent 2000,"), std::string::npos) << o.err;
    const std::regex told(R"(\n  warning: the pty dropped ([0-9,]+) bytes of the serial output \(([0-9,]+) lines\): its client did not read them in time\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(o.err, m, told)) << o.err;
    const auto number = [](std::string s) {
        std::erase(s, ',');
        return std::stoul(s);
    };
    const unsigned long bytes = number(m[1]), dropped_lines = number(m[2]);
    // A pty buffers a few KiB, 64 KiB at the very most.
    EXPECT_GE(bytes, 100'000ul - 65'536) << o.err;
    EXPECT_LE(bytes, 100'000ul) << o.err;
    EXPECT_NEAR(static_cast<double>(dropped_lines), static_cast<double>(bytes) / 50, 1.0) << o.err;

    args.push_back("-q");
    const Outcome quiet = sim(args);
    EXPECT_NE(quiet.err.find("trellow-sim: the pty dropped "), std::string::npos) << quiet.err;
}

// The real-time console on a terminal of its own, with a shell's job
// control around it: Ctrl-\ ends the run as Ctrl-C does, and Ctrl-Z then
// fg leaves the keys going to the board, the terminal in line mode between.
struct JobControlCase {
    const char* name;
    const char* facts;
};

// The real-time panel on a terminal while led-glow dims LED2's red: a
// quarter-filled red circle at 25 %, three quarters at 75 %, whole once it
// is held on.
TEST(CliInputs, PanelShadesADimmedLed)
{
    const CommandResult r = run_command("timeout -k 5 30 script -qec " +
                                        shell_word(shell_word(TRELLOW_SIM_PATH) + " --realtime --time 0.8 " +
                                                   shell_word(test_image("led-glow"))) +
                                        " /dev/null </dev/null");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string red = "\x1b[31m";
    const auto quarter = r.output.find("LED2 " + red + "\u25d4");
    const auto three_quarters = r.output.find("LED2 " + red + "\u25d5");
    const auto whole = r.output.rfind("LED2 " + red + "\u25cf");
    ASSERT_NE(quarter, std::string::npos) << r.output;
    ASSERT_NE(three_quarters, std::string::npos) << r.output;
    ASSERT_NE(whole, std::string::npos) << r.output;
    EXPECT_LT(quarter, three_quarters);
    EXPECT_LT(three_quarters, whole);
}

class CliJobControl : public ::testing::TestWithParam<JobControlCase> {};

TEST_P(CliJobControl, TerminalAsTheShellAndTheBoardNeedIt)
{
    const CommandResult r = run_command(
        "timeout -k 5 60 /usr/bin/python3 " + shell_word(std::string(TRELLOW_SOURCE_DIR) + "/tests/cli/job_control.py") +
        " " + shell_word(TRELLOW_SIM_PATH) + " " + shell_word(test_image("echo")) + " " + GetParam().name);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.substr(0, r.output.find("shown:")), GetParam().facts) << r.output;
}

INSTANTIATE_TEST_SUITE_P(CliInputs, CliJobControl,
                         ::testing::Values(JobControlCase{"quit", "raw at start: True\n"
                                                                  "keys reach the board: True\n"
                                                                  "at the end: exited 0\n"
                                                                  "summary: True\n"
                                                                  "line mode after: True\n"},
                                           JobControlCase{"stop", "raw at start: True\n"
                                                                  "on Ctrl-Z: stopped by signal 20\n"
                                                                  "line mode while stopped: True\n"
                                                                  "whole screen while stopped: True\n"
                                                                  "raw after fg: True\n"
                                                                  "keys reach the board after fg: True\n"
                                                                  "panel row again after fg: True\n"
                                                                  "at the end: exited 0\n"
                                                                  "summary: True\n"
                                                                  "line mode after: True\n"}),
                         trellow::test::CaseName());

} // namespace
} // namespace trellow::cli_tests
