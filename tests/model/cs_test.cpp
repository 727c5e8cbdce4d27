// Clock system: the lock, frequencies from the fields, the crystals (their
// pins, start-up, faults and fail-safe), and MCLK driving the virtual clock
// and the watchdog.
#include <bit>

#include "tests/model/model_fixture.h"
#include "sim/chip/memory_map.h"
#include "sim/launchpad/wiring.h"

namespace trellow::sim::test {
namespace {

class CsModel : public Models {
protected:
    static constexpr std::uint32_t kPjSel0 = Dio::offset_of(Dio::kPortJ, Dio::SEL0);
    static constexpr std::uint32_t kPjSel1 = Dio::offset_of(Dio::kPortJ, Dio::SEL1);
    static constexpr std::uint32_t kCtl2Reset = 0x0001'0003;

    // Both crystals as firmware that brings them up leaves them: PJ.0 and
    // PJ.3 given to them, enabled, running, their flags cleared.
    void crystals_up()
    {
        dio.write(kPjSel0, 1, 0x09);
        cs_write(Cs::CTL2, kCtl2Reset | Cs::Ctl2::LFXT_EN.mask() | Cs::Ctl2::HFXT_EN.mask());
        cs.settle_crystals();
        cs_write(Cs::CLRIFG, Cs::kLfxtIfg | Cs::kHfxtIfg);
        ASSERT_EQ(cs.read(Cs::IFG, 4), 0u);
    }
};

TEST_F(CsModel, LockedWritesChangeNothingAndAreReported)
{
    for (const std::uint32_t reg : {Cs::CTL0, Cs::CTL1, Cs::CTL2, Cs::CTL3, Cs::CLKEN, Cs::IE, Cs::CLRIFG,
                                    Cs::SETIFG, Cs::DCOERCAL0, Cs::DCOERCAL1}) {
        const std::uint32_t before = cs.read(reg, 4);
        cs.write(reg, 4, 0x00000001);
        EXPECT_EQ(cs.read(reg, 4), before) << cs.register_name(reg);
        expect_one_error("CS", reg);
    }
    EXPECT_EQ(cs.mclk_hz(), 3'000'000u);
}

TEST_F(CsModel, KeyUnlocksAndAnyOtherValueRelocks)
{
    cs.write(Cs::KEY, 4, 0x695A);
    EXPECT_FALSE(cs.locked());
    EXPECT_EQ(cs.read(Cs::KEY, 4), 0xA596u); // the lock state does not show
    cs.write(Cs::CTL0, 4, 0x00020000);
    EXPECT_EQ(cs.read(Cs::CTL0, 4), 0x00020000u);
    for (const std::uint32_t relock : {0x0u, 0x1u, 0xA596u, 0x695Bu}) {
        cs.write(Cs::KEY, 4, 0x695A);
        cs.write(Cs::KEY, 4, relock);
        EXPECT_TRUE(cs.locked()) << hex(relock);
    }
    expect_no_errors();
    cs.write(Cs::CTL0, 4, 0x00010000);
    EXPECT_EQ(cs.read(Cs::CTL0, 4), 0x00020000u);
    expect_one_error("CS", Cs::CTL0);
}

TEST_F(CsModel, ReadOnlyAndReservedBitsAreReported)
{
    cs.write(Cs::KEY, 4, Cs::kKey);
    cs.write(Cs::IFG, 4, 0); // read-only, whatever the value
    expect_one_error("CS", Cs::IFG);
    cs.write(Cs::STAT, 4, cs.read(Cs::STAT, 4));
    expect_one_error("CS", Cs::STAT);
    cs.write(Cs::CTL0, 4, 0x00010400); // bit 10 is reserved; the rest is taken
    expect_one_error("CS", Cs::CTL0);
    EXPECT_EQ(cs.read(Cs::CTL0, 4), 0x00010000u);
    cs.write(Cs::CTL1, 4, cs.read(Cs::CTL1, 4)); // read-modify-write of a whole register
    expect_no_errors();
}

TEST_F(CsModel, AccessesOtherThanWordsAndUnknownOffsetsAreReported)
{
    EXPECT_EQ(cs.read(Cs::CTL1, 2), 0u);
    expect_one_error("CS", Cs::CTL1);
    cs.write(Cs::KEY, 1, 0x5A);
    expect_one_error("CS", Cs::KEY);
    EXPECT_TRUE(cs.locked());
    EXPECT_EQ(cs.read(0x14, 4), 0u);
    expect_one_error("CS", 0x14);
    cs.write(0x3FC, 4, 1);
    expect_one_error("CS", 0x3FC);
}

struct Setting {
    const char* name;
    std::uint32_t ctl0, ctl1, clken;
    std::uint32_t mclk, hsmclk, smclk, aclk, bclk;
};
void PrintTo(const Setting& s, std::ostream* os) { *os << s.name; }

const Setting kSettings[] = {
    {"Reset", 0x00010000, 0x00000033, 0x0000000F, 3'000'000, 3'000'000, 3'000'000, 32'768, 32'768},
    {"Range0", 0x00000000, 0x00000033, 0x0000000F, 1'500'000, 1'500'000, 1'500'000, 32'768, 32'768},
    {"Range2", 0x00020000, 0x00000033, 0x0000000F, 6'000'000, 6'000'000, 6'000'000, 32'768, 32'768},
    {"Range3", 0x00030000, 0x00000033, 0x0000000F, 12'000'000, 12'000'000, 12'000'000, 32'768, 32'768},
    {"Range4", 0x00040000, 0x00000033, 0x0000000F, 24'000'000, 24'000'000, 24'000'000, 32'768, 32'768},
    {"Range5", 0x00050000, 0x00000033, 0x0000000F, 48'000'000, 48'000'000, 48'000'000, 32'768, 32'768},
    // Each divider divides its own clock only.
    {"Dividers", 0x00050000, 0x10230033, 0x0000000F, 6'000'000, 12'000'000, 24'000'000, 32'768, 32'768},
    {"DivS", 0x00050000, 0x70000033, 0x0000000F, 48'000'000, 48'000'000, 375'000, 32'768, 32'768},
    {"DivA", 0x00010000, 0x07000033, 0x0000000F, 3'000'000, 3'000'000, 3'000'000, 256, 32'768},
    {"Vlo", 0x00010000, 0x00000111, 0x0000000F, 10'000, 10'000, 10'000, 10'000, 32'768},
    {"VloDiv128", 0x00010000, 0x00070031, 0x0000000F, 78, 3'000'000, 3'000'000, 32'768, 32'768},
    {"RefoLow", 0x00010000, 0x00001222, 0x0000000F, 32'768, 32'768, 32'768, 32'768, 32'768},
    {"RefoHigh", 0x00010000, 0x00001222, 0x0000800F, 128'000, 128'000, 128'000, 128'000, 128'000},
    {"Modosc", 0x00010000, 0x00030044, 0x0000000F, 3'000'000, 24'000'000, 24'000'000, 32'768, 32'768},
    {"Hfxt", 0x00010000, 0x00010055, 0x0000000F, 24'000'000, 48'000'000, 48'000'000, 32'768, 32'768},
    {"Lfxt", 0x00010000, 0x00000000, 0x0000000F, 32'768, 32'768, 32'768, 32'768, 32'768},
    // Reserved selections resolve as the chip does.
    {"ReservedSources", 0x00010000, 0x00000776, 0x0000000F, 3'000'000, 3'000'000, 3'000'000, 32'768, 32'768},
    {"ReservedRange", 0x00070000, 0x00000033, 0x0000000F, 48'000'000, 48'000'000, 48'000'000, 32'768, 32'768},
};

class CsFrequencies : public CsModel, public ::testing::WithParamInterface<Setting> {};

TEST_P(CsFrequencies, FollowFromTheFields)
{
    const Setting& s = GetParam();
    crystals_up();
    cs.write(Cs::KEY, 4, Cs::kKey);
    cs.write(Cs::CLKEN, 4, s.clken);
    cs.write(Cs::CTL0, 4, s.ctl0);
    cs.write(Cs::CTL1, 4, s.ctl1);
    cs.write(Cs::KEY, 4, 0);
    errors.clear(); // the reserved rows are reported; their frequencies still count
    EXPECT_EQ(cs.mclk_hz(), s.mclk);
    EXPECT_EQ(cs.hsmclk_hz(), s.hsmclk);
    EXPECT_EQ(cs.smclk_hz(), s.smclk);
    EXPECT_EQ(cs.aclk_hz(), s.aclk);
    EXPECT_EQ(cs.bclk_hz(), s.bclk);
    EXPECT_EQ(clock.mclk_hz(), s.mclk);
}

INSTANTIATE_TEST_SUITE_P(Table, CsFrequencies, ::testing::ValuesIn(kSettings), CaseName());

TEST_F(CsModel, ReservedSelectionsAreReported)
{
    cs.write(Cs::KEY, 4, Cs::kKey);
    cs.write(Cs::CTL1, 4, 0x00000776);
    EXPECT_EQ(take_errors().size(), 3u); // MCLK, SMCLK, ACLK
    cs.write(Cs::CTL0, 4, 0x00060000);
    expect_one_error("CS", Cs::CTL0);
}

struct Tuned {
    const char* name;
    std::uint32_t ctl0;
    std::uint32_t hz;
};

class CsTunedDco : public Models, public ::testing::WithParamInterface<Tuned> {};

// calVal 768 and K 0.25 make the calibrated formula easy to follow by hand.
TEST_P(CsTunedDco, UsesTheCalibratedFormulaInSinglePrecision)
{
    for (const auto reg : {Tlv::DCOIR_FCAL_RSEL04, Tlv::DCOER_FCAL_RSEL04}) tlv.set_word(reg, 768);
    for (const auto reg : {Tlv::DCOIR_CONSTK_RSEL04, Tlv::DCOER_CONSTK_RSEL04})
        tlv.set_word(reg, std::bit_cast<std::uint32_t>(0.25f));
    cs_write(Cs::CTL0, GetParam().ctl0);
    errors.clear(); // the out-of-range rows are reported
    EXPECT_EQ(cs.dco_hz(), GetParam().hz);
}

INSTANTIATE_TEST_SUITE_P(
    Formula, CsTunedDco,
    ::testing::Values(Tuned{"TunedUp16", 0x00010010, 6'000'000},
                      Tuned{"TunedDown16", 0x000103F0, 2'000'000},
                      Tuned{"FractionTruncated", 0x00010001, 3'096'774}, // 3096774.25
                      Tuned{"DenominatorZero", 0x00010020, 4'294'967'295},
                      Tuned{"DenominatorNegative", 0x000101FF, 0},
                      Tuned{"ExternalResistor", 0x00410010, 6'000'000}, // the same words here
                      Tuned{"Range5", 0x00050010, 96'000'000}),         // the same words as range 4
    CaseName());

TEST_F(CsModel, ExternalResistorUsesItsOwnCalibration)
{
    tlv.set_word(Tlv::DCOER_FCAL_RSEL04, 768);
    tlv.set_word(Tlv::DCOER_CONSTK_RSEL04, std::bit_cast<std::uint32_t>(0.25f));
    cs_write(Cs::CTL0, 0x00410010);
    EXPECT_EQ(cs.dco_hz(), 6'000'000u);
    cs_write(Cs::CTL0, 0x00010010); // internal: the device's own words
    EXPECT_NE(cs.dco_hz(), 6'000'000u);
    EXPECT_GT(cs.dco_hz(), 3'000'000u);
}

TEST_F(CsModel, UnusableTuneIsReported)
{
    for (const auto reg : {Tlv::DCOIR_FCAL_RSEL04}) tlv.set_word(reg, 768);
    tlv.set_word(Tlv::DCOIR_CONSTK_RSEL04, std::bit_cast<std::uint32_t>(0.25f));
    cs_write(Cs::CTL0, 0x00010020);
    expect_one_error("CS", Cs::CTL0);
}

TEST_F(CsModel, MclkChangesRetimeTheVirtualClock)
{
    cs_write(Cs::CTL0, 0x00050000);
    EXPECT_EQ(clock.mclk_hz(), 48'000'000u);
    cs_write(Cs::CTL1, 0x00010033);
    EXPECT_EQ(clock.mclk_hz(), 24'000'000u);
}

struct FaultCase {
    const char* name;
    Cs::Crystal crystal;
    Cs::FaultMode mode;
    std::uint32_t flag;
    std::uint32_t ctl1;       // MCLK from the crystal
    std::uint32_t faulty_hz;  // while the flag stands
    std::uint32_t cleared_hz; // after one CLRIFG
    bool flag_after_clear;
};

class CsFaults : public CsModel, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CsFaults, ClearableFlagsClearAndPersistentOnesStay)
{
    const FaultCase& f = GetParam();
    crystals_up();
    // HFXT's 48 MHz halved reads flash too fast for no wait state.
    flctl.write(Flctl::BANK0_RDCTL, 4, Flctl::Rdctl::WAIT.place(1));
    cs.set_fault(f.crystal, f.mode);
    cs_write(Cs::CTL1, f.ctl1);
    EXPECT_EQ(cs.read(Cs::IFG, 4), f.flag);
    EXPECT_EQ(cs.mclk_hz(), f.faulty_hz);
    cs_write(Cs::CLRIFG, f.flag);
    EXPECT_EQ(cs.read(Cs::IFG, 4), f.flag_after_clear ? f.flag : 0u);
    EXPECT_EQ(cs.mclk_hz(), f.cleared_hz);
    EXPECT_EQ(clock.mclk_hz(), f.cleared_hz);
    expect_no_errors();
    // A faulty crystal faults again at the next power-up, and LFXT has not
    // run since.
    cs.reset();
    EXPECT_EQ(cs.read(Cs::IFG, 4), f.flag | Cs::kLfxtIfg);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsFaults,
    ::testing::Values(
        FaultCase{"LfxtClearable", Cs::Crystal::Lfxt, Cs::FaultMode::Clearable, Cs::kLfxtIfg, 0x00000030, 32'768,
                  32'768, false},
        FaultCase{"LfxtPersistent", Cs::Crystal::Lfxt, Cs::FaultMode::Persistent, Cs::kLfxtIfg, 0x00010030, 16'384,
                  16'384, true},
        FaultCase{"HfxtClearable", Cs::Crystal::Hfxt, Cs::FaultMode::Clearable, Cs::kHfxtIfg, 0x00010035, 2'500'000,
                  24'000'000, false},
        FaultCase{"HfxtPersistent", Cs::Crystal::Hfxt, Cs::FaultMode::Persistent, Cs::kHfxtIfg, 0x00000035,
                  5'000'000, 5'000'000, true}),
    CaseName());

TEST_F(CsModel, FaultyLfxtFallsBackToRefoAtItsSelectedFrequency)
{
    cs.set_fault(Cs::Crystal::Lfxt, Cs::FaultMode::Persistent);
    cs_write(Cs::CLKEN, 0x0000800F);
    EXPECT_EQ(cs.aclk_hz(), 128'000u);
    EXPECT_EQ(cs.bclk_hz(), 128'000u);
}

TEST_F(CsModel, SetIfgSetsFlagsWithoutFaultingTheCrystal)
{
    crystals_up();
    cs_write(Cs::CLKEN, 0x0000800F); // REFO at 128 kHz: a fail-safe would show
    cs_write(Cs::SETIFG, Cs::kLfxtIfg | Cs::kHfxtIfg);
    EXPECT_EQ(cs.read(Cs::IFG, 4), Cs::kLfxtIfg | Cs::kHfxtIfg);
    EXPECT_EQ(cs.aclk_hz(), 32'768u);
    cs_write(Cs::CLRIFG, Cs::kHfxtIfg);
    EXPECT_EQ(cs.read(Cs::IFG, 4), Cs::kLfxtIfg);
    cs_write(Cs::SETIFG, 0x4); // no such flag
    expect_one_error("CS", Cs::SETIFG);
}

TEST_F(CsModel, StatusFollowsWhatIsSelected)
{
    cs_write(Cs::CTL1, 0x00000155); // MCLK, SMCLK from HFXT; ACLK from VLO; BCLK from LFXT
    const std::uint32_t stat = cs.read(Cs::STAT, 4);
    EXPECT_EQ(stat & 0x7u, 0x4u);        // HFXT on, DCO off
    EXPECT_NE(stat & (1u << 5), 0u);     // VLO on
    EXPECT_NE(stat & (1u << 6), 0u);     // LFXT on for BCLK
    EXPECT_EQ(stat & (1u << 4), 0u);     // MODOSC off
}

TEST_F(CsModel, PresetIgnoresTheLockButKeepsTheClockInStep)
{
    cs.preset(Cs::CTL0, 4, 0x00030000);
    EXPECT_EQ(cs.read(Cs::CTL0, 4), 0x00030000u);
    EXPECT_EQ(clock.mclk_hz(), 12'000'000u);
    EXPECT_TRUE(cs.locked());
    cs.preset(Cs::STAT, 4, 0);
    expect_one_error("CS", Cs::STAT);
}

TEST_F(CsModel, EnabledFaultFlagsRaiseTheClockSystemsInterrupt)
{
    const unsigned cs_irq = Nvic::kFirstIrq + static_cast<unsigned>(Irq::Cs);
    cs.set_fault(Cs::Crystal::Hfxt, Cs::FaultMode::Clearable);
    EXPECT_FALSE(nvic.pending(cs_irq)) << "HFXTIE is clear";
    cs_write(Cs::IE, Cs::kHfxtIfg);
    EXPECT_TRUE(nvic.pending(cs_irq));
    nvic.set_pending(cs_irq, false);
    EXPECT_TRUE(nvic.pending(cs_irq)) << "a level: the flag still stands";
    cs_write(Cs::CLRIFG, Cs::kHfxtIfg);
    nvic.set_pending(cs_irq, false);
    EXPECT_FALSE(nvic.pending(cs_irq));
    expect_no_errors();
}

} // namespace
} // namespace trellow::sim::test

namespace trellow::sim::test {
namespace {

ClockLine& clock_of(const Cs& cs, std::string_view name)
{
    for (ClockLine* c : cs.clock_outputs())
        if (c->name() == name) return *c;
    throw std::logic_error("CS makes no clock called " + std::string(name));
}

// A block using a clock hears of each change of its rate, and of nothing
// else; every user hears it, and by then every clock has its new rate.
TEST_F(CsModel, ClockUsersHearOnlyTheClocksThatMoved)
{
    ClockLine& aclk = clock_of(cs, "ACLK");
    ClockLine& smclk = clock_of(cs, "SMCLK");
    ClockLine& mclk = clock_of(cs, "MCLK");
    EXPECT_EQ(aclk.hz(), 32'768u) << "ACLK from LFXT at reset";
    EXPECT_EQ(smclk.hz(), 3'000'000u);
    int aclk_heard = 0, aclk_heard_again = 0, smclk_heard = 0, mclk_heard = 0;
    std::uint32_t smclk_seen_by_aclk_user = 0;
    aclk.changed.listen([&] {
        ++aclk_heard;
        smclk_seen_by_aclk_user = smclk.hz();
    });
    aclk.changed.listen([&] { ++aclk_heard_again; });
    smclk.changed.listen([&] { ++smclk_heard; });
    mclk.changed.listen([&] { ++mclk_heard; });

    cs.write(Cs::KEY, 4, Cs::kKey);
    cs.write(Cs::CTL1, 4, 0x0000'0133); // ACLK from VLO; SMCLK, MCLK as at reset
    EXPECT_EQ(aclk.hz(), 10'000u);
    EXPECT_EQ(aclk_heard, 1);
    EXPECT_EQ(aclk_heard_again, 1);
    EXPECT_EQ(smclk_heard, 0);
    EXPECT_EQ(mclk_heard, 0);

    cs.write(Cs::CTL1, 4, 0x1100'0133); // ACLK /2 and SMCLK /2 in one write
    EXPECT_EQ(aclk.hz(), 5'000u);
    EXPECT_EQ(smclk.hz(), 1'500'000u);
    EXPECT_EQ(aclk_heard, 2);
    EXPECT_EQ(smclk_heard, 1);
    EXPECT_EQ(smclk_seen_by_aclk_user, 1'500'000u) << "ACLK's users were told after SMCLK had its new rate";
    EXPECT_EQ(mclk_heard, 0);
    expect_no_errors();
}

} // namespace
} // namespace trellow::sim::test

namespace trellow::sim::test {
namespace {

constexpr std::uint32_t kRefo128k = 0x0000'800F; // CLKEN: the four clocks, REFO at 128 kHz

// LFXT is requested from power-up (ACLK and BCLK select it) but PJ.0 is a
// port pin: the flag stands, clearing it does not help, and ACLK runs from
// REFO.
TEST_F(CsModel, LfxtFlagStandsFromResetWhileLfxtCannotRun)
{
    EXPECT_EQ(cs.read(Cs::IFG, 4), Cs::kLfxtIfg);
    cs_write(Cs::CLKEN, kRefo128k);
    cs_write(Cs::CLRIFG, Cs::kLfxtIfg);
    EXPECT_EQ(cs.read(Cs::IFG, 4), Cs::kLfxtIfg);
    EXPECT_EQ(cs.aclk_hz(), 128'000u);
    EXPECT_EQ(cs.bclk_hz(), 128'000u);
    const std::uint32_t stat = cs.read(Cs::STAT, 4);
    EXPECT_TRUE(Cs::Stat::LFXT_ON.any(stat)) << "powered: ACLK asks for it";
    EXPECT_FALSE(Cs::Stat::LFXTCLK_ON.any(stat));
    EXPECT_TRUE(Cs::Stat::REFO_ON.any(stat) && Cs::Stat::REFOCLK_ON.any(stat)) << "the fail-safe runs";
    EXPECT_FALSE(cs.running(Cs::Crystal::Lfxt));
    expect_no_errors();
}

// With neither a clock nor LFXT_EN asking for LFXT it is off: there is
// nothing to fault, and the flag from reset clears for good.
TEST_F(CsModel, LfxtNobodyAsksForKeepsItsFlagClearOnceCleared)
{
    cs_write(Cs::CTL1, 0x0000'1133); // ACLK from VLO, BCLK from REFO
    cs_write(Cs::CLRIFG, Cs::kLfxtIfg);
    EXPECT_EQ(cs.read(Cs::IFG, 4), 0u);
    EXPECT_FALSE(Cs::Stat::LFXT_ON.any(cs.read(Cs::STAT, 4)));
    cs_write(Cs::CTL2, kCtl2Reset | Cs::Ctl2::LFXT_EN.mask()); // on, but PJ.0 a port pin
    EXPECT_EQ(cs.read(Cs::IFG, 4), Cs::kLfxtIfg);
}

// LFXT is asked for from reset; the port tells CS nothing, so its start-up
// is timed from the first CS access after PJ.0 is given to it, a read here.
TEST_F(CsModel, StartUpIsTimedFromTheFirstAccessThatFindsThePin)
{
    hold_watchdog();
    clock.advance_by(1'000);
    dio.write(kPjSel0, 1, 0x01);
    clock.advance_by(5'000);
    const Cycles start = clock.now();
    EXPECT_EQ(cs.read(Cs::IFG, 4), Cs::kLfxtIfg);
    const Cycles due = start + clock.cycles_for(32'768, Cs::kLfxtHz); // CTL3 as at reset
    clock.advance_to(due - 1);
    EXPECT_FALSE(cs.running(Cs::Crystal::Lfxt));
    clock.advance_to(due);
    EXPECT_TRUE(cs.running(Cs::Crystal::Lfxt));
}

struct StartCase {
    const char* name;
    Cs::Crystal crystal;
    std::uint8_t pjsel0, pjsel1;
    bool bypass;
    bool starts;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class CsCrystalStart : public CsModel, public ::testing::WithParamInterface<StartCase> {};

// ACLK from LFXT and SMCLK from HFXT, given two seconds: each runs from its
// crystal only with the crystal's input pin given to it.
TEST_P(CsCrystalStart, OnlyWithItsInputPinGivenToIt)
{
    const StartCase& c = GetParam();
    const bool lfxt = c.crystal == Cs::Crystal::Lfxt;
    hold_watchdog();
    dio.write(kPjSel0, 1, c.pjsel0);
    dio.write(kPjSel1, 1, c.pjsel1);
    cs_write(Cs::CLKEN, kRefo128k);
    cs_write(Cs::CTL1, 0x0000'0053); // SMCLK and HSMCLK from HFXT; ACLK, BCLK from LFXT
    if (c.bypass) cs_write(Cs::CTL2, kCtl2Reset | (lfxt ? Cs::Ctl2::LFXTBYPASS : Cs::Ctl2::HFXTBYPASS).mask());
    clock.advance_by(2 * clock.mclk_hz());
    const std::uint32_t flag = lfxt ? Cs::kLfxtIfg : Cs::kHfxtIfg;
    cs_write(Cs::CLRIFG, flag);

    EXPECT_EQ(cs.running(c.crystal), c.starts);
    EXPECT_EQ((cs.read(Cs::IFG, 4) & flag) != 0, !c.starts);
    if (lfxt)
        EXPECT_EQ(cs.aclk_hz(), c.starts ? Cs::kLfxtHz : 128'000u);
    else
        EXPECT_EQ(cs.smclk_hz(), c.starts ? Cs::kHfxtHz : Cs::kSysoscHz);
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsCrystalStart,
    ::testing::Values(StartCase{"LfxtPinsLeftAsPortPins", Cs::Crystal::Lfxt, 0x00, 0x00, false, false},
                      StartCase{"LfxtOnPj0", Cs::Crystal::Lfxt, 0x01, 0x00, false, true},
                      StartCase{"LfxtOnlyPj1", Cs::Crystal::Lfxt, 0x02, 0x00, false, false},
                      StartCase{"LfxtPj0AtTertiary", Cs::Crystal::Lfxt, 0x01, 0x01, false, false},
                      StartCase{"LfxtPj0AtSecondary", Cs::Crystal::Lfxt, 0x00, 0x01, false, false},
                      StartCase{"LfxtBypassOnPj0", Cs::Crystal::Lfxt, 0x01, 0x00, true, true},
                      StartCase{"LfxtBypassPinLeft", Cs::Crystal::Lfxt, 0x02, 0x00, true, false},
                      StartCase{"HfxtPinsLeftAsPortPins", Cs::Crystal::Hfxt, 0x00, 0x00, false, false},
                      StartCase{"HfxtOnPj3", Cs::Crystal::Hfxt, 0x08, 0x00, false, true},
                      StartCase{"HfxtOnlyPj2", Cs::Crystal::Hfxt, 0x04, 0x00, false, false},
                      StartCase{"HfxtOnLfxtsPins", Cs::Crystal::Hfxt, 0x03, 0x00, false, false},
                      StartCase{"HfxtBypassOnPj3", Cs::Crystal::Hfxt, 0x08, 0x00, true, true}),
    CaseName());

struct StartUpCase {
    const char* name;
    Cs::Crystal crystal;
    std::uint32_t ctl3;
    bool bypass;
    std::uint64_t ticks; // of the crystal
};
void PrintTo(const StartUpCase& c, std::ostream* os) { *os << c.name; }

class CsStartUp : public CsModel, public ::testing::WithParamInterface<StartUpCase> {};

// Timed from the write that powers the crystal with its pin given to it:
// the flag comes back after every clear until the count is over, not a
// cycle less.
TEST_P(CsStartUp, TakesTheStartUpCountOfCrystalCycles)
{
    const StartUpCase& c = GetParam();
    const bool lfxt = c.crystal == Cs::Crystal::Lfxt;
    const std::uint32_t flag = lfxt ? Cs::kLfxtIfg : Cs::kHfxtIfg;
    hold_watchdog();
    cs_write(Cs::CTL3, c.ctl3);
    cs_write(Cs::CTL1, 0x0000'1133); // ACLK from VLO, BCLK from REFO: only CTL2 asks for LFXT
    dio.write(kPjSel0, 1, 0x09);
    clock.advance_by(12'345); // the pins alone start nothing
    const Cycles start = clock.now();
    std::uint32_t ctl2 = kCtl2Reset | (lfxt ? Cs::Ctl2::LFXT_EN : Cs::Ctl2::HFXT_EN).mask();
    if (c.bypass) ctl2 |= (lfxt ? Cs::Ctl2::LFXTBYPASS : Cs::Ctl2::HFXTBYPASS).mask();
    cs_write(Cs::CTL2, ctl2);
    const Cycles due = start + clock.cycles_for(c.ticks, lfxt ? Cs::kLfxtHz : Cs::kHfxtHz);
    if (due > start) {
        clock.advance_to(due - 1);
        cs_write(Cs::CLRIFG, flag);
        EXPECT_NE(cs.read(Cs::IFG, 4) & flag, 0u) << "a cycle early";
        EXPECT_FALSE(cs.running(c.crystal));
    }
    clock.advance_to(due);
    EXPECT_TRUE(cs.running(c.crystal));
    cs_write(Cs::CLRIFG, flag);
    EXPECT_EQ(cs.read(Cs::IFG, 4) & flag, 0u);
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsStartUp,
    ::testing::Values(StartUpCase{"LfxtAtReset", Cs::Crystal::Lfxt, 0xBB, false, 32'768},
                      StartUpCase{"LfxtCount4096", Cs::Crystal::Lfxt, 0x08, false, 4'096},
                      StartUpCase{"LfxtCount16384", Cs::Crystal::Lfxt, 0x0A, false, 16'384},
                      StartUpCase{"LfxtCounterOff", Cs::Crystal::Lfxt, 0x03, false, 4'096},
                      StartUpCase{"LfxtBypass", Cs::Crystal::Lfxt, 0xBB, true, 0},
                      StartUpCase{"HfxtAtReset", Cs::Crystal::Hfxt, 0xBB, false, 16'384},
                      StartUpCase{"HfxtCount2048", Cs::Crystal::Hfxt, 0x80, false, 2'048},
                      StartUpCase{"HfxtCount8192", Cs::Crystal::Hfxt, 0xA0, false, 8'192},
                      StartUpCase{"HfxtCounterOff", Cs::Crystal::Hfxt, 0x30, false, 2'048},
                      StartUpCase{"HfxtBypass", Cs::Crystal::Hfxt, 0xBB, true, 0}),
    CaseName());

struct MidStartUp {
    const char* name;
    Cycles at;               // into the start-up
    std::uint32_t reg, value; // the CS write then
    Cycles rest;             // cycles still to go
};
void PrintTo(const MidStartUp& c, std::ostream* os) { *os << c.name; }

class CsStartUpInterrupted : public CsModel, public ::testing::WithParamInterface<MidStartUp> {};

// 4096 LFXT cycles are 1/8 s: 375000 cycles at 3 MHz.
TEST_P(CsStartUpInterrupted, EndsWhenItsTimeIsUp)
{
    const MidStartUp& c = GetParam();
    hold_watchdog();
    cs_write(Cs::CTL3, 0x08);
    dio.write(kPjSel0, 1, 0x01);
    cs_write(Cs::CTL2, kCtl2Reset | Cs::Ctl2::LFXT_EN.mask());
    clock.advance_by(c.at);
    cs_write(c.reg, c.value);
    EXPECT_FALSE(Cs::Ctl3::RFCNTLF.any(cs.read(Cs::CTL3, 4))) << "RFCNTLF reads 0";
    clock.advance_by(c.rest - 1);
    EXPECT_FALSE(cs.running(Cs::Crystal::Lfxt));
    clock.advance_by(1);
    EXPECT_TRUE(cs.running(Cs::Crystal::Lfxt));
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsStartUpInterrupted,
    ::testing::Values(
        // Half-way MCLK goes to 48 MHz: the other 1/16 s is 3000000 cycles.
        MidStartUp{"MclkSpeedsUp", 187'500, Cs::CTL0, 0x0005'0000, 3'000'000},
        MidStartUp{"MclkSlowsDown", 187'500, Cs::CTL1, 0x0001'0033, 93'750},
        // RFCNTLF: the whole count again from the write.
        MidStartUp{"CountRestarted", 300'000, Cs::CTL3, 0x08 | Cs::Ctl3::RFCNTLF.mask(), 375'000},
        // A longer count set now applies from the restart.
        MidStartUp{"CountRestartedLonger", 300'000, Cs::CTL3, 0x09 | Cs::Ctl3::RFCNTLF.mask(), 750'000}),
    CaseName());

// From a fault on, LFXT's users stay on REFO until the flag is cleared,
// even once LFXT runs; STAT shows which one runs.
TEST_F(CsModel, FailSafeLastsUntilTheFlagIsCleared)
{
    cs_write(Cs::CLKEN, kRefo128k);
    dio.write(kPjSel0, 1, 0x01);
    cs.settle_crystals();
    EXPECT_TRUE(cs.running(Cs::Crystal::Lfxt));
    EXPECT_EQ(cs.aclk_hz(), 128'000u);
    EXPECT_TRUE(Cs::Stat::REFOCLK_ON.any(cs.read(Cs::STAT, 4)));
    ClockLine& aclk = clock_of(cs, "ACLK");
    int heard = 0;
    aclk.changed.listen([&] { ++heard; });
    cs_write(Cs::CLRIFG, Cs::kLfxtIfg);
    EXPECT_EQ(cs.aclk_hz(), 32'768u);
    EXPECT_EQ(aclk.hz(), 32'768u);
    EXPECT_EQ(heard, 1);
    const std::uint32_t stat = cs.read(Cs::STAT, 4);
    EXPECT_TRUE(Cs::Stat::LFXTCLK_ON.any(stat));
    EXPECT_FALSE(Cs::Stat::REFO_ON.any(stat) || Cs::Stat::REFOCLK_ON.any(stat)) << "nobody asks for REFO now";
}

// Taking a running crystal's pin away faults it at the next CS access.
TEST_F(CsModel, CrystalWhosePinIsTakenFaults)
{
    crystals_up();
    cs_write(Cs::CLKEN, kRefo128k);
    cs_write(Cs::CTL1, 0x0000'0053); // SMCLK from HFXT
    dio.write(kPjSel0, 1, 0x01);     // PJ.3 back to a port pin
    EXPECT_EQ(cs.read(Cs::IFG, 4), Cs::kHfxtIfg);
    EXPECT_EQ(cs.smclk_hz(), Cs::kSysoscHz);
    EXPECT_EQ(cs.aclk_hz(), 32'768u) << "LFXT carries on";
    dio.write(kPjSel0, 1, 0x09);
    cs.settle_crystals();
    cs_write(Cs::CLRIFG, Cs::kHfxtIfg);
    EXPECT_EQ(cs.smclk_hz(), Cs::kHfxtHz);
}

struct WdtClockCase {
    const char* name;
    std::uint32_t wdt_ctl;   // watchdog mode, the clock and interval
    bool lfxt_glitch;        // ACLK and BCLK start on the fail-safe
    std::uint32_t reg, value; // the CS write that moves the rate
    Cycles half;              // half the interval at the first rate
    Cycles timeout;
};
void PrintTo(const WdtClockCase& c, std::ostream* os) { *os << c.name; }

class CsWatchdogClock : public CsModel, public ::testing::WithParamInterface<WdtClockCase> {};

// Half the ticks counted at one rate, the other half at the next: the
// watchdog resets the chip exactly when they are all counted.
TEST_P(CsWatchdogClock, RateChangeMovesTheTimeout)
{
    const WdtClockCase& c = GetParam();
    crystals_up();
    cs_write(Cs::CLKEN, kRefo128k);
    if (c.lfxt_glitch) cs.set_fault(Cs::Crystal::Lfxt, Cs::FaultMode::Clearable);
    const Cycles start = clock.now();
    wdt.write(WdtA::CTL, 2, c.wdt_ctl | WdtA::kCounterClear);
    clock.advance_to(start + c.half);
    cs_write(c.reg, c.value);
    clock.advance_to(start + c.timeout - 1);
    EXPECT_EQ(signals.watchdog_resets, 0) << "early";
    clock.advance_to(start + c.timeout);
    EXPECT_EQ(signals.watchdog_resets, 1);
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsWatchdogClock,
    ::testing::Values(
        // 2^9 SMCLK ticks: 256 at 3 MHz, 256 at 1.5 MHz.
        WdtClockCase{"SmclkDivided", 0x5A06, false, Cs::CTL1, 0x1000'0033, 256, 256 + 512},
        // 2^15 ACLK ticks: 16384 at 32768 Hz, 16384 at 16384 Hz.
        WdtClockCase{"AclkDivided", 0x5A24, false, Cs::CTL1, 0x0100'0033, 1'500'000, 4'500'000},
        // ACLK on REFO at 128 kHz until LFXT takes over at the clear.
        WdtClockCase{"AclkWhenLfxtTakesOver", 0x5A24, true, Cs::CLRIFG, Cs::kLfxtIfg, 384'000, 1'884'000},
        // VLO keeps its 10 kHz; MCLK doubles, and so do the cycles per tick.
        WdtClockCase{"VloWhileMclkDoubles", 0x5A46, false, Cs::CTL0, 0x0002'0000, 76'800, 76'800 + 153'600},
        // 2^15 BCLK ticks: from LFXT, then from REFO at 128 kHz.
        WdtClockCase{"BclkToRefo", 0x5A64, false, Cs::CTL1, 0x0000'1033, 1'500'000, 1'884'000},
        WdtClockCase{"BclkWhenLfxtTakesOver", 0x5A64, true, Cs::CLRIFG, Cs::kLfxtIfg, 384'000, 1'884'000}),
    CaseName());

} // namespace
} // namespace trellow::sim::test

namespace trellow::sim::test {
namespace {

// The LaunchPad's crystals are soldered to the pins the chip table gives
// the clock system's crystal inputs.
TEST(CsPins, TheBoardsCrystalsSitOnTheCrystalInputs)
{
    const std::pair<std::string_view, Part> inputs[] = {{"LFXIN", Part::LfxtIn}, {"HFXIN", Part::HfxtIn}};
    for (const auto& [function, part] : inputs) {
        const PinWire* wire = nullptr;
        for (const PinWire& w : region("CS").pins)
            if (w.function == function) wire = &w;
        ASSERT_NE(wire, nullptr) << function;
        EXPECT_EQ((PortPin{wire->port, wire->pin}), wiring(part).pin) << function;
        EXPECT_EQ(wire->sel, 1u) << function;
    }
}

} // namespace
} // namespace trellow::sim::test
