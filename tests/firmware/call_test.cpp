// The library's call() on a real image: what a test harness relies on when
// it drives firmware functions one by one.
#include "tests/firmware/firmware_support.h"

namespace trellow::firmware_tests {
namespace {

// A call cut short by its budget leaves the function running with the
// call's return address in LR. Returning there later, outside any call, is
// what it is on the chip: a fetch from where nothing is mapped. It must end
// in the fault handler, not leave the simulator spinning, also after earlier
// calls returned through that very address.
TEST(Call, AFunctionLeftRunningReturnsIntoABusFault)
{
    std::unique_ptr<Board> board = probe_board();
    const RunResult first = board->call("SystemCoreClockUpdate");
    ASSERT_EQ(first.reason, StopReason::Returned) << first.describe();

    const RunResult cut = board->call("SystemCoreClockUpdate", {}, 1);
    ASSERT_EQ(cut.reason, StopReason::Elapsed) << cut.describe();
    const std::uint32_t return_address = board->reg(sim::CoreReg::LR) & ~1u;

    sim::StopWhen stop;
    stop.cycles = 100'000;
    const RunResult r = board->run(stop);
    EXPECT_EQ(r.reason, StopReason::Parked) << r.describe();
    EXPECT_EQ(r.pc, board->address_of("Default_Handler")) << r.describe();
    ASSERT_EQ(board->faults().size(), 1u);
    EXPECT_EQ(board->faults().front().kind, sim::FaultKind::Bus) << board->faults().front().describe();
    EXPECT_EQ(board->faults().front().address, std::optional<std::uint32_t>(return_address))
        << board->faults().front().describe();

    // And a fresh call still returns normally.
    board->reset();
    ASSERT_EQ(board->run_to("main").reason, StopReason::PcReached);
    const RunResult again = board->call("SystemCoreClockUpdate");
    EXPECT_EQ(again.reason, StopReason::Returned) << again.describe();
    EXPECT_EQ(board->read_symbol("SystemCoreClock"), 3'000'000u);
}

} // namespace
} // namespace trellow::firmware_tests
