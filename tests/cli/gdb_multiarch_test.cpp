// trellow-sim --gdb judged by the real client: gdb-multiarch in batch mode
// on the shipped image, as a person would drive it. Both programs run under
// deadlines and are killed if they overrun, so no session can hang a test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"
#include "tests/support/process.h"

using namespace trellow::cli_tests;
using trellow::test::Process;

namespace {

constexpr int kDeadlineMs = 60'000;

bool gdb_installed() { return std::system("command -v gdb-multiarch >/dev/null 2>&1") == 0; }

struct Transcript {
    std::string gdb;     // what gdb printed
    std::optional<int> sim_status;
    std::string serial;  // the simulator's stdout
    std::string sim_err; // and its stderr
};

// Starts trellow-sim --gdb 0 on `image` with `options`, then gdb-multiarch
// with the commands given after connecting with `target`; `before_gdb`, if
// given, is called once the simulator listens.
Transcript session(const std::string& target, const std::vector<std::string>& commands,
                   const std::vector<std::string>& options, const std::string& image = kFirmware,
                   const std::function<void(const Process&)>& before_gdb = {})
{
    std::vector<std::string> sim_args = {TRELLOW_SIM_PATH, image, "--gdb", "0", "--no-leds"};
    sim_args.insert(sim_args.end(), options.begin(), options.end());
    Process sim(sim_args, "gdb-multiarch-sim");
    Transcript t;
    const std::uint16_t port = sim.gdb_port(kDeadlineMs);
    if (port == 0) {
        ADD_FAILURE() << "no listening line: " << sim.err();
        return t;
    }
    if (before_gdb) before_gdb(sim);
    std::vector<std::string> gdb_args = {"gdb-multiarch", "-nx", "-batch", "-ex", "set confirm off",
                                         "-ex", "set remotetimeout 20",
                                         "-ex", target + " 127.0.0.1:" + std::to_string(port)};
    for (const std::string& c : commands) gdb_args.insert(gdb_args.end(), {"-ex", c});
    gdb_args.push_back(image);
    Process gdb(gdb_args, "gdb-multiarch");
    EXPECT_EQ(gdb.wait(kDeadlineMs), 0) << "gdb did not end in time, or failed:\n" << gdb.out() << gdb.err();
    t.sim_status = sim.wait(kDeadlineMs);
    t.gdb = gdb.out() + gdb.err();
    t.serial = sim.out();
    t.sim_err = sim.err();
    return t;
}

void expect_in(const std::string& text, const std::string& pattern)
{
    EXPECT_TRUE(std::regex_search(text, std::regex(pattern))) << "no match for /" << pattern << "/ in:\n" << text;
}

class RealGdb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gdb_installed()) GTEST_SKIP() << "gdb-multiarch is not installed (scripts/setup-deps.sh installs it)";
    }
};

// A session from reset to detach: the board then runs on, free, to the
// stop given (three lines after the reset gdb asked for) and ends as a run
// without gdb does.
TEST_F(RealGdb, BreaksStepsFinishesResetsAndDetaches)
{
    const Transcript t = session("target remote",
                                 {"break main", "continue", "step", "break uart_println", "continue", "backtrace",
                                  "finish", "next", "info registers", "info registers msp",
                                  "set $s0 = 1.5", "p $s0", "p $primask", "monitor help", "monitor reset halt",
                                  "maintenance flush register-cache", "info registers pc", "detach"},
                                 {"--lines", "3"});
    expect_in(t.gdb, "Breakpoint 1, main \\(\\) at .*app/main\\.cpp");
    expect_in(t.gdb, "\nexercise_5 \\(\\) at .*app/exercise_5\\.cpp"); // step into the exercise
    expect_in(t.gdb, "Breakpoint 2, uart_println \\(");
    expect_in(t.gdb, "#0  uart_println \\(str=[^\n]*\n#1  0x[0-9a-f]+ in exercise_5_iteration \\(counter=counter@entry=0\\)"
                     "[^\n]*\n#2  0x[0-9a-f]+ in exercise_5 \\(\\)[^\n]*\n#3  0x[0-9a-f]+ in main \\(\\)");
    // finish: back in the caller, just after the call
    expect_in(t.gdb, "\n0x[0-9a-f]+ in exercise_5_iteration \\(counter=counter@entry=0\\) at [^\n]*exercise_5\\.cpp:");
    for (const char* reg : {"r0", "r7", "r12", "sp", "lr", "pc", "xpsr"})
        expect_in(t.gdb, std::string("\n") + reg + " +0x[0-9a-f]+ ");
    expect_in(t.gdb, "\nmsp +0x2000[0-9a-f]{4} ");
    expect_in(t.gdb, "\n\\$[0-9]+ = 1\\.5\n\\$[0-9]+ = 0\n"); // s0 as written, primask as after reset
    expect_in(t.gdb, "  reset halt +reset the chip and halt at its reset vector");
    expect_in(t.gdb, "pc +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler");
    expect_in(t.gdb, "\\[Inferior 1 \\(Remote target\\) detached\\]");
    EXPECT_EQ(t.sim_status, 0) << t.sim_err;
    // after the reset the program starts over: its first lines come again
    EXPECT_NE(t.serial.find("counter = 0\r\ncounter = 1\r\n"), std::string::npos) << t.serial;
    expect_in(t.sim_err, "gdb detached; the board runs on\ntrellow-sim: stopped: lines");
}

// Hardware watchpoints on exercise 3's `delay`, which grows by 3000 a pass
// (set once in the function: before, the startup code's clearing of .bss
// would stop them first): gdb names the variable and shows the value before
// and after each store; a read watchpoint stops at the next pass's load of
// it, an access watchpoint then at the store that follows.
TEST_F(RealGdb, HardwareWatchpointsShowOldAndNewValues)
{
    const Transcript t = session("target remote",
                                 {"break exercise_3", "continue", "watch delay", "continue", "continue", "delete",
                                  "rwatch delay", "continue", "delete", "awatch delay", "continue", "detach"},
                                 {"--lines", "3"}, std::string(TRELLOW_FIRMWARE_DIR) + "/trellow-exercise3.elf");
    expect_in(t.gdb, "Hardware watchpoint 2: delay\n\nOld value = 0\nNew value = 3000\n");
    expect_in(t.gdb, "Hardware watchpoint 2: delay\n\nOld value = 3000\nNew value = 6000\n");
    expect_in(t.gdb, "in exercise_3 \\(\\) at [^\n]*exercise_3\\.cpp:");
    expect_in(t.gdb, "Hardware read watchpoint 3: delay\n\nValue = 6000\n");
    expect_in(t.gdb, "Hardware access \\(read/write\\) watchpoint 4: delay\n\nOld value = 6000\nNew value = 9000\n");
    expect_in(t.gdb, "\\[Inferior 1 \\(Remote target\\) detached\\]");
    EXPECT_EQ(t.sim_status, 0) << t.sim_err;
}

// Under extended-remote, run starts the program afresh each time: the
// second run stops at the first call again, where a continued program would
// have gone on to the next. Kill then ends the simulator.
TEST_F(RealGdb, RunRestartsUnderExtendedRemoteAndKillEnds)
{
    const Transcript t = session("target extended-remote",
                                 {"break uart_println", "run", "finish", "run", "info registers pc", "kill"}, {});
    std::size_t stops = 0;
    for (std::size_t at = t.gdb.find("Breakpoint 1, uart_println"); at != std::string::npos;
         at = t.gdb.find("Breakpoint 1, uart_println", at + 1))
        ++stops;
    EXPECT_EQ(stops, 2u) << t.gdb;
    expect_in(t.gdb, "pc +0x[0-9a-f]+ +0x[0-9a-f]+ <uart_println");
    expect_in(t.gdb, "\\[Inferior 1 \\(Remote target\\) killed\\]");
    EXPECT_EQ(t.sim_status, 0) << t.sim_err;
    expect_in(t.sim_err, "killed by gdb");
}


// gdb's writes reach the system registers from an unprivileged thread;
// with the shipped script gdb shows the registers as reset after monitor
// reset halt, not those it read before.
TEST_F(RealGdb, SystemRegistersBeyondPrivilegeAndAsReset)
{
    const Transcript t = session(
        "target remote",
        {"source " + std::string(TRELLOW_SOURCE_DIR) + "/scripts/trellow-sim.gdb", "break main", "continue",
         "set $psp = 0x2000f000", "set $control = 3", "set $primask = 1", "set $faultmask = 1",
         "maintenance flush register-cache", "p/x $primask", "p/x $faultmask", "p/x $control", "p/x $sp",
         "monitor reset halt", "p/x $control", "p/x $sp", "p/x $primask", "detach"},
        {"--lines", "1"});
    expect_in(t.gdb, "\n\\$[0-9]+ = 0x1\n\\$[0-9]+ = 0x1\n\\$[0-9]+ = 0x3\n\\$[0-9]+ = 0x2000f000\n"
                     "\\$[0-9]+ = 0x0\n\\$[0-9]+ = 0x20010000\n\\$[0-9]+ = 0x0\n");
    EXPECT_EQ(t.sim_status, 0) << t.sim_err;
}

// A press from the monitor is released 0.1 s later by the board, however
// the session ended before then: the run goes on, the button comes up, and
// the simulator ends as a run without gdb does.
struct PressThenLetGo {
    const char* name;
    const char* target;
    std::vector<std::string> commands;
};

class MonitorPress : public RealGdb, public ::testing::WithParamInterface<PressThenLetGo> {};

TEST_P(MonitorPress, OutlivesTheSession)
{
    const Transcript t = session(GetParam().target, GetParam().commands, {"--lines", "2"});
    expect_in(t.gdb, "S1 pressed for 0.1 s");
    EXPECT_EQ(t.sim_status, 0) << t.sim_err;
    expect_in(t.sim_err, "gdb detached; the board runs on\ntrellow-sim: stopped: lines");
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, MonitorPress,
    ::testing::Values(PressThenLetGo{"Remote", "target remote", {"monitor press s1", "detach"}},
                      PressThenLetGo{"ExtendedRun",
                                     "target extended-remote",
                                     {"break main", "run", "monitor press s1", "detach"}}),
    [](const auto& p) { return std::string(p.param.name); });

// Inputs reach the board while gdb runs it, as they do without gdb: a
// continue from a core asleep in WFI runs on to the handler the input
// wakes, where it used to stop at once, asleep with no wake-up source.
struct WakingInput {
    const char* name;
    const char* image;
    std::vector<std::string> options;
    const char* handler;
    const char* pty_bytes; // written on the pty before gdb connects
};

class InputsUnderGdb : public RealGdb, public ::testing::WithParamInterface<WakingInput> {};

TEST_P(InputsUnderGdb, WakeTheSleepingCore)
{
    const WakingInput& in = GetParam();
    std::vector<std::string> options = in.options;
    options.insert(options.end(), {"--time", "1"});
    const auto write_pty = [&](const Process& sim) {
        if (!in.pty_bytes) return;
        const std::string err = sim.err(), marker = "serial on ";
        const auto at = err.find(marker);
        ASSERT_NE(at, std::string::npos) << err;
        const std::string path = err.substr(at + marker.size(), err.find('\n', at) - at - marker.size());
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0) << path;
        EXPECT_EQ(::write(fd, in.pty_bytes, std::strlen(in.pty_bytes)), static_cast<ssize_t>(std::strlen(in.pty_bytes)));
        ::close(fd);
    };
    const Transcript t = session("target remote", {std::string("break ") + in.handler, "continue", "detach"}, options,
                                 test_image(in.image), write_pty);
    expect_in(t.gdb, std::string("Breakpoint 1, ") + in.handler + " \\(");
    EXPECT_EQ(t.gdb.find("no wake-up source"), std::string::npos) << t.gdb;
    EXPECT_EQ(t.sim_status, 0) << t.sim_err;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, InputsUnderGdb,
    ::testing::Values(WakingInput{"Typed", "echo", {"--type", "x@0.5"}, "EUSCIA0_IRQHandler", nullptr},
                      WakingInput{"Pressed", "port-interrupt", {"--press", "S1@0.5"}, "PORT1_IRQHandler", nullptr},
                      WakingInput{"Pty", "echo", {"--serial", "pty"}, "EUSCIA0_IRQHandler", "x"}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
