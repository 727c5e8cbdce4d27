// SystemInit on the shipped image: its register accesses one by one, from
// reset values and from values a reset does not give (so that each
// read-modify-write shows which bits it keeps), and the chip it leaves.
#include "tests/firmware/firmware_support.h"

#include "sim/blocks/cs.h"
#include "sim/blocks/sysctl.h"
#include "sim/blocks/wdt_a.h"

namespace trellow::firmware_tests {
namespace {

struct Preset {
    std::uint32_t address;
    unsigned size;
    std::uint32_t value;
};

// How the chip came up, and what the read-modify-write steps must read and
// write back from there.
struct StartState {
    const char* name;
    std::vector<Preset> presets;
    std::uint32_t cpacr_read, cpacr_written;
    std::uint32_t ctl1_read, ctl1_written;
    std::uint32_t rdctl0_read, rdctl0_written;
    std::uint32_t rdctl1_read, rdctl1_written;
    std::uint32_t smclk_hz; // SMCLK's own fields are left as they were
};

void PrintTo(const StartState& s, std::ostream* os) { *os << s.name; }

std::vector<Expected> bring_up_accesses(const StartState& s)
{
    return {
        rd("SCB CPACR", kCpacr, 32, s.cpacr_read),
        wr("SCB CPACR", kCpacr, 32, s.cpacr_written),
        wr("WDT_A CTL", kWdtCtl, 16, 0x5A80),
        wr("SYSCTL SRAM_BANKEN", kSramBankEn, 32, 0x0000'0080),
        wr("CS KEY", kCsKey, 32, 0x0000'695A),
        wr("CS CTL0", kCsCtl0, 32, 0x0001'0000),
        rd("CS CTL1", kCsCtl1, 32, s.ctl1_read),
        wr("CS CTL1", kCsCtl1, 32, s.ctl1_written),
        wr("CS KEY", kCsKey, 32, 0x0000'0000),
        rd("FLCTL BANK0_RDCTL", kBank0RdCtl, 32, s.rdctl0_read),
        wr("FLCTL BANK0_RDCTL", kBank0RdCtl, 32, s.rdctl0_written),
        rd("FLCTL BANK1_RDCTL", kBank1RdCtl, 32, s.rdctl1_read),
        wr("FLCTL BANK1_RDCTL", kBank1RdCtl, 32, s.rdctl1_written),
        wr("DIO P1OUT", kP1Out, 8, 0x00),
        wr("DIO P1DIR", kP1Dir, 8, 0x01),
        wr("DIO P2OUT", kP2Out, 8, 0x00),
        wr("DIO P2DIR", kP2Dir, 8, 0x07),
        wr("DIO P1SEL0", kP1Sel0, 8, 0x0C),
        wr("EUSCI_A0 CTLW0", kUartCtlw0, 16, 0x0081),
        wr("EUSCI_A0 BRW", kUartBrw, 16, 26),
        wr("EUSCI_A0 MCTLW", kUartMctlw, 16, 0x0000),
        rd("EUSCI_A0 CTLW0", kUartCtlw0, 16, 0x0081),
        wr("EUSCI_A0 CTLW0", kUartCtlw0, 16, 0x0080),
    };
}

const StartState kStartStates[] = {
    {"ResetValues", {}, 0x0000'0000, 0x00F0'0000, 0x0000'0033, 0x0000'0033, 0, 0, 0, 0, 3'000'000},
    // CPACR with CP10 half granted and other fields set; CTL1 with every bit
    // of the MCLK source and divider set, SMCLK from MODOSC / 2, HSMCLK / 8,
    // ACLK from REFO; flash read buffering on with wait states and read
    // modes; P1.0-P1.1 and P1.4-P1.7 handed to modules.
    {"NonResetValues",
     {{kCpacr, 4, 0x0050'000F},
      {kCsCtl1, 4, 0x1037'0247},
      {kBank0RdCtl, 4, 0x0000'1031},
      {kBank1RdCtl, 4, 0x0000'2020},
      {kP1Sel0, 1, 0xF3}},
     0x0050'000F, 0x00F0'000F, 0x1037'0247, 0x1030'0243,
     // The read shows the read mode's status field (bits 19-16) too.
     0x0001'1031, 0x0001'1001, 0x0000'2020, 0x0000'2000, 12'000'000},
};

class BringUp : public testing::TestWithParam<StartState> {
protected:
    void SetUp() override
    {
        board_ = std::make_unique<Board>(firmware_image("trellow"));
        for (const Preset& p : GetParam().presets) board_->preset(p.address, p.size, p.value);
        board_->reset();
        AccessLog log(*board_);
        const RunResult r = board_->run_to("_c_int00");
        ASSERT_EQ(r.reason, StopReason::PcReached) << r.describe();
        accesses_ = log.accesses();
    }

    std::unique_ptr<Board> board_;
    std::vector<PeripheralAccess> accesses_;
};

TEST_P(BringUp, MakesEveryAccessOfTheSequenceInOrder)
{
    EXPECT_TRUE(same_accesses(accesses_, bring_up_accesses(GetParam())));
}

TEST_P(BringUp, LeavesTheChipConfigured)
{
    const StartState& s = GetParam();
    struct Readback {
        const char* name;
        std::uint32_t address;
        unsigned size;
        std::uint32_t expected;
    };
    const Readback readbacks[] = {
        {"SCB CPACR", kCpacr, 4, s.cpacr_written},
        {"WDT_A CTL (password 0x69 on reads, hold)", kWdtCtl, 2, 0x6980},
        {"CS CTL0", kCsCtl0, 4, 0x0001'0000},
        {"CS CTL1", kCsCtl1, 4, s.ctl1_written},
        {"FLCTL BANK0_RDCTL", kBank0RdCtl, 4, s.rdctl0_written},
        {"FLCTL BANK1_RDCTL", kBank1RdCtl, 4, s.rdctl1_written},
        {"P1 OUT", kP1Out, 1, 0x00},
        {"P1 DIR", kP1Dir, 1, 0x01},
        {"P2 OUT", kP2Out, 1, 0x00},
        {"P2 DIR", kP2Dir, 1, 0x07},
        {"P1 SEL0", kP1Sel0, 1, 0x0C},
        {"P1 SEL1", kP1Sel1, 1, 0x00},
        {"EUSCI_A0 CTLW0", kUartCtlw0, 2, 0x0080},
        {"EUSCI_A0 BRW", kUartBrw, 2, 26},
        {"EUSCI_A0 MCTLW", kUartMctlw, 2, 0x0000},
        {"EUSCI_A0 IFG (transmit buffer empty)", kUartIfg, 2, 0x0002},
    };
    for (const Readback& r : readbacks)
        EXPECT_EQ(hex(board_->read(r.address, r.size)), hex(r.expected)) << r.name;

    EXPECT_FALSE(board_->wdt().running());
    EXPECT_EQ(board_->sysctl().sram_banks_enabled(), sim::Sysctl::kSramBanks);
    EXPECT_TRUE(board_->cs().locked());
    EXPECT_EQ(board_->cs().mclk_hz(), 3'000'000u);
    EXPECT_EQ(board_->cs().smclk_hz(), s.smclk_hz);
    // Each latch was cleared before its pins became outputs: no LED ever lit.
    EXPECT_TRUE(board_->led_changes().empty())
        << to_string(board_->led_changes().front().led) << " changed at cycle " << board_->led_changes().front().cycle;
    EXPECT_TRUE(board_->guest_errors().empty()) << board_->guest_errors().front().message;
}

INSTANTIATE_TEST_SUITE_P(FromStartStates, BringUp, testing::ValuesIn(kStartStates), CaseName());

TEST(BringUpAfterwards, ClockSystemIsLocked)
{
    Board board(firmware_image("trellow"));
    board.reset();
    ASSERT_EQ(board.run_to("main").reason, StopReason::PcReached);

    board.write(kCsCtl0, 4, 0x0003'0000);
    board.write(kCsCtl1, 4, 0x0000'0004);
    EXPECT_EQ(hex(board.read(kCsCtl0)), hex(0x0001'0000)) << "CTL0 took a write without the unlock key";
    EXPECT_EQ(hex(board.read(kCsCtl1)), hex(0x0000'0033)) << "CTL1 took a write without the unlock key";
    EXPECT_EQ(board.cs().mclk_hz(), 3'000'000u);

    // The same writes do take with the key: the lock is what stopped them.
    board.write(kCsKey, 4, sim::Cs::kKey);
    board.write(kCsCtl0, 4, 0x0003'0000);
    EXPECT_EQ(hex(board.read(kCsCtl0)), hex(0x0003'0000));
}

TEST(BringUpAfterwards, WatchdogNeverResetsTheChip)
{
    Board board(firmware_image("trellow"));
    board.reset();
    StopWhen stop;
    stop.seconds = 1.0; // about ninety watchdog intervals at reset settings
    const RunResult r = board.run(stop);
    EXPECT_EQ(r.reason, StopReason::Elapsed) << r.describe();
    EXPECT_FALSE(board.wdt().running());
    EXPECT_GT(board.lines(), 0u);
}

} // namespace
} // namespace trellow::firmware_tests
