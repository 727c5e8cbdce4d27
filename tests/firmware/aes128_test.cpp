// The aes128 image: FIPS-197's appendix C.1 block through the AES
// accelerator as firmware drives it, woken by the ready interrupt, printed
// on the UART; then decrypted with the key the block makes.
#include "tests/firmware/firmware_support.h"

namespace trellow::firmware_tests {
namespace {

TEST(Aes128, PrintsTheFips197CipherTextAndTheBlockBack)
{
    Board board(test_image("aes128"));
    board.reset();
    ASSERT_EQ(run_for_seconds(board, 0.1).reason, StopReason::Parked) << "asleep once both are out";
    EXPECT_EQ(board.uart_text(), "aes-128 69c4e0d86a7b0430d8cdb78070b4c55a\r\n"
                                 "decrypted 00112233445566778899aabbccddeeff\r\n");
    EXPECT_TRUE(board.guest_errors().empty());
    EXPECT_TRUE(board.faults().empty());
}

} // namespace
} // namespace trellow::firmware_tests
