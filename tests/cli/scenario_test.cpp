// Pass and fail without a person watching: a signal that ends the run with
// every output whole, the one-line expectations, scenario files and their
// JUnit report, and a session played by hand recorded and replayed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/cli/cli_support.h"
#include "tests/support/case_name.h"
#include "tests/support/process.h"

namespace trellow::cli_tests {
namespace {

using test::Process;
using test::TinyElf;

// The shipped image: the one a scenario shipped beside it is written for.
const std::string kShipped = std::string(TRELLOW_FIRMWARE_DIR) + "/trellow.elf";
const std::string kScenarios = std::string(TRELLOW_SOURCE_DIR) + "/tests/cli/scenarios/";

std::string scenario_file(const std::string& name, const std::string& text)
{
    return TinyElf::write_file(name, std::vector<std::uint8_t>(text.begin(), text.end())).string();
}

// What sigrok-cli's UART decoder reads off the dump's transmit wire.
std::string sigrok_text(const std::string& wave)
{
    const CommandResult r = run_command("timeout 60 sigrok-cli -i " + shell_word(wave) +
                                        " -I vcd -P uart:rx=uart_tx:baudrate=115200 -A uart=rx-data");
    EXPECT_EQ(r.status, 0) << r.output;
    std::string text;
    std::istringstream in(r.output);
    for (std::string l; std::getline(in, l);)
        if (l.size() == 10 && l.starts_with("uart-1: ")) text += static_cast<char>(std::stoul(l.substr(8), nullptr, 16));
    return text;
}

// ------------------------------------------------------------- ending cleanly

// With no limit the shipped image runs until something ends it, as under a
// CI runner's timeout: SIGTERM, once some lines are out, must leave a dump
// that the readers take whole and that holds every byte stdout got, a
// trace of whole lines, and the summary.
TEST(CliSignals, TermEndsTheRunWithEveryOutputWhole)
{
    const std::string trace = (TinyElf::dir() / "term.jsonl").string();
    const std::string wave = (TinyElf::dir() / "term.vcd").string();
    Process p({TRELLOW_SIM_PATH, kShipped, "--trace", trace, "--vcd", wave}, "term");
    ASSERT_TRUE(p.started());
    for (int waited = 0; p.out().find("counter = 20\r\n") == std::string::npos; waited += 10) {
        ASSERT_LT(waited, 30'000) << "no 20 lines in 30 s: " << p.err();
        ASSERT_FALSE(p.wait(10)) << p.err();
    }
    p.signal(SIGTERM);
    const std::optional<int> status = p.wait(30'000);
    ASSERT_TRUE(status) << "still running 30 s after SIGTERM";
    EXPECT_EQ(*status, 0) << p.err();
    const std::string err = p.err();
    EXPECT_NE(err.find("trellow-sim: interrupted\n"), std::string::npos) << err;
    EXPECT_NE(err.find("stopped: interrupted at "), std::string::npos) << err;
    EXPECT_NE(err.find("lines sent "), std::string::npos) << err;

    // The wire carries what stdout got, but for the frame on it when the
    // run ended (its bits so far are drawn; sigrok reads no byte of them).
    const std::string out = p.out(), decoded = sigrok_text(wave);
    EXPECT_GE(out.size(), decoded.size());
    EXPECT_LE(out.size(), decoded.size() + 1);
    EXPECT_EQ(out.substr(0, decoded.size()), decoded);
    const std::string fst = wave + ".fst";
    const CommandResult load = run_command("timeout 60 vcd2fst " + shell_word(wave) + " " + shell_word(fst));
    EXPECT_EQ(load.status, 0) << load.output;
    const std::string dump = read_text(wave);
    const std::regex last_time(R"(#([0-9]+)\n[^#]*$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dump, m, last_time)) << dump.substr(dump.size() - 200);

    // Every line of the trace is a whole JSON object, the last included.
    const std::string lines = read_text(trace);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), '\n');
    const CommandResult json = run_command(
        "/usr/bin/python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1])]; print(\"ok\")' " + shell_word(trace));
    EXPECT_EQ(json.output, "ok\n");
}

// A run that cannot end (its waveform goes to a FIFO nobody reads, so a
// write blocks) ends at the second signal, by that signal.
TEST(CliSignals, SecondSignalEndsAtOnce)
{
    const std::filesystem::path fifo = TinyElf::dir() / "stuck.fifo";
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader that opens the FIFO and never reads: the pipe fills, and the
    // simulator's next write waits for ever.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Process p({TRELLOW_SIM_PATH, kShipped, "--vcd", fifo.string(), "--vcd-bytes"}, "stuck");
    // Until the pipe is full: from then on the simulator waits in a write.
    const int capacity = fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    for (int queued = 0, waited = 0; queued < capacity; waited += 10) {
        ASSERT_LT(waited, 60'000) << "the pipe never filled: " << p.err();
        ASSERT_FALSE(p.wait(10)) << "ended by itself: " << p.err();
        ASSERT_EQ(ioctl(reader, FIONREAD, &queued), 0);
    }
    p.signal(SIGTERM);
    EXPECT_FALSE(p.wait(500)) << "a blocked write cannot end at the first signal";
    p.signal(SIGTERM);
    const std::optional<int> status = p.wait(10'000);
    close(reader);
    ASSERT_TRUE(status) << "the second signal did not end it";
    EXPECT_EQ(*status, 128 + SIGTERM);
}

// ------------------------------------------------------ command-line expectations

struct Expecting {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;
    const char* image = nullptr; // the shipped image unless given
};

class CliExpectations : public ::testing::TestWithParam<Expecting> {};

TEST_P(CliExpectations, EndWithTheirStatus)
{
    const Expecting& c = GetParam();
    std::vector<std::string> args = {c.image ? test_image(c.image) : kShipped};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = sim(args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliExpectations,
    ::testing::Values(
        // Met: the run ends there, long before the timeout.
        Expecting{"expect_text_met", {"--expect-text", "counter = 2", "--timeout", "100"}, 0,
                  "expected text \"counter = 2\" came"},
        Expecting{"expect_text_timed_out", {"--expect-text", "counter = 99", "--timeout", "2"}, 6,
                  "timed out before \"counter = 99\" came"},
        Expecting{"expect_text_run_ended", {"--expect-text", "counter = 99", "--lines", "2"}, 6,
                  "the run ended before \"counter = 99\" came"},
        Expecting{"fail_text", {"--fail-text", "nothing", "--fail-text", "= 1\r\n", "--time", "5"}, 5,
                  "failed: \"= 1\\r\\n\" came on the serial line at 1.4"},
        // Failing text that comes before the expected text wins.
        Expecting{"fail_before_expect", {"--fail-text", "= 1", "--expect-text", "= 3"}, 5, "failed: \"= 1\""},
        Expecting{"timeout_alone_ends_the_run", {"--timeout", "0.5"}, 0, "virtual time 0.5"},
        Expecting{"guest_error", {"--fail-on-guest-error", "--time", "1"}, 5,
                  "failed: a guest error at 0.0", "txbuf-flood"},
        Expecting{"no_guest_error", {"--fail-on-guest-error", "--time", "1"}, 0, "guest errors 0"}),
    trellow::test::CaseName());

TEST(CliExpectations, TimeoutIsVirtualTimeAndChecked)
{
    const Outcome bad = sim({kShipped, "--timeout", "-1"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--timeout -1: "), std::string::npos) << bad.err;
    // 30 virtual seconds are a second of wall time or so; the run ends at them.
    const Outcome o = sim({kShipped, "--timeout", "30", "--expect-text", "never"});
    EXPECT_EQ(o.status, 6);
    EXPECT_NE(o.err.find("virtual time 30.0"), std::string::npos) << o.err;
}

// ------------------------------------------------------------ scenario files

TEST(CliScenario, ShippedImagePassesItsScenario)
{
    const std::string junit = (TinyElf::dir() / "pass.xml").string();
    const Outcome o = sim({kShipped, "--scenario", kScenarios + "blink_passes.yaml", "--junit", junit});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("scenario \"blink and count\" passed: 20 steps"), std::string::npos) << o.err;
    // One line a step, with its virtual time, its number and its line.
    EXPECT_NE(o.err.find("[    0.835286 s] step 8 (line 13) delay 0.1s: ok\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("step 16 (line 21) expect-period LED1 0.7346s +/- 1%: ok"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.substr(o.out.size() - 13), "counter = 9\r\n");
    EXPECT_NE(o.err.find("trellow-sim: stopped: scenario ended at "), std::string::npos) << "no signal came\n" << o.err;
    // The report as a JUnit reader takes it: every step a case, none failed.
    const CommandResult report = run_command(
        "/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as E; s = E.parse(sys.argv[1]).getroot()[0]; "
        "print(s.get(\"tests\"), s.get(\"failures\"), s.get(\"skipped\"), len(s.findall(\"testcase\")))' " +
        shell_word(junit));
    EXPECT_EQ(report.output, "20 0 0 20\n");
}

TEST(CliScenario, WrongExpectationFailsAtItsStep)
{
    const std::string junit = (TinyElf::dir() / "fail.xml").string();
    const std::string file = kScenarios + "blink_fails.yaml";
    const Outcome o = sim({kShipped, "--scenario", file, "--junit", junit});
    EXPECT_EQ(o.status, 5) << o.err;
    EXPECT_NE(o.err.find("step 3 (line 7) expect-pin LED2.blue = 1: FAILED: expected LED2.blue = 1, saw 0\n"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("trellow-sim: scenario \"wrong colour\" failed at step 3, " + file +
                         ":7: expect-pin: expected LED2.blue = 1, saw 0\n"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("step 4 "), std::string::npos) << "the steps after a failure do not run\n" << o.err;
    EXPECT_EQ(o.out, "counter = 0") << "the run ends at the failure";
    const CommandResult report = run_command(
        "/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as E; s = E.parse(sys.argv[1]).getroot()[0]; "
        "f = s.find(\"testcase/failure\"); print(s.get(\"failures\"), s.get(\"skipped\"), f.get(\"message\"))' " +
        shell_word(junit));
    EXPECT_EQ(report.output, "1 1 expected LED2.blue = 1, saw 0\n");
}

struct Failing {
    const char* name;
    const char* steps;
    int status;
    const char* says;
    const char* image = nullptr; // the shipped image unless given
};

class CliScenarioFailures : public ::testing::TestWithParam<Failing> {};

// Each kind of step that can fail, failing, with what it expected and saw.
TEST_P(CliScenarioFailures, SayWhatWasExpectedAndSeen)
{
    const Failing& c = GetParam();
    const std::string file =
        scenario_file(std::string(c.name) + ".yaml", std::string("name: case\ntimeout: 3s\nsteps:\n") + c.steps);
    const std::string image = c.image ? test_image(c.image) : kShipped;
    const Outcome o = sim({image, "--scenario", file, "--no-leds"});
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliScenarioFailures,
    ::testing::Values(
        Failing{"timeout", "  - wait-serial: \"counter = 0\"\n  - wait-serial: \"never\"\n", 6,
                "step 2 (line 5) wait-serial \"never\": FAILED: expected \"never\" on the serial line, saw "
                "\"\\r\\ncounter = 1\\r\\ncounter = 2\\r\\ncounter = 3\\r\\n\" when the scenario's timeout of 3.000000 s ran out"},
        Failing{"serial_not", "  - expect-serial-not: \"= 1\"\n  - delay: 2s\n", 5,
                "step 2 (line 5) delay 2s: FAILED: expected no \"= 1\" on the serial line, saw it"},
        Failing{"wait_pin", "  - wait-pin: { part-id: S2, value: 1 }\n", 6, "expected S2 = 1, saw S2 = 0 when"},
        Failing{"period", "  - expect-period: { part-id: LED1, seconds: 0.7s, tolerance: 1%, window: 2s }\n", 5,
                "expected a period of 0.700000 s +/- 1%, saw 0.734"},
        Failing{"period_too_few_edges", "  - expect-period: { part-id: LED2.blue, seconds: 2s, tolerance: 1%, window: 1s }\n", 5,
                "saw 0 rising edges of LED2.blue in 1.000000 s, too few to measure"},
        Failing{"duty", "  - expect-duty: { pin: P1.0, duty: 25%, tolerance: 5% }\n", 5,
                "expected a duty of 25% +/- 5 points, saw 49.9"},
        Failing{"elapsed", "  - delay: 10ms\n  - expect-elapsed: { seconds: 20ms, tolerance: 1ms }\n", 5,
                "expected 0.020000 s +/- 0.001 s over the previous step, saw 0.0100"},
        Failing{"at_cycle_passed", "  - delay: 10ms\n  - type: { text: \"x\", at-cycle: 5 }\n", 5,
                "expected to act at cycle 5, saw the board already at cycle 300"},
        Failing{"guest_error", "  - delay: 1ms\n  - expect-no-guest-error: {}\n", 5,
                "expected no guest error since the previous check, saw 945, the first at 0.000055 s: EUSCI_A0: ",
                "txbuf-flood"},
        // Waits that can never end end at once, not at the timeout.
        Failing{"parked", "  - wait-serial: \"x\"\n", 5,
                "expected \"x\" on the serial line, saw nothing with the core parked and nothing left to happen", "echo"},
        Failing{"watchdog", "  - wait-serial: \"x\"\n", 5, "saw nothing; the run stopped: watchdog reset", "watchdog-reset"}),
    trellow::test::CaseName());

struct Malformed {
    const char* name;
    const char* text;
    const char* says; // after the file's name
};

class CliScenarioMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(CliScenarioMalformed, NamesLineAndColumn)
{
    const Malformed& c = GetParam();
    const std::string file = scenario_file(std::string(c.name) + ".yaml", c.text);
    const Outcome o = sim({kShipped, "--scenario", file});
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_TRUE(o.out.empty()) << "refused before the run";
    EXPECT_NE(o.err.find("trellow-sim: --scenario " + file + ":" + c.says), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliScenarioMalformed,
    ::testing::Values(
        Malformed{"syntax", "steps:\n  - wait-serial: [\"open\"\n", "3:1: end of sequence flow not found"},
        Malformed{"unknown_step", "steps:\n  - wait-serail: x\n", "2:5: no step 'wait-serail' (steps: wait-serial,"},
        Malformed{"unknown_key", "steps:\n  - expect-pin: { part-id: LED1, valeu: 1 }\n",
                  "2:34: expect-pin has no key 'valeu' (it takes part-id, pin, value)"},
        Malformed{"unknown_part", "steps:\n  - wait-pin: { part-id: LED3, value: 1 }\n", "2:26: no part or pin 'LED3'"},
        Malformed{"no_such_pin", "steps:\n  - wait-pin: { pin: P11.0, value: 1 }\n", "2:22: no part or pin 'P11.0'"},
        Malformed{"bad_time", "timeout: soon\nsteps: []\n", "1:10: timeout 'soon' is not a time"},
        Malformed{"bad_value", "steps:\n  - expect-pin: { pin: P1.0, value: 2 }\n", "2:37: value '2' is not 0 or 1"},
        Malformed{"odd_hex", "steps:\n  - type: { hex: \"0d 0\" }\n", "2:18: hex holds whole bytes, two digits each"},
        Malformed{"not_a_list", "steps: { a: 1 }\n", "1:8: 'steps' is a list"},
        Malformed{"no_steps", "name: x\n", "1:1: a scenario needs 'steps'"},
        Malformed{"top_level_key", "name: x\nstep: []\n", "2:1: a scenario has no key 'step'"},
        Malformed{"button_only", "steps:\n  - set-control: { part-id: LED1, control: pressed, value: 1 }\n",
                  "2:29: set-control works the buttons S1 and S2, not 'LED1'"},
        Malformed{"deep_nesting", "steps: [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\n",
                  "2:1: "}),
    trellow::test::CaseName());

TEST(CliScenario, OptionsThatCannotGoWithIt)
{
    for (const char* other : {"--realtime", "--time", "--expect-text"}) {
        std::vector<std::string> args = {kShipped, "--scenario", kScenarios + "blink_passes.yaml", other};
        if (std::string(other) != "--realtime") args.push_back("1");
        const Outcome o = sim(args);
        EXPECT_EQ(o.status, 2) << other << '\n' << o.err;
    }
    const Outcome junit = sim({kShipped, "--junit", "/dev/null"});
    EXPECT_EQ(junit.status, 2) << junit.err;
    EXPECT_NE(junit.err.find("--junit requires --scenario"), std::string::npos) << junit.err;
    for (const char* path : {"/nonexistent.yaml", "/dev/zero", "/"}) {
        const Outcome missing = sim({kShipped, "--scenario", path});
        EXPECT_EQ(missing.status, 2) << missing.err;
        EXPECT_NE(missing.err.find(std::string("--scenario ") + path + ": not a readable regular file"), std::string::npos)
            << missing.err;
    }
}

// A signal in the middle of a scenario: the step it was in fails as
// interrupted, the report and outputs are whole.
TEST(CliScenario, SignalEndsTheScenarioAsNotMet)
{
    const std::string file = scenario_file("long.yaml", "name: long\ntimeout: 100000s\nsteps:\n  - wait-serial: \"never\"\n");
    const std::string junit = (TinyElf::dir() / "long.xml").string();
    Process p({TRELLOW_SIM_PATH, kShipped, "--scenario", file, "--junit", junit}, "long");
    for (int waited = 0; p.out().find("counter = 20\r\n") == std::string::npos; waited += 10) {
        ASSERT_LT(waited, 30'000) << p.err();
        ASSERT_FALSE(p.wait(10)) << p.err();
    }
    p.signal(SIGINT);
    const std::optional<int> status = p.wait(30'000);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 6) << p.err();
    EXPECT_NE(p.err().find("when the run was interrupted"), std::string::npos) << p.err();
    EXPECT_NE(read_text(junit).find("</testsuites>"), std::string::npos);
}

// --------------------------------------------------------- record and replay

// The LED lines of a run's timeline, as stderr prints them.
std::string led_lines(const std::string& err)
{
    std::string lines;
    const std::regex led(R"(\[ *[0-9.]+ s\] LED[^\n]*\n)");
    for (auto m = std::sregex_iterator(err.begin(), err.end(), led); m != std::sregex_iterator(); ++m) lines += m->str();
    return lines;
}

struct Session {
    const char* name;
    const char* image;
    std::vector<std::string> keys; // written to the terminal a quarter second apart
    const char* recorded;          // a step the recording must hold
    const char* lines;             // what the firmware prints
    const char* leds;              // an LED line the timeline must hold
};

class CliRecord : public ::testing::TestWithParam<Session> {};

// Keys typed and buttons pressed (Ctrl-T 1, Ctrl-T 2) on a real-time run's
// terminal, recorded; the recording replayed as a scenario gives the same
// serial output and the same LED timeline, to the microsecond.
TEST_P(CliRecord, SessionReplaysAsPlayed)
{
    const Session& c = GetParam();
    const std::filesystem::path dir = TinyElf::dir();
    const std::string base = (dir / c.name).string();
    const std::string record = base + ".yaml", out = base + ".out", err = base + ".err";
    std::vector<std::string> words = {std::string(TRELLOW_SOURCE_DIR) + "/tests/cli/record_session.py",
                                      TRELLOW_SIM_PATH, test_image(c.image), record, out, err, "1.6"};
    words.insert(words.end(), c.keys.begin(), c.keys.end());
    std::string cmd = "timeout -k 5 60 /usr/bin/python3";
    for (const std::string& w : words) cmd.append(" ").append(shell_word(w));
    const CommandResult session = run_command(cmd);
    ASSERT_EQ(session.output, "0\n") << read_text(err);
    const std::string played_out = read_text(out), played_err = read_text(err);
    EXPECT_EQ(played_out, c.lines) << played_err;
    EXPECT_NE(led_lines(played_err).find(c.leds), std::string::npos) << played_err;
    const std::string scenario = read_text(record);
    EXPECT_NE(scenario.find(c.recorded), std::string::npos) << scenario;

    const Outcome replay = sim({test_image(c.image), "--scenario", record});
    EXPECT_EQ(replay.status, 0) << replay.err << scenario;
    EXPECT_EQ(replay.out, played_out);
    EXPECT_EQ(led_lines(replay.err), led_lines(played_err)) << scenario;
    EXPECT_NE(replay.err.find("passed"), std::string::npos) << replay.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliRecord,
    ::testing::Values(
        // S1 toggles LED1, S2 LED2's red; typing goes nowhere.
        Session{"buttons", "port-interrupt", {"\\x141", "\\x142", "ab", "\\x141"},
                "set-control: {part-id: S2, control: pressed, value: 1, at-cycle: ", "", "] LED2 red on\n"},
        // Each byte comes back upper-cased: the lines to wait for.
        Session{"typing", "echo", {"hi\\r\\n", "\\x141", "ok\\r\\n", "x"}, "  - wait-serial: \"OK\\r\\n\"\n",
                "HI\r\nOK\r\nX", ""},
        // Bytes that are no UTF-8, which a YAML string cannot hold, go as hex.
        Session{"bytes", "echo", {"\\xff\\x01\\xc3\\xa9\"\\r\\n"}, "  - wait-serial: {hex: ff 01 c3 a9 22 0d 0a}\n",
                "\xff\x01\xc3\xa9\"\r\n", ""}),
    trellow::test::CaseName());

TEST(CliRecord, NeedsARealTimeRun)
{
    const Outcome o = sim({kShipped, "--record", (TinyElf::dir() / "r.yaml").string(), "--time", "1"});
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find("--record requires --realtime"), std::string::npos) << o.err;
}

} // namespace
} // namespace trellow::cli_tests
