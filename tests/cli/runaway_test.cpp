// Firmware that runs away: a guest error or a fault on every pass of a
// loop, for as long as the run goes. The run ends at its limit in bounded
// memory with a short summary; a host out of memory ends it with one line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "tests/cli/cli_support.h"
#include "tests/support/case_name.h"

using namespace trellow::cli_tests;

namespace {

struct Measured {
    Outcome outcome;
    long peak_kib = 0; // the child's peak resident set
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The peak resident set of a run, the memory tests' last check. Under the
// sanitizers it is the runtime's (its quarantine of freed blocks alone may
// hold 256 MB; a storm peaks at 490-520 MB within its first second and stays
// there), not the simulator's: skipped, with the reason.
void expect_bounded_peak(long peak_kib)
{
    if (kSanitized)
        GTEST_SKIP() << "peak memory not checked: under the sanitizers it is their runtime's, " << peak_kib << " KiB";
    EXPECT_LT(peak_kib, 256 * 1024) << "peak resident set, KiB";
}

std::size_t lines_of(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

std::filesystem::path scratch(const char* name)
{
    return trellow::test::TinyElf::dir() / name;
}

// `argv` run with `env` added, stdin on /dev/null, stdout to `out`, stderr
// to `err`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::filesystem::path& err,
            const std::filesystem::path& out = "/dev/null")
{
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return child;
}

pid_t spawn_sim(std::vector<std::string> args, const std::vector<std::string>& env, const std::filesystem::path& err)
{
    args.insert(args.begin(), TRELLOW_SIM_PATH);
    return spawn(args, env, err);
}

// How `child` ended, and its peak memory from wait4; killed if it runs past
// `limit`.
Measured wait_measured(pid_t child, const std::filesystem::path& err, std::chrono::seconds limit = std::chrono::seconds(60))
{
    Measured m;
    int raw = 0;
    rusage usage{};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (wait4(child, &raw, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) kill(child, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m.outcome.status = trellow::test::exit_status(raw);
    m.outcome.err = read_text(err);
    m.peak_kib = usage.ru_maxrss;
    return m;
}

// trellow-sim with `args` (and `env` added), to its end.
Measured run_measured(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    const std::filesystem::path err = scratch("stderr");
    return wait_measured(spawn_sim(args, env, err), err);
}

// Polls `file` until it holds `marker` and a line end after it: what follows
// the marker on that line, or nothing after ten seconds.
std::optional<std::string> wait_for_line(const std::filesystem::path& file, const std::string& marker)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = read_text(file);
        const auto at = text.find(marker);
        const auto end = at == std::string::npos ? at : text.find('\n', at);
        if (end != std::string::npos) return text.substr(at + marker.size(), end - at - marker.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

struct Storm {
    const char* name;
    const char* image;
    std::vector<std::string> options;
    int status;
    const char* repeated; // the summary's line for the rest of the storm
};

// Ten seconds of virtual time: before the logs were bounded the flood held
// 1.3 GB by then. The bound on memory is generous (a run takes about 25 MB);
// what it catches is growth with the run. Instrumented, a storm runs four to
// six times slower, and its memory is not checked: one second goes through
// every path of the ten.
const char* const kStormTime = kSanitized ? "1" : "10";
const Storm kStorms[] = {
    {"flood", "txbuf-flood", {}, 0, "the same guest error "},
    {"flood_traced", "txbuf-flood", {"--trace", "/dev/null", "--vcd", "/dev/null"}, 0, "the same guest error "},
    {"fault_storm", "fault-storm", {}, 3, "the same fault "},
    {"fault_storm_vcd", "fault-storm", {"--vcd", "/dev/null"}, 3, "the same fault "},
};

void PrintTo(const Storm& s, std::ostream* os) { *os << s.name; }

class Runaway : public ::testing::TestWithParam<Storm> {};

TEST_P(Runaway, RunsToItsLimitInBoundedMemoryWithAShortSummary)
{
    const Storm& s = GetParam();
    std::vector<std::string> args{test_image(s.image), "--time", kStormTime};
    args.insert(args.end(), s.options.begin(), s.options.end());
    const Measured m = run_measured(args);
    EXPECT_EQ(m.outcome.status, s.status) << m.outcome.err;
    // A few lines in full, one for the rest: the count of all of them.
    EXPECT_LT(lines_of(m.outcome.err), 30u) << m.outcome.err;
    EXPECT_NE(m.outcome.err.find("trellow-sim: stopped: elapsed"), std::string::npos) << m.outcome.err;
    const auto at = m.outcome.err.find(s.repeated);
    EXPECT_NE(at, std::string::npos) << m.outcome.err;
    if (at != std::string::npos) {
        EXPECT_NE(m.outcome.err.find(" more times, the last at cycle ", at), std::string::npos) << m.outcome.err;
    }
    expect_bounded_peak(m.peak_kib);
}

INSTANTIATE_TEST_SUITE_P(Cli, Runaway, ::testing::ValuesIn(kStorms), trellow::test::CaseName());

// The four LEDs toggled at random, some 150,000 changes in the ten seconds,
// mostly too fast to see: the timeline tells glows, not every change, and
// what it holds meanwhile does not grow with the run.
TEST(Cli, LedStormIsToldAsGlowsInBoundedMemory)
{
    const Measured m = run_measured({test_image("led-storm"), "--time", "10", "--vcd", "/dev/null"});
    EXPECT_EQ(m.outcome.status, 0) << m.outcome.err;
    EXPECT_LT(m.peak_kib, 256 * 1024) << "peak resident set, KiB";
    const std::string& err = m.outcome.err;
    std::size_t told = 0;
    for (auto at = err.find("] LED"); at != std::string::npos; at = err.find("] LED", at + 1)) ++told;
    EXPECT_LT(told, 15'000u);
    EXPECT_NE(err.find(" dimmed to "), std::string::npos) << err.substr(0, 2000);
    EXPECT_NE(err.find("trellow-sim: stopped: elapsed"), std::string::npos);
}

// Out of memory in the middle of the flood, where every store makes a guest
// error (and allocates its message) inside the engine's callback.
TEST(Cli, OutOfMemoryInTheRunIsAnInternalErrorInOneLine)
{
    std::vector<std::string> env{std::string("LD_PRELOAD=") + TRELLOW_FAIL_ALLOC_PATH, "TRELLOW_FAIL_NEW_AFTER=500000"};
    // The address sanitizer's runtime refuses to start behind a preloaded
    // library, lest that one take malloc from it; this one takes only
    // operator new and delete, and allocates with the runtime's malloc.
    if (kSanitized) {
        const char* options = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (options ? options : "") + ":verify_asan_link_order=0");
    }
    const Measured m = run_measured({test_image("txbuf-flood"), "--time", "10"}, env);
    EXPECT_EQ(m.outcome.status, 1);
    EXPECT_EQ(m.outcome.err, "trellow-sim: internal error: out of memory\n");
}

// gdb lets the flood run for seconds of wall time (continue, then Ctrl-C),
// with a waveform written: no slices end there, so only the logs' bounds
// keep memory down. Before they were bounded this held 600 MB by the
// interrupt.
TEST(Cli, AFloodRunByGdbStaysInBoundedMemory)
{
    const std::filesystem::path sim_err = scratch("gdb-sim-stderr"), gdb_err = scratch("gdb-stderr"),
                                gdb_out = scratch("gdb-stdout");
    const pid_t sim = spawn_sim({test_image("txbuf-flood"), "--gdb", "0", "--vcd", "/dev/null"}, {}, sim_err);
    const auto port = wait_for_line(sim_err, "trellow-sim: waiting for gdb on 127.0.0.1:");
    if (!port) kill(sim, SIGKILL);
    ASSERT_TRUE(port) << read_text(sim_err);
    // The interrupt is sent once gdb is about to continue, so it comes
    // while the core runs.
    const pid_t gdb = spawn({"gdb-multiarch", "-nx", "-batch", test_image("txbuf-flood"), "-ex",
                             "target remote 127.0.0.1:" + *port, "-ex", "echo continuing\\n", "-ex", "continue", "-ex",
                             "kill"},
                            {}, gdb_err, gdb_out);
    const bool running = wait_for_line(gdb_out, "continuing").has_value();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    kill(gdb, SIGINT);
    const Measured client = wait_measured(gdb, gdb_err, std::chrono::seconds(20));
    const Measured m = wait_measured(sim, sim_err, std::chrono::seconds(20));
    EXPECT_TRUE(running) << read_text(gdb_out) << client.outcome.err;
    EXPECT_EQ(client.outcome.status, 0) << client.outcome.err;
    EXPECT_EQ(m.outcome.status, 0) << m.outcome.err;
    EXPECT_NE(m.outcome.err.find("killed by gdb"), std::string::npos) << m.outcome.err;
    expect_bounded_peak(m.peak_kib);
}

} // namespace
