// Fast-forward of waiting loops changes nothing anyone can see: every
// image built here, run with it on and off, gives the same lines, summary
// (cycles, instructions, LED times), access trace and VCD, byte for byte.
// ctest runs this group once per store path. A breakpoint inside a delay
// loop, and a watchpoint on its counter, stop it where running every pass
// does.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tests/firmware/firmware_support.h"
#include "tests/support/shell.h"

namespace trellow::firmware_tests {
namespace {

struct SimRun {
    int status = -1;
    std::string out, err, trace, vcd;
};

// Traced, and untraced: a poll is skipped only while accesses are not traced.
SimRun run_sim(const std::filesystem::path& image, bool fast_forward, bool traced)
{
    const test::TempDir dir;
    const std::filesystem::path out = dir.path() / "out", err = dir.path() / "err", trace = dir.path() / "trace",
                                vcd = dir.path() / "vcd";
    using test::shell_word;
    const std::string cmd = std::string("TRELLOW_FAST_FORWARD=") + (fast_forward ? "1" : "0") + " " +
                            shell_word(TRELLOW_SIM_PATH) + " --time 2" +
                            (traced ? " --trace " + shell_word(trace.string()) : std::string()) +
                            " --vcd " + shell_word(vcd.string()) + " " + shell_word(image.string()) + " >" +
                            shell_word(out.string()) + " 2>" + shell_word(err.string()) + " </dev/null";
    return {test::exit_status(std::system(cmd.c_str())), test::read_text(out), test::read_text(err),
            test::read_text(trace), test::read_text(vcd)};
}

// Every image in the firmware build, shipped and test ones: a new one is
// covered without being listed.
std::vector<std::string> images()
{
    std::vector<std::string> names;
    for (const char* sub : {"", "test_images/"}) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(std::string(TRELLOW_FIRMWARE_DIR) + "/" + sub, ec))
            if (e.path().extension() == ".elf") names.push_back(sub + e.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class FastForward : public testing::TestWithParam<std::string> {};

TEST_P(FastForward, ChangesNoOutput)
{
    const std::filesystem::path image = firmware_image(GetParam());
    for (const bool traced : {true, false}) {
        SCOPED_TRACE(traced ? "traced" : "untraced");
        const SimRun on = run_sim(image, true, traced);
        const SimRun off = run_sim(image, false, traced);
        EXPECT_EQ(on.status, off.status);
        EXPECT_EQ(on.out, off.out);
        EXPECT_EQ(on.err, off.err);
        EXPECT_TRUE(on.trace == off.trace) << "the access traces differ";
        EXPECT_TRUE(on.vcd == off.vcd) << "the VCDs differ";
        EXPECT_FALSE(on.vcd.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryImage, FastForward, testing::ValuesIn(images()), CaseName());

// The board reads the switch when it is made.
struct FastForwardSetting {
    explicit FastForwardSetting(bool on) { setenv("TRELLOW_FAST_FORWARD", on ? "1" : "0", 1); }
    ~FastForwardSetting() { unsetenv("TRELLOW_FAST_FORWARD"); }
};

struct Stop {
    StopReason reason;
    sim::Cycles cycles;
    std::uint64_t instructions;
    bool operator==(const Stop&) const = default;
};

// Five stops at a breakpoint in the shipped image's delay loop (the pass's
// second block), or at a watchpoint on its counter, then a run to 2 s.
std::vector<Stop> stops_in_delay_loop(bool fast_forward, bool watch)
{
    const FastForwardSetting setting(fast_forward);
    Board board(firmware_image("trellow"));
    board.reset();
    const std::uint32_t loop = board.address_of("_ZN12_GLOBAL__N_14waitEv") + 0x12;
    StopWhen first;
    first.cycles = 2'000'000;
    std::vector<Stop> seen;
    const RunResult before = board.run(first); // well inside a wait by then
    seen.push_back({before.reason, board.cycles(), board.instructions()});
    const sim::Watchpoint counter{board.reg(sim::CoreReg::SP) + 4, 4, sim::WatchKind::Write};
    if (watch) board.add_watchpoint(counter);
    else board.add_breakpoint(loop);
    StopWhen later;
    later.cycles = 6'000'000;
    for (int i = 0; i < 5; ++i) {
        const RunResult r = board.run(later);
        seen.push_back({r.reason, board.cycles(), board.instructions()});
        if (!watch) {
            board.remove_breakpoint(loop);
            board.step();
            board.add_breakpoint(loop);
        }
    }
    if (watch) board.remove_watchpoint(counter);
    else board.remove_breakpoint(loop);
    const RunResult rest = board.run(later);
    seen.push_back({rest.reason, board.cycles(), board.instructions()});
    return seen;
}

TEST(FastForwardStops, ABreakpointInsideTheLoopStopsEveryPass)
{
    const std::vector<Stop> on = stops_in_delay_loop(true, false);
    EXPECT_TRUE(on == stops_in_delay_loop(false, false));
    EXPECT_EQ(on[1].reason, StopReason::Breakpoint);
}

TEST(FastForwardStops, AWatchpointOnTheCounterStopsEveryPass)
{
    const std::vector<Stop> on = stops_in_delay_loop(true, true);
    EXPECT_TRUE(on == stops_in_delay_loop(false, true));
    EXPECT_EQ(on[1].reason, StopReason::Watchpoint);
}

} // namespace
} // namespace trellow::firmware_tests
