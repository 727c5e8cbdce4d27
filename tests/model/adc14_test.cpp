// ADC14 and REF_A: codes at each resolution and format, conversion time
// from the clock settings to the cycle, the sequence modes, the window
// comparator, the temperature sensor against its calibration, the battery
// monitor, the reference's settling, and misuse.
#include <set>
#include <cmath>

#include "sim/blocks/adc14.h"
#include "sim/blocks/ref_a.h"
#include "sim/chip/analog_pins.h"
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

// The chip's interrupt number for ADC14, from its vector table.
constexpr unsigned kAdcIrq = 24;

// CTL0 bits, written out as firmware writes them.
constexpr std::uint32_t kSc = 1u << 0, kEnc = 1u << 1, kOn = 1u << 4, kMsc = 1u << 7, kBusy = 1u << 16,
                        kShp = 1u << 26;
constexpr std::uint32_t sht0(unsigned v) { return v << 8; }
constexpr std::uint32_t sht1(unsigned v) { return v << 12; }
constexpr std::uint32_t conseq(unsigned v) { return v << 17; }
constexpr std::uint32_t ssel(unsigned v) { return v << 19; }
constexpr std::uint32_t div(unsigned v) { return v << 22; }
constexpr std::uint32_t pdiv(unsigned v) { return v << 30; }
constexpr std::uint32_t kSselModclk = 0, kSselMclk = 3;
// CTL1
constexpr std::uint32_t kDf = 1u << 3, kBatmap = 1u << 22, kTcmap = 1u << 23;
constexpr std::uint32_t res(unsigned v) { return v << 4; }
constexpr std::uint32_t cstartadd(unsigned v) { return v << 16; }
// MCTLn
constexpr std::uint32_t kEos = 1u << 7, kVref = 1u << 8, kDif = 1u << 13, kWinc = 1u << 14, kWincth = 1u << 15;
// IFGR1
constexpr std::uint32_t kInIfg = 1u << 1, kLoIfg = 1u << 2, kHiIfg = 1u << 3, kOvIfg = 1u << 4;
// REFCTL0
constexpr std::uint32_t kRefOn = 1u << 0, kRefGenRdy = 1u << 12, kRefBgRdy = 1u << 13, kRefGenBusy = 1u << 10;
constexpr std::uint32_t refvsel(unsigned v) { return v << 4; }

class Adc14Model : public Models {
protected:
    Adc14& adc = chip.get<Adc14>();
    RefA& ref = chip.get<RefA>();

    void write(std::uint32_t offset, std::uint32_t value) { adc.write(offset, 4, value); }
    std::uint32_t read(std::uint32_t offset) { return adc.read(offset, 4); }
    std::uint32_t mem(unsigned n) { return read(Adc14::MEM0 + 4 * n); }
    void mctl(unsigned n, std::uint32_t value) { write(Adc14::MCTL0 + 4 * n, value); }

    // The ADC on, from MCLK (one ADC clock a cycle), 4-clock samples.
    void configure(std::uint32_t ctl1, std::uint32_t ctl0_extra = 0)
    {
        write(Adc14::CTL0, kOn | kShp | ssel(kSselMclk) | ctl0_extra);
        write(Adc14::CTL1, ctl1);
    }
    void start() { write(Adc14::CTL0, read(Adc14::CTL0) | kEnc | kSc); }
    // Converts MEM0 once and returns its result.
    std::uint32_t convert_once(std::uint32_t ctl1, std::uint32_t mctl0)
    {
        configure(ctl1);
        mctl(0, mctl0);
        start();
        clock.advance_by(1000);
        EXPECT_EQ(read(Adc14::IFGR0) & 1u, 1u);
        return mem(0);
    }
    // REF_A on at `vsel` and settled.
    void reference_on(unsigned vsel, bool sensor = false)
    {
        ref.write(RefA::CTL0, 2, kRefOn | refvsel(vsel) | (sensor ? 0 : RefA::Ctl0::REFTCOFF.mask()));
        clock.advance_by(1000);
    }
};

struct CodeCase {
    const char* name;
    unsigned res;
    double volts; // against AVCC = 3.3 V
    bool df;
    std::uint32_t code;
};
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class Adc14Codes : public Adc14Model, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(Adc14Codes, ResultAtEachResolutionAndFormat)
{
    const CodeCase& c = GetParam();
    adc.set_input(5, c.volts);
    EXPECT_EQ(convert_once(res(c.res) | (c.df ? kDf : 0), 5), c.code);
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(
    Adc14, Adc14Codes,
    ::testing::Values(CodeCase{"Half8", 0, 1.65, false, 128}, CodeCase{"Half10", 1, 1.65, false, 512},
                      CodeCase{"Half12", 2, 1.65, false, 2048}, CodeCase{"Half14", 3, 1.65, false, 8192},
                      CodeCase{"Zero14", 3, 0.0, false, 0}, CodeCase{"Full8", 0, 3.3, false, 255},
                      CodeCase{"Full14", 3, 3.3, false, 16383}, CodeCase{"AboveAvccClips", 2, 5.0, false, 4095},
                      CodeCase{"BelowGroundClips", 2, -0.5, false, 0},
                      CodeCase{"Quarter12", 2, 0.825, false, 1024},
                      // Signed, left-justified: half scale is 0, ground the most negative.
                      CodeCase{"SignedHalf14", 3, 1.65, true, 0}, CodeCase{"SignedZero8", 0, 0.0, true, 0x8000},
                      CodeCase{"SignedFull8", 0, 3.3, true, 0x7F00}, CodeCase{"SignedFull10", 1, 3.3, true, 0x7FC0},
                      CodeCase{"SignedFull12", 2, 3.3, true, 0x7FF0}, CodeCase{"SignedFull14", 3, 3.3, true, 0x7FFC},
                      CodeCase{"SignedQuarter12", 2, 0.825, true, 0xC000}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Adc14Model, VoltagesThatAreNoNumberReadAsGroundAndInfinityClips)
{
    adc.set_input(0, std::nan(""));
    EXPECT_EQ(convert_once(res(3), 0), 0u);
    adc.set_input(0, INFINITY);
    EXPECT_EQ(convert_once(res(3), 0), 16383u);
    adc.set_avcc(0.0); // no range at all
    adc.set_input(0, 1.0);
    EXPECT_EQ(convert_once(res(3), 0), 16383u);
}

TEST_F(Adc14Model, DifferentialConvertsTheEvenOddPairsDifference)
{
    adc.set_input(4, 2.475);
    adc.set_input(5, 0.825); // +1.65 V of a +-3.3 V range: three quarters
    EXPECT_EQ(convert_once(res(2), 5 | kDif), 3072u);
    adc.set_input(4, 0.0);
    EXPECT_EQ(convert_once(res(2), 4 | kDif), 1536u);
}

struct TimingCase {
    const char* name;
    std::uint32_t ctl0; // on top of ON and SHP
    unsigned res;
    unsigned mem;
    Cycles cycles; // MCLK cycles from SC to the result
};
void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class Adc14Timing : public Adc14Model, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(Adc14Timing, ResultArrivesAfterSampleAndConversionClocks)
{
    const TimingCase& c = GetParam();
    write(Adc14::CTL0, kOn | kShp | c.ctl0);
    write(Adc14::CTL1, res(c.res) | cstartadd(c.mem));
    clock.advance_to(100);
    write(Adc14::CTL0, read(Adc14::CTL0) | kEnc | kSc);
    EXPECT_TRUE(read(Adc14::CTL0) & kBusy);
    clock.advance_to(100 + c.cycles - 1);
    EXPECT_EQ(read(Adc14::IFGR0), 0u) << "early";
    EXPECT_TRUE(read(Adc14::CTL0) & kBusy);
    clock.advance_to(100 + c.cycles);
    EXPECT_EQ(read(Adc14::IFGR0), 1u << c.mem) << "not on time";
    EXPECT_FALSE(read(Adc14::CTL0) & kBusy);
    EXPECT_FALSE(adc.converting());
}

INSTANTIATE_TEST_SUITE_P(
    Adc14, Adc14Timing,
    ::testing::Values(TimingCase{"Sht4Res14", ssel(kSselMclk) | sht0(0), 3, 0, 4 + 16},
                      TimingCase{"Sht32Res8Div2", ssel(kSselMclk) | sht0(3) | div(1), 0, 0, (32 + 9) * 2},
                      TimingCase{"Sht8Res12Pdiv4", ssel(kSselMclk) | sht0(1) | pdiv(1), 2, 0, (8 + 14) * 4},
                      TimingCase{"Sht192Res10Pdiv64Div8", ssel(kSselMclk) | sht0(7) | pdiv(3) | div(7), 1, 0,
                                 (192 + 11) * 64 * 8},
                      // MEM8-23 sample for SHT1, the others for SHT0.
                      TimingCase{"Mem8TakesSht1", ssel(kSselMclk) | sht0(0) | sht1(2), 3, 8, 16 + 16},
                      TimingCase{"Mem24TakesSht0", ssel(kSselMclk) | sht0(0) | sht1(2), 3, 24, 4 + 16},
                      // 20 clocks of the 24 MHz MODCLK: 2.5 MCLK cycles, done in the third.
                      TimingCase{"Modclk", ssel(kSselModclk) | sht0(0), 3, 0, 3}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Adc14Model, SequenceConvertsFromStartAddressToEos)
{
    for (unsigned ch : {1u, 2u, 3u}) adc.set_input(ch, 0.825 * ch);
    configure(res(2) | cstartadd(2), conseq(Adc14::Sequence) | kMsc);
    mctl(2, 1);
    mctl(3, 2);
    mctl(4, 3 | kEos);
    mctl(5, 1); // past EOS: not converted
    start();
    clock.advance_to(clock.now() + 2 * 18);
    EXPECT_EQ(read(Adc14::IFGR0), 0b01100u);
    EXPECT_TRUE(read(Adc14::CTL0) & kBusy);
    clock.advance_by(18);
    EXPECT_EQ(read(Adc14::IFGR0), 0b11100u);
    EXPECT_FALSE(read(Adc14::CTL0) & kBusy);
    EXPECT_EQ(mem(2), 1024u);
    EXPECT_EQ(mem(3), 2048u);
    EXPECT_EQ(mem(4), 3072u);
    EXPECT_FALSE(adc.converting());
}

TEST_F(Adc14Model, SequenceWithoutMscTakesOneScPerConversion)
{
    configure(res(3), conseq(Adc14::Sequence));
    mctl(0, 0);
    mctl(1, 0 | kEos);
    start();
    clock.advance_by(1000);
    EXPECT_EQ(read(Adc14::IFGR0), 0b01u);
    EXPECT_TRUE(read(Adc14::CTL0) & kBusy) << "the sequence is not over";
    EXPECT_FALSE(adc.converting());
    start();
    clock.advance_by(1000);
    EXPECT_EQ(read(Adc14::IFGR0), 0b11u);
    EXPECT_FALSE(read(Adc14::CTL0) & kBusy);
}

TEST_F(Adc14Model, RepeatRunsUntilEncClearsThenFinishesTheConversionUnderWay)
{
    adc.set_input(0, 1.65);
    configure(res(3), conseq(Adc14::RepeatSingle) | kMsc);
    mctl(0, 0);
    start();
    clock.advance_by(20);
    EXPECT_EQ(mem(0), 8192u);
    adc.set_input(0, 3.3);
    clock.advance_by(20 * 10 + 5); // conversions go on, the last one under way
    EXPECT_EQ(read(Adc14::IFGR0), 1u);
    EXPECT_EQ(read(Adc14::IFGR1) & kOvIfg, kOvIfg) << "ten results over an unread one";
    write(Adc14::CTL0, read(Adc14::CTL0) & ~kEnc);
    EXPECT_TRUE(adc.converting());
    clock.advance_by(15);
    EXPECT_FALSE(adc.converting());
    EXPECT_FALSE(read(Adc14::CTL0) & kBusy);
    EXPECT_EQ(mem(0), 16383u);
    clock.advance_by(1000);
    EXPECT_EQ(read(Adc14::IFGR0), 0u) << "no conversion after the one under way";
    expect_no_errors();
}

TEST_F(Adc14Model, ClearingEncStopsASingleConversion)
{
    configure(res(3));
    mctl(0, 0);
    start();
    clock.advance_by(5);
    write(Adc14::CTL0, read(Adc14::CTL0) & ~kEnc);
    EXPECT_FALSE(adc.converting());
    EXPECT_FALSE(read(Adc14::CTL0) & kBusy);
    clock.advance_by(1000);
    EXPECT_EQ(read(Adc14::IFGR0), 0u);
}

struct WindowCase {
    const char* name;
    bool df, second;
    double volts;
    std::uint32_t flag;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class Adc14Window : public Adc14Model, public ::testing::WithParamInterface<WindowCase> {};

// LO0/HI0 = 1000..3000 and LO1/HI1 = 2000..2500 of a 12-bit range; signed,
// LO0/HI0 = -0x4000..0x4000.
TEST_P(Adc14Window, ResultRaisesOneOfLoInHi)
{
    const WindowCase& c = GetParam();
    write(Adc14::LO0, c.df ? 0xC000 : 1000);
    write(Adc14::HI0, c.df ? 0x4000 : 3000);
    write(Adc14::LO1, 2000);
    write(Adc14::HI1, 2500);
    write(Adc14::IER1, kInIfg | kLoIfg | kHiIfg);
    adc.set_input(0, c.volts);
    convert_once(res(2) | (c.df ? kDf : 0), kWinc | (c.second ? kWincth : 0));
    EXPECT_EQ(read(Adc14::IFGR1), c.flag);
    EXPECT_TRUE(nvic.line(kAdcIrq));
}

// 3.3 V / 4096 per code: 1000 is 0.8057 V, 3000 2.4170 V.
INSTANTIATE_TEST_SUITE_P(Adc14, Adc14Window,
                         ::testing::Values(WindowCase{"Below", false, false, 0.5, kLoIfg},
                                           WindowCase{"Inside", false, false, 1.65, kInIfg},
                                           WindowCase{"Above", false, false, 3.0, kHiIfg},
                                           WindowCase{"AtHiIsInside", false, false, 3000 * 3.3 / 4096, kInIfg},
                                           WindowCase{"AtLoIsInside", false, false, 1000 * 3.3 / 4096, kInIfg},
                                           WindowCase{"SecondWindowAbove", false, true, 2.2, kHiIfg},
                                           WindowCase{"SecondWindowBelow", false, true, 1.2, kLoIfg},
                                           // Signed: ground is -0x8000, below -0x4000.
                                           WindowCase{"SignedBelow", true, false, 0.0, kLoIfg},
                                           WindowCase{"SignedInside", true, false, 1.65, kInIfg},
                                           WindowCase{"SignedAbove", true, false, 3.3, kHiIfg}),
                         [](const auto& p) { return std::string(p.param.name); });

struct SensorCase {
    const char* name;
    double celsius;
};
void PrintTo(const SensorCase& c, std::ostream* os) { *os << c.name; }

class Adc14Sensor : public Adc14Model, public ::testing::WithParamInterface<SensorCase> {};

// What firmware does with the calibration: two points from the TLV, a
// straight line.
TEST_P(Adc14Sensor, FirmwareFormulaRecoversTheDieTemperature)
{
    adc.set_die_temperature(GetParam().celsius);
    reference_on(0, true);
    const std::uint32_t code = convert_once(res(3) | kTcmap, Adc14::kTemperatureChannel | kVref);
    const double c30 = tlv.read(Tlv::ADC14_REF1P2V_TS30C, 4), c85 = tlv.read(Tlv::ADC14_REF1P2V_TS85C, 4);
    const double celsius = 30.0 + (double(code) - c30) * 55.0 / (c85 - c30);
    EXPECT_NEAR(celsius, GetParam().celsius, 0.05);
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(Adc14, Adc14Sensor,
                         ::testing::Values(SensorCase{"Cold", -40.0}, SensorCase{"Room", 25.0},
                                           SensorCase{"Warm", 55.5}, SensorCase{"Hot", 105.0}),
                         [](const auto& p) { return std::string(p.param.name); });

// The TLV's codes for every reference, at both calibration points, are
// what the sensor gives: one sensor, measured three ways.
TEST_F(Adc14Model, SensorGivesTheTlvCodesAtTheCalibrationPointsForEachReference)
{
    struct Point {
        unsigned refvsel;
        double celsius;
        Tlv::Reg word;
    };
    const Point points[] = {{0, 30.0, Tlv::ADC14_REF1P2V_TS30C},  {0, 85.0, Tlv::ADC14_REF1P2V_TS85C},
                            {1, 30.0, Tlv::ADC14_REF1P45V_TS30C}, {1, 85.0, Tlv::ADC14_REF1P45V_TS85C},
                            {2, 30.0, Tlv::ADC14_REF2P5V_TS30C},  {2, 85.0, Tlv::ADC14_REF2P5V_TS85C}};
    for (const Point& p : points) {
        reference_on(p.refvsel, true);
        adc.set_die_temperature(p.celsius);
        EXPECT_EQ(convert_once(res(3) | kTcmap, Adc14::kTemperatureChannel | kVref), tlv.read(p.word, 4))
            << "REFVSEL " << p.refvsel << " at " << p.celsius << " C";
    }
    expect_no_errors();
}

// Another device's calibration, written into the TLV after the chip came
// up: the sensor follows it.
TEST_F(Adc14Model, SensorFollowsTheCalibrationTheTlvHolds)
{
    tlv.set_word(Tlv::ADC14_REF1P2V_TS30C, 9800);
    tlv.set_word(Tlv::ADC14_REF1P2V_TS85C, 11450);
    reference_on(0, true);
    adc.set_die_temperature(30.0);
    EXPECT_EQ(convert_once(res(3) | kTcmap, Adc14::kTemperatureChannel | kVref), 9800u);
    adc.set_die_temperature(85.0);
    EXPECT_EQ(convert_once(res(3) | kTcmap, Adc14::kTemperatureChannel | kVref), 11450u);
    // Against 2.5 V the same voltage is a smaller code: 1.2 / 2.5 of it.
    reference_on(2, true);
    EXPECT_EQ(convert_once(res(3) | kTcmap, Adc14::kTemperatureChannel | kVref), 5496u);
}

TEST_F(Adc14Model, SensorIsOffUntilRefTcoffClears)
{
    reference_on(0, false);
    EXPECT_EQ(convert_once(res(3) | kTcmap, Adc14::kTemperatureChannel | kVref), 0u);
}

TEST_F(Adc14Model, WithoutTcmapChannel22IsThePin)
{
    reference_on(0, true);
    adc.set_input(22, 0.6);
    EXPECT_EQ(convert_once(res(3), 22 | kVref), 8192u);
}

TEST_F(Adc14Model, BatteryMonitorIsHalfAvcc)
{
    adc.set_avcc(3.0);
    reference_on(2); // 2.5 V
    EXPECT_EQ(convert_once(res(3) | kBatmap, Adc14::kBatteryChannel | kVref), 9830u); // 1.5 / 2.5 of 16384
}

TEST_F(Adc14Model, ReferenceVoltageScalesTheResult)
{
    adc.set_input(0, 0.6);
    reference_on(0);
    EXPECT_EQ(convert_once(res(3), kVref), 8192u);
    reference_on(1);
    EXPECT_EQ(convert_once(res(3), kVref), 6780u); // 0.6 / 1.45 of 16384
}

TEST_F(Adc14Model, ConvertingAgainstAnUnsettledReferenceIsReported)
{
    adc.set_input(0, 0.6);
    ref.write(RefA::CTL0, 2, kRefOn);
    configure(res(3));
    mctl(0, kVref);
    start();
    clock.advance_by(20);
    EXPECT_EQ(mem(0), 16383u);
    expect_one_error("ADC14", Adc14::MCTL0);
}

TEST_F(Adc14Model, MemReadAndIvReadClearTheirFlags)
{
    write(Adc14::IER0, 0b11);
    write(Adc14::IER1, kOvIfg);
    configure(res(3), conseq(Adc14::Sequence) | kMsc);
    mctl(0, 0);
    mctl(1, kEos);
    start();
    clock.advance_by(1000);
    EXPECT_TRUE(nvic.line(kAdcIrq));
    EXPECT_EQ(read(Adc14::IV), 0x0Cu); // IFG0
    EXPECT_EQ(read(Adc14::IV), 0x0Eu); // IFG1, IFG0 cleared by the read before
    EXPECT_EQ(read(Adc14::IV), 0u);
    EXPECT_FALSE(nvic.line(kAdcIrq));
    start();
    clock.advance_by(1000);
    start();
    clock.advance_by(1000);
    EXPECT_EQ(read(Adc14::IV), 0x02u) << "overflow first";
    mem(0);
    EXPECT_EQ(read(Adc14::IFGR0), 0b10u);
    write(Adc14::CLRIFGR0, 0b10);
    EXPECT_EQ(read(Adc14::IFGR0), 0u);
    EXPECT_FALSE(nvic.line(kAdcIrq));
    expect_no_errors();
}

TEST_F(Adc14Model, EncLocksTheSettings)
{
    configure(res(3));
    write(Adc14::CTL0, read(Adc14::CTL0) | kEnc);
    mctl(0, 5);
    expect_one_error("ADC14", Adc14::MCTL0);
    EXPECT_EQ(read(Adc14::MCTL0), 0u);
    write(Adc14::CTL1, res(0));
    expect_one_error("ADC14", Adc14::CTL1);
    EXPECT_EQ(read(Adc14::CTL1), res(3));
    write(Adc14::CTL0, read(Adc14::CTL0) | sht0(5));
    expect_one_error("ADC14", Adc14::CTL0);
    EXPECT_EQ(read(Adc14::CTL0) & sht0(0xF), 0u);
}

struct MisuseCase {
    const char* name;
    std::uint32_t ctl0;
};
void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }

class Adc14Misuse : public Adc14Model, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(Adc14Misuse, StartThatCannotStartIsReportedAndConvertsNothing)
{
    write(Adc14::CTL0, GetParam().ctl0);
    expect_one_error("ADC14", Adc14::CTL0);
    clock.advance_by(10'000);
    EXPECT_EQ(read(Adc14::IFGR0), 0u);
    EXPECT_FALSE(adc.converting());
    EXPECT_EQ(read(Adc14::CTL0) & kSc, 0u);
}

INSTANTIATE_TEST_SUITE_P(Adc14, Adc14Misuse,
                         ::testing::Values(MisuseCase{"AdcOff", kEnc | kSc}, MisuseCase{"EncClear", kOn | kSc},
                                           MisuseCase{"TimerTrigger", kOn | kEnc | kSc | (1u << 27)}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Adc14Model, ReservedOffsetsAndWidthsAreReported)
{
    read(0x158);
    expect_one_error("ADC14", 0x158);
    adc.read(Adc14::CTL0, 2);
    expect_one_error("ADC14", Adc14::CTL0);
    write(Adc14::IFGR0, 1);
    expect_one_error("ADC14", Adc14::IFGR0);
}

// --- REF_A

TEST_F(Adc14Model, RefSettlesBandgapThenGenerator)
{
    EXPECT_EQ(ref.read(RefA::CTL0, 2), RefA::Ctl0::REFTCOFF.mask());
    clock.advance_to(1000);
    ref.write(RefA::CTL0, 2, kRefOn);
    // 15 and 40 microseconds at 3 MHz.
    clock.advance_to(1000 + 44);
    EXPECT_EQ(ref.read(RefA::CTL0, 2) & (kRefBgRdy | kRefGenRdy), 0u);
    clock.advance_to(1000 + 45);
    EXPECT_EQ(ref.read(RefA::CTL0, 2) & (kRefBgRdy | kRefGenRdy), kRefBgRdy);
    EXPECT_EQ(ref.voltage(), 0.0);
    clock.advance_to(1000 + 119);
    EXPECT_EQ(ref.read(RefA::CTL0, 2) & kRefGenRdy, 0u);
    clock.advance_to(1000 + 120);
    EXPECT_EQ(ref.read(RefA::CTL0, 2) & kRefGenRdy, kRefGenRdy);
    EXPECT_DOUBLE_EQ(ref.voltage(), 1.2);
    // A new voltage settles again; the bandgap stays up.
    ref.write(RefA::CTL0, 2, kRefOn | refvsel(2));
    EXPECT_EQ(ref.read(RefA::CTL0, 2) & (kRefBgRdy | kRefGenRdy), kRefBgRdy);
    clock.advance_by(120);
    EXPECT_DOUBLE_EQ(ref.voltage(), 2.5);
    ref.write(RefA::CTL0, 2, 0);
    EXPECT_EQ(ref.read(RefA::CTL0, 2) & (kRefBgRdy | kRefGenRdy), 0u);
    expect_no_errors();
}

TEST_F(Adc14Model, RefHoldsItsVoltageWhileTheAdcConvertsAgainstIt)
{
    reference_on(0);
    configure(res(3), sht0(7));
    mctl(0, kVref);
    start();
    EXPECT_TRUE(ref.read(RefA::CTL0, 2) & kRefGenBusy);
    ref.write(RefA::CTL0, 2, kRefOn | refvsel(2));
    expect_one_error("REF_A", RefA::CTL0);
    EXPECT_DOUBLE_EQ(ref.voltage(), 1.2);
    clock.advance_by(1000);
    EXPECT_FALSE(ref.read(RefA::CTL0, 2) & kRefGenBusy);
    ref.write(RefA::CTL0, 2, kRefOn | refvsel(2));
    expect_no_errors();
}

TEST_F(Adc14Model, RefStatusBitsAreReadOnly)
{
    ref.write(RefA::CTL0, 2, kRefGenRdy);
    expect_one_error("REF_A", RefA::CTL0);
    EXPECT_EQ(ref.read(RefA::CTL0, 2) & kRefGenRdy, 0u);
}

} // namespace
} // namespace trellow::sim::test

namespace trellow::sim::test {
namespace {

// The chip's analog pins: each of A0-A23, C0.0-C0.7 and C1.0-C1.7 on one
// pin, and no pin listed twice.
TEST(AnalogPins, EachInputOnOnePin)
{
    std::set<std::pair<unsigned, unsigned>> pins;
    std::set<unsigned> adc;
    std::set<std::pair<unsigned, unsigned>> comparator;
    for (const AnalogPin& p : analog_pins()) {
        EXPECT_TRUE(pins.insert({p.port, p.pin}).second) << "P" << p.port << "." << p.pin;
        EXPECT_LE(p.pin, 7u);
        if (p.adc) {
            EXPECT_TRUE(adc.insert(*p.adc).second) << "A" << *p.adc;
        }
        if (p.comparator) {
            ASSERT_TRUE(p.comparator_input.has_value());
            EXPECT_TRUE(comparator.insert({*p.comparator, *p.comparator_input}).second);
        }
        EXPECT_EQ(analog_pin(p.port, p.pin), &p);
    }
    EXPECT_EQ(adc.size(), 24u);
    EXPECT_EQ(*adc.rbegin(), 23u);
    EXPECT_EQ(comparator.size(), 16u);
    EXPECT_EQ(analog_pin(1, 0), nullptr);
}

} // namespace
} // namespace trellow::sim::test
