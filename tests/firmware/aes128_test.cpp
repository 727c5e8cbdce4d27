// The aes128 image: FIPS-197's appendix C.1 block through the AES
// accelerator as firmware drives it, printed on the UART, then decrypted
// with the key the block makes; each ready interrupt is taken when the
// operation's busy time is over.
#include "tests/firmware/firmware_support.h"

#include <vector>

namespace trellow::firmware_tests {
namespace {

TEST(Aes128, PrintsTheFips197CipherTextAndTheBlockBack)
{
    Board board(test_image("aes128"));
    // The last write that starts an operation (AESADIN's last halfword, or
    // AESAKEY's while making the key), and each ready interrupt's entry.
    std::vector<sim::Cycles> started, entered;
    int halfwords = 0;
    board.trace_accesses([&](const sim::PeripheralAccess& a) {
        if (!a.write || a.block != "AES256") return;
        if (a.reg == "AESACTL0") halfwords = 0;
        if ((a.reg == "AESADIN" || a.reg == "AESAKEY") && ++halfwords % 8 == 0) started.push_back(a.cycle);
    });
    board.on_exception().listen([&](const sim::ExceptionEvent& e) {
        if (e.entry && e.number == 16 + 28) entered.push_back(e.cycle);
    });
    board.reset();
    ASSERT_EQ(run_for_seconds(board, 0.1).reason, StopReason::Parked) << "asleep once both are out";
    // Encrypt: key, then block (the second run of eight starts it); make
    // the key; decrypt with it. 168 cycles each for 128 bits, then the
    // 12-cycle entry.
    ASSERT_EQ(started.size(), 4u);
    ASSERT_EQ(entered.size(), 3u);
    EXPECT_EQ(entered[0], started[1] + 168 + 12);
    EXPECT_EQ(entered[1], started[2] + 168 + 12);
    EXPECT_EQ(entered[2], started[3] + 168 + 12);
    EXPECT_EQ(board.uart_text(), "aes-128 69c4e0d86a7b0430d8cdb78070b4c55a\r\n"
                                 "decrypted 00112233445566778899aabbccddeeff\r\n");
    EXPECT_TRUE(board.guest_errors().empty());
    EXPECT_TRUE(board.faults().empty());
}

} // namespace
} // namespace trellow::firmware_tests
