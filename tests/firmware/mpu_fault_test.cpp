// The mpu-fault image: a load from the guarded block takes MemManage with
// MMFAR the word it asked for; a store there with MemManage disabled
// escalates to HardFault (FORCED) with the MemManage status all the same.
// Each faulting instruction is made again once the handler turns the MPU
// off, so the load reads and the store lands.
#include "tests/firmware/firmware_support.h"

#include <cstdio>

namespace trellow::firmware_tests {
namespace {

std::string hex8(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

TEST(MpuFault, MemManageAndHardFaultReportTheAddressInMmfar)
{
    Board board(test_image("mpu-fault"));
    board.reset();
    ASSERT_EQ(run_for_lines(board, 3).reason, StopReason::Lines);
    const std::uint32_t guard = board.address_of("guard");
    ASSERT_EQ(guard % 32, 0u);
    EXPECT_EQ(board.uart_text(),
              "guard at " + hex8(guard) + "\r\n" +                                             //
                  "load: handler 4, value 4, CFSR 0x00000082, MMFAR " + hex8(guard + 12) +      //
                  ", HFSR 0x00000000\r\n" +                                                   //
                  "store: handler 3, value 60, CFSR 0x00000082, MMFAR " + hex8(guard + 20) +   //
                  ", HFSR 0x40000000\r\n");
    ASSERT_EQ(board.faults().size(), 2u);
    EXPECT_EQ(board.faults()[0].kind, sim::FaultKind::MemManage);
    EXPECT_EQ(board.faults()[0].address, guard + 12);
    EXPECT_FALSE(board.faults()[0].escalated);
    EXPECT_EQ(board.faults()[1].address, guard + 20);
    EXPECT_TRUE(board.faults()[1].escalated);
    EXPECT_TRUE(board.guest_errors().empty());
}

} // namespace
} // namespace trellow::firmware_tests
