// Timer32: the count read back exact to the clock edge in each mode, the
// interrupts at the tick they fall on, what an idle or interrupt-less
// timer queues (nothing), BGLOAD, MCLK changes mid-count, misuse.
#include "sim/blocks/timer32.h"
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

// The chip's interrupt numbers, from its vector table.
constexpr unsigned kInt1 = 25, kInt2 = 26, kIntc = 27;

constexpr std::uint32_t kOneShot = 0x01, kSize32 = 0x02, kDiv16 = 0x04, kDiv256 = 0x08, kIe = 0x20,
                        kPeriodic = 0x40, kEnable = 0x80;

class Timer32Model : public Models {
protected:
    Timer32& t32 = chip.get<Timer32>();

    void write(std::uint32_t offset, std::uint32_t value) { t32.write(offset, 4, value); }
    std::uint32_t read(std::uint32_t offset) { return t32.read(offset, 4); }

    // `line` rises at `deadline`, not a cycle before.
    void expect_rise_at(unsigned line, Cycles deadline)
    {
        clock.advance_to(deadline - 1);
        EXPECT_FALSE(nvic.line(line)) << "early, before " << deadline;
        clock.advance_to(deadline);
        EXPECT_TRUE(nvic.line(line)) << "not at " << deadline;
    }
};

TEST_F(Timer32Model, MclkIsWhatItCounts)
{
    // The tests below take one tick of MCLK for one cycle of the virtual clock.
    EXPECT_EQ(clock.mclk_hz(), 3'000'000u);
}

// A low-power mode stops MCLK: the count holds while it is stopped and
// goes on from there when it runs again, not from where it would be had
// MCLK never stopped.
TEST_F(Timer32Model, StoppedMclkHoldsTheCount)
{
    write(Timer32::LOAD, 0xFFFF'FFFF);
    write(Timer32::CONTROL, 0xC2); // enabled, periodic, 32-bit
    clock.advance_by(1'000);
    const std::uint32_t before = read(Timer32::VALUE);
    cs.stop_clocks(true, false, false);
    clock.advance_by(1'000'000);
    EXPECT_EQ(read(Timer32::VALUE), before);
    cs.stop_clocks(false, false, false);
    clock.advance_by(500);
    EXPECT_EQ(read(Timer32::VALUE), before - 500);
}

struct PeriodCase {
    const char* name;
    unsigned timer;
    std::uint32_t prescale; // CONTROL's PRESCALE bits
    unsigned divider;
    std::uint32_t load;
};

void PrintTo(const PeriodCase& c, std::ostream* os) { *os << c.name; }

class Timer32Periods : public Timer32Model, public ::testing::WithParamInterface<PeriodCase> {};

// From LOAD the counter takes LOAD ticks to reach zero; after that each
// period is LOAD + 1 ticks, the tick at zero included.
TEST_P(Timer32Periods, InterruptAtZeroThenEveryLoadPlusOneTicks)
{
    const PeriodCase& c = GetParam();
    const std::uint32_t base = Timer32::kTimer2 * c.timer;
    const unsigned line = c.timer == 0 ? kInt1 : kInt2, other = c.timer == 0 ? kInt2 : kInt1;
    clock.advance_to(1000);
    write(base + Timer32::CONTROL, kSize32 | kPeriodic | kIe | c.prescale);
    write(base + Timer32::LOAD, c.load);
    write(base + Timer32::CONTROL, kSize32 | kPeriodic | kIe | c.prescale | kEnable);
    Cycles at = 1000 + Cycles{c.load} * c.divider;
    for (int i = 0; i < 3; ++i) {
        expect_rise_at(line, at);
        EXPECT_TRUE(nvic.line(kIntc));
        EXPECT_FALSE(nvic.line(other));
        EXPECT_EQ(read(base + Timer32::MIS), 1u);
        clock.advance_by(7);
        write(base + Timer32::INTCLR, 0);
        EXPECT_FALSE(nvic.line(line));
        EXPECT_FALSE(nvic.line(kIntc));
        at += Cycles{c.load + 1} * c.divider;
    }
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(Table, Timer32Periods,
                         ::testing::Values(PeriodCase{"Timer1Mclk", 0, 0, 1, 2999},
                                           PeriodCase{"Timer1Div16", 0, kDiv16, 16, 1000},
                                           PeriodCase{"Timer1Div256", 0, kDiv256, 256, 99},
                                           PeriodCase{"Timer2Mclk", 1, 0, 1, 12345},
                                           PeriodCase{"Timer2Div256", 1, kDiv256, 256, 1},
                                           PeriodCase{"HalfASecondAt3MHz", 0, 0, 1, 1'499'999}),
                         CaseName());

struct CountCase {
    const char* name;
    std::uint32_t control; // written before LOAD, enable included
    std::uint32_t load;
    Cycles after;
    std::uint32_t value;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class Timer32Counts : public Timer32Model, public ::testing::WithParamInterface<CountCase> {};

TEST_P(Timer32Counts, ValueReadsTheCountAtTheClockEdge)
{
    const CountCase& c = GetParam();
    clock.advance_to(500);
    write(Timer32::CONTROL, c.control);
    write(Timer32::LOAD, c.load);
    clock.advance_by(c.after);
    EXPECT_EQ(hex(read(Timer32::VALUE)), hex(c.value));
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Timer32Counts,
    ::testing::Values(CountCase{"JustLoaded", kSize32 | kEnable, 100, 0, 100},
                      CountCase{"OneTickIn", kSize32 | kEnable, 100, 1, 99},
                      CountCase{"AtZero", kSize32 | kEnable, 100, 100, 0},
                      CountCase{"FreeRunning32WrapsToTheTop", kSize32 | kEnable, 100, 101, 0xFFFF'FFFF},
                      CountCase{"FreeRunning16WrapsToFFFF", kEnable, 100, 103, 0xFFFD},
                      CountCase{"FreeRunning16SecondWrap", kEnable, 10, 11 + 0x10000, 0xFFFF},
                      CountCase{"PeriodicReloadsLoad", kSize32 | kPeriodic | kEnable, 100, 101, 100},
                      CountCase{"PeriodicSecondZero", kSize32 | kPeriodic | kEnable, 100, 201, 0},
                      CountCase{"PeriodicManyPeriodsOn", kSize32 | kPeriodic | kEnable, 100, 101 * 1000 + 50, 50},
                      CountCase{"OneShotStaysAtZero", kSize32 | kOneShot | kPeriodic | kEnable, 100, 100'000, 0},
                      CountCase{"Div16BetweenEdges", kSize32 | kDiv16 | kEnable, 100, 16 * 5 + 15, 95},
                      CountCase{"Div16OnTheEdge", kSize32 | kDiv16 | kEnable, 100, 16 * 6, 94},
                      CountCase{"Div256", kSize32 | kDiv256 | kEnable, 100, 256 * 3 - 1, 98},
                      CountCase{"SixteenBitsCountTheLowHalf", kEnable, 0x1'2345, 5, 0x2340},
                      CountCase{"DisabledHoldsTheLoad", kSize32, 777, 1'000'000, 777},
                      // 2^32 - 1 ticks from the top to zero, then the top again.
                      CountCase{"FreeRunning32FullTurn", kSize32 | kEnable, 0xFFFF'FFFF, (Cycles{1} << 32), 0xFFFF'FFFF}),
    CaseName());

// Start-up code often loads LOAD before it sets CONTROL: the counter,
// loaded while 16 bits wide, counts from all of LOAD once widened.
TEST_F(Timer32Model, LoadedWhileSixteenBitsWideThenWidenedCountsFromAllOfIt)
{
    write(Timer32::LOAD, 1'499'999);
    write(Timer32::CONTROL, kSize32 | kPeriodic | kIe | kEnable);
    EXPECT_EQ(read(Timer32::VALUE), 1'499'999u);
    expect_rise_at(kInt1, 1'499'999);
    expect_no_errors();
}

TEST_F(Timer32Model, AtResetNothingIsQueuedAndTheRegistersReadTheirResetValues)
{
    EXPECT_EQ(read(Timer32::LOAD), 0u);
    EXPECT_EQ(read(Timer32::VALUE), 0xFFFF'FFFFu);
    EXPECT_EQ(read(Timer32::CONTROL), 0x20u); // interrupt enabled, timer off
    EXPECT_EQ(read(Timer32::RIS), 0u);
    EXPECT_EQ(read(Timer32::MIS), 0u);
    EXPECT_EQ(read(Timer32::BGLOAD), 0u);
    EXPECT_EQ(read(Timer32::kTimer2 + Timer32::VALUE), 0xFFFF'FFFFu);
    EXPECT_EQ(read(Timer32::kTimer2 + Timer32::CONTROL), 0x20u);
    clock.advance_by(1'000'000);
    EXPECT_FALSE(t32.armed(0));
    EXPECT_FALSE(t32.armed(1));
    expect_no_errors();
}

// Without IE the flag still rises, read from the count: no event needed.
TEST_F(Timer32Model, AnInterruptlessTimerQueuesNothingYetItsFlagRises)
{
    write(Timer32::CONTROL, kSize32 | kPeriodic);
    write(Timer32::LOAD, 1000);
    write(Timer32::CONTROL, kSize32 | kPeriodic | kEnable);
    EXPECT_FALSE(t32.armed(0));
    clock.advance_by(999);
    EXPECT_EQ(read(Timer32::RIS), 0u);
    clock.advance_by(1);
    EXPECT_EQ(read(Timer32::RIS), 1u);
    EXPECT_EQ(read(Timer32::MIS), 0u);
    EXPECT_FALSE(nvic.line(kInt1));
    // Enabling the interrupt with the flag up raises the line at once.
    write(Timer32::CONTROL, kSize32 | kPeriodic | kEnable | kIe);
    EXPECT_TRUE(nvic.line(kInt1));
    EXPECT_FALSE(t32.armed(0)); // the flag is up: nothing left to rise
    write(Timer32::INTCLR, 1);
    EXPECT_FALSE(nvic.line(kInt1));
    EXPECT_TRUE(t32.armed(0));
    // The next zero, on the same phase as before.
    expect_rise_at(kInt1, 1000 + 1001 * 1);
    expect_no_errors();
}

TEST_F(Timer32Model, OneShotInterruptsOnceAndThenQueuesNothing)
{
    write(Timer32::CONTROL, kSize32 | kOneShot | kIe);
    write(Timer32::LOAD, 50);
    write(Timer32::CONTROL, kSize32 | kOneShot | kIe | kEnable);
    expect_rise_at(kInt1, 50);
    write(Timer32::INTCLR, 0);
    EXPECT_FALSE(t32.armed(0));
    clock.advance_by(10'000'000);
    EXPECT_FALSE(nvic.line(kInt1));
    EXPECT_EQ(read(Timer32::RIS), 0u);
    EXPECT_EQ(read(Timer32::VALUE), 0u);
    // Enabled again at zero it stays there: only a new LOAD starts it.
    write(Timer32::CONTROL, kSize32 | kOneShot | kIe);
    write(Timer32::CONTROL, kSize32 | kOneShot | kIe | kEnable);
    clock.advance_by(100);
    EXPECT_EQ(read(Timer32::RIS), 0u);
    const Cycles loaded = clock.now();
    write(Timer32::LOAD, 20);
    expect_rise_at(kInt1, loaded + 20);
    expect_no_errors();
}

TEST_F(Timer32Model, BackgroundLoadChangesTheNextReloadNotTheCount)
{
    write(Timer32::CONTROL, kSize32 | kPeriodic | kIe | kEnable);
    write(Timer32::LOAD, 100);
    clock.advance_to(40);
    write(Timer32::BGLOAD, 10);
    EXPECT_EQ(read(Timer32::VALUE), 60u);
    EXPECT_EQ(read(Timer32::LOAD), 10u);
    expect_rise_at(kInt1, 100);
    write(Timer32::INTCLR, 0);
    expect_rise_at(kInt1, 111);
    expect_no_errors();
}

TEST_F(Timer32Model, LoadingZeroIntoARunningTimerRaisesItsInterruptAtOnce)
{
    write(Timer32::CONTROL, kSize32 | kPeriodic | kIe | kEnable);
    write(Timer32::LOAD, 1000);
    clock.advance_to(300);
    write(Timer32::LOAD, 0);
    EXPECT_TRUE(nvic.line(kInt1));
    expect_no_errors();
}

TEST_F(Timer32Model, DisablingHoldsTheCountAndEnablingResumesIt)
{
    write(Timer32::CONTROL, kSize32 | kIe | kEnable);
    write(Timer32::LOAD, 1000);
    clock.advance_to(400);
    write(Timer32::CONTROL, kSize32 | kIe);
    EXPECT_FALSE(t32.armed(0));
    clock.advance_to(50'000);
    EXPECT_EQ(read(Timer32::VALUE), 600u);
    write(Timer32::CONTROL, kSize32 | kIe | kEnable);
    expect_rise_at(kInt1, 50'600);
    expect_no_errors();
}

// The counter counts MCLK, the clock the virtual clock counts: a faster
// MCLK brings the interrupt sooner in seconds, at the same cycle.
TEST_F(Timer32Model, AnMclkChangeMidCountKeepsTheDeadlineInMclkTicks)
{
    write(Timer32::CONTROL, kSize32 | kDiv16 | kPeriodic | kIe | kEnable);
    write(Timer32::LOAD, 30'000);
    clock.advance_to(160'008);
    cs_write(Cs::CTL0, 0x0003'0000); // DCO 12 MHz
    ASSERT_EQ(clock.mclk_hz(), 12'000'000u);
    EXPECT_EQ(read(Timer32::VALUE), 20'000u);
    expect_rise_at(kInt1, 480'000);
    const double seconds = clock.seconds();
    EXPECT_NEAR(seconds, 160'008 / 3e6 + (480'000 - 160'008) / 12e6, 1e-9);
    expect_no_errors();
}

TEST_F(Timer32Model, ResetDropsTheLinesAndQueuesNothing)
{
    write(Timer32::CONTROL, kSize32 | kPeriodic | kIe | kEnable);
    write(Timer32::LOAD, 10);
    write(Timer32::kTimer2 + Timer32::CONTROL, kSize32 | kPeriodic | kIe | kEnable);
    write(Timer32::kTimer2 + Timer32::LOAD, 100);
    clock.advance_to(10);
    ASSERT_TRUE(nvic.line(kInt1));
    t32.reset();
    EXPECT_FALSE(nvic.line(kInt1));
    EXPECT_FALSE(nvic.line(kIntc));
    EXPECT_FALSE(t32.armed(0));
    EXPECT_FALSE(t32.armed(1));
    clock.advance_by(1000);
    EXPECT_FALSE(nvic.line(kInt2));
    EXPECT_EQ(read(Timer32::kTimer2 + Timer32::VALUE), 0xFFFF'FFFFu);
}

struct MisuseCase {
    const char* name;
    std::uint32_t offset;
    unsigned size;
    std::uint32_t value;
};

void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }

class Timer32Misuse : public Timer32Model, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(Timer32Misuse, IsReportedAndChangesNothing)
{
    const MisuseCase& c = GetParam();
    write(Timer32::CONTROL, kSize32 | kPeriodic | kIe | kEnable);
    write(Timer32::LOAD, 1000);
    t32.write(c.offset, c.size, c.value);
    expect_one_error("TIMER32", c.offset);
    EXPECT_EQ(read(Timer32::VALUE), 1000u);
    EXPECT_EQ(read(Timer32::RIS), 0u);
    expect_rise_at(kInt1, 1000);
}

INSTANTIATE_TEST_SUITE_P(Table, Timer32Misuse,
                         ::testing::Values(MisuseCase{"ValueWrite", Timer32::VALUE, 4, 5},
                                           MisuseCase{"RisWrite", Timer32::RIS, 4, 1},
                                           MisuseCase{"MisWrite", Timer32::kTimer2 + Timer32::MIS, 4, 1},
                                           MisuseCase{"PastTimer1", 0x1C, 4, 0},
                                           MisuseCase{"PastTimer2", 0x3C, 4, 0},
                                           MisuseCase{"FarInTheWindow", 0x800, 4, 0},
                                           MisuseCase{"ByteWrite", Timer32::LOAD, 1, 0},
                                           MisuseCase{"HalfwordWrite", Timer32::LOAD, 2, 0}),
                         CaseName());

TEST_F(Timer32Model, ReservedPrescaleIsReportedAndDividesBy256)
{
    write(Timer32::CONTROL, kSize32 | 0x0C | kEnable);
    expect_one_error("TIMER32", Timer32::CONTROL);
    write(Timer32::LOAD, 10);
    clock.advance_by(256 * 4);
    EXPECT_EQ(read(Timer32::VALUE), 6u);
}

} // namespace
} // namespace trellow::sim::test
