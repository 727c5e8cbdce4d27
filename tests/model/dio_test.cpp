// The DIO ports: latch against direction, pin signals, byte and pair
// accesses, the UART pin routing, pulls and outside drive, edge flags and
// their interrupt lines, the vector's order.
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
    dio.write(Dio::DIR, 2, 0x0101);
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
    dio.write(Dio::SEL0, 2, GetParam().sel0);
    dio.write(Dio::SEL1, 2, GetParam().sel1);
    EXPECT_EQ(uart.pin_function("TXD")->selected(), GetParam().routed);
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
    dio.write(Dio::OUT, 1, 0x50); // P1.4, P1.6 high latches
    dio.write(Dio::DIR, 1, 0x03); // P1.0, P1.1 outputs (low)
    dio.write(Dio::REN, 1, 0x30); // P1.4 pulled up, P1.5 pulled down
    dio.write(Dio::SEL0, 1, 0x0C); // UART lines
    // P1.7, P1.6 float high; P1.5 pulled low; P1.4 pulled high; P1.3, P1.2 idle high; P1.1, P1.0 driven low
    EXPECT_EQ(dio.read(Dio::IN, 1), 0xDCu);
    EXPECT_EQ(dio.read(Dio::IN + 1, 1), 0xFFu);
    dio.write(Dio::IN, 1, 0);
    expect_one_error("DIO", Dio::IN);
}

TEST_F(Models, PairAndByteAccessesSeeTheSameRegisters)
{
    dio.write(Dio::DIR, 2, 0xA55A);
    EXPECT_EQ(dio.read(Dio::DIR, 1), 0x5Au);
    EXPECT_EQ(dio.read(Dio::DIR + 1, 1), 0xA5u);
    dio.write(Dio::DIR + 1, 1, 0x07);
    EXPECT_EQ(dio.read(Dio::DIR, 2), 0x075Au);
    EXPECT_EQ(dio.byte_at(Dio::DIR + 1), 0x07u);
    expect_no_errors();
}

TEST_F(Models, PortAccessesItDoesNotTakeAreReported)
{
    const std::uint32_t before = dio.read(Dio::OUT, 2);
    dio.write(Dio::OUT, 4, 0);
    expect_one_error("DIO", Dio::OUT);
    dio.write(Dio::OUT + 1, 2, 0); // odd halfword
    expect_one_error("DIO", Dio::OUT + 1);
    EXPECT_EQ(dio.read(Dio::OUT, 2), before);
    dio.write(0x10, 1, 0);
    expect_one_error("DIO", 0x10);
    dio.write(Dio::P2IV, 2, 0);
    expect_one_error("DIO", Dio::P2IV);
    dio.preset(Dio::IN, 1, 0);
    expect_one_error("DIO", Dio::IN);
}

TEST_F(Models, InterruptVectorNamesTheLowestEnabledFlagAndClearsIt)
{
    dio.write(Dio::IFG, 1, 0x12); // P1.1 and P1.4
    EXPECT_EQ(dio.read(Dio::P1IV, 2), 0u); // nothing enabled
    dio.write(Dio::IE, 1, 0x10);
    EXPECT_EQ(dio.read(Dio::P1IV, 2), 0x0Au);
    EXPECT_EQ(dio.read(Dio::IFG, 1), 0x02u);
    dio.write(Dio::IFG + 1, 1, 0x80);
    dio.write(Dio::IE + 1, 1, 0x81);
    EXPECT_EQ(dio.byte_at(Dio::P2IV), 0x10u); // peeking clears nothing
    EXPECT_EQ(dio.read(Dio::P2IV, 1), 0x10u);
    EXPECT_EQ(dio.read(Dio::P2IV, 2), 0u);
    expect_no_errors();
}

TEST_F(Models, PresetSetsLatchesSilently)
{
    dio.preset(Dio::OUT, 2, 0x0000);
    dio.preset(Dio::DIR, 2, 0x0701);
    EXPECT_TRUE(signals.pins.empty());
    EXPECT_EQ(dio.driven_high(1), 0u);
    dio.preset(Dio::OUT, 1, 0x01);
    EXPECT_TRUE(dio.driven_high(1, 0));
    expect_no_errors();
}

// One step of an interrupt case: a register write (`pin` < 0) or an
// outside drive of a pin (value 0 or 1 drives, 2 lets go).
struct IrqStep {
    unsigned port;
    std::uint32_t reg;
    int pin;
    std::uint32_t value;
};
constexpr IrqStep set(unsigned port, std::uint32_t reg, std::uint32_t value) { return {port, reg, -1, value}; }
constexpr IrqStep drive(unsigned port, int pin, std::uint32_t level) { return {port, 0, pin, level}; }

struct IrqCase {
    const char* name;
    std::vector<IrqStep> steps;
    unsigned port;
    std::uint8_t flags; // IFG afterwards
    bool line;          // the port's interrupt line afterwards
};

class PortInterrupts : public Models, public ::testing::WithParamInterface<IrqCase> {};

TEST_P(PortInterrupts, FlagsFollowEdgesAndTheLineFollowsEnabledFlags)
{
    for (const IrqStep& s : GetParam().steps) {
        if (s.pin < 0)
            dio.write(Dio::offset_of(s.port, s.reg), 1, s.value);
        else
            dio.drive(s.port, static_cast<unsigned>(s.pin),
                      s.value == 2 ? std::nullopt : std::optional<bool>(s.value != 0));
    }
    const unsigned port = GetParam().port;
    EXPECT_EQ(dio.read(Dio::offset_of(port, Dio::IFG), 1), GetParam().flags);
    EXPECT_EQ(lines[static_cast<Irq>(static_cast<unsigned>(Irq::Port1) + port - 1)], GetParam().line);
    expect_no_errors();
}

// The LaunchPad's S1: P1.1 pulled up, to ground when pressed.
const std::vector<IrqStep> kButtonPullUp = {set(1, Dio::OUT, 0x02), set(1, Dio::REN, 0x02)};
std::vector<IrqStep> with(std::vector<IrqStep> a, std::initializer_list<IrqStep> b)
{
    a.insert(a.end(), b);
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortInterrupts,
    ::testing::Values(
        IrqCase{"PressIsAFallingEdge", with(kButtonPullUp, {set(1, Dio::IES, 0x02), set(1, Dio::IE, 0x02), drive(1, 1, 0)}),
                1, 0x02, true},
        IrqCase{"ReleaseIsARisingEdge", with(kButtonPullUp, {drive(1, 1, 0), set(1, Dio::IE, 0x02), drive(1, 1, 2)}), 1,
                0x02, true},
        IrqCase{"PressWithRisingEdgesSetsNothing", with(kButtonPullUp, {set(1, Dio::IE, 0x02), drive(1, 1, 0)}), 1, 0,
                false},
        IrqCase{"FlagWithoutEnableRaisesNoLine", with(kButtonPullUp, {set(1, Dio::IES, 0x02), drive(1, 1, 0)}), 1, 0x02,
                false},
        IrqCase{"PullUpHoldsAgainstNothing", with(kButtonPullUp, {set(1, Dio::IES, 0x02), set(1, Dio::IE, 0x02)}), 1, 0,
                false},
        // The detector sees the level through IES.
        IrqCase{"IesRisingToFallingWhileLowSetsTheFlag", {set(2, Dio::REN, 0x10), set(2, Dio::OUT, 0), set(2, Dio::IES, 0x10)},
                2, 0x10, false},
        IrqCase{"IesRisingToFallingWhileHighSetsNothing", {set(2, Dio::IES, 0x10)}, 2, 0, false},
        IrqCase{"IesFallingToRisingWhileHighSetsTheFlag", {set(3, Dio::IES, 0x01), set(3, Dio::IFG, 0), set(3, Dio::IES, 0)},
                3, 0x01, false},
        // The firmware's own writes move pins.
        IrqCase{"OutputDrivenHighIsARisingEdge", {set(4, Dio::OUT, 0), set(4, Dio::DIR, 0x80), set(4, Dio::IE, 0x80), set(4, Dio::OUT, 0x80)},
                4, 0x80, true},
        IrqCase{"PullDownIsAFallingEdge", {set(5, Dio::IES, 0x04), set(5, Dio::OUT, 0), set(5, Dio::IE, 0x04), set(5, Dio::REN, 0x04)},
                5, 0x04, true},
        IrqCase{"OutputOverridesTheButton", {set(6, Dio::OUT, 0x01), set(6, Dio::DIR, 0x01), set(6, Dio::IES, 0x01), drive(6, 0, 0)},
                6, 0, false},
        IrqCase{"SoftwareFlagRaisesTheLine", {set(6, Dio::IE, 0x40), set(6, Dio::IFG, 0x40)}, 6, 0x40, true},
        IrqCase{"ClearingTheFlagDropsTheLine", {set(6, Dio::IE, 0x40), set(6, Dio::IFG, 0x40), set(6, Dio::IFG, 0)}, 6, 0,
                false},
        // SELC: both selects flip; the pin leaves its output, floats high.
        IrqCase{"SelcHandsThePinAway", {set(1, Dio::OUT, 0), set(1, Dio::DIR, 0x01), set(1, Dio::IE, 0x01), set(1, Dio::SELC, 0x01)},
                1, 0x01, true}),
    CaseName());

TEST_F(Models, VectorGoesLowestPinFirstAndDropsTheLineWithTheLastFlag)
{
    dio.write(Dio::offset_of(3, Dio::IE), 1, 0xFF);
    dio.write(Dio::offset_of(3, Dio::IFG), 1, 0x92);
    EXPECT_TRUE(lines[Irq::Port3]);
    std::vector<std::uint32_t> read;
    for (int i = 0; i < 4; ++i) read.push_back(dio.read(Dio::iv_offset(3), 2));
    EXPECT_EQ(read, (std::vector<std::uint32_t>{0x04, 0x0A, 0x10, 0}));
    EXPECT_FALSE(lines[Irq::Port3]);
    expect_no_errors();
}

TEST_F(Models, EveryPortAnswersWherePairsPutIt)
{
    for (unsigned port = 1; port <= Dio::kPorts; ++port) {
        dio.write(Dio::offset_of(port, Dio::DIR), 1, 0xFF);
        dio.write(Dio::offset_of(port, Dio::OUT), 1, 0xA5);
    }
    EXPECT_EQ(dio.read(Dio::offset_of(7, Dio::OUT), 2), 0xA5A5u); // PD
    EXPECT_EQ(dio.read(Dio::offset_of(10, Dio::IN), 1), 0x25u);   // six pins
    EXPECT_EQ(dio.read(Dio::offset_of(Dio::kPortJ, Dio::OUT), 2), 0x0025u);
    EXPECT_EQ(dio.driven_high(9), 0xA5u);
    expect_no_errors();
    // Ports 7 to 10 and PJ have no interrupt registers; PJ no odd byte.
    for (std::uint32_t offset : {Dio::offset_of(7, Dio::IE), Dio::offset_of(10, Dio::IFG), 0x6Eu,
                                 Dio::offset_of(Dio::kPortJ, Dio::IES), Dio::kPortJBase + 3}) {
        dio.read(offset, 1);
        expect_one_error("DIO", offset);
    }
}

} // namespace
} // namespace trellow::sim::test

namespace trellow::sim::test {
namespace {

// A module output selected on a pin drives it as a GPIO write would: the
// observers see one pin-level change either way, and the edge detector and
// IN see it too. Deselected, the pin is the GPIO latch's again.
TEST_F(Models, ASelectedModuleOutputDrivesThePin)
{
    Signal pwm{"TA0.1"};
    dio.connect_output(2, 0, 1, pwm); // LED2 red, primary function
    dio.write(Dio::OUT + 1, 1, 0x00);
    dio.write(Dio::DIR + 1, 1, 0x01);
    dio.write(Dio::IE + 1, 1, 0x01); // rising edges of P2.0
    signals.pins.clear();

    pwm.set(true);
    EXPECT_TRUE(signals.pins.empty()) << "not selected: the module drives nothing";
    dio.write(Dio::SEL0 + 1, 1, 0x01);
    EXPECT_EQ(signals.pins, (std::vector<PinChange>{{2, 0, true}})) << "selected while the module drives high";
    pwm.set(false);
    pwm.set(true);
    EXPECT_EQ(signals.pins, (std::vector<PinChange>{{2, 0, true}, {2, 0, false}, {2, 0, true}}));
    EXPECT_EQ(dio.read(Dio::IN + 1, 1) & 1u, 1u);
    EXPECT_TRUE(lines[Irq::Port2]) << "the module's edges set the flag";

    dio.write(Dio::SEL0 + 1, 1, 0x00); // back to GPIO, OUT low
    EXPECT_EQ(signals.pins.back(), (PinChange{2, 0, false}));
    pwm.set(false);
    pwm.set(true);
    EXPECT_EQ(signals.pins.size(), 4u) << "deselected: the module's level no longer reaches the pin";
}

} // namespace
} // namespace trellow::sim::test
