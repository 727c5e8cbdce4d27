// eUSCI_A1..A3 are the same model as A0 at their own addresses, lines and
// pins: each sends and receives only through the pins it is given, and
// raises its own interrupt line, never A0's.
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

struct Instance {
    const char* name;
    unsigned irq;
    // The port whose SEL0 gives the instance its RXD and TXD pins, and
    // those pins' bits (PMAP's defaults on P2 and P3).
    unsigned port;
    std::uint8_t pins;
};

constexpr Instance kInstances[] = {
    {"EUSCI_A1", 17, 2, 0x0C},
    {"EUSCI_A2", 18, 3, 0x0C},
    {"EUSCI_A3", 19, 9, 0xC0},
};

class UartInstance : public Models, public ::testing::WithParamInterface<Instance> {
protected:
    void SetUp() override
    {
        hold_watchdog();
        other.frame_sent.listen([this](const UartFrame& f) { frames.push_back(f); });
        other.attach(&line);
        line.set_format({.baud = 9600});
    }

    void give_pins() { dio.write(Dio::offset_of(GetParam().port, Dio::SEL0), 1, GetParam().pins); }

    // 8N1 from SMCLK (3 MHz) at 9600 baud.
    void bring_up()
    {
        other.write(EusciA::CTLW0, 2, k8N1 | EusciA::kSwrst);
        other.write(EusciA::BRW, 2, 312);
        other.write(EusciA::CTLW0, 2, k8N1 & ~EusciA::kSwrst);
    }

    void run_until_idle()
    {
        while (clock.next_deadline() && (other.busy() || other.receiving())) clock.advance_to(*clock.next_deadline());
    }

    EusciA& other = static_cast<EusciA&>(chip.block(GetParam().name));
    SerialHost line{clock};
    std::vector<UartFrame> frames;
};

TEST_P(UartInstance, SendsOnItsOwnPinsAtItsOwnRate)
{
    give_pins();
    bring_up();
    other.write(EusciA::TXBUF, 2, 'Z');
    run_until_idle();
    ASSERT_EQ(frames.size(), 1u) << ::testing::PrintToString(take_errors());
    EXPECT_EQ(frames[0].value, 'Z');
    EXPECT_EQ(frames[0].end - frames[0].start, 10u * 312);
    EXPECT_TRUE(signals.frames.empty()) << "A0's frames are the host line's alone";
    expect_no_errors();
}

TEST_P(UartInstance, WithoutItsPinsTheByteIsReportedNotSent)
{
    bring_up();
    other.write(EusciA::TXBUF, 2, 'Z');
    run_until_idle();
    EXPECT_TRUE(frames.empty());
    expect_one_error(GetParam().name, EusciA::TXBUF);
}

TEST_P(UartInstance, ReceivesFromItsRxdAndRaisesItsOwnLine)
{
    give_pins();
    bring_up();
    other.write(EusciA::IE, 2, EusciA::kRxIfg);
    clock.advance_to(line.send("k", 500) + 1);
    EXPECT_EQ(other.read(EusciA::RXBUF, 2), 'k');
    EXPECT_FALSE(nvic.line(16)) << "A0's line stays low";
    other.write(EusciA::IE, 2, EusciA::kTxIfg);
    EXPECT_TRUE(nvic.line(GetParam().irq));
    EXPECT_FALSE(nvic.line(16));
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(Table, UartInstance, ::testing::ValuesIn(kInstances), CaseName{});

} // namespace
} // namespace trellow::sim::test
