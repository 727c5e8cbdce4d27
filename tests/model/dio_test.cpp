// Ports 1 and 2: latch against direction, pin signals, byte and pair
// accesses, the UART pin routing.
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

struct PortWrite {
    std::uint32_t offset;
    unsigned size;
    std::uint32_t value;
};

struct PinCase {
    const char* name;
    std::vector<PortWrite> writes;
    std::vector<PinChange> changes;
};

class PortPins : public Models, public ::testing::WithParamInterface<PinCase> {};

TEST_P(PortPins, SignalEveryChangeOfADrivenLevel)
{
    for (const PortWrite& w : GetParam().writes) dio.write(w.offset, w.size, w.value);
    EXPECT_EQ(signals.pins, GetParam().changes);
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortPins,
    ::testing::Values(
        // The latch comes up high: a direction before the latch lights the LED.
        PinCase{"DirectionBeforeLatchFlashes", {{0x04, 1, 0x01}, {0x02, 1, 0x00}}, {{1, 0, true}, {1, 0, false}}},
        PinCase{"LatchBeforeDirectionStaysDark", {{0x02, 1, 0x00}, {0x04, 1, 0x01}}, {}},
        PinCase{"ToggleLatch", {{0x02, 1, 0x00}, {0x04, 1, 0x01}, {0x02, 1, 0x01}, {0x02, 1, 0x00}},
                {{1, 0, true}, {1, 0, false}}},
        PinCase{"InputLatchIsInvisible", {{0x02, 1, 0x00}, {0x02, 1, 0xFF}}, {}},
        PinCase{"Port2OnTheOddByte", {{0x03, 1, 0x00}, {0x05, 1, 0x07}, {0x03, 1, 0x05}},
                {{2, 0, true}, {2, 2, true}}},
        PinCase{"PairWriteReachesBothPorts", {{0x02, 2, 0x0000}, {0x04, 2, 0x0701}, {0x02, 2, 0x0201}},
                {{1, 0, true}, {2, 1, true}}},
        PinCase{"ModuleFunctionTakesThePin", {{0x02, 1, 0x08}, {0x04, 1, 0x08}, {0x0A, 1, 0x08}},
                {{1, 3, true}, {1, 3, false}}},
        PinCase{"SelcFlipsBothSelects", {{0x04, 1, 0x01}, {0x16, 1, 0x01}, {0x16, 1, 0x01}},
                {{1, 0, true}, {1, 0, false}, {1, 0, true}}}),
    CaseName());

TEST_F(Models, ResetPutsDrivenPinsOut)
{
    dio.write(DioPortA::DIR, 2, 0x0101);
    signals.pins.clear();
    dio.reset();
    EXPECT_EQ(signals.pins, (std::vector<PinChange>{{1, 0, false}, {2, 0, false}}));
}

struct RouteCase {
    const char* name;
    std::uint32_t sel0, sel1; // pairs: port 1 low byte
    bool routed;
};

class UartRoute : public Models, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(UartRoute, OnlyPrimaryFunctionOnP13CarriesTheLine)
{
    dio.write(DioPortA::SEL0, 2, GetParam().sel0);
    dio.write(DioPortA::SEL1, 2, GetParam().sel1);
    EXPECT_EQ(dio.uart_tx_routed(), GetParam().routed);
}

INSTANTIATE_TEST_SUITE_P(Table, UartRoute,
                         ::testing::Values(RouteCase{"BringUp", 0x000C, 0x0000, true},
                                           RouteCase{"Reset", 0x0000, 0x0000, false},
                                           RouteCase{"RxOnly", 0x0004, 0x0000, false},
                                           RouteCase{"TertiaryFunction", 0x0008, 0x0008, false},
                                           RouteCase{"SecondaryFunction", 0x0000, 0x0008, false},
                                           RouteCase{"Port2InsteadOfPort1", 0x0800, 0x0000, false}),
                         CaseName());

TEST_F(Models, InReadsOutputsPullsAndIdleLines)
{
    dio.write(DioPortA::OUT, 1, 0x50); // P1.4, P1.6 high latches
    dio.write(DioPortA::DIR, 1, 0x03); // P1.0, P1.1 outputs (low)
    dio.write(DioPortA::REN, 1, 0x30); // P1.4 pulled up, P1.5 pulled down
    dio.write(DioPortA::SEL0, 1, 0x0C); // UART lines
    // P1.7, P1.6 float high; P1.5 pulled low; P1.4 pulled high; P1.3, P1.2 idle high; P1.1, P1.0 driven low
    EXPECT_EQ(dio.read(DioPortA::IN, 1), 0xDCu);
    EXPECT_EQ(dio.read(DioPortA::IN + 1, 1), 0xFFu);
    dio.write(DioPortA::IN, 1, 0);
    expect_one_error("DIO", DioPortA::IN);
}

TEST_F(Models, PairAndByteAccessesSeeTheSameRegisters)
{
    dio.write(DioPortA::DIR, 2, 0xA55A);
    EXPECT_EQ(dio.read(DioPortA::DIR, 1), 0x5Au);
    EXPECT_EQ(dio.read(DioPortA::DIR + 1, 1), 0xA5u);
    dio.write(DioPortA::DIR + 1, 1, 0x07);
    EXPECT_EQ(dio.read(DioPortA::DIR, 2), 0x075Au);
    EXPECT_EQ(dio.byte_at(DioPortA::DIR + 1), 0x07u);
    expect_no_errors();
}

TEST_F(Models, PortAccessesItDoesNotTakeAreReported)
{
    const std::uint32_t before = dio.read(DioPortA::OUT, 2);
    dio.write(DioPortA::OUT, 4, 0);
    expect_one_error("DIO", DioPortA::OUT);
    dio.write(DioPortA::OUT + 1, 2, 0); // odd halfword
    expect_one_error("DIO", DioPortA::OUT + 1);
    EXPECT_EQ(dio.read(DioPortA::OUT, 2), before);
    dio.write(0x10, 1, 0);
    expect_one_error("DIO", 0x10);
    dio.write(DioPortA::P2IV, 2, 0);
    expect_one_error("DIO", DioPortA::P2IV);
    dio.preset(DioPortA::IN, 1, 0);
    expect_one_error("DIO", DioPortA::IN);
}

TEST_F(Models, InterruptVectorNamesTheLowestEnabledFlagAndClearsIt)
{
    dio.write(DioPortA::IFG, 1, 0x12); // P1.1 and P1.4
    EXPECT_EQ(dio.read(DioPortA::P1IV, 2), 0u); // nothing enabled
    dio.write(DioPortA::IE, 1, 0x10);
    EXPECT_EQ(dio.read(DioPortA::P1IV, 2), 0x0Au);
    EXPECT_EQ(dio.read(DioPortA::IFG, 1), 0x02u);
    dio.write(DioPortA::IFG + 1, 1, 0x80);
    dio.write(DioPortA::IE + 1, 1, 0x81);
    EXPECT_EQ(dio.byte_at(DioPortA::P2IV), 0x10u); // peeking clears nothing
    EXPECT_EQ(dio.read(DioPortA::P2IV, 1), 0x10u);
    EXPECT_EQ(dio.read(DioPortA::P2IV, 2), 0u);
    expect_no_errors();
}

TEST_F(Models, PresetSetsLatchesSilently)
{
    dio.preset(DioPortA::OUT, 2, 0x0000);
    dio.preset(DioPortA::DIR, 2, 0x0701);
    EXPECT_TRUE(signals.pins.empty());
    EXPECT_EQ(dio.driven_high(1), 0u);
    dio.preset(DioPortA::OUT, 1, 0x01);
    EXPECT_TRUE(dio.driven_high(1, 0));
    expect_no_errors();
}

} // namespace
} // namespace trellow::sim::test
