// Timer_A: the count in each mode and from each clock, flags and interrupt
// lines at the exact timer clock, the interrupt vector, the output units'
// edges, captures from software and from a pin, rate changes, and the
// offsets this chip lacks.
#include <deque>
#include <utility>
#include <vector>

#include "sim/blocks/comp_e.h"
#include "sim/blocks/pmap.h"
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

using Ctl = TimerA::Ctl;
using Cctl = TimerA::Cctl;

constexpr std::uint32_t kSmclk = Ctl::TASSEL.place(2);
constexpr std::uint32_t kAclk = Ctl::TASSEL.place(1);
constexpr std::uint32_t kUp = Ctl::MC.place(TimerA::Up);
constexpr std::uint32_t kContinuous = Ctl::MC.place(TimerA::Continuous);
constexpr std::uint32_t kUpDown = Ctl::MC.place(TimerA::UpDown);
constexpr std::uint32_t kClear = Ctl::TACLR.mask();

class Timers : public Models {
protected:
    TimerA& timer(std::string_view name = "TIMER_A0") { return static_cast<TimerA&>(block(name)); }
    TimerA& ta = timer();

    // The cycles at which `line` of `t` rose; each rise is answered as a
    // handler would: IRQ0 by clearing CCIFG0, IRQN by reading IV.
    std::vector<Cycles>& rises(TimerA& t, std::string_view line)
    {
        std::vector<Cycles>& seen = rises_.emplace_back();
        t.output(line)->driven.listen([this, &t, &seen, line](bool high) {
            if (!high) return;
            seen.push_back(clock.now());
            if (line == "IRQ0") t.write(TimerA::cctl(0), 2, t.read(TimerA::cctl(0), 2) & ~Cctl::CCIFG.mask());
            else t.read(TimerA::IV, 2);
        });
        return seen;
    }

    // Each change of `t`'s output unit n, with its cycle.
    std::vector<std::pair<Cycles, bool>>& out_edges(TimerA& t, unsigned n)
    {
        auto& e = edges_.emplace_back();
        t.pin_function(std::string("OUT") + std::to_string(n))->level.driven.listen(
            [this, &e](bool level) { e.emplace_back(clock.now(), level); });
        return e;
    }

private:
    std::deque<std::vector<Cycles>> rises_;
    std::deque<std::vector<std::pair<Cycles, bool>>> edges_;
};

// --- Periods: each mode, clock and divider, to the cycle ---

struct PeriodCase {
    const char* name;
    std::uint32_t ctl;
    std::uint32_t ex0;
    std::uint32_t ccr0;
    std::vector<Cycles> equ0;  // CCIFG0's first moments, cycles after the start
    std::vector<Cycles> wraps; // TAIFG's
};

class TimerPeriods : public Timers, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(TimerPeriods, FlagsRiseAtTheTimerClockTheyAreDue)
{
    const PeriodCase& p = GetParam();
    hold_watchdog();
    clock.advance_to(1000);
    ta.write(TimerA::ccr(0), 2, p.ccr0);
    ta.write(TimerA::EX0, 2, p.ex0);
    ta.write(TimerA::cctl(0), 2, Cctl::CCIE.mask());
    const auto& equ0 = rises(ta, "IRQ0");
    const auto& wraps = rises(ta, "IRQN");
    ta.write(TimerA::CTL, 2, p.ctl | Ctl::TAIE.mask() | kClear);
    const Cycles end = 1000 + std::max(p.equ0.back(), p.wraps.back());
    clock.advance_to(end);
    std::vector<Cycles> e, w;
    for (Cycles c : equ0) e.push_back(c - 1000);
    for (Cycles c : wraps) w.push_back(c - 1000);
    EXPECT_EQ(std::vector<Cycles>(e.begin(), e.begin() + std::min(e.size(), p.equ0.size())), p.equ0);
    EXPECT_EQ(std::vector<Cycles>(w.begin(), w.begin() + std::min(w.size(), p.wraps.size())), p.wraps);
    expect_no_errors();
}

// MCLK = SMCLK = 3 MHz, ACLK 32768 Hz: 91.55 cycles a tick, never early.
INSTANTIATE_TEST_SUITE_P(
    Table, TimerPeriods,
    ::testing::Values(PeriodCase{"UpSmclk", kSmclk | kUp, 0, 99, {99, 199, 299}, {100, 200}},
                      PeriodCase{"UpSmclkBy8", kSmclk | kUp | Ctl::ID.place(3), 0, 9, {72, 152}, {80, 160}},
                      PeriodCase{"UpSmclkBy2Then3", kSmclk | kUp | Ctl::ID.place(1), 2, 4, {24, 54}, {30, 60}},
                      PeriodCase{"UpSmclkBy8Then8", kSmclk | kUp | Ctl::ID.place(3), 7, 1, {64, 192}, {128, 256}},
                      PeriodCase{"ContinuousCompares", kSmclk | kContinuous, 0, 1000, {1000, 66536}, {65536, 131072}},
                      PeriodCase{"UpDownSmclk", kSmclk | kUpDown, 0, 50, {50, 150, 250}, {100, 200}},
                      PeriodCase{"UpAclk", kAclk | kUp, 0, 31, {2839, 5768}, {2930, 5860}}),
    CaseName());

// --- The count, read ---

struct CountCase {
    const char* name;
    std::uint32_t ctl;
    std::uint32_t ccr0;
    std::vector<std::pair<Cycles, std::uint32_t>> reads; // cycle after the start, count
};

class TimerCounts : public Timers, public ::testing::WithParamInterface<CountCase> {};

TEST_P(TimerCounts, TheCountFollowsTheMode)
{
    ta.write(TimerA::ccr(0), 2, GetParam().ccr0);
    ta.write(TimerA::CTL, 2, GetParam().ctl | kClear);
    for (const auto& [at, count] : GetParam().reads) {
        clock.advance_to(at);
        EXPECT_EQ(ta.read(TimerA::R, 2), count) << "at " << at;
    }
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimerCounts,
    ::testing::Values(CountCase{"Up", kSmclk | kUp, 9, {{0, 0}, {9, 9}, {10, 0}, {23, 3}}},
                      CountCase{"Continuous", kSmclk | kContinuous, 9, {{9, 9}, {65535, 65535}, {65537, 1}}},
                      CountCase{"UpDown", kSmclk | kUpDown, 5, {{4, 4}, {5, 5}, {6, 4}, {10, 0}, {11, 1}, {17, 3}}},
                      CountCase{"UpWithCcr0ZeroHolds", kSmclk | kUp, 0, {{5, 0}, {500, 0}}},
                      CountCase{"Stopped", kSmclk, 9, {{100, 0}}},
                      // TAxCLK counts its pin's edges; a pin that never moves, none.
                      CountCase{"TaclkWithoutEdges", kUp, 9, {{100, 0}}},
                      CountCase{"SmclkBy4", kSmclk | kContinuous | Ctl::ID.place(2), 0, {{3, 0}, {4, 1}, {401, 100}}}),
    CaseName());

TEST_F(Timers, StoppingHoldsTheCountAndStartingGoesOnFromIt)
{
    ta.write(TimerA::CTL, 2, kSmclk | kContinuous);
    clock.advance_to(555);
    ta.write(TimerA::CTL, 2, kSmclk);
    clock.advance_to(10'000);
    EXPECT_EQ(ta.read(TimerA::R, 2), 555u);
    EXPECT_FALSE(ta.scheduled());
    ta.write(TimerA::CTL, 2, kSmclk | kContinuous);
    clock.advance_to(10'045);
    EXPECT_EQ(ta.read(TimerA::R, 2), 600u);
    ta.write(TimerA::R, 2, 7);
    clock.advance_to(10'050);
    EXPECT_EQ(ta.read(TimerA::R, 2), 12u);
    ta.write(TimerA::CTL, 2, kSmclk | kContinuous | kClear);
    EXPECT_EQ(ta.read(TimerA::R, 2), 0u);
    EXPECT_EQ(ta.read(TimerA::CTL, 2) & kClear, 0u) << "TACLR reads 0";
    expect_no_errors();
}

// --- Costs nothing while nobody waits ---

TEST_F(Timers, ARunningTimerNobodyWaitsOnSchedulesNothingYetItsFlagsAreThere)
{
    ta.write(TimerA::ccr(0), 2, 1000);
    ta.write(TimerA::ccr(1), 2, 20);
    ta.write(TimerA::CTL, 2, kSmclk | kContinuous);
    EXPECT_FALSE(ta.scheduled());
    clock.advance_to(19);
    EXPECT_EQ(ta.read(TimerA::cctl(1), 2) & Cctl::CCIFG.mask(), 0u);
    clock.advance_to(70'000);
    EXPECT_FALSE(ta.scheduled());
    EXPECT_NE(ta.read(TimerA::cctl(0), 2) & Cctl::CCIFG.mask(), 0u);
    EXPECT_NE(ta.read(TimerA::cctl(1), 2) & Cctl::CCIFG.mask(), 0u);
    EXPECT_NE(ta.read(TimerA::CTL, 2) & Ctl::TAIFG.mask(), 0u);
    // A flag already up needs no event either when its interrupt is enabled.
    ta.write(TimerA::cctl(1), 2, Cctl::CCIE.mask() | Cctl::CCIFG.mask());
    EXPECT_FALSE(ta.scheduled());
    EXPECT_TRUE(lines[Irq::TimerA0_N]);
    expect_no_errors();
}

// --- Interrupt lines and the vector ---

struct LineCase {
    const char* name;
    Irq ccr0_line, other_line;
};

class TimerLines : public Timers, public ::testing::WithParamInterface<LineCase> {};

TEST_P(TimerLines, EachTimerDrivesItsTwoLines)
{
    TimerA& t = timer(GetParam().name);
    t.write(TimerA::cctl(0), 2, Cctl::CCIE.mask() | Cctl::CCIFG.mask());
    EXPECT_TRUE(lines[GetParam().ccr0_line]);
    EXPECT_FALSE(lines[GetParam().other_line]);
    t.write(TimerA::cctl(0), 2, Cctl::CCIE.mask());
    EXPECT_FALSE(lines[GetParam().ccr0_line]);
    t.write(TimerA::CTL, 2, Ctl::TAIE.mask() | Ctl::TAIFG.mask());
    EXPECT_TRUE(lines[GetParam().other_line]);
    EXPECT_EQ(t.read(TimerA::IV, 2), TimerA::kIvTaifg);
    EXPECT_FALSE(lines[GetParam().other_line]);
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(Table, TimerLines,
                         ::testing::Values(LineCase{"TIMER_A0", Irq::TimerA0_0, Irq::TimerA0_N},
                                           LineCase{"TIMER_A1", Irq::TimerA1_0, Irq::TimerA1_N},
                                           LineCase{"TIMER_A2", Irq::TimerA2_0, Irq::TimerA2_N},
                                           LineCase{"TIMER_A3", Irq::TimerA3_0, Irq::TimerA3_N}),
                         CaseName());

TEST_F(Timers, IvHandsOverTheEnabledFlagsHighestFirstAndClearsEach)
{
    for (unsigned n = 1; n < TimerA::kChannels; ++n)
        ta.write(TimerA::cctl(n), 2, Cctl::CCIFG.mask() | (n == 2 ? 0 : Cctl::CCIE.mask()));
    ta.write(TimerA::CTL, 2, Ctl::TAIE.mask() | Ctl::TAIFG.mask());
    std::vector<std::uint32_t> seen;
    for (int i = 0; i < 5; ++i) seen.push_back(ta.read(TimerA::IV, 2));
    // CCR2's flag is up but not enabled: it is no part of IV, and stays.
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 6, 8, 0x0E, 0}));
    EXPECT_NE(ta.read(TimerA::cctl(2), 2) & Cctl::CCIFG.mask(), 0u);
    EXPECT_FALSE(lines[Irq::TimerA0_N]);
    expect_no_errors();
}

TEST_F(Timers, WritingIvIsReportedAndHandsOverTheFlagToo)
{
    ta.write(TimerA::cctl(3), 2, Cctl::CCIFG.mask() | Cctl::CCIE.mask());
    ta.write(TimerA::IV, 2, 0);
    expect_one_error("TIMER_A0", TimerA::IV);
    EXPECT_EQ(ta.read(TimerA::cctl(3), 2) & Cctl::CCIFG.mask(), 0u);
}

TEST_F(Timers, TheCcr0FlagStaysUntilTheHandlerClearsIt)
{
    hold_watchdog();
    ta.write(TimerA::ccr(0), 2, 9);
    ta.write(TimerA::cctl(0), 2, Cctl::CCIE.mask());
    ta.write(TimerA::CTL, 2, kSmclk | kUp);
    clock.advance_to(8);
    EXPECT_FALSE(lines[Irq::TimerA0_0]);
    clock.advance_to(9);
    EXPECT_TRUE(lines[Irq::TimerA0_0]);
    clock.advance_to(1000);
    EXPECT_TRUE(lines[Irq::TimerA0_0]);
    ta.write(TimerA::cctl(0), 2, Cctl::CCIE.mask());
    EXPECT_FALSE(lines[Irq::TimerA0_0]);
    clock.advance_to(1008);
    EXPECT_FALSE(lines[Irq::TimerA0_0]);
    clock.advance_to(1009);
    EXPECT_TRUE(lines[Irq::TimerA0_0]) << "the period goes on from the start, not from the clearing";
    expect_no_errors();
}

// --- Output units ---

struct OutputCase {
    const char* name;
    std::uint32_t ctl;
    unsigned outmod;
    bool initial;
    std::vector<std::pair<Cycles, bool>> edges;
};

class TimerOutputs : public Timers, public ::testing::WithParamInterface<OutputCase> {};

// CCR0 = 9 (up: a period of 10; up/down: of 18), CCR1 = 3, one clock a cycle.
TEST_P(TimerOutputs, EachModeActsAtEqu1AndEqu0)
{
    const OutputCase& p = GetParam();
    ta.write(TimerA::cctl(1), 2, p.initial ? Cctl::OUT.mask() : 0);
    auto& edges = out_edges(ta, 1);
    ta.write(TimerA::ccr(0), 2, 9);
    ta.write(TimerA::ccr(1), 2, 3);
    ta.write(TimerA::cctl(1), 2, Cctl::OUTMOD.place(p.outmod) | (p.initial ? Cctl::OUT.mask() : 0));
    ta.write(TimerA::CTL, 2, p.ctl | kSmclk);
    clock.advance_to(30);
    EXPECT_EQ(edges, p.edges);
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimerOutputs,
    ::testing::Values(OutputCase{"Set", kUp, 1, false, {{3, true}}},
                      OutputCase{"ToggleReset", kUp, 2, false, {{3, true}, {9, false}, {13, true}, {19, false}, {23, true}, {29, false}}},
                      OutputCase{"SetReset", kUp, 3, false, {{3, true}, {9, false}, {13, true}, {19, false}, {23, true}, {29, false}}},
                      OutputCase{"Toggle", kUp, 4, false, {{3, true}, {13, false}, {23, true}}},
                      OutputCase{"Reset", kUp, 5, true, {{3, false}}},
                      OutputCase{"ToggleSet", kUp, 6, false, {{3, true}, {13, false}, {19, true}, {23, false}, {29, true}}},
                      OutputCase{"ResetSet", kUp, 7, false, {{9, true}, {13, false}, {19, true}, {23, false}, {29, true}}},
                      // Up/down: EQU1 on the way up (3, 21) and down (15), EQU0 at 9 and 27.
                      OutputCase{"UpDownToggleReset", kUpDown, 2, false, {{3, true}, {9, false}, {15, true}, {21, false}}},
                      OutputCase{"UpDownToggleSet", kUpDown, 6, false, {{3, true}, {15, false}, {21, true}}}),
    CaseName());

TEST_F(Timers, OutputModeZeroShowsTheOutBitAtOnce)
{
    auto& edges = out_edges(ta, 2);
    clock.advance_to(40);
    ta.write(TimerA::cctl(2), 2, Cctl::OUT.mask());
    clock.advance_to(50);
    ta.write(TimerA::cctl(2), 2, 0);
    EXPECT_EQ(edges, (std::vector<std::pair<Cycles, bool>>{{40, true}, {50, false}}));
    EXPECT_FALSE(ta.scheduled());
    expect_no_errors();
}

// A reset/set PWM (CCR0 99, CCR1 24, SMCLK, up mode) on output 1 of `t`,
// and the edges of pin `port`.`n` until cycle 400.
std::vector<std::pair<Cycles, bool>> pwm_edges(TimerA& t, unsigned port, unsigned n, Dio& dio, VirtualClock& clock)
{
    std::vector<std::pair<Cycles, bool>> pin;
    const auto id = dio.pin_changed.listen([&, port, n](unsigned p, unsigned k, bool high) {
        if (p == port && k == n) pin.emplace_back(clock.now(), high);
    });
    dio.write(Dio::offset_of(port, Dio::SEL0), 1, bit(n).mask());
    dio.write(Dio::offset_of(port, Dio::DIR), 1, bit(n).mask());
    t.write(TimerA::ccr(0), 2, 99);
    t.write(TimerA::ccr(1), 2, 24);
    t.write(TimerA::cctl(1), 2, Cctl::OUTMOD.place(7));
    t.write(TimerA::CTL, 2, kSmclk | kUp | kClear);
    clock.advance_to(400);
    dio.pin_changed.unlisten(id);
    return pin;
}

// High from EQU0 to EQU1: 25 of every 100 clocks.
const std::vector<std::pair<Cycles, bool>> kQuarterPwm{{99, true},  {124, false}, {199, true}, {224, false},
                                                       {299, true}, {324, false}, {399, true}};

// P5.6 is TA2.1 at SEL = 1, an output while DIR is set.
TEST_F(Timers, APwmOnAFixedPinShowsAsPinEdgesAtTheTimerClocks)
{
    EXPECT_EQ(pwm_edges(timer("TIMER_A2"), 5, 6, dio, clock), kQuarterPwm);
    expect_no_errors();
}

// LED2's red (P2.0) is not a timer pin: the port-mapping controller puts
// TA0.1 there, and the output unit's PWM reaches the LED through the same
// pin a GPIO write drives.
TEST_F(Timers, APwmMappedOntoLed2RedDrivesThePin)
{
    Peripheral& pmap = block("PMAP");
    pmap.write(0x00, 2, 0x2D52);       // PMAPKEYID: unlock
    pmap.write(0x10, 1, 20);           // P2MAP0 = PM_TA0CCR1A
    pmap.write(0x00, 2, 0);            // lock again
    EXPECT_EQ(pwm_edges(ta, 2, 0, dio, clock), kQuarterPwm);
    expect_no_errors();
}

// --- Capture ---

struct CaptureCase {
    const char* name;
    unsigned cm;
    std::uint32_t from, to; // CCIS: 2 GND, 3 VCC
    bool captures;
};

class TimerSoftwareCapture : public Timers, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(TimerSoftwareCapture, TogglingCcisBetweenGndAndVccIsAnEdge)
{
    const CaptureCase& p = GetParam();
    const std::uint32_t base = Cctl::CAP.mask() | Cctl::CM.place(p.cm);
    // The input selected before capture is on: no edge yet.
    ta.write(TimerA::cctl(1), 2, Cctl::CCIS.place(p.from));
    ta.write(TimerA::cctl(1), 2, base | Cctl::CCIS.place(p.from));
    ta.write(TimerA::CTL, 2, kSmclk | kContinuous);
    clock.advance_to(321);
    ta.write(TimerA::cctl(1), 2, base | Cctl::CCIS.place(p.to));
    const std::uint32_t cctl = ta.read(TimerA::cctl(1), 2);
    EXPECT_EQ(Cctl::CCIFG.any(cctl), p.captures);
    EXPECT_EQ(Cctl::CCI.any(cctl), p.to == 3);
    EXPECT_EQ(ta.read(TimerA::ccr(1), 2), p.captures ? 321u : 0u);
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(Table, TimerSoftwareCapture,
                         ::testing::Values(CaptureCase{"RisingOnRising", 1, 2, 3, true},
                                           CaptureCase{"RisingOnFalling", 1, 3, 2, false},
                                           CaptureCase{"FallingOnFalling", 2, 3, 2, true},
                                           CaptureCase{"FallingOnRising", 2, 2, 3, false},
                                           CaptureCase{"BothOnFalling", 3, 3, 2, true},
                                           CaptureCase{"NoneOnRising", 0, 2, 3, false}),
                         CaseName());

TEST_F(Timers, ASecondCaptureBeforeTheFirstWasReadSetsCov)
{
    const std::uint32_t base = Cctl::CAP.mask() | Cctl::CM.place(3);
    ta.write(TimerA::cctl(1), 2, base | Cctl::CCIS.place(2));
    ta.write(TimerA::CTL, 2, kSmclk | kContinuous);
    clock.advance_to(10);
    ta.write(TimerA::cctl(1), 2, base | Cctl::CCIS.place(3));
    EXPECT_EQ(ta.read(TimerA::ccr(1), 2), 10u);
    clock.advance_to(20);
    ta.write(TimerA::cctl(1), 2, base | Cctl::CCIS.place(2));
    EXPECT_EQ(ta.read(TimerA::cctl(1), 2) & Cctl::COV.mask(), 0u) << "the first was read";
    clock.advance_to(30);
    ta.write(TimerA::cctl(1), 2, base | Cctl::CCIS.place(3));
    EXPECT_NE(ta.read(TimerA::cctl(1), 2) & Cctl::COV.mask(), 0u);
    EXPECT_EQ(ta.read(TimerA::ccr(1), 2), 30u);
    expect_no_errors();
}

// A capture into CCR0 moves the period as a write of CCR0 does: up/down
// mode with CCR0 captured as 0 holds the count (it divided by a period of
// 0 before).
TEST_F(Timers, ACaptureIntoCcr0ReplansThePeriod)
{
    ta.write(TimerA::ccr(0), 2, 100);
    ta.write(TimerA::cctl(0), 2, Cctl::CAP.mask() | Cctl::CM.place(3) | Cctl::CCIS.place(2));
    hold_watchdog();
    clock.advance_to(100);
    ta.write(TimerA::CTL, 2, kSmclk | kUpDown | Ctl::TAIE.mask());
    ta.write(TimerA::cctl(0), 2, Cctl::CAP.mask() | Cctl::CM.place(3) | Cctl::CCIS.place(3));
    EXPECT_EQ(ta.read(TimerA::ccr(0), 2), 0u);
    EXPECT_NE(ta.read(TimerA::cctl(0), 2) & Cctl::CCIFG.mask(), 0u) << "captured";
    EXPECT_FALSE(ta.scheduled());
    clock.advance_to(500);
    EXPECT_EQ(ta.count(), 0u);
    // Captured as 40 in continuous mode, then up mode: the count wraps at
    // 40 next.
    ta.write(TimerA::CTL, 2, kSmclk | kContinuous | Ctl::TAIE.mask() | kClear);
    clock.advance_to(540);
    ta.write(TimerA::cctl(0), 2, Cctl::CAP.mask() | Cctl::CM.place(3) | Cctl::CCIS.place(2));
    EXPECT_EQ(ta.read(TimerA::ccr(0), 2), 40u);
    ta.write(TimerA::CTL, 2, kSmclk | kUp | Ctl::TAIE.mask());
    const auto& wraps = rises(ta, "IRQN");
    clock.advance_to(600);
    EXPECT_EQ(wraps, (std::vector<Cycles>{541, 582})) << "0..40, a period of 41";
    // The same in up/down mode from INCLK's pin edges.
    ta.write(TimerA::CTL, 2, Ctl::TASSEL.place(3) | kUpDown | Ctl::TAIE.mask() | kClear);
    ta.write(TimerA::cctl(0), 2, Cctl::CAP.mask() | Cctl::CM.place(3) | Cctl::CCIS.place(3));
    EXPECT_EQ(ta.read(TimerA::ccr(0), 2), 0u);
    EXPECT_FALSE(ta.scheduled());
    errors.clear();
}

TEST_F(Timers, ACaptureInputFollowsItsPin)
{
    TimerA& t = timer("TIMER_A2");
    // P5.7, TA2.2 at SEL = 1, an input; pulled up it reads 1.
    dio.write(Dio::offset_of(5, Dio::SEL0), 1, 0x80);
    t.write(TimerA::cctl(2), 2, Cctl::CAP.mask() | Cctl::CM.place(2) | Cctl::CCIE.mask());
    t.write(TimerA::CTL, 2, kSmclk | kContinuous);
    EXPECT_NE(t.read(TimerA::cctl(2), 2) & Cctl::CCI.mask(), 0u);
    clock.advance_to(700);
    dio.drive(5, 7, false);
    EXPECT_EQ(t.read(TimerA::cctl(2), 2) & Cctl::CCI.mask(), 0u);
    EXPECT_EQ(t.read(TimerA::ccr(2), 2), 700u);
    EXPECT_TRUE(lines[Irq::TimerA2_N]);
    EXPECT_EQ(t.read(TimerA::IV, 2), 4u);
    clock.advance_to(800);
    dio.drive(5, 7, true);
    EXPECT_EQ(t.read(TimerA::ccr(2), 2), 700u) << "a rising edge, which CM does not ask for";
    expect_no_errors();
}

// P2.4 carries PM_TA0CCR1A from reset: TA0's CCI1A hears that pin's level
// through the port mapping, and stops hearing it once the pin is mapped
// to something else.
TEST_F(Timers, ACaptureInputFollowsItsMappedPin)
{
    dio.write(Dio::offset_of(2, Dio::SEL0), 1, 0x10);
    dio.drive(2, 4, true);
    ta.write(TimerA::cctl(1), 2, Cctl::CAP.mask() | Cctl::CM.place(2) | Cctl::CCIE.mask());
    ta.write(TimerA::CTL, 2, kSmclk | kContinuous);
    EXPECT_NE(ta.read(TimerA::cctl(1), 2) & Cctl::CCI.mask(), 0u);
    clock.advance_to(700);
    dio.drive(2, 4, false);
    EXPECT_EQ(ta.read(TimerA::cctl(1), 2) & Cctl::CCI.mask(), 0u);
    EXPECT_EQ(ta.read(TimerA::ccr(1), 2), 700u);
    EXPECT_TRUE(lines[Irq::TimerA0_N]);
    EXPECT_EQ(ta.read(TimerA::IV, 2), 2u);

    Peripheral& pmap = block("PMAP");
    pmap.write(Pmap::KEYID, 2, Pmap::kKey);
    pmap.write(Pmap::map_offset(2, 4), 1, Pmap::PM_NONE);
    pmap.write(Pmap::KEYID, 2, 0);
    clock.advance_to(800);
    dio.drive(2, 4, true);
    clock.advance_to(900);
    dio.drive(2, 4, false);
    EXPECT_EQ(ta.read(TimerA::ccr(1), 2), 700u) << "P2.4 no longer carries CCI1A";
    expect_no_errors();
}

// --- Clock and capture inputs the chip wires ---

// TA2CLK is P4.2: the timer counts its rising edges, through both
// dividers, INCLK the same pin's; a flag comes at the edge that brings the
// count to it, with nothing queued on the virtual clock meanwhile.
TEST_F(Timers, TaclkAndInclkCountTheirPinsRisingEdges)
{
    TimerA& t = timer("TIMER_A2");
    const auto edges = [&](int n) {
        for (int i = 0; i < n; ++i) {
            clock.advance_by(7);
            dio.drive(4, 2, false);
            clock.advance_by(7);
            dio.drive(4, 2, true);
        }
    };
    dio.drive(4, 2, true);
    t.write(TimerA::CTL, 2, Ctl::TASSEL.place(0) | kContinuous | kClear);
    edges(10);
    EXPECT_EQ(t.count(), 10u);
    t.write(TimerA::CTL, 2, Ctl::TASSEL.place(3) | Ctl::ID.place(1) | kContinuous | kClear);
    edges(9);
    EXPECT_EQ(t.count(), 4u) << "INCLK, divided by 2";
    t.write(TimerA::ccr(0), 2, 3);
    t.write(TimerA::cctl(0), 2, Cctl::CCIE.mask());
    t.write(TimerA::CTL, 2, Ctl::TASSEL.place(0) | kUp | kClear);
    EXPECT_FALSE(t.scheduled());
    const auto& at = rises(t, "IRQ0");
    edges(2);
    EXPECT_TRUE(at.empty());
    edges(1);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(at[0], clock.now()) << "at the edge that brought the count to CCR0";
    edges(4);
    EXPECT_EQ(at.size(), 2u) << "every CCR0 + 1 edges";
    EXPECT_FALSE(t.scheduled());
    expect_no_errors();
}

// TA0CLK reaches Timer_A0 through P7.1's reset mapping.
TEST_F(Timers, A0ClockFromItsMappedPin)
{
    dio.drive(7, 1, false);
    ta.write(TimerA::CTL, 2, Ctl::TASSEL.place(0) | kContinuous | kClear);
    for (int i = 0; i < 5; ++i) {
        dio.drive(7, 1, true);
        dio.drive(7, 1, false);
    }
    EXPECT_EQ(ta.count(), 5u);
    expect_no_errors();
}

// SCS: the count the edge came in, taken at the next timer clock; without
// SCS at the edge's own cycle.
TEST_F(Timers, SynchronisedCaptureWaitsForTheNextTimerClock)
{
    const std::uint32_t base = Cctl::CAP.mask() | Cctl::CM.place(1) | Cctl::CCIE.mask();
    ta.write(TimerA::cctl(1), 2, base | Cctl::SCS.mask() | Cctl::CCIS.place(2));
    ta.write(TimerA::CTL, 2, kSmclk | Ctl::ID.place(3) | kContinuous | kClear); // 8 cycles a clock
    const auto& at = rises(ta, "IRQN");
    clock.advance_to(803);
    ta.write(TimerA::cctl(1), 2, base | Cctl::SCS.mask() | Cctl::CCIS.place(3));
    EXPECT_TRUE(at.empty());
    clock.advance_to(807);
    EXPECT_TRUE(at.empty());
    clock.advance_to(808);
    EXPECT_EQ(at, (std::vector<Cycles>{808}));
    EXPECT_EQ(ta.read(TimerA::ccr(1), 2), 100u) << "the count the edge came in";

    ta.write(TimerA::cctl(1), 2, base | Cctl::CCIS.place(2));
    clock.advance_to(1203);
    ta.write(TimerA::cctl(1), 2, base | Cctl::CCIS.place(3));
    EXPECT_EQ(at, (std::vector<Cycles>{808, 1203}));
    EXPECT_EQ(ta.read(TimerA::ccr(1), 2), 150u);
    expect_no_errors();
}

// CCI1B is ACLK (32,768 Hz: a period of 91.55 cycles at 3 MHz): each rising
// edge a capture, as events only while the capture waits on ACLK.
TEST_F(Timers, Cci1bCapturesAclksEdges)
{
    ta.write(TimerA::CTL, 2, kSmclk | kContinuous | kClear);
    EXPECT_FALSE(ta.scheduled());
    // Chosen at 50, in ACLK's low half (45.8 to 91.6): no edge yet.
    clock.advance_to(50);
    ta.write(TimerA::cctl(1), 2, Cctl::CAP.mask() | Cctl::CM.place(1) | Cctl::CCIS.place(1) | Cctl::CCIE.mask());
    std::vector<std::uint32_t> captured;
    ta.output("IRQN")->driven.listen([&](bool high) {
        if (!high) return;
        captured.push_back(ta.read(TimerA::ccr(1), 2));
        ta.read(TimerA::IV, 2);
    });
    clock.advance_to(400);
    // Rising at half periods 2, 4, 6, 8: ceil(k * 3e6 / 65536) cycles.
    EXPECT_EQ(captured, (std::vector<std::uint32_t>{92, 184, 275, 367}));
    ta.write(TimerA::cctl(1), 2, Cctl::CAP.mask() | Cctl::CM.place(1) | Cctl::CCIS.place(2));
    EXPECT_FALSE(ta.scheduled()) << "nothing waits on ACLK";
    // Chosen again at 430, in the low half of ACLK's ninth half period: no
    // edge; left unread across the edges at 458 and 550, the second overruns.
    clock.advance_to(430);
    ta.write(TimerA::cctl(1), 2, Cctl::CAP.mask() | Cctl::CM.place(1) | Cctl::CCIS.place(1));
    EXPECT_EQ(ta.read(TimerA::cctl(1), 2) & Cctl::CCIFG.mask(), 0u);
    clock.advance_to(500);
    EXPECT_EQ(ta.read(TimerA::cctl(1), 2) & (Cctl::COV.mask() | Cctl::CCIFG.mask()), Cctl::CCIFG.mask());
    clock.advance_to(560);
    EXPECT_NE(ta.read(TimerA::cctl(1), 2) & Cctl::COV.mask(), 0u);
    EXPECT_EQ(ta.read(TimerA::ccr(1), 2), 550u);
    expect_no_errors();
}

// COMP_E0's output is CCI2B of every timer, COMP_E1's CCI3B.
TEST_F(Timers, ComparatorOutputsReachTheirCaptureInputs)
{
    auto& comp0 = static_cast<CompE&>(block("COMP_E0"));
    TimerA& t3 = timer("TIMER_A3");
    for (TimerA* t : {&ta, &t3}) {
        t->write(TimerA::cctl(2), 2, Cctl::CAP.mask() | Cctl::CM.place(1) | Cctl::CCIS.place(1));
        t->write(TimerA::CTL, 2, kSmclk | kContinuous | kClear);
    }
    comp0.set_input(0, 1.0);
    comp0.write(CompE::CTL0, 2, 0x0080);          // C0.0 on +
    comp0.write(CompE::CTL2, 2, 0x0020 | 0x0040 | 15); // the ladder's 1.65 V on -
    comp0.write(CompE::CTL1, 2, 0x0400);          // on: 1.0 V below, output low
    clock.advance_to(250);
    comp0.set_input(0, 2.0);
    for (TimerA* t : {&ta, &t3}) {
        EXPECT_NE(t->read(TimerA::cctl(2), 2) & Cctl::CCI.mask(), 0u);
        EXPECT_EQ(t->read(TimerA::ccr(2), 2), 250u);
        EXPECT_NE(t->read(TimerA::cctl(2), 2) & Cctl::CCIFG.mask(), 0u);
    }
    ta.write(TimerA::cctl(3), 2, Cctl::CCIS.place(1));
    EXPECT_EQ(ta.read(TimerA::cctl(3), 2) & Cctl::CCI.mask(), 0u) << "CCI3B is COMP_E1's";
    expect_no_errors();
}

// --- Clocks ---

struct RateCase {
    const char* name;
    std::uint32_t ctl1; // CS CTL1 written at cycle 1050, the count at 50
    std::uint32_t mclk_hz, smclk_hz;
    std::vector<Cycles> after; // CCIFG0's moments from then, to cycle 1400
};

class TimerRates : public Timers, public ::testing::WithParamInterface<RateCase> {};

// Up mode on SMCLK, CCR0 = 99: at 3 MHz, moments at 99, 199 ... 999.
TEST_P(TimerRates, ARateChangeRetimesTheNextMoment)
{
    const RateCase& p = GetParam();
    hold_watchdog();
    ta.write(TimerA::ccr(0), 2, 99);
    ta.write(TimerA::cctl(0), 2, Cctl::CCIE.mask());
    const auto& seen = rises(ta, "IRQ0");
    ta.write(TimerA::CTL, 2, kSmclk | kUp);
    clock.advance_to(1050);
    cs_write(Cs::CTL1, p.ctl1);
    ASSERT_EQ(clock.mclk_hz(), p.mclk_hz);
    ASSERT_EQ(cs.smclk_hz(), p.smclk_hz);
    clock.advance_to(1400);
    std::vector<Cycles> expected{99, 199, 299, 399, 499, 599, 699, 799, 899, 999};
    expected.insert(expected.end(), p.after.begin(), p.after.end());
    EXPECT_EQ(seen, expected);
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimerRates,
    // SMCLK halved: 49 clocks to go, two cycles each. MCLK halved, which
    // the virtual clock counts: half a cycle each.
    ::testing::Values(RateCase{"SmclkHalved", 0x1000'0033, 3'000'000, 1'500'000, {1148, 1348}},
                      RateCase{"MclkHalved", 0x0001'0033, 1'500'000, 3'000'000, {1075, 1125, 1175, 1225, 1275, 1325, 1375}}),
    CaseName());

TEST_F(Timers, AResetStopsTheTimerAndDropsItsEvent)
{
    ta.write(TimerA::ccr(0), 2, 99);
    ta.write(TimerA::cctl(0), 2, Cctl::CCIE.mask() | Cctl::OUTMOD.place(4));
    ta.write(TimerA::CTL, 2, kSmclk | kUp);
    clock.advance_to(150);
    EXPECT_TRUE(ta.scheduled());
    EXPECT_TRUE(lines[Irq::TimerA0_0]);
    ta.reset();
    EXPECT_FALSE(ta.scheduled());
    EXPECT_FALSE(ta.out(0));
    clock.advance_to(1000);
    EXPECT_EQ(ta.read(TimerA::R, 2), 0u);
    // CCI is no stored bit: it shows CCI0A, P7.3's level through the port
    // mapping, and the pin floats high.
    EXPECT_EQ(ta.read(TimerA::cctl(0), 2), Cctl::CCI.mask());
    expect_no_errors();
}

struct AboveCase {
    const char* name;
    std::uint32_t mode;
    struct Read {
        Cycles at;
        std::uint32_t count;
        bool taifg;
    };
    std::vector<Read> reads;
};

class TimerAboveCcr0 : public Timers, public ::testing::WithParamInterface<AboveCase> {};

// Counting on from 800 in a mode that ends at CCR0 = 500.
TEST_P(TimerAboveCcr0, ACountAboveCcr0GetsBackIntoThePeriod)
{
    ta.write(TimerA::ccr(0), 2, 1000);
    ta.write(TimerA::CTL, 2, kSmclk | kContinuous);
    clock.advance_to(800);
    ta.write(TimerA::ccr(0), 2, 500);
    ta.write(TimerA::CTL, 2, kSmclk | GetParam().mode);
    EXPECT_EQ(ta.read(TimerA::CTL, 2) & Ctl::TAIFG.mask(), 0u);
    for (const AboveCase::Read& r : GetParam().reads) {
        clock.advance_to(r.at);
        EXPECT_EQ(ta.read(TimerA::R, 2), r.count) << "at " << r.at;
        EXPECT_EQ(Ctl::TAIFG.any(ta.read(TimerA::CTL, 2)), r.taifg) << "at " << r.at;
    }
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimerAboveCcr0,
    // Up mode rolls to 0 at the next clock, then has periods of 501; up/down
    // comes down to CCR0 first and on down to 0.
    ::testing::Values(AboveCase{"Up", kUp, {{801, 0, true}, {911, 110, true}}},
                      AboveCase{"UpDown", kUpDown, {{900, 700, false}, {1100, 500, false}, {1599, 1, false},
                                                   {1600, 0, true}, {1601, 1, true}}}),
    CaseName());

// Any sequence of writes, whatever it sets (CCR0 = 0 in up/down mode,
// counts far above CCR0, modes and clocks changed mid-count), leaves a
// count that reads as 16 bits, and never hangs: thousands of random writes
// and reads at random moments, with SMCLK and MCLK moved now and then.
TEST_F(Timers, RandomWritesLeaveASixteenBitCountAndNeverHang)
{
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1'103'515'245u + 12'345u;
        return seed >> 8;
    };
    constexpr std::uint32_t kOffsets[] = {TimerA::CTL, TimerA::cctl(0), TimerA::cctl(1), TimerA::cctl(4), TimerA::R,
                                          TimerA::ccr(0), TimerA::ccr(1), TimerA::ccr(4), TimerA::EX0, TimerA::IV};
    for (int i = 0; i < 20'000; ++i) {
        const std::uint32_t r = next();
        const std::uint32_t offset = kOffsets[r % std::size(kOffsets)];
        // Small values more often: CCR0 of 0 and 1, counts near the top.
        const std::uint32_t value = (r & 0x100) != 0 ? next() & 0xFFFF : next() & 0x3;
        if ((r & 0x200) != 0) ta.write(offset, 2, value & (offset == TimerA::CTL ? 0x03F7u : 0xFFFFu));
        else ta.read(offset, 2);
        if (r % 97 == 0) cs_write(Cs::CTL1, 0x33 | (next() % 8) << 28 | (next() % 4) << 16);
        clock.advance_by(next() % 300);
        ASSERT_LE(ta.count(), 0xFFFFu);
    }
    errors.clear();
}

// --- Offsets ---

class TimerBadOffsets : public Timers, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(TimerBadOffsets, OffsetsThisChipLacksAreReported)
{
    ta.write(GetParam(), 2, 0);
    expect_one_error("TIMER_A0", GetParam());
    EXPECT_EQ(ta.read(GetParam(), 2), 0u);
    expect_one_error("TIMER_A0", GetParam());
}

// CCTL5, CCTL6, CCR5, CCR6, between EX0 and IV, past IV.
INSTANTIATE_TEST_SUITE_P(Table, TimerBadOffsets, ::testing::Values(0x0C, 0x0E, 0x1C, 0x1E, 0x22, 0x30));

TEST_F(Timers, ReadOnlyCaptureBitsRefuseOnes)
{
    ta.write(TimerA::cctl(1), 2, Cctl::SCCI.mask());
    expect_one_error("TIMER_A0", TimerA::cctl(1));
}

} // namespace
} // namespace trellow::sim::test
