// eUSCI_A0 receiver: frames from a host in its own format, sampled in the
// middle of each bit as the firmware's divider times them, and the flags,
// errors and interrupt line that follow.
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

using Parity = SerialFormat::Parity;

constexpr std::uint32_t kErrors = EusciA::kRxErr | EusciA::kBrk | EusciA::kPe | EusciA::kOe | EusciA::kFe;

class UartRx : public Models {
protected:
    void SetUp() override { hold_watchdog(); }

    void drain()
    {
        while (auto next = clock.next_deadline()) clock.advance_to(*next);
    }
    std::uint32_t status() { return uart.read(EusciA::STATW, 2) & kErrors; }
    bool rx_flag() { return (uart.read(EusciA::IFG, 2) & EusciA::kRxIfg) != 0; }
};

struct RxRow {
    const char* name;
    SerialFormat host;
    std::uint32_t ctlw0, brw, mctlw;
    std::uint8_t sent;
    bool flag;              // UCRXIFG rises
    std::uint32_t received; // RXBUF, where the flag rises
    std::uint32_t errors;   // STATW receive status
};

class UartRxFormats : public UartRx, public ::testing::WithParamInterface<RxRow> {};

TEST_P(UartRxFormats, SampleEachBitInItsMiddle)
{
    const RxRow& row = GetParam();
    bring_up_uart(row.ctlw0, row.brw, row.mctlw);
    host.set_format(row.host);
    host.send(std::string(1, static_cast<char>(row.sent)), 100);
    drain();
    EXPECT_EQ(rx_flag(), row.flag);
    EXPECT_EQ(status(), row.errors);
    if (row.flag) {
        EXPECT_EQ(uart.read(EusciA::RXBUF, 2), row.received);
    }
    EXPECT_FALSE(clock.pending()) << "an idle receiver keeps nothing queued";
    expect_no_errors();
}

constexpr SerialFormat k115200{};
constexpr SerialFormat kSevenBits{.data_bits = 7};
constexpr SerialFormat kEven{.parity = Parity::Even};
constexpr SerialFormat kOdd{.parity = Parity::Odd};
constexpr SerialFormat kMsbFirst{.msb_first = true};
constexpr SerialFormat kTwoStop{.stop_bits = 2};
constexpr SerialFormat kFast{.baud = 921600};
constexpr std::uint32_t kPe = EusciA::kPe | EusciA::kRxErr;
constexpr std::uint32_t kFe = EusciA::kFe | EusciA::kRxErr;

INSTANTIATE_TEST_SUITE_P(
    Table, UartRxFormats,
    ::testing::Values(
        RxRow{"Same8N1", k115200, k8N1, 26, 0, 'A', true, 'A', 0},
        RxRow{"Oversampled", k115200, k8N1, 1, 0x00A1, 'z', true, 'z', 0}, // 16 * 1 + BRF 10
        RxRow{"SevenBits", kSevenBits, k8N1 | 0x1000, 26, 0, 'A', true, 'A', 0},
        RxRow{"EvenParity", kEven, k8N1 | 0xC000, 26, 0, 'C', true, 'C', 0},
        RxRow{"OddParity", kOdd, k8N1 | 0x8000, 26, 0, 'C', true, 'C', 0},
        RxRow{"MsbFirst", kMsbFirst, k8N1 | 0x2000, 26, 0, 0x31, true, 0x31, 0},
        RxRow{"TwoStopBits", kTwoStop, k8N1 | 0x0800, 26, 0, 0x80, true, 0x80, 0},
        // The host's odd parity against the firmware's even: rejected
        // unless UCRXEIE lets erroneous characters in.
        RxRow{"WrongParity", kOdd, k8N1 | 0xC000, 26, 0, 'C', false, 0, kPe},
        RxRow{"WrongParityKept", kOdd, k8N1 | 0xC020, 26, 0, 'C', true, 'C', kPe},
        // 7 data bits sent, 8 expected: the stop bit is read as bit 7.
        RxRow{"SevenSentEightRead", kSevenBits, k8N1, 26, 0, 'A', true, 'A' | 0x80, 0},
        // A divider for twice the rate: each host bit is read twice, the
        // stop bit falls on a data bit.
        RxRow{"HalfDivider", k115200, k8N1 | 0x0020, 13, 0, 0x01, true, 0x06, kFe},
        RxRow{"HalfDividerRejected", k115200, k8N1, 13, 0, 0x01, false, 0, kFe},
        // A divider for a third of the rate reads every third host bit.
        RxRow{"TripleDivider", k115200, k8N1, 78, 0, 0x00, true, 0xFC, 0},
        // A start bit shorter than half a bit is a glitch.
        RxRow{"Glitch", kFast, k8N1, 26, 0, 0xFF, false, 0, 0}),
    CaseName{});

TEST_F(UartRx, AnUnreadCharacterIsOverwrittenWithOverrun)
{
    bring_up_uart();
    host.send("AB", 0);
    drain();
    EXPECT_EQ(status(), EusciA::kOe | EusciA::kRxErr);
    EXPECT_EQ(uart.read(EusciA::RXBUF, 2), 'B');
    // Reading RXBUF clears the flag and the status.
    EXPECT_FALSE(rx_flag());
    EXPECT_EQ(status(), 0u);
}

TEST_F(UartRx, ReadInTimeEveryCharacterArrives)
{
    bring_up_uart();
    const Cycles end = host.send("hello\r", 0);
    std::string got;
    while (clock.now() < end + 100) {
        clock.advance_by(10);
        if (rx_flag()) got += static_cast<char>(uart.read(EusciA::RXBUF, 1));
    }
    EXPECT_EQ(got, "hello\r");
    EXPECT_EQ(status(), 0u);
}

TEST_F(UartRx, FlagRisesAtTheLastStopBitsMiddle)
{
    bring_up_uart();
    host.send("U", 1000);
    // Bit 9's middle: 9.5 bits of 26 cycles after the start bit falls.
    clock.advance_to(1000 + 246);
    EXPECT_FALSE(rx_flag());
    EXPECT_NE(uart.read(EusciA::STATW, 2) & EusciA::kBusy, 0u);
    clock.advance_to(1000 + 247);
    EXPECT_TRUE(rx_flag());
    EXPECT_EQ(uart.read(EusciA::STATW, 2) & EusciA::kBusy, 0u);
}

struct BreakRow {
    const char* name;
    std::uint32_t ctlw0;
    bool flag;
};

class UartRxBreak : public UartRx, public ::testing::WithParamInterface<BreakRow> {};

TEST_P(UartRxBreak, SetsBreakAndFramingAndTheFlagOnlyWithBrkie)
{
    bring_up_uart(GetParam().ctlw0);
    host.send_break(0, 1000);
    drain();
    EXPECT_EQ(status(), EusciA::kBrk | EusciA::kFe | EusciA::kRxErr);
    EXPECT_EQ(rx_flag(), GetParam().flag);
    EXPECT_EQ(uart.read(EusciA::RXBUF, 2), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, UartRxBreak,
                         ::testing::Values(BreakRow{"Brkie", k8N1 | 0x0010, true}, BreakRow{"NoBrkie", k8N1, false}),
                         CaseName{});

TEST_F(UartRx, NothingIsReceivedInSoftwareResetOrFromBeforeIt)
{
    host.send("A", 0);
    drain();
    bring_up_uart();
    host.send("B", clock.now() + 10);
    drain();
    EXPECT_EQ(uart.read(EusciA::RXBUF, 2), 'B');
    EXPECT_EQ(status(), 0u);
    // In software reset again: the frame on the line is dropped.
    host.send("C", clock.now());
    clock.advance_by(100);
    uart.write(EusciA::CTLW0, 2, k8N1 | EusciA::kSwrst);
    drain();
    EXPECT_FALSE(rx_flag());
}

TEST_F(UartRx, AReceiverThatNeverListensKeepsNothingOfTheLine)
{
    for (int i = 0; i < 1000; ++i) {
        host.send("abcdefgh", clock.now());
        clock.advance_to(host.idle_from());
    }
    host.send("x", clock.now());
    EXPECT_LE(host.queued(), 1u);
    // Listening, it keeps only what it has not read past.
    bring_up_uart();
    for (int i = 0; i < 1000; ++i) {
        host.send("abcdefgh", clock.now());
        clock.advance_to(host.idle_from());
    }
    EXPECT_LE(host.queued(), 2u);
}

TEST_F(UartRx, UnroutedPinReceivesNothing)
{
    bring_up_uart();
    dio.write(Dio::SEL0, 1, 0x08); // only TX
    host.send("A", 0);
    drain();
    EXPECT_FALSE(rx_flag());
    EXPECT_FALSE(clock.pending());
}

TEST_F(UartRx, InterruptLineFollowsEnabledFlagsAndIvClearsThem)
{
    bring_up_uart();
    EXPECT_FALSE(lines[Irq::EusciA0]);
    uart.write(EusciA::IE, 2, EusciA::kRxIfg);
    host.send("A", 0);
    drain();
    EXPECT_TRUE(lines[Irq::EusciA0]);
    EXPECT_EQ(uart.read(EusciA::IV, 2), 2u);
    EXPECT_FALSE(lines[Irq::EusciA0]);
    EXPECT_FALSE(rx_flag());
    // UCTXIFG is set after bring-up: enabling it asserts the line.
    uart.write(EusciA::IE, 2, EusciA::kTxIfg);
    EXPECT_TRUE(lines[Irq::EusciA0]);
    EXPECT_EQ(uart.read(EusciA::IV, 2), 4u);
    EXPECT_FALSE(lines[Irq::EusciA0]);
}

// A source that queues as much as the line takes: the room left before a
// horizon counts frames back to back from where the queue ends, and the
// frames it allows end no later than a frame past the horizon.
TEST_F(UartRx, RoomBeforeAHorizonCountsFramesFromTheQueuesEnd)
{
    // 8N1 at 115200 baud is 260 cycles a frame at 3 MHz (260.4, rounded).
    EXPECT_EQ(host.room_before(2600), 10u);
    EXPECT_EQ(host.room_before(2601), 11u) << "a frame begun before the horizon counts";
    EXPECT_EQ(host.room_before(0), 0u);
    const Cycles end = host.send("abc", 0);
    EXPECT_EQ(end, 780u);
    EXPECT_EQ(host.room_before(2600), 7u) << "after what is queued";
    EXPECT_EQ(host.room_before(end), 0u);
    clock.advance_to(5000);
    EXPECT_EQ(host.room_before(5000 + 2600), 10u) << "from now once the queue has passed";
    host.set_format({.baud = 115200, .data_bits = 8, .parity = SerialFormat::Parity::Even, .stop_bits = 2});
    EXPECT_EQ(host.room_before(5000 + 2860), 10u) << "12-bit frames are 313 cycles";
}

} // namespace
} // namespace trellow::sim::test
