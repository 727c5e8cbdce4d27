// From reset to main, and the two ways an image can end up stuck: a fault
// and a main that returns.
#include "tests/firmware/firmware_support.h"

namespace trellow::firmware_tests {
namespace {

constexpr std::uint32_t kSramPattern = 0xC3A5'5A3C; // what the SRAM holds at power-up

struct StartupCase {
    const char* name;
    const char* image;
    // Statics besides print_buffer and SystemCoreClock that start at 0.
    std::vector<const char*> zero_words;
};

void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class Startup : public testing::TestWithParam<StartupCase> {
protected:
    void SetUp() override
    {
        board_ = std::make_unique<Board>(firmware_image(GetParam().image));
        board_->set_sram_pattern(kSramPattern);
        board_->reset();
    }

    // The bytes of .bss and .data, which hold static storage.
    std::vector<std::uint8_t> static_storage()
    {
        std::vector<std::uint8_t> bytes;
        for (const char* name : {".bss", ".data"}) {
            const auto section = board_->image().section(name);
            if (!section) continue;
            const auto part = board_->read_bytes(section->address, section->size);
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
        return bytes;
    }

    std::unique_ptr<Board> board_;
};

TEST_P(Startup, StaticStorageIsInitialisedAndTheStackIsFreshAtMain)
{
    const RunResult r = board_->run_to("main");
    ASSERT_EQ(r.reason, StopReason::PcReached) << r.describe();

    EXPECT_EQ(board_->read_symbol("SystemCoreClock"), 3'000'000u);
    const std::uint32_t buffer = board_->address_of("uart_println::print_buffer");
    EXPECT_EQ(board_->read_bytes(buffer, 256), std::vector<std::uint8_t>(256, 0))
        << "print_buffer must be all zero although the SRAM came up holding " << hex(kSramPattern);
    for (const char* name : GetParam().zero_words) EXPECT_EQ(board_->read_symbol(name), 0u) << name;

    // The start-up set the stack pointer afresh: only its own call into main
    // lies between the top of the stack and main's entry.
    const std::uint32_t sp = board_->reg(CoreReg::SP);
    EXPECT_LT(sp, kSramEnd);
    EXPECT_GE(sp, kSramEnd - 32) << "stack pointer " << hex(sp);
    EXPECT_EQ(sp % 8, 0u) << "stack pointer " << hex(sp) << " not 8-byte aligned at a public interface";
    EXPECT_TRUE(board_->guest_errors().empty()) << board_->guest_errors().front().message;
}

TEST_P(Startup, BringUpIsDoneBeforeStaticStorageIsTouched)
{
    const std::vector<std::uint8_t> power_up = static_storage();
    ASSERT_FALSE(power_up.empty());
    const std::vector<PeripheralAccess> bring_up = [&] {
        AccessLog log(*board_);
        const RunResult r = board_->run_to("_c_int00");
        EXPECT_EQ(r.reason, StopReason::PcReached) << r.describe();
        return log.accesses();
    }();

    // The last access of the bring-up is the UART's release from reset.
    ASSERT_FALSE(bring_up.empty());
    EXPECT_TRUE(matches(bring_up.back(), wr("EUSCI_A0 CTLW0", 0x4000'1000, 16, 0x0080)))
        << "the bring-up did not end before the run-time start-up: last access " << describe(bring_up.back());
    EXPECT_EQ(static_storage(), power_up) << "static storage was written before the run-time start-up ran";

    ASSERT_EQ(board_->run_to("main").reason, StopReason::PcReached);
    EXPECT_NE(static_storage(), power_up);
}

INSTANTIATE_TEST_SUITE_P(ShippedImages, Startup,
                         testing::Values(StartupCase{"Exercise5", "trellow-exercise5", {}},
                                         StartupCase{"Exercise2", "trellow-exercise2", {}},
                                         StartupCase{"Exercise3", "trellow-exercise3", {"exercise_3::delay"}},
                                         StartupCase{"Exercise4", "trellow-exercise4", {"exercise_4::delay"}}),
                         CaseName());

// The run ends by itself, with the core spinning where nothing can change.
RunResult run_until_parked(Board& board)
{
    StopWhen stop;
    stop.seconds = 2.0;
    return board.run(stop);
}

TEST(StuckImages, AFaultParksTheCoreInDefaultHandlerWithNothingSent)
{
    Board board(test_image("faulting-main"));
    board.reset();
    const RunResult r = run_until_parked(board);
    ASSERT_EQ(r.reason, StopReason::Parked) << r.describe();
    EXPECT_EQ(r.pc, board.address_of("Default_Handler")) << r.describe();
    // Fifty handler names alias that address; reports use the one the code defines.
    EXPECT_EQ(r.where, "Default_Handler");
    ASSERT_EQ(board.faults().size(), 1u);
    const sim::Fault& fault = board.faults().front();
    EXPECT_EQ(fault.address, std::optional<std::uint32_t>(0x3000'0000)) << fault.describe();
    EXPECT_EQ(fault.kind, sim::FaultKind::Bus) << fault.describe();
    const sim::Symbol* in = board.image().containing(fault.pc);
    EXPECT_TRUE(in != nullptr && in->plain == "main") << fault.describe();

    // Far longer than the watchdog's interval: still there, still silent.
    const RunResult later = run_until_parked(board);
    EXPECT_EQ(later.reason, StopReason::Parked) << later.describe();
    EXPECT_EQ(later.pc, board.address_of("Default_Handler"));
    EXPECT_EQ(board.faults().size(), 1u);
    EXPECT_EQ(board.uart_text(), "");
}

TEST(StuckImages, AReturningMainEndsInTheStartUpsLoopWithExitStatusOne)
{
    Board board(test_image("returning-main"));
    board.reset();
    const RunResult r = run_until_parked(board);
    ASSERT_EQ(r.reason, StopReason::Parked) << r.describe();
    EXPECT_TRUE(board.faults().empty()) << board.faults().front().describe();
    EXPECT_EQ(board.reg(CoreReg::R0), 1u) << "exit status";
    const sim::Symbol* at = board.image().containing(r.pc);
    EXPECT_TRUE(at == nullptr || at->plain != "main") << "parked in main itself: " << r.describe();

    const RunResult later = run_until_parked(board);
    EXPECT_EQ(later.reason, StopReason::Parked) << later.describe();
    EXPECT_EQ(later.pc, r.pc);
    EXPECT_EQ(board.uart_text(), "main returns\r\n");
}

} // namespace
} // namespace trellow::firmware_tests
