// Watchdog: timeouts at exactly the selected interval of the selected clock,
// hold, counter clear, password violations, and clock changes mid-count.
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

// Shared check for the tests below: each one sets the watchdog up through register writes or clock
// changes, then moves the virtual clock and counts the resets signalled. The deadline is an
// absolute cycle, not a duration, and has to lie ahead of the current time. Stopping one cycle
// short first is what pins the timeout to an exact cycle.
class Watchdog : public Models {
protected:
    // The timeout comes at `deadline`, not a cycle before.
    void expect_timeout_at(Cycles deadline)
    {
        const int before = signals.watchdog_resets;
        clock.advance_to(deadline - 1);
        EXPECT_EQ(signals.watchdog_resets, before) << "early, before " << deadline;
        clock.advance_to(deadline);
        EXPECT_EQ(signals.watchdog_resets, before + 1) << "not at " << deadline;
    }
};

TEST_F(Watchdog, FirmwareThatNeverHoldsItIsResetAfter2To15SmclkCycles)
{
    expect_timeout_at(32'768);
    // Over 30 further intervals pass with no second timeout; only the reset below starts the count
    // again, from the current cycle.
    clock.advance_by(1'000'000); // one timeout per reset of the chip
    EXPECT_EQ(signals.watchdog_resets, 1);
    wdt.reset();
    expect_timeout_at(clock.now() + 32'768);
    expect_no_errors();
}

// `ctl` carries the 0x5A password in its high byte; `cycles` is counted from the write, not from
// power-up.
struct IntervalCase {
    const char* name;
    std::uint32_t ctl;
    Cycles cycles; // at MCLK = SMCLK = 3 MHz
};

class WatchdogIntervals : public Watchdog, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(WatchdogIntervals, TimeoutAfterTheSelectedTicksOfTheSelectedClock)
{
    clock.advance_to(1000);
    // The 1000 ticks counted since power-up already exceed the shorter intervals such as 64, so
    // the count has to restart with the write.
    wdt.write(WdtA::CTL, 2, GetParam().ctl | WdtA::kCounterClear);
    expect_timeout_at(1000 + GetParam().cycles);
    expect_no_errors();
}

// The low three bits choose the interval and bits 5 and 6 the clock. A VLO tick lasts 300 cycles,
// so 64 of them take 19200; 512 BCLK ticks at 32768 Hz are 1/64 s, or 46875 cycles.
INSTANTIATE_TEST_SUITE_P(Table, WatchdogIntervals,
                         ::testing::Values(IntervalCase{"Smclk2To31", 0x5A00, Cycles{1} << 31},
                                           IntervalCase{"Smclk2To27", 0x5A01, Cycles{1} << 27},
                                           IntervalCase{"Smclk2To23", 0x5A02, Cycles{1} << 23},
                                           IntervalCase{"Smclk2To19", 0x5A03, Cycles{1} << 19},
                                           IntervalCase{"Smclk2To15", 0x5A04, 32'768},
                                           IntervalCase{"Smclk2To13", 0x5A05, 8'192},
                                           IntervalCase{"Smclk2To9", 0x5A06, 512},
                                           IntervalCase{"Smclk2To6", 0x5A07, 64},
                                           // 64 / 32768 s at 3 MHz is 5859.375 cycles: never early
                                           IntervalCase{"Aclk2To6", 0x5A27, 5'860},
                                           IntervalCase{"Vlo2To6", 0x5A47, 19'200},
                                           IntervalCase{"Bclk2To9", 0x5A66, 46'875}),
                         CaseName());

TEST_F(Watchdog, HoldStopsTheCountAndReleaseResumesIt)
{
    clock.advance_to(10'000);
    // Password, hold bit 0x80 and the 2^15 interval unchanged, so the release can pick up the same
    // count.
    wdt.write(WdtA::CTL, 2, 0x5A84);
    EXPECT_FALSE(wdt.running());
    clock.advance_by(100'000'000);
    EXPECT_EQ(signals.watchdog_resets, 0);
    const Cycles released = clock.now();
    wdt.write(WdtA::CTL, 2, 0x5A04); // no counter clear: 10000 ticks already counted
    expect_timeout_at(released + 22'768);
}

TEST_F(Watchdog, CounterClearRestartsTheInterval)
{
    clock.advance_to(30'000);
    // Without the clear bit 0x08 the timeout would come at 32768, only 2768 cycles later.
    wdt.write(WdtA::CTL, 2, 0x5A0C);
    EXPECT_EQ(wdt.read(WdtA::CTL, 2), 0x6904u); // the clear bit reads 0
    expect_timeout_at(30'000 + 32'768);
}

TEST_F(Watchdog, WrongPasswordResetsTheChipAndIsReported)
{
    wdt.write(WdtA::CTL, 2, 0x6980); // the read key is not the password
    EXPECT_EQ(signals.watchdog_resets, 1);
    expect_one_error("WDT_A", WdtA::CTL);
    // The refused value had the hold bit set; a running counter shows that none of it was taken.
    EXPECT_TRUE(wdt.running());
}

TEST_F(Watchdog, ByteWritesCannotCarryThePassword)
{
    // Even 0x5A written to the upper byte, where the password sits, is a violation, and each of
    // the two writes resets the chip.
    for (const std::uint32_t offset : {0x0Cu, 0x0Du}) {
        wdt.write(offset, 1, 0x5A);
        expect_one_error("WDT_A", offset);
    }
    EXPECT_EQ(signals.watchdog_resets, 2);
    EXPECT_TRUE(wdt.running());
}

TEST_F(Watchdog, OtherAccessesAreReportedWithoutReset)
{
    // The right password and the hold bit, but at the wrong width: the write is dropped, so the
    // counter still runs at the end.
    wdt.write(WdtA::CTL, 4, 0x5A80);
    expect_one_error("WDT_A", WdtA::CTL);
    wdt.write(0x00, 2, 0x5A80);
    expect_one_error("WDT_A", 0x00);
    EXPECT_EQ(wdt.read(0x0E, 2), 0u);
    expect_one_error("WDT_A", 0x0E);
    EXPECT_EQ(signals.watchdog_resets, 0);
    EXPECT_TRUE(wdt.running());
}

TEST_F(Watchdog, IntervalTimerModeNeverResets)
{
    // 0x1F is interval mode 0x10, counter clear 0x08 and interval 7; over 150000 intervals then go
    // by.
    wdt.write(WdtA::CTL, 2, 0x5A1F); // interval mode, 2^6
    clock.advance_by(10'000'000);
    EXPECT_EQ(signals.watchdog_resets, 0);
}

TEST_F(Watchdog, SlowerSourceStretchesTheRestOfTheInterval)
{
    clock.advance_to(16'384);    // half the ticks counted at 3 MHz
    // The 16384 ticks left now take two MCLK cycles each, 32768 in all.
    cs_write(Cs::CTL1, 0x10000033); // SMCLK / 2
    expect_timeout_at(16'384 + 32'768);
}

TEST_F(Watchdog, SlowerMclkMeansFewerCyclesForTheSameTicks)
{
    clock.advance_to(16'384);
    // Two SMCLK ticks now pass in each MCLK cycle, so the 16384 left take 8192.
    cs_write(Cs::CTL1, 0x00010033); // MCLK 1.5 MHz, SMCLK still 3 MHz
    expect_timeout_at(16'384 + 8'192);
}

TEST_F(Watchdog, PresetStartsFromAFreshCount)
{
    clock.advance_to(20'000);
    // A preset takes the value as the register reads, with 0x69 on top, which as a write would be
    // a violation.
    wdt.preset(WdtA::CTL, 2, 0x6907);
    expect_timeout_at(20'000 + 64);
    wdt.preset(WdtA::CTL, 2, 0x6980);
    clock.advance_by(1'000'000);
    // The one reset is from the first preset; the second set the hold bit.
    EXPECT_EQ(signals.watchdog_resets, 1);
    expect_no_errors();
}

} // namespace
} // namespace trellow::sim::test
