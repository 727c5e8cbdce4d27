// The cycle-counter image: what CYCCNT says a loop took is what the board
// charged between the two reads (from the access trace, not from the
// counter), and it grows by the loop body's cycles per pass.
#include "tests/firmware/firmware_support.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace trellow::firmware_tests {
namespace {

constexpr std::uint32_t kCyccnt = 0xE000'1004;

TEST(CycleCounter, TimesALoopAsTheBoardChargedIt)
{
    Board board(test_image("cycle-counter"));
    std::vector<sim::Cycles> reads;
    board.trace_accesses([&](const sim::PeripheralAccess& a) {
        if (a.address == kCyccnt && !a.write) reads.push_back(a.cycle);
    });
    board.reset();
    sim::StopWhen stop;
    stop.lines = 3;
    ASSERT_EQ(board.run(stop).reason, StopReason::Lines);
    ASSERT_EQ(reads.size(), 6u);
    std::istringstream text(board.uart_text());
    std::vector<unsigned> measured;
    for (std::string line; std::getline(text, line);) {
        unsigned n = 0, cycles = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "loop of %u: %u cycles", &n, &cycles), 2) << line;
        measured.push_back(cycles);
    }
    ASSERT_EQ(measured.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(measured[i], reads[2 * i + 1] - reads[2 * i]) << "loop " << i;
    }
    // 10, 100 and 1000 passes: the same cost per pass both ways.
    EXPECT_EQ((measured[1] - measured[0]) * 10, measured[2] - measured[1]);
    EXPECT_TRUE(board.guest_errors().empty());
    EXPECT_TRUE(board.faults().empty());
}

} // namespace
} // namespace trellow::firmware_tests
