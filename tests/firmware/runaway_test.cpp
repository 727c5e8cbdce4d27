// Firmware that makes one event after another for as long as it runs: the
// board keeps the first ones and counts them all, and a host failure in the
// middle of a run comes out of run() as the exception it was.
#include <new>

#include "tests/firmware/firmware_support.h"

namespace trellow::firmware_tests {
namespace {

TEST(Storms, EveryFaultCountedTheFirstKeptOneKind)
{
    Board board(test_image("fault-storm"));
    board.reset();
    const RunResult r = run_for_seconds(board, 2.0);
    EXPECT_EQ(r.reason, StopReason::Elapsed) << r.describe();
    const auto& log = board.fault_log();
    ASSERT_GT(log.count(), 100'000u);
    EXPECT_EQ(board.faults().size(), 1000u);
    ASSERT_EQ(log.kinds().size(), 1u);
    EXPECT_EQ(log.kinds()[0].count, log.count());
    EXPECT_EQ(log.kinds()[0].last, log.back().cycle);
    EXPECT_GT(log.back().cycle, board.faults().back().cycle);
    EXPECT_EQ(log.back().pc, board.faults().front().pc);

    // A run that stops on a fault still sees each new one, though none is kept.
    StopWhen on_fault;
    on_fault.fault = true;
    const std::uint64_t before = log.count();
    EXPECT_EQ(board.run(on_fault).reason, StopReason::Fault);
    EXPECT_EQ(log.count(), before + 1);
}

TEST(Storms, EveryGuestErrorCountedTheFirstKeptOneKind)
{
    Board board(test_image("txbuf-flood"));
    board.reset();
    run_for_seconds(board, 2.0);
    const auto& log = board.guest_error_log();
    // A store every few cycles at 3 MHz.
    ASSERT_GT(log.count(), 1'000'000u);
    EXPECT_EQ(board.guest_errors().size(), 1000u);
    ASSERT_EQ(log.kinds().size(), 1u);
    EXPECT_EQ(log.kinds()[0].count, log.count());
    EXPECT_EQ(log.kinds()[0].first.block, "EUSCI_A0");
    EXPECT_EQ(board.uart_frame_count(), 0u);

    board.reset();
    EXPECT_EQ(log.count(), 0u);
    EXPECT_TRUE(log.kinds().empty());
}

// Each way the board calls out while the engine runs, made to fail as an
// allocation does. install() returns what takes the listener away again.
struct Thrower {
    const char* name;
    std::function<std::function<void()>(Board&)> install;
};

const Thrower kThrowers[] = {
    {"uart_frame",
     [](Board& b) {
         const auto id = b.on_uart_frame().listen([](const sim::UartFrame&) { throw std::bad_alloc(); });
         return std::function<void()>([&b, id] { b.on_uart_frame().unlisten(id); });
     }},
    {"led_change",
     [](Board& b) {
         const auto id = b.on_led_change().listen([](const sim::LedChange&) { throw std::bad_alloc(); });
         return std::function<void()>([&b, id] { b.on_led_change().unlisten(id); });
     }},
    {"access",
     [](Board& b) {
         const auto id = b.trace_accesses([](const PeripheralAccess&) { throw std::bad_alloc(); });
         return std::function<void()>([&b, id] { b.untrace_accesses(id); });
     }},
};

void PrintTo(const Thrower& t, std::ostream* os) { *os << t.name; }

class FailingListener : public ::testing::TestWithParam<Thrower> {};

TEST_P(FailingListener, EndsTheRunWithTheException)
{
    Board board(firmware_image("trellow"));
    const std::function<void()> remove = GetParam().install(board);
    board.reset();
    EXPECT_THROW(run_for_seconds(board, 2.0), std::bad_alloc);
    // The exception is not left behind for the next run.
    remove();
    board.reset();
    EXPECT_EQ(run_for_seconds(board, 0.1).reason, StopReason::Elapsed);
}

INSTANTIATE_TEST_SUITE_P(Board, FailingListener, ::testing::ValuesIn(kThrowers), test::CaseName());

} // namespace
} // namespace trellow::firmware_tests
