// COMP_E0/E1: the output from the selected inputs and the reference
// ladder, the terminal exchange and polarity, the ladder's hysteresis, the
// edge flags and IV, the interrupt lines, and the output on its mapped pin.
#include "sim/blocks/comp_e.h"
#include "sim/blocks/ref_a.h"
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

// The chip's interrupt numbers, from its vector table.
constexpr unsigned kComp0Irq = 6, kComp1Irq = 7;

// CTL0
constexpr std::uint32_t kIpEn = 1u << 7, kImEn = 1u << 15;
constexpr std::uint32_t ipsel(unsigned n) { return n; }
constexpr std::uint32_t imsel(unsigned n) { return n << 8; }
// CTL1
constexpr std::uint32_t kOut = 1u << 0, kOutPol = 1u << 1, kIes = 1u << 3, kEx = 1u << 5, kOn = 1u << 10,
                        kMrvl = 1u << 11, kMrvs = 1u << 12;
// CTL2
constexpr std::uint32_t kRsel = 1u << 5;
constexpr std::uint32_t ref0(unsigned n) { return n; }
constexpr std::uint32_t ref1(unsigned n) { return n << 8; }
constexpr std::uint32_t rs(unsigned n) { return n << 6; }
// INT
constexpr std::uint32_t kIfg = 1u << 0, kIifg = 1u << 1, kRdyIfg = 1u << 4, kIe = 1u << 8, kIie = 1u << 9;

class CompEModel : public Models {
protected:
    CompE& comp = static_cast<CompE&>(block("COMP_E0"));

    void write(std::uint32_t offset, std::uint32_t value) { comp.write(offset, 2, value); }
    std::uint32_t read(std::uint32_t offset) { return comp.read(offset, 2); }
    bool out() { return (read(CompE::CTL1) & kOut) != 0; }
};

struct OutputCase {
    const char* name;
    std::uint32_t ctl0, ctl1, ctl2; // CTL1 on top of ON
    double c0, c1;                  // inputs C0.0 and C0.1
    bool out;
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class CompEOutputs : public CompEModel, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(CompEOutputs, OutputFromTheTerminalsVoltages)
{
    const OutputCase& c = GetParam();
    comp.set_input(0, c.c0);
    comp.set_input(1, c.c1);
    write(CompE::CTL2, c.ctl2);
    write(CompE::CTL0, c.ctl0);
    write(CompE::CTL1, kOn | c.ctl1);
    EXPECT_EQ(out(), c.out);
    EXPECT_EQ(comp.output(), c.out);
    expect_no_errors();
}

// The ladder's taps below are of VCC = 3.3 V: tap 15 is 16/32, 1.65 V.
INSTANTIATE_TEST_SUITE_P(
    CompE, CompEOutputs,
    ::testing::Values(
        OutputCase{"PlusAboveMinus", kIpEn | ipsel(0) | kImEn | imsel(1), 0, 0, 2.0, 1.0, true},
        OutputCase{"PlusBelowMinus", kIpEn | ipsel(0) | kImEn | imsel(1), 0, 0, 1.0, 2.0, false},
        OutputCase{"PolarityInverts", kIpEn | ipsel(0) | kImEn | imsel(1), kOutPol, 0, 2.0, 1.0, false},
        // CEEX swaps the terminals and inverts the output: the same answer.
        OutputCase{"ExchangeKeepsTheAnswer", kIpEn | ipsel(0) | kImEn | imsel(1), kEx, 0, 2.0, 1.0, true},
        OutputCase{"InputAboveLadderOnMinus", kIpEn | ipsel(0), 0, kRsel | rs(1) | ref0(15), 1.7, 0, true},
        OutputCase{"InputBelowLadderOnMinus", kIpEn | ipsel(0), 0, kRsel | rs(1) | ref0(15), 1.6, 0, false},
        OutputCase{"LadderOnPlusAboveInput", kImEn | imsel(1), 0, rs(1) | ref0(15), 0, 1.6, true},
        OutputCase{"NoReferenceIsGround", kIpEn | ipsel(0), 0, kRsel, 0.1, 0, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(CompEModel, OffTheOutputIsLow)
{
    comp.set_input(0, 2.0);
    write(CompE::CTL0, kIpEn | ipsel(0) | kImEn | imsel(1));
    write(CompE::CTL1, 0);
    EXPECT_FALSE(out());
}

TEST_F(CompEModel, LadderTapFollowsTheOutputForHysteresis)
{
    // CEREF0 (output low) at 1.65 V, CEREF1 (output high) at 1.03 V.
    write(CompE::CTL2, kRsel | rs(1) | ref0(15) | ref1(9));
    write(CompE::CTL0, kIpEn | ipsel(0));
    write(CompE::CTL1, kOn);
    comp.set_input(0, 1.5);
    EXPECT_FALSE(out());
    comp.set_input(0, 1.7);
    EXPECT_TRUE(out());
    comp.set_input(0, 1.2); // below CEREF0's level, above CEREF1's
    EXPECT_TRUE(out());
    comp.set_input(0, 1.0);
    EXPECT_FALSE(out());
    // CEMRVS: CEMRVL picks the tap, whatever the output.
    write(CompE::CTL1, kOn | kMrvs | kMrvl);
    comp.set_input(0, 1.2);
    EXPECT_TRUE(out());
}

TEST_F(CompEModel, LadderDividesRefA)
{
    Peripheral& ref = block("REF_A");
    ref.write(RefA::CTL0, 2, 0x0021); // REFON, 2.5 V
    clock.advance_by(1000);
    write(CompE::CTL2, kRsel | rs(2) | ref0(15)); // 1.25 V
    write(CompE::CTL0, kIpEn | ipsel(0));
    write(CompE::CTL1, kOn);
    comp.set_input(0, 1.3);
    EXPECT_TRUE(out());
    write(CompE::CTL2, kRsel | rs(3)); // 2.5 V itself
    EXPECT_FALSE(out());
}

// Nothing touches the comparator while REF_A settles: the output moves
// when the reference does.
TEST_F(CompEModel, OutputFollowsRefAAsItSettlesAndTurnsOff)
{
    write(CompE::CTL2, kRsel | rs(3)); // REF_A's 1.2 V itself on the - terminal
    write(CompE::CTL0, kIpEn | ipsel(0));
    write(CompE::CTL1, kOn);
    comp.set_input(0, 1.0);
    EXPECT_TRUE(comp.output()) << "no reference yet";
    block("REF_A").write(RefA::CTL0, 2, 0x0001); // REFON
    clock.advance_by(1000);
    EXPECT_FALSE(comp.output());
    block("REF_A").write(RefA::CTL0, 2, 0);
    EXPECT_TRUE(comp.output());
}

TEST_F(CompEModel, EdgesSetTheFlagsIesPicksAndIvClearsThem)
{
    write(CompE::CTL0, kIpEn | ipsel(0) | kImEn | imsel(1));
    write(CompE::CTL1, kOn);
    EXPECT_EQ(read(CompE::INT), kRdyIfg);
    write(CompE::INT, kIe | kIie);
    EXPECT_FALSE(nvic.line(kComp0Irq));
    comp.set_input(0, 1.0); // rising
    EXPECT_EQ(read(CompE::INT) & (kIfg | kIifg), kIfg);
    EXPECT_TRUE(nvic.line(kComp0Irq));
    EXPECT_FALSE(nvic.line(kComp1Irq));
    comp.set_input(0, 0.0); // falling
    EXPECT_EQ(read(CompE::INT) & (kIfg | kIifg), kIfg | kIifg);
    EXPECT_EQ(read(CompE::IV), 0x02u);
    EXPECT_EQ(read(CompE::IV), 0x04u);
    EXPECT_EQ(read(CompE::IV), 0u) << "CERDYIFG's enable is clear";
    EXPECT_FALSE(nvic.line(kComp0Irq));
    // CEIES: CEIFG on the falling edge.
    write(CompE::CTL1, kOn | kIes);
    comp.set_input(0, 1.0);
    EXPECT_EQ(read(CompE::INT) & (kIfg | kIifg), kIifg);
    comp.set_input(0, 0.0);
    EXPECT_EQ(read(CompE::INT) & (kIfg | kIifg), kIfg | kIifg);
    expect_no_errors();
}

TEST_F(CompEModel, TheTwoComparatorsAreApart)
{
    CompE& other = static_cast<CompE&>(block("COMP_E1"));
    other.write(CompE::CTL0, 2, kIpEn | ipsel(0) | kImEn | imsel(1));
    other.write(CompE::CTL1, 2, kOn);
    other.write(CompE::INT, 2, kIe);
    comp.set_input(0, 1.0);
    EXPECT_FALSE(other.output());
    other.set_input(0, 1.0);
    EXPECT_TRUE(other.output());
    EXPECT_TRUE(nvic.line(kComp1Irq));
    EXPECT_FALSE(nvic.line(kComp0Irq));
}

TEST_F(CompEModel, CeoutAndIvAreReadOnly)
{
    write(CompE::CTL1, kOut);
    expect_one_error("COMP_E0", CompE::CTL1);
    EXPECT_FALSE(out());
    write(CompE::IV, 0);
    expect_one_error("COMP_E0", CompE::IV);
    read(0x10);
    expect_one_error("COMP_E0", 0x10);
}

// P7.1 carries C0OUT from reset through the port mapping.
TEST_F(CompEModel, OutputShowsOnItsMappedPin)
{
    dio.write(Dio::offset_of(7, Dio::SEL0), 1, 0x02);
    dio.write(Dio::offset_of(7, Dio::DIR), 1, 0x02);
    write(CompE::CTL0, kIpEn | ipsel(0) | kImEn | imsel(1));
    write(CompE::CTL1, kOn);
    signals.pins.clear();
    comp.set_input(0, 1.0);
    EXPECT_EQ(signals.pins, (std::vector<PinChange>{{7, 1, true}}));
}

} // namespace
} // namespace trellow::sim::test
