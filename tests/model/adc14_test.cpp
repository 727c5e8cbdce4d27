// ADC14 and REF_A: codes at each resolution and format, conversion time
// from the clock settings to the cycle, the sequence modes, the window
// comparator, the temperature sensor against its calibration, the battery
// monitor, the reference's settling, the timers' sample-and-hold triggers,
// the overflow and ready flags, and misuse.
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
                        kIssh = 1u << 25, kShp = 1u << 26;
// These helpers shift without masking, so a value wider than its field runs into the next one:
// sht0(16) would give 1 << 12, the same bits as sht1(1). Callers keep to the field's range.
constexpr std::uint32_t shs(unsigned v) { return v << 27; }
constexpr std::uint32_t sht0(unsigned v) { return v << 8; }
constexpr std::uint32_t sht1(unsigned v) { return v << 12; }
constexpr std::uint32_t conseq(unsigned v) { return v << 17; }
constexpr std::uint32_t ssel(unsigned v) { return v << 19; }
constexpr std::uint32_t div(unsigned v) { return v << 22; }
constexpr std::uint32_t pdiv(unsigned v) { return v << 30; }
// Zero adds no bits to CTL0; the name lets a case say which clock it runs from instead of leaving
// the field out.
constexpr std::uint32_t kSselModclk = 0, kSselMclk = 3;
// CTL1
constexpr std::uint32_t kDf = 1u << 3, kBatmap = 1u << 22, kTcmap = 1u << 23;
// 0 to 3 select 8, 10, 12 and 14 bits, as the cases in Adc14Codes show.
constexpr std::uint32_t res(unsigned v) { return v << 4; }
constexpr std::uint32_t cstartadd(unsigned v) { return v << 16; }
// MCTLn
constexpr std::uint32_t kEos = 1u << 7, kVref = 1u << 8, kDif = 1u << 13, kWinc = 1u << 14, kWincth = 1u << 15;
// IFGR1
constexpr std::uint32_t kInIfg = 1u << 1, kLoIfg = 1u << 2, kHiIfg = 1u << 3, kOvIfg = 1u << 4, kTovIfg = 1u << 5,
                        kRdyIfg = 1u << 6;
// REFCTL0
constexpr std::uint32_t kRefOn = 1u << 0, kRefGenRdy = 1u << 12, kRefBgRdy = 1u << 13, kRefGenBusy = 1u << 10;
// The tests below use 0 for 1.2 V, 1 for 1.45 V and 2 for 2.5 V.
constexpr std::uint32_t refvsel(unsigned v) { return v << 4; }

// Base of the tests that drive the converter and its reference together. The register helpers go
// through the blocks' own read and write, so flags, locks and error reports take effect as they
// would for firmware. Simulated time moves just when a test advances the clock.
class Adc14Model : public Models {
protected:
    // Bound to the blocks inside the inherited chip, which is constructed before these members are
    // initialised.
    Adc14& adc = chip.get<Adc14>();
    RefA& ref = chip.get<RefA>();

    // ADC14 registers are accessed as 4-byte words, and a 2-byte access is reported as an error;
    // REF_A's CTL0 is accessed with 2 bytes.
    void write(std::uint32_t offset, std::uint32_t value) { adc.write(offset, 4, value); }
    std::uint32_t read(std::uint32_t offset) { return adc.read(offset, 4); }
    // Reading a result has a side effect: it clears that MEM's flag in IFGR0. Tests that check the
    // flag must do so before calling this.
    std::uint32_t mem(unsigned n) { return read(Adc14::MEM0 + 4 * n); }
    void mctl(unsigned n, std::uint32_t value) { write(Adc14::MCTL0 + 4 * n, value); }

    // The ADC on, from MCLK (one ADC clock a cycle), 4-clock samples.
    void configure(std::uint32_t ctl1, std::uint32_t ctl0_extra = 0)
    {
        // CTL0 goes first because this write also clears ENC if an earlier start() left it set;
        // CTL1 and the MCTL registers are locked while ENC is 1. SHT0 stays 0, which is the
        // 4-clock sample, unless ctl0_extra sets it.
        write(Adc14::CTL0, kOn | kShp | ssel(kSselMclk) | ctl0_extra);
        write(Adc14::CTL1, ctl1);
    }
    // Reads CTL0 back and adds the two bits, so the settings written by configure() stay as they
    // were; changing them in a write made with ENC already set would be refused.
    void start() { write(Adc14::CTL0, read(Adc14::CTL0) | kEnc | kSc); }
    // Converts MEM0 once and returns its result.
    std::uint32_t convert_once(std::uint32_t ctl1, std::uint32_t mctl0)
    {
        // The order matters: MCTL0 has to be written while ENC is still clear, and start() sets
        // it. The start address in `ctl1` must stay 0, since just MEM0 is checked and read.
        configure(ctl1);
        mctl(0, mctl0);
        start();
        // Ample time: with the settings of configure() the longest conversion, at 14 bits, takes 4
        // + 16 = 20 cycles.
        clock.advance_by(1000);
        EXPECT_EQ(read(Adc14::IFGR0) & 1u, 1u);
        // Reading MEM0 clears its flag, so a further call in the same test starts without an
        // unread result and its flag check proves a new conversion.
        return mem(0);
    }
    // REF_A on at `vsel` and settled.
    void reference_on(unsigned vsel, bool sensor = false)
    {
        // REFTCOFF switches the temperature sensor off, so the bit is left out when the sensor is
        // wanted. The wait of 1000 cycles covers the 120 that the generator needs to settle at 3
        // MHz.
        ref.write(RefA::CTL0, 2, kRefOn | refvsel(vsel) | (sensor ? 0 : RefA::Ctl0::REFTCOFF.mask()));
        clock.advance_by(1000);
    }
};

// One input voltage and the value MEM0 must then hold. With `df` set, `code` is the signed result
// as the register stores it: 16 bits, shifted to the left.
struct CodeCase {
    const char* name;
    unsigned res;
    double volts; // against AVCC = 3.3 V
    bool df;
    std::uint32_t code;
};
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

// Adds the parameter through WithParamInterface because the fixture already derives from the test
// base class; TestWithParam would bring in that base a second time.
class Adc14Codes : public Adc14Model, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(Adc14Codes, ResultAtEachResolutionAndFormat)
{
    const CodeCase& c = GetParam();
    // The input number is passed again as MCTL0's channel below. Without kVref there, the result
    // is measured against AVCC.
    adc.set_input(5, c.volts);
    EXPECT_EQ(convert_once(res(c.res) | (c.df ? kDf : 0), 5), c.code);
    expect_no_errors();
}

// Unsigned codes are volts / 3.3 times the range, clipped to its ends: 1.65 V at 12 bits is 0.5 *
// 4096 = 2048, while 3.3 V at 8 bits would be 256 and clips to 255. Signed ones subtract half the
// range and shift up to bit 15: 0.825 V at 12 bits is 1024 - 2048 = -1024, times 16 is -16384,
// stored as 0xC000.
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
    // A voltage that is not a number must not reach the conversion to an integer, whose result
    // would be undefined; it counts as 0 V.
    adc.set_input(0, std::nan(""));
    EXPECT_EQ(convert_once(res(3), 0), 0u);
    adc.set_input(0, INFINITY);
    EXPECT_EQ(convert_once(res(3), 0), 16383u);
    // With a range of 0 V the ratio would be a division by zero; a positive input is expected to
    // clip to full scale, just as infinity does.
    adc.set_avcc(0.0); // no range at all
    adc.set_input(0, 1.0);
    EXPECT_EQ(convert_once(res(3), 0), 16383u);
}

TEST_F(Adc14Model, DifferentialConvertsTheEvenOddPairsDifference)
{
    // The result is the even input minus the odd one, mapped from -3.3..+3.3 V onto 0..4095. Here
    // 2.475 - 0.825 = 1.65 V is half of 3.3 V, and (1 + 0.5) / 2 * 4096 = 3072.
    adc.set_input(4, 2.475);
    adc.set_input(5, 0.825); // +1.65 V of a +-3.3 V range: three quarters
    EXPECT_EQ(convert_once(res(2), 5 | kDif), 3072u);
    // Now 0 - 0.825 = -0.825 V, a quarter below the middle: (1 - 0.25) / 2 * 4096 = 1536. The
    // channel field holds 4 this time and 5 before; either number of the pair selects the same
    // pair, with the same sign.
    adc.set_input(4, 0.0);
    EXPECT_EQ(convert_once(res(2), 4 | kDif), 1536u);
}

// `mem` is both the start address and the bit expected in IFGR0, since a single conversion stores
// its result where it starts.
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
    // Starts from a known cycle, so that the deadlines below can be written as absolute times.
    clock.advance_to(100);
    write(Adc14::CTL0, read(Adc14::CTL0) | kEnc | kSc);
    EXPECT_TRUE(read(Adc14::CTL0) & kBusy);
    // One cycle before the deadline the flag must still be clear and BUSY set; on the deadline
    // both must have changed. The pair of checks pins the duration to the exact cycle, which a
    // single late check could not do.
    clock.advance_to(100 + c.cycles - 1);
    EXPECT_EQ(read(Adc14::IFGR0), 0u) << "early";
    EXPECT_TRUE(read(Adc14::CTL0) & kBusy);
    clock.advance_to(100 + c.cycles);
    EXPECT_EQ(read(Adc14::IFGR0), 1u << c.mem) << "not on time";
    EXPECT_FALSE(read(Adc14::CTL0) & kBusy);
    EXPECT_FALSE(adc.converting());
}

// Cycles are (sample + conversion clocks) times both dividers. Converting takes 9, 11, 14 or 16
// clocks at 8, 10, 12 or 14 bits; SHT codes 0, 1, 2, 3 and 7 sample for 4, 8, 16, 32 and 192
// clocks. DIV divides by its value plus one, and PDIV codes 1 and 3 divide by 4 and 64. So
// Sht32Res8Div2 is (32 + 9) * 2 = 82.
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
    // Inputs 1, 2 and 3 get one, two and three quarters of AVCC, so each MEM's code tells which
    // channel was converted into it: 1024, 2048 or 3072.
    for (unsigned ch : {1u, 2u, 3u}) adc.set_input(ch, 0.825 * ch);
    // MSC lets one SC carry the whole sequence; without it each step would wait for its own start.
    configure(res(2) | cstartadd(2), conseq(Adc14::Sequence) | kMsc);
    mctl(2, 1);
    mctl(3, 2);
    mctl(4, 3 | kEos);
    mctl(5, 1); // past EOS: not converted
    start();
    // Each step takes 4 + 14 = 18 cycles at 12 bits, so after two of them MEM2 and MEM3 are
    // flagged and MEM4 is still to come. BUSY stays set until the step marked EOS is done.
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
    // No MSC here: the first SC converts MEM0 and the sequence then waits. While it waits BUSY is
    // still set but nothing is converting, which is why both are checked.
    configure(res(3), conseq(Adc14::Sequence));
    mctl(0, 0);
    mctl(1, 0 | kEos);
    start();
    clock.advance_by(1000);
    EXPECT_EQ(read(Adc14::IFGR0), 0b01u);
    EXPECT_TRUE(read(Adc14::CTL0) & kBusy) << "the sequence is not over";
    EXPECT_FALSE(adc.converting());
    // ENC is still set and the settings are unchanged, so this write acts as the next trigger and
    // moves on to MEM1, whose EOS ends the sequence.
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
    // One conversion is 4 + 16 = 20 cycles. Reading MEM0 at that point clears the flag, so the
    // later overflow comes from the results that follow.
    clock.advance_by(20);
    EXPECT_EQ(mem(0), 8192u);
    adc.set_input(0, 3.3);
    // Now 225 cycles after the start: results have arrived at 40, 60 and so on up to 220, and the
    // conversion begun at 220 is due at 240.
    clock.advance_by(20 * 10 + 5); // conversions go on, the last one under way
    EXPECT_EQ(read(Adc14::IFGR0), 1u);
    EXPECT_EQ(read(Adc14::IFGR1) & kOvIfg, kOvIfg) << "ten results over an unread one";
    // In a repeat mode clearing ENC lets the running conversion end, so the converter is busy for
    // the remaining 15 cycles and still stores its result.
    write(Adc14::CTL0, read(Adc14::CTL0) & ~kEnc);
    EXPECT_TRUE(adc.converting());
    clock.advance_by(15);
    EXPECT_FALSE(adc.converting());
    EXPECT_FALSE(read(Adc14::CTL0) & kBusy);
    // Also clears the flag, so that the check after the long wait would catch a further
    // conversion.
    EXPECT_EQ(mem(0), 16383u);
    clock.advance_by(1000);
    EXPECT_EQ(read(Adc14::IFGR0), 0u) << "no conversion after the one under way";
    expect_no_errors();
}

// Unlike the repeat mode above, a single conversion is dropped at once: 5 cycles into its 20 it
// stops, BUSY falls and no result is ever flagged.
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

// `second` picks LO1/HI1 through WINCTH in place of LO0/HI0, and `flag` is the whole expected
// content of IFGR1, so a second comparator flag fails the case too.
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
    // The limits are in the format of the result. With DF set they are signed and left-justified,
    // hence 0xC000 for -0x4000.
    write(Adc14::LO0, c.df ? 0xC000 : 1000);
    write(Adc14::HI0, c.df ? 0x4000 : 3000);
    // The second window lies inside the first, so the wrong choice of window shows: 2.2 V gives
    // code 2731, above 2500 but inside 1000..3000.
    write(Adc14::LO1, 2000);
    write(Adc14::HI1, 2500);
    write(Adc14::IER1, kInIfg | kLoIfg | kHiIfg);
    adc.set_input(0, c.volts);
    // The returned code is not needed. Reading MEM0 clears its flag in IFGR0 but leaves the
    // comparator's flags in IFGR1 for the checks below.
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

// The spread of temperatures includes points outside the 30 to 85 degree calibration span, where
// the straight line is extended.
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
    // The 1.2 V reference and 14 bits must match the TLV words read below; their codes hold just
    // for that voltage and resolution.
    reference_on(0, true);
    const std::uint32_t code = convert_once(res(3) | kTcmap, Adc14::kTemperatureChannel | kVref);
    const double c30 = tlv.read(Tlv::ADC14_REF1P2V_TS30C, 4), c85 = tlv.read(Tlv::ADC14_REF1P2V_TS85C, 4);
    // Slope between the two points, 55 being 85 - 30 degrees. With codes such as the 9800 and
    // 11450 used further down, one code is 55 / 1650 = 0.033 degrees, so the tolerance leaves room
    // for rounding to a whole code.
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
    // Pairs a reference setting and a temperature with the TLV word that must come out of the
    // converter exactly, with no tolerance.
    struct Point {
        unsigned refvsel;
        double celsius;
        Tlv::Reg word;
    };
    const Point points[] = {{0, 30.0, Tlv::ADC14_REF1P2V_TS30C},  {0, 85.0, Tlv::ADC14_REF1P2V_TS85C},
                            {1, 30.0, Tlv::ADC14_REF1P45V_TS30C}, {1, 85.0, Tlv::ADC14_REF1P45V_TS85C},
                            {2, 30.0, Tlv::ADC14_REF2P5V_TS30C},  {2, 85.0, Tlv::ADC14_REF2P5V_TS85C}};
    for (const Point& p : points) {
        // Turning on another voltage makes the generator settle afresh, so the reference is set
        // and waited for before each conversion.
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
    // Written before the first conversion, and different from one another by 1650 codes, so an
    // answer taken from the calibration held earlier would not match.
    tlv.set_word(Tlv::ADC14_REF1P2V_TS30C, 9800);
    tlv.set_word(Tlv::ADC14_REF1P2V_TS85C, 11450);
    reference_on(0, true);
    adc.set_die_temperature(30.0);
    EXPECT_EQ(convert_once(res(3) | kTcmap, Adc14::kTemperatureChannel | kVref), 9800u);
    adc.set_die_temperature(85.0);
    EXPECT_EQ(convert_once(res(3) | kTcmap, Adc14::kTemperatureChannel | kVref), 11450u);
    // Against 2.5 V the same voltage is a smaller code: 1.2 / 2.5 of it.
    reference_on(2, true);
    // The die is still at 85 degrees: 11450 * 1.2 / 2.5 = 5496. The TLV's 2.5 V words were not
    // changed here, so the sensor's voltage has to follow from the 1.2 V words.
    EXPECT_EQ(convert_once(res(3) | kTcmap, Adc14::kTemperatureChannel | kVref), 5496u);
}

TEST_F(Adc14Model, SensorIsOffUntilRefTcoffClears)
{
    // REFTCOFF stays set, so the sensor gives no voltage and the code is 0 although the reference
    // is up and TCMAP routes the channel to it.
    reference_on(0, false);
    EXPECT_EQ(convert_once(res(3) | kTcmap, Adc14::kTemperatureChannel | kVref), 0u);
}

TEST_F(Adc14Model, WithoutTcmapChannel22IsThePin)
{
    // The sensor is running, but with TCMAP clear the channel must still read the pin: 0.6 / 1.2 *
    // 16384 = 8192.
    reference_on(0, true);
    adc.set_input(22, 0.6);
    EXPECT_EQ(convert_once(res(3), 22 | kVref), 8192u);
}

TEST_F(Adc14Model, BatteryMonitorIsHalfAvcc)
{
    // AVCC is moved from its usual 3.3 V, so a monitor that did not follow the supply would give
    // another code.
    adc.set_avcc(3.0);
    reference_on(2); // 2.5 V
    EXPECT_EQ(convert_once(res(3) | kBatmap, Adc14::kBatteryChannel | kVref), 9830u); // 1.5 / 2.5 of 16384
}

TEST_F(Adc14Model, ReferenceVoltageScalesTheResult)
{
    adc.set_input(0, 0.6);
    reference_on(0);
    EXPECT_EQ(convert_once(res(3), kVref), 8192u);
    // 0.6 / 1.45 * 16384 is 6779.59, and the expected 6780 shows that codes round to the nearest
    // rather than down.
    reference_on(1);
    EXPECT_EQ(convert_once(res(3), kVref), 6780u); // 0.6 / 1.45 of 16384
}

TEST_F(Adc14Model, ConvertingAgainstAnUnsettledReferenceIsReported)
{
    adc.set_input(0, 0.6);
    // No wait after switching on: the conversion ends 20 cycles later, well before the 120 the
    // generator needs, so the reference is still at 0 V and the input clips to full scale. The
    // error is filed under MCTL0, the register that chose the reference.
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
    // Both enables are set, results in IER0 and the overflow in IER1, so that the interrupt line
    // and IV can be followed through each kind of flag.
    write(Adc14::IER0, 0b11);
    write(Adc14::IER1, kOvIfg);
    configure(res(3), conseq(Adc14::Sequence) | kMsc);
    mctl(0, 0);
    mctl(1, kEos);
    start();
    clock.advance_by(1000);
    EXPECT_TRUE(nvic.line(kAdcIrq));
    // Each IV read returns the highest pending source and clears that one flag. The vectors of the
    // results start at 0x0C and go up by 2 for each MEM.
    EXPECT_EQ(read(Adc14::IV), 0x0Cu); // IFG0
    EXPECT_EQ(read(Adc14::IV), 0x0Eu); // IFG1, IFG0 cleared by the read before
    EXPECT_EQ(read(Adc14::IV), 0u);
    EXPECT_FALSE(nvic.line(kAdcIrq));
    // Two runs with no MEM read in between: the second writes over results nobody read. That
    // raises the overflow, which outranks the results still flagged.
    start();
    clock.advance_by(1000);
    start();
    clock.advance_by(1000);
    EXPECT_EQ(read(Adc14::IV), 0x02u) << "overflow first";
    // Clears just MEM0's flag; MEM1's stays until CLRIFGR0 takes it, and with it the interrupt
    // line drops.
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
    // ENC without SC: nothing starts, yet the settings are locked from here on. Each refused write
    // must give one error, filed under the register written, and leave that register unchanged.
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

// `ctl0` is the whole value of the one write, which asks for a start that lacks something: power,
// the enable, or SC as the selected trigger.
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
    // SC must not stay pending, or a later change of settings could find it set.
    EXPECT_EQ(read(Adc14::CTL0) & kSc, 0u);
}

INSTANTIATE_TEST_SUITE_P(Adc14, Adc14Misuse,
                         ::testing::Values(MisuseCase{"AdcOff", kEnc | kSc}, MisuseCase{"EncClear", kOn | kSc},
                                           MisuseCase{"TimerTrigger", kOn | kEnc | kSc | (1u << 27)}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- Sample-and-hold triggers from the timers

enum class Edge { Rise, Fall, None };
// `edge` and `delay` together predict the time of each result from the timer's own output. With
// Edge::None the timer runs but must start nothing.
struct TriggerCase {
    const char* name;
    std::uint32_t ctl0; // SHS, SHP and ISSH
    const char* timer;
    unsigned channel; // the output the timer drives
    Edge edge;        // of that output each conversion follows
    Cycles delay;     // MCLK cycles from the edge to the result
    unsigned idle = 0; // leading edges that end no sample
};
void PrintTo(const TriggerCase& c, std::ostream* os) { *os << c.name; }

class Adc14Trigger : public Adc14Model, public ::testing::WithParamInterface<TriggerCase> {};

// The timer counts up to 99 from SMCLK, its output set at CCRn = 29 and
// reset at CCR0 (set/reset): high for 70 of every 100 timer clocks. The ADC
// repeats MEM0 from MCLK, each conversion on its own trigger.
TEST_P(Adc14Trigger, ConversionFollowsTheSelectedTimerOutput)
{
    const TriggerCase& c = GetParam();
    // Settings are written with ENC clear and ENC is added last, after CTL1 and MCTL0, because it
    // locks them. The timer starts after that, so its first edge finds the ADC ready.
    write(Adc14::CTL0, kOn | ssel(kSselMclk) | sht0(0) | conseq(Adc14::RepeatSingle) | c.ctl0);
    write(Adc14::CTL1, res(3));
    mctl(0, 0);
    write(Adc14::CTL0, read(Adc14::CTL0) | kEnc);
    // The block is looked up by name and then cast without a check, so the name in a case must be
    // that of a Timer_A.
    TimerA& t = static_cast<TimerA&>(block(c.timer));
    t.write(TimerA::CCR0, 2, 99);
    t.write(TimerA::ccr(c.channel), 2, 29);
    t.write(TimerA::cctl(c.channel), 2, TimerA::Cctl::OUTMOD.place(3));
    // This write starts the count, so the compare values and the output mode have to be in place
    // before it.
    t.write(TimerA::CTL, 2, TimerA::Ctl::TASSEL.place(2) | TimerA::Ctl::MC.place(TimerA::Up));

    std::vector<Cycles> edges, results;
    // The edges and the delays are both counted in MCLK cycles, so the figures hold only if the
    // timer's clock runs at the same rate.
    ASSERT_EQ(cs.smclk_hz(), cs.mclk_hz()) << "a timer clock a cycle";
    bool was = t.out(c.channel);
    const Cycles end = clock.now() + 350;
    while (clock.now() < end) {
        clock.advance_by(1);
        const bool level = t.out(c.channel);
        // Records the edge kind of the case, and rises for Edge::None, so that the count of edges
        // after the loop still proves the output was moving when no conversion is expected.
        if (level != was && (c.edge == Edge::Fall ? !level : level)) edges.push_back(clock.now());
        was = level;
        // Polled each cycle to catch the exact time of a result. Reading MEM0 clears its flag, so
        // that the next result is seen as new and raises no overflow.
        if (read(Adc14::IFGR0) & 1u) {
            results.push_back(clock.now());
            mem(0);
        }
    }
    ASSERT_GE(edges.size(), 3u) << "the timer's output did not run";
    if (c.edge == Edge::None) {
        EXPECT_TRUE(results.empty()) << "converted at " << ::testing::PrintToString(results);
    } else {
        std::vector<Cycles> expected;
        // Starts after the idle edges and leaves out an edge so close to the end of the run that
        // its result is not due yet.
        for (std::size_t i = c.idle; i < edges.size(); ++i)
            if (edges[i] + c.delay <= clock.now()) expected.push_back(edges[i] + c.delay);
        EXPECT_EQ(results, expected);
    }
    // Neither an overflow nor a lost trigger: the 100 cycles between triggers are more than one
    // conversion takes.
    EXPECT_EQ(read(Adc14::IFGR1), 0u);
    expect_no_errors();
}

// 4 sample and 16 conversion clocks with SHP; without, the sample is the
// time the signal is high and the conversion follows its end.
INSTANTIATE_TEST_SUITE_P(
    Adc14, Adc14Trigger,
    ::testing::Values(TriggerCase{"Ta0Out1", kShp | shs(1), "TIMER_A0", 1, Edge::Rise, 20},
                      TriggerCase{"Ta0Out2", kShp | shs(2), "TIMER_A0", 2, Edge::Rise, 20},
                      TriggerCase{"Ta1Out1", kShp | shs(3), "TIMER_A1", 1, Edge::Rise, 20},
                      TriggerCase{"Ta1Out2", kShp | shs(4), "TIMER_A1", 2, Edge::Rise, 20},
                      TriggerCase{"Ta2Out1", kShp | shs(5), "TIMER_A2", 1, Edge::Rise, 20},
                      TriggerCase{"Ta2Out2", kShp | shs(6), "TIMER_A2", 2, Edge::Rise, 20},
                      TriggerCase{"Ta3Out1", kShp | shs(7), "TIMER_A3", 1, Edge::Rise, 20},
                      // Outputs no source is wired to, and a source other than the one running.
                      TriggerCase{"Ta0Out3IsNoSource", kShp | shs(2), "TIMER_A0", 3, Edge::None, 0},
                      TriggerCase{"Ta3Out2IsNoSource", kShp | shs(7), "TIMER_A3", 2, Edge::None, 0},
                      TriggerCase{"OtherTimersOutput", kShp | shs(3), "TIMER_A0", 1, Edge::None, 0},
                      TriggerCase{"ScSelectedIgnoresTimers", kShp | shs(0), "TIMER_A0", 1, Edge::None, 0},
                      TriggerCase{"InvertedStartsAtTheFall", kShp | kIssh | shs(1), "TIMER_A0", 1, Edge::Fall, 20},
                      TriggerCase{"ExtendedSampleEndsAtTheFall", shs(1), "TIMER_A0", 1, Edge::Fall, 16},
                      // The output starts low: its first rise ends a sample that never began.
                      TriggerCase{"ExtendedInvertedEndsAtTheRise", kIssh | shs(1), "TIMER_A0", 1, Edge::Rise, 16, 1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Adc14Model, ClearingEncEndsAnExtendedSample)
{
    // SHP is clear, so the sample lasts as long as the timer's output is high, with no fixed
    // length that would end it.
    write(Adc14::CTL0, kOn | ssel(kSselMclk) | shs(1));
    write(Adc14::CTL1, res(3));
    write(Adc14::CTL0, read(Adc14::CTL0) | kEnc);
    TimerA& t = static_cast<TimerA&>(block("TIMER_A0"));
    t.write(TimerA::cctl(1), 2, TimerA::Cctl::OUT.mask()); // OUTMOD 0: the OUT bit
    EXPECT_TRUE(read(Adc14::CTL0) & kBusy) << "sampling";
    write(Adc14::CTL0, read(Adc14::CTL0) & ~kEnc);
    EXPECT_FALSE(read(Adc14::CTL0) & kBusy);
    // This fall would end the sample and begin the conversion if ENC were still set; now it must
    // do nothing.
    t.write(TimerA::cctl(1), 2, 0);
    clock.advance_by(1000);
    EXPECT_EQ(read(Adc14::IFGR0), 0u);
    EXPECT_FALSE(adc.converting());
}

// --- IFGR1's overflow and ready flags, and the IV values they give.

class Adc14Flags;
// Holds a plain function pointer, which a lambda without captures converts to. The class it takes
// is declared ahead because that class in turn needs this struct as its parameter type.
struct FlagCase {
    const char* name;
    void (*act)(Adc14Flags& m);
    std::uint32_t flag; // IFGR1 after the act
    // 0 means that no interrupt is expected at all.
    std::uint32_t iv;
};
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

// The cases act through these: the fixture's members are protected.
class Adc14Flags : public Adc14Model, public ::testing::WithParamInterface<FlagCase> {
public:
    void put(std::uint32_t offset, std::uint32_t value) { write(offset, value); }
    std::uint32_t get(std::uint32_t offset) { return read(offset); }
    // `ctl0` (unless ENC is set and locks it), then ENC and SC.
    void sc(std::uint32_t ctl0)
    {
        // Two writes when ENC is clear: the settings first, then the same value with ENC and SC.
        // When ENC is already set, `ctl0` must equal the settings in force, or the second write
        // would be refused as a change.
        if (!(read(Adc14::CTL0) & kEnc)) write(Adc14::CTL0, ctl0);
        write(Adc14::CTL0, ctl0 | kEnc | kSc);
    }
    void run(Cycles cycles) { clock.advance_by(cycles); }
    void ref_on() { ref.write(RefA::CTL0, 2, kRefOn | RefA::Ctl0::REFTCOFF.mask()); }
    // TA0.1's OUT bit (OUTMOD 0).
    void out1(bool high) { static_cast<TimerA&>(block("TIMER_A0")).write(TimerA::cctl(1), 2, high ? TimerA::Cctl::OUT.mask() : 0); }
};

// The long sample makes a conversion last 208 cycles, so that a second trigger 100 cycles after
// the first surely falls inside it.
constexpr std::uint32_t kAdcOn = kOn | kShp | ssel(kSselMclk) | sht0(7); // 192 + 16 clocks a conversion

TEST_P(Adc14Flags, FlagRaisesItsVectorAndReadingIvClearsIt)
{
    const FlagCase& c = GetParam();
    write(Adc14::IER1, kOvIfg | kTovIfg | kRdyIfg);
    write(Adc14::CTL1, res(3));
    // The act has to end with no result flag left and at most one flag in IFGR1: a single IV read
    // must then return `iv` and leave the register empty.
    c.act(*this);
    EXPECT_EQ(read(Adc14::IFGR1), c.flag);
    EXPECT_EQ(nvic.line(kAdcIrq), c.iv != 0);
    EXPECT_EQ(read(Adc14::IV), c.iv);
    EXPECT_EQ(read(Adc14::IFGR1), 0u);
    EXPECT_FALSE(nvic.line(kAdcIrq));
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(
    Adc14, Adc14Flags,
    ::testing::Values(
        FlagCase{"ScWhileConverting",
                 [](Adc14Flags& f) {
                     f.sc(kAdcOn);
                     f.run(100);
                     // The second SC comes 100 cycles into the 208 and is lost, which is what the
                     // time overflow flag records.
                     f.sc(kAdcOn);
                     f.run(1000);
                     // Clears the result's flag, leaving just the IFGR1 flag for the checks.
                     f.get(Adc14::MEM0);
                 },
                 kTovIfg, 0x04},
        FlagCase{"ScBetweenConversionsOfASequence",
                 [](Adc14Flags& f) {
                     // MCTL1 ends the sequence. Without MSC the second SC arrives between two
                     // conversions, while BUSY is set but nothing converts, and so it counts as a
                     // normal trigger.
                     f.put(Adc14::MCTL0 + 4, kEos);
                     for (int n = 0; n < 2; ++n) {
                         f.sc(kAdcOn | conseq(Adc14::Sequence));
                         f.run(1000);
                     }
                     // Both results are flagged by now; clearing them lets IV read 0.
                     f.put(Adc14::CLRIFGR0, 0b11);
                 },
                 0, 0},
        FlagCase{"TimerRiseWhileConverting",
                 [](Adc14Flags& f) {
                     // First written without ENC and then with it, as the settings cannot change
                     // once it is set.
                     f.put(Adc14::CTL0, kAdcOn | shs(1) | conseq(Adc14::RepeatSingle));
                     f.put(Adc14::CTL0, kAdcOn | shs(1) | conseq(Adc14::RepeatSingle) | kEnc);
                     // The first rise begins a conversion of 208 cycles, so the second, at 100,
                     // comes too early and is lost.
                     for (int n = 0; n < 2; ++n) { // two rises 100 cycles apart
                         f.out1(true);
                         f.run(50);
                         f.out1(false);
                         f.run(50);
                     }
                     f.run(1000);
                     f.get(Adc14::MEM0);
                 },
                 kTovIfg, 0x04},
        FlagCase{"ResultOverAnUnreadOne",
                 [](Adc14Flags& f) {
                     // Each run has time to finish, so the second SC is no lost trigger; its
                     // result lands on a MEM0 that was not read.
                     for (int n = 0; n < 2; ++n) {
                         f.sc(kAdcOn);
                         f.run(1000);
                     }
                     f.get(Adc14::MEM0);
                 },
                 kOvIfg, 0x02},
        FlagCase{"ReferenceSettlesWhileOn",
                 [](Adc14Flags& f) {
                     f.put(Adc14::CTL0, kOn);
                     f.ref_on();
                     f.run(119); // 40 us at 3 MHz: not yet
                     EXPECT_EQ(f.get(Adc14::IFGR1), 0u);
                     f.run(1);
                 },
                 kRdyIfg, 0x4C},
        FlagCase{"OnWhileTheReferenceIsReady",
                 [](Adc14Flags& f) {
                     f.ref_on();
                     f.run(1000);
                     // The reference settled while the ADC was off. Switching the ADC on is then
                     // what raises the ready flag, without a further wait.
                     f.put(Adc14::CTL0, kOn);
                 },
                 kRdyIfg, 0x4C},
        FlagCase{"ReferenceSettlesWhileOff",
                 [](Adc14Flags& f) {
                     f.ref_on();
                     f.run(1000);
                 },
                 0, 0},
        // The overflow outranks the ready flag; its IV read leaves the other.
        FlagCase{"ReadyBelowTheOverflow",
                 [](Adc14Flags& f) {
                     f.ref_on();
                     f.run(1000);
                     // The first start also switches the ADC on with the reference ready, which
                     // raises the ready flag; the second result adds the overflow.
                     for (int n = 0; n < 2; ++n) {
                         f.sc(kAdcOn);
                         f.run(1000);
                     }
                     f.get(Adc14::MEM0);
                     EXPECT_EQ(f.get(Adc14::IFGR1), kOvIfg | kRdyIfg);
                     EXPECT_EQ(f.get(Adc14::IV), 0x02u);
                 },
                 kRdyIfg, 0x4C}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Adc14Model, ReservedOffsetsAndWidthsAreReported)
{
    // The value returned is not used; the read itself must be reported, under the offset that was
    // asked for.
    read(0x158);
    expect_one_error("ADC14", 0x158);
    adc.read(Adc14::CTL0, 2);
    expect_one_error("ADC14", Adc14::CTL0);
    // IFGR0 is cleared through CLRIFGR0 or by reading, so a direct write is an error.
    write(Adc14::IFGR0, 1);
    expect_one_error("ADC14", Adc14::IFGR0);
}

// --- REF_A

TEST_F(Adc14Model, RefSettlesBandgapThenGenerator)
{
    // Out of reset the sensor is off and neither ready bit is set.
    EXPECT_EQ(ref.read(RefA::CTL0, 2), RefA::Ctl0::REFTCOFF.mask());
    clock.advance_to(1000);
    ref.write(RefA::CTL0, 2, kRefOn);
    // 15 and 40 microseconds at 3 MHz.
    clock.advance_to(1000 + 44);
    // At 3 MHz 15 us are 45 cycles and 40 us are 120, both counted from the write. Each ready bit
    // is checked one cycle early and then on time.
    EXPECT_EQ(ref.read(RefA::CTL0, 2) & (kRefBgRdy | kRefGenRdy), 0u);
    clock.advance_to(1000 + 45);
    EXPECT_EQ(ref.read(RefA::CTL0, 2) & (kRefBgRdy | kRefGenRdy), kRefBgRdy);
    // A ready bandgap alone gives no output voltage; that takes the generator.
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
    // Switching off drops both ready bits at once, with no delay.
    ref.write(RefA::CTL0, 2, 0);
    EXPECT_EQ(ref.read(RefA::CTL0, 2) & (kRefBgRdy | kRefGenRdy), 0u);
    expect_no_errors();
}

TEST_F(Adc14Model, RefHoldsItsVoltageWhileTheAdcConvertsAgainstIt)
{
    reference_on(0);
    // The 192-clock sample keeps the conversion running while the reference is written below.
    configure(res(3), sht0(7));
    mctl(0, kVref);
    start();
    EXPECT_TRUE(ref.read(RefA::CTL0, 2) & kRefGenBusy);
    // Refused because the generator is busy: the write is reported and the voltage stays at 1.2 V.
    // The same write is accepted once the conversion has ended.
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
    // insert().second is false for a value already present, so each set checks for duplicates
    // while it is filled.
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
            // An ASSERT, because the next line reads the optional value, which must not be done
            // when it is empty.
            ASSERT_TRUE(p.comparator_input.has_value());
            EXPECT_TRUE(comparator.insert({*p.comparator, *p.comparator_input}).second);
        }
        // Compares addresses: the lookup by port and pin must return this very entry of the table.
        EXPECT_EQ(analog_pin(p.port, p.pin), &p);
    }
    // 24 different numbers of which the largest is 23 can only be 0 to 23, so no input is left
    // out.
    EXPECT_EQ(adc.size(), 24u);
    EXPECT_EQ(*adc.rbegin(), 23u);
    // Two comparators with eight inputs each.
    EXPECT_EQ(comparator.size(), 16u);
    // A pin without an analog function gives a null pointer, which callers have to check for.
    EXPECT_EQ(analog_pin(1, 0), nullptr);
}

} // namespace
} // namespace trellow::sim::test
