// Code run from SRAM and rewritten there by the firmware, and the two ways a
// guest store reaches SRAM (straight into the board's memory, or through the
// engine's own helper): ctest runs this group once per way.
#include <cstdlib>

#include "sim/core/store_fast_path.h"
#include "tests/firmware/firmware_support.h"
#include "tests/support/shell.h"

namespace trellow::firmware_tests {
namespace {

std::string store_path() { return sim::store_fast_path::enabled() ? "fast store path" : "engine's store path"; }

// Each rewrite keeps the address and the length, so a cache keyed by those
// alone would run (and price) the first version forever; the last version
// is an FP instruction stored while CPACR denies the FPU, so skipping its
// check would let it run instead of faulting.
TEST(SramCode, RewrittenCodeRunsAsWrittenAndAnFpInstructionUnderCpacrOffFaults)
{
    SCOPED_TRACE(store_path());
    Board board(test_image("sram-code"));
    board.reset();
    sim::StopWhen stop;
    stop.cycles = 10'000'000;
    const RunResult r = board.run(stop);

    EXPECT_EQ(board.uart_text(), "constant 1\r\nconstant 2\r\nfp 3\r\nconstant 4\r\n");
    EXPECT_EQ(r.reason, StopReason::Parked) << r.describe();
    EXPECT_EQ(r.where, "Default_Handler") << r.describe();
    ASSERT_EQ(board.faults().size(), 1u) << r.describe();
    const sim::Fault& f = board.faults().front();
    EXPECT_EQ(f.kind, sim::FaultKind::Usage) << f.describe();
    EXPECT_EQ(f.pc, board.address_of("sram_code")) << f.describe();
    EXPECT_NE(f.cause.find("no coprocessor"), std::string::npos) << f.describe();
}

struct SimRun {
    int status = -1;
    std::string out, err, trace;
};

SimRun run_sim(const std::filesystem::path& image, bool fast)
{
    const test::TempDir dir;
    const std::filesystem::path out = dir.path() / "out", err = dir.path() / "err", trace = dir.path() / "trace";
    using test::shell_word;
    const std::string cmd = std::string("TRELLOW_STORE_FAST_PATH=") + (fast ? "1" : "0") + " " +
                            shell_word(TRELLOW_SIM_PATH) + " --time 2 --trace " + shell_word(trace.string()) + " " +
                            shell_word(image.string()) + " >" + shell_word(out.string()) + " 2>" +
                            shell_word(err.string()) + " </dev/null";
    return {test::exit_status(std::system(cmd.c_str())), test::read_text(out), test::read_text(err),
            test::read_text(trace)};
}

class BothStorePaths : public testing::TestWithParam<const char*> {};

// Same lines, same summary (cycles, instructions, faults), same access trace;
// and, as stderr is compared too, no line saying the fast path fell back.
TEST_P(BothStorePaths, RunTheImageIdentically)
{
    if (std::getenv("TRELLOW_STORE_FAST_PATH")) GTEST_SKIP() << "runs both paths itself; once is enough";
    const std::filesystem::path image = firmware_image(GetParam());
    const SimRun fast = run_sim(image, true);
    const SimRun stock = run_sim(image, false);
    EXPECT_EQ(fast.status, stock.status);
    EXPECT_EQ(fast.out, stock.out);
    EXPECT_EQ(fast.err, stock.err);
    EXPECT_FALSE(fast.trace.empty());
    EXPECT_TRUE(fast.trace == stock.trace) << "the access traces differ";
}

INSTANTIATE_TEST_SUITE_P(ShippedImages, BothStorePaths,
                         testing::Values("trellow", "trellow-exercise2", "trellow-exercise3", "trellow-exercise4",
                                         "trellow-exercise5", "test_images/sram-code"),
                         CaseName());

} // namespace
} // namespace trellow::firmware_tests
