// The power control manager and the power supply system as firmware meets
// them: keyed CTL0/CTL1 writes, the active-mode transitions the chip allows
// and the ones it flags, PMR_BUSY for the transition's time, and the clock
// limits each mode puts on MCLK, HSMCLK and SMCLK. The PSS: its key and
// registers, and a supply that never fails.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "sim/blocks/pcm.h"
#include "sim/blocks/pss.h"
#include "tests/model/model_fixture.h"
#include "tests/support/case_name.h"

namespace trellow::sim::test {
namespace {

constexpr std::uint32_t kKeyed = 0x695A'0000;

class PcmModel : public Models {
protected:
    Pcm& pcm = chip.get<Pcm>();
    Pss& pss = chip.get<Pss>();

    PcmModel() { clock_limits_checked = true; }

    void wait(Cycles n) { clock.advance_to(clock.now() + n); }

    std::uint32_t cpm() { return Pcm::Ctl0::CPM.get(pcm.read(Pcm::CTL0, 4)); }
    bool busy() { return Pcm::Ctl1::PMR_BUSY.any(pcm.read(Pcm::CTL1, 4)); }
    bool invalid_flagged() { return Pcm::Flags::AM_INVALID_TR.any(pcm.read(Pcm::IFG, 4)); }

    // Asks for `mode` and waits out PMR_BUSY as firmware polls it.
    void go(Pcm::Mode mode)
    {
        pcm.write(Pcm::CTL0, 4, kKeyed | mode);
        for (int i = 0; i < 1000 && busy(); ++i) wait(1000);
        ASSERT_FALSE(busy());
    }

    // The DCO to `range` (5: 48 MHz) with SMCLK divided by 2^divs.
    void dco(unsigned range, unsigned divs)
    {
        cs.write(Cs::KEY, 4, Cs::kKey);
        cs.write(Cs::CTL1, 4, Cs::Ctl1::DIVS.set(0x33, divs));
        cs.write(Cs::CTL0, 4, Cs::Ctl0::DCORSEL.place(range));
        cs.write(Cs::KEY, 4, 0);
    }
};

TEST_F(PcmModel, PowersUpInLdoAtVcore0WithTheRegistersLocked)
{
    EXPECT_EQ(pcm.read(Pcm::CTL0, 4), 0xA596'0000u);
    EXPECT_EQ(pcm.read(Pcm::CTL1, 4), 0xA596'0000u);
    EXPECT_EQ(pcm.read(Pcm::IE, 4), 0u);
    EXPECT_EQ(pcm.read(Pcm::IFG, 4), 0u);
    EXPECT_EQ(pss.read(Pss::KEY, 4), 0xA596u);
    EXPECT_EQ(pss.read(Pss::CTL0, 4), 0x1000u);
    EXPECT_EQ(pss.read(Pss::IFG, 4), 0u);
    expect_no_errors();
}

struct Transition {
    const char* name;
    Pcm::Mode from, to;
    bool allowed;
};

// The low-frequency modes are entered at the reset clocks, past their
// limits; those reports are tested below.
class PcmTransition : public PcmModel, public ::testing::WithParamInterface<Transition> {
protected:
    PcmTransition() { clock_limits_checked = false; }
};

// The chip moves only between neighbours: LDO VCORE0 <-> LDO VCORE1, and
// LDO <-> DC-DC or low-frequency at one VCORE.
TEST_P(PcmTransition, TakesItsTimeOrIsFlagged)
{
    const Transition& t = GetParam();
    if (t.from != Pcm::AM_LDO_VCORE0) {
        if (t.from != Pcm::AM_LDO_VCORE1 && (t.from & 1u)) go(Pcm::AM_LDO_VCORE1);
        go(t.from);
    }
    ASSERT_EQ(cpm(), t.from);
    pcm.write(Pcm::CTL0, 4, kKeyed | t.to);
    if (!t.allowed) {
        EXPECT_FALSE(busy());
        EXPECT_TRUE(invalid_flagged());
        EXPECT_EQ(cpm(), t.from);
        pcm.write(Pcm::CLRIFG, 4, Pcm::Flags::AM_INVALID_TR.mask());
        EXPECT_FALSE(invalid_flagged());
    } else {
        EXPECT_TRUE(busy());
        EXPECT_EQ(cpm(), t.from) << "the mode moves when the transition is done";
        wait(clock.mclk_hz() / 1000); // a millisecond
        EXPECT_FALSE(busy());
        EXPECT_EQ(cpm(), t.to);
        EXPECT_FALSE(invalid_flagged());
    }
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(
    Table, PcmTransition,
    ::testing::Values(Transition{"LdoUpAVcore", Pcm::AM_LDO_VCORE0, Pcm::AM_LDO_VCORE1, true},
                      Transition{"LdoDownAVcore", Pcm::AM_LDO_VCORE1, Pcm::AM_LDO_VCORE0, true},
                      Transition{"LdoToDcdc", Pcm::AM_LDO_VCORE0, Pcm::AM_DCDC_VCORE0, true},
                      Transition{"DcdcBackToLdo", Pcm::AM_DCDC_VCORE1, Pcm::AM_LDO_VCORE1, true},
                      Transition{"LdoToLowFrequency", Pcm::AM_LDO_VCORE1, Pcm::AM_LF_VCORE1, true},
                      Transition{"DcdcChangingVcore", Pcm::AM_DCDC_VCORE0, Pcm::AM_DCDC_VCORE1, false},
                      Transition{"LdoToDcdcAtTheOtherVcore", Pcm::AM_LDO_VCORE0, Pcm::AM_DCDC_VCORE1, false},
                      Transition{"DcdcToLowFrequency", Pcm::AM_DCDC_VCORE0, Pcm::AM_LF_VCORE0, false},
                      Transition{"LowFrequencyToDcdc", Pcm::AM_LF_VCORE1, Pcm::AM_DCDC_VCORE1, false}),
    CaseName());

TEST_F(PcmModel, AVcoreChangeKeepsPmrBusyForTheSupplysSettlingTime)
{
    const Cycles per_us = clock.mclk_hz() / 1'000'000;
    pcm.write(Pcm::CTL0, 4, kKeyed | Pcm::AM_LDO_VCORE1);
    wait(Pcm::kVcoreChangeUs * per_us - 1);
    EXPECT_TRUE(busy());
    wait(1);
    EXPECT_FALSE(busy());
    EXPECT_EQ(pcm.mode(), Pcm::AM_LDO_VCORE1);
}

TEST_F(PcmModel, ARequestWhileBusyIsFlaggedAndTheFirstGoesOn)
{
    pcm.write(Pcm::CTL0, 4, kKeyed | Pcm::AM_LDO_VCORE1);
    pcm.write(Pcm::CTL0, 4, kKeyed | Pcm::AM_DCDC_VCORE0);
    EXPECT_TRUE(invalid_flagged());
    wait(clock.mclk_hz() / 1000);
    EXPECT_EQ(cpm(), Pcm::AM_LDO_VCORE1);
}

TEST_F(PcmModel, AWriteWithoutTheKeyChangesNothingAndIsReported)
{
    pcm.write(Pcm::CTL0, 4, Pcm::AM_LDO_VCORE1);
    pcm.write(Pcm::CTL1, 4, Pcm::Ctl1::LOCKLPM5.mask());
    EXPECT_FALSE(busy());
    EXPECT_EQ(pcm.read(Pcm::CTL1, 4), 0xA596'0000u);
    EXPECT_EQ(take_errors().size(), 2u);
}

TEST_F(PcmModel, AnInvalidTransitionRaisesThePcmInterruptWhenEnabled)
{
    const Signal* irq = pcm.output("IRQ");
    ASSERT_NE(irq, nullptr);
    pcm.write(Pcm::IE, 4, Pcm::Flags::AM_INVALID_TR.mask());
    pcm.write(Pcm::CTL0, 4, kKeyed | Pcm::AM_DCDC_VCORE1);
    EXPECT_TRUE(irq->level());
    pcm.write(Pcm::CLRIFG, 4, Pcm::Flags::AM_INVALID_TR.mask());
    EXPECT_FALSE(irq->level());
}

// The classic mistake: 48 MHz before the core voltage is raised. One
// report naming each clock over its limit, and none again for accesses
// that change nothing.
TEST_F(PcmModel, FortyEightMegahertzInVcore0IsOneReportNamingTheLimit)
{
    dco(5, 1);
    EXPECT_EQ(take_errors(), (std::vector<std::string>{"PCM@0x000: MCLK 48 MHz in VCORE0 (limit 24 MHz); "
                                                       "HSMCLK 48 MHz in VCORE0 (limit 24 MHz); "
                                                       "SMCLK 24 MHz in VCORE0 (limit 12 MHz)"}));
    dco(5, 1);
    cs.read(Cs::CTL0, 4);
    expect_no_errors();
}

TEST_F(PcmModel, TheStandardSetUpRaisesVcoreFirstAndIsQuiet)
{
    go(Pcm::AM_LDO_VCORE1);
    flctl.write(Flctl::BANK0_RDCTL, 4, Flctl::Rdctl::WAIT.place(1));
    dco(5, 1);
    expect_no_errors();
    // Back down to VCORE0 with the clocks still fast: the mode is now past
    // the limits.
    go(Pcm::AM_LDO_VCORE0);
    EXPECT_EQ(take_errors().size(), 1u);
}

// Flash reads against the bank's wait states, by the datasheet's table: at
// VCORE0 no wait state up to 16 MHz, at VCORE1 up to 24 MHz, one to each
// VCORE's own limit; past that limit the PCM's error is the one told.
struct WaitCase {
    const char* name;
    Pcm::Mode mode;
    unsigned dco_range; // 3: 12 MHz, 4: 24 MHz, 5: 48 MHz
    unsigned wait;
    const char* error; // nullptr: none from FLCTL
};

class FlashWaits : public PcmModel, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(FlashWaits, TooFewWaitStatesForMclkAreOneGuestError)
{
    const WaitCase& c = GetParam();
    go(c.mode);
    flctl.write(Flctl::BANK0_RDCTL, 4, Flctl::Rdctl::WAIT.place(c.wait));
    dco(c.dco_range, 1);
    std::vector<std::string> flash;
    for (const std::string& e : take_errors())
        if (e.starts_with("FLCTL")) flash.push_back(e);
    EXPECT_EQ(flash, c.error ? std::vector<std::string>{std::string("FLCTL@0x010: ") + c.error}
                             : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlashWaits,
    ::testing::Values(WaitCase{"Vcore0At12MhzNone", Pcm::AM_LDO_VCORE0, 3, 0, nullptr},
                      WaitCase{"Vcore0At24MhzNone", Pcm::AM_LDO_VCORE0, 4, 0,
                               "flash bank 0 read at 24 MHz with 0 wait states (needs 1)"},
                      WaitCase{"Vcore0At24MhzOne", Pcm::AM_LDO_VCORE0, 4, 1, nullptr},
                      WaitCase{"Vcore0At48MhzIsThePcms", Pcm::AM_LDO_VCORE0, 5, 0, nullptr},
                      WaitCase{"Vcore1At24MhzNone", Pcm::AM_LDO_VCORE1, 4, 0, nullptr},
                      WaitCase{"Vcore1At48MhzNone", Pcm::AM_LDO_VCORE1, 5, 0,
                               "flash bank 0 read at 48 MHz with 0 wait states (needs 1)"},
                      WaitCase{"Vcore1At48MhzOne", Pcm::AM_LDO_VCORE1, 5, 1, nullptr}),
    CaseName());

// Told once: the fast DCO stays, RDCTL is written again with the same wait
// states, SMCLK's divider moves; only a change of what is wrong tells again.
TEST_F(PcmModel, TooFewWaitStatesAreToldOnceNotAtEveryChange)
{
    go(Pcm::AM_LDO_VCORE1);
    dco(5, 1);
    EXPECT_EQ(take_errors().size(), 1u);
    flctl.write(Flctl::BANK0_RDCTL, 4, Flctl::Rdctl::BUFI.mask());
    dco(5, 2);
    expect_no_errors();
    flctl.write(Flctl::BANK0_RDCTL, 4, Flctl::Rdctl::WAIT.place(1));
    expect_no_errors();
    // Down to VCORE0 at 24 MHz keeps one wait state enough; 0 is not.
    dco(4, 1);
    go(Pcm::AM_LDO_VCORE0);
    expect_no_errors();
    flctl.write(Flctl::BANK0_RDCTL, 4, 0);
    EXPECT_EQ(take_errors(), (std::vector<std::string>{"FLCTL@0x010: flash bank 0 read at 24 MHz with 0 wait states (needs 1)"}));
}

// Bank 1 is checked once it holds something: an image all in bank 0 needs no
// wait states set in bank 1.
TEST_F(PcmModel, Bank1NeedsWaitStatesOnlyWhenItHoldsCode)
{
    std::vector<std::uint8_t> flash(Flctl::kMainSize, 0xFF);
    flash[0] = 0x00;
    flctl.attach_main(flash, [](std::uint32_t, std::uint32_t) {});
    go(Pcm::AM_LDO_VCORE1);
    flctl.write(Flctl::BANK0_RDCTL, 4, Flctl::Rdctl::WAIT.place(1));
    dco(5, 1);
    expect_no_errors();
    dco(4, 1);
    flash[Flctl::kMainSize / 2 + 8] = 0x12;
    dco(5, 1);
    EXPECT_EQ(take_errors(), (std::vector<std::string>{"FLCTL@0x014: flash bank 1 read at 48 MHz with 0 wait states (needs 1)"}));
}

// Which low-power mode a sleep enters, by the active mode, SCR.SLEEPDEEP
// and CTL0.LPMR, and the entries the chip refuses (flagged, the core runs
// on): deep sleep from a low-frequency mode, LPM3.5 above VCORE0, an LPMR
// that names no mode.
struct LpmCase {
    const char* name;
    std::vector<Pcm::Mode> path; // active modes gone through first
    bool deep;
    std::uint32_t lpmr;
    std::optional<Pcm::Power> entered;
};

void PrintTo(const LpmCase& c, std::ostream* os) { *os << c.name; }

class LowPowerEntry : public PcmModel, public ::testing::WithParamInterface<LpmCase> {
protected:
    std::uint32_t line_hz(std::string_view name) const
    {
        for (const ClockLine* c : cs.clock_outputs())
            if (c->name() == name) return c->hz();
        ADD_FAILURE() << "no clock " << name;
        return 0;
    }
};

TEST_P(LowPowerEntry, EntersTheModeTheChipDoesOrFlagsIt)
{
    const LpmCase& c = GetParam();
    for (Pcm::Mode m : c.path) go(m);
    pcm.write(Pcm::CTL0, 4, kKeyed | Pcm::Ctl0::LPMR.place(c.lpmr) | Pcm::Ctl0::AMR.place(cpm()));
    take_errors();
    EXPECT_EQ(pcm.enter(c.deep), c.entered);
    EXPECT_EQ(Pcm::Flags::LPM_INVALID_TR.any(pcm.read(Pcm::IFG, 4)), !c.entered);
    EXPECT_EQ(take_errors().size(), c.entered ? 0u : 1u);
    const bool off = c.entered == Pcm::Power::Lpm35 || c.entered == Pcm::Power::Lpm45;
    EXPECT_EQ(Pcm::Ctl1::LOCKLPM5.any(pcm.read(Pcm::CTL1, 4)), off);
    // LPM3 stops MCLK, HSMCLK and SMCLK; LPM3.5 ACLK too; LPM4.5 BCLK too.
    const bool deep_entered = c.entered && *c.entered != Pcm::Power::Lpm0;
    EXPECT_EQ(line_hz("MCLK") == 0, deep_entered);
    EXPECT_EQ(line_hz("ACLK") == 0, off);
    EXPECT_EQ(line_hz("BCLK") == 0, c.entered == Pcm::Power::Lpm45);
    if (c.entered && !off) {
        pcm.woke();
        EXPECT_EQ(pcm.power(), Pcm::Power::Active);
        EXPECT_EQ(line_hz("MCLK"), 3'000'000u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LowPowerEntry,
    ::testing::Values(LpmCase{"Lpm0WithoutSleepDeep", {}, false, 0xA, Pcm::Power::Lpm0},
                      LpmCase{"Lpm3", {}, true, 0x0, Pcm::Power::Lpm3},
                      LpmCase{"Lpm3AtVcore1", {Pcm::AM_LDO_VCORE1}, true, 0x0, Pcm::Power::Lpm3},
                      LpmCase{"Lpm3FromDcdc", {Pcm::AM_DCDC_VCORE0}, true, 0x0, Pcm::Power::Lpm3},
                      LpmCase{"Lpm35", {}, true, 0x5, Pcm::Power::Lpm35},
                      LpmCase{"Lpm35AtVcore1Refused", {Pcm::AM_LDO_VCORE1}, true, 0x5, std::nullopt},
                      LpmCase{"Lpm45", {}, true, 0xA, Pcm::Power::Lpm45},
                      LpmCase{"Lpm45AtVcore1", {Pcm::AM_LDO_VCORE1}, true, 0xA, Pcm::Power::Lpm45},
                      LpmCase{"DeepFromLowFrequencyRefused", {Pcm::AM_LF_VCORE0}, true, 0x0, std::nullopt},
                      LpmCase{"Lpm0FromLowFrequency", {Pcm::AM_LF_VCORE0}, false, 0x0, Pcm::Power::Lpm0},
                      LpmCase{"ReservedLpmrRefused", {}, true, 0x3, std::nullopt}),
    CaseName());

// LOCKLPM5: set by the chip on the way into LPMx.5, kept through the reset
// that the wake-up is, cleared by firmware writing 0; a write of 1 does
// not set it.
TEST_F(PcmModel, LockLpm5IsTheChipsToSetAndTheFirmwaresToClear)
{
    pcm.write(Pcm::CTL1, 4, kKeyed | Pcm::Ctl1::LOCKLPM5.mask());
    EXPECT_FALSE(Pcm::Ctl1::LOCKLPM5.any(pcm.read(Pcm::CTL1, 4)));
    pcm.write(Pcm::CTL0, 4, kKeyed | Pcm::Ctl0::LPMR.place(0xA));
    ASSERT_EQ(pcm.enter(true), Pcm::Power::Lpm45);
    pcm.wake_by_reset();
    chip.reset();
    EXPECT_TRUE(Pcm::Ctl1::LOCKLPM5.any(pcm.read(Pcm::CTL1, 4)));
    EXPECT_EQ(pcm.power(), Pcm::Power::Active);
    pcm.write(Pcm::CTL1, 4, kKeyed);
    EXPECT_FALSE(Pcm::Ctl1::LOCKLPM5.any(pcm.read(Pcm::CTL1, 4)));
    expect_no_errors();
}

TEST_F(PcmModel, LowFrequencyModesLimitEveryClockTo128Kilohertz)
{
    go(Pcm::AM_LF_VCORE0);
    EXPECT_EQ(take_errors(), (std::vector<std::string>{"PCM@0x000: MCLK 3 MHz in a low-frequency mode (limit 128 kHz); "
                                                       "HSMCLK 3 MHz in a low-frequency mode (limit 128 kHz); "
                                                       "SMCLK 3 MHz in a low-frequency mode (limit 128 kHz)"}));
}

TEST_F(PcmModel, PssCtl0TakesWritesOnlyWhileUnlocked)
{
    pss.write(Pss::CTL0, 4, Pss::Ctl0::SVSMHOFF.mask());
    EXPECT_EQ(pss.read(Pss::CTL0, 4), 0x1000u);
    EXPECT_EQ(take_errors().size(), 1u);
    pss.write(Pss::KEY, 4, Pss::kKey);
    EXPECT_EQ(pss.read(Pss::KEY, 4), 0u);
    pss.write(Pss::CTL0, 4, 0x1000 | Pss::Ctl0::SVSMHOFF.mask());
    EXPECT_EQ(pss.read(Pss::CTL0, 4), 0x1001u);
    pss.write(Pss::KEY, 4, 0);
    EXPECT_EQ(pss.read(Pss::KEY, 4), 0xA596u);
    expect_no_errors();
}

// The supply never fails: the supervisor's flag stays down, its line low.
TEST_F(PcmModel, PssSupervisorNeverTrips)
{
    pss.write(Pss::IE, 4, Pss::Flags::SVSMH.mask());
    wait(clock.mclk_hz());
    EXPECT_EQ(pss.read(Pss::IFG, 4), 0u);
    EXPECT_FALSE(pss.output("IRQ")->level());
    expect_no_errors();
}

} // namespace
} // namespace trellow::sim::test
