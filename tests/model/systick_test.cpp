// SysTick on the virtual clock: wraps to the cycle, COUNTFLAG, the tick
// interrupt, and the register rules.
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

TEST_F(Models, SysTickWithReload2999WrapsEvery3000Cycles)
{
    systick.write(SysTick::RVR, 4, 2999);
    systick.write(SysTick::CVR, 4, 0);
    systick.write(SysTick::CSR, 4, SysTick::ENABLE | SysTick::TICKINT);
    EXPECT_EQ(systick.read(SysTick::CVR, 4), 0u) << "loads RVR on the first tick";
    clock.advance_by(1);
    EXPECT_EQ(systick.read(SysTick::CVR, 4), 2999u);
    clock.advance_by(2998);
    EXPECT_EQ(systick.read(SysTick::CVR, 4), 1u);
    EXPECT_FALSE(nvic.pending(Nvic::kSysTick));
    clock.advance_by(1);
    EXPECT_EQ(systick.read(SysTick::CVR, 4), 0u);
    EXPECT_TRUE(nvic.pending(Nvic::kSysTick)) << "at 3000 cycles";
    nvic.set_pending(Nvic::kSysTick, false);
    clock.advance_by(2999);
    EXPECT_FALSE(nvic.pending(Nvic::kSysTick));
    clock.advance_by(1);
    EXPECT_TRUE(nvic.pending(Nvic::kSysTick)) << "at 6000 cycles";
    EXPECT_EQ(clock.now(), 6000u);
    expect_no_errors();
}

// RVR is read only when the counter reloads: a new value written while a
// period counts takes effect at the next reload, for CVR and the interrupt
// alike (a tickless idle rewrites RVR right after restarting the count).
TEST_F(Models, SysTickTakesANewReloadValueAtTheNextReload)
{
    systick.write(SysTick::RVR, 4, 99);
    systick.write(SysTick::CVR, 4, 0);
    systick.write(SysTick::CSR, 4, SysTick::ENABLE | SysTick::TICKINT);
    const Cycles start = clock.now();
    clock.advance_by(2);
    systick.write(SysTick::RVR, 4, 999);
    clock.advance_by(4);
    EXPECT_EQ(systick.read(SysTick::CVR, 4), 94u) << "still the period loaded from 99";
    clock.advance_by(93);
    EXPECT_FALSE(nvic.pending(Nvic::kSysTick));
    clock.advance_by(1);
    EXPECT_EQ(clock.now() - start, 100u);
    EXPECT_TRUE(nvic.pending(Nvic::kSysTick)) << "the old period ends on time";
    EXPECT_EQ(systick.read(SysTick::CVR, 4), 0u);
    nvic.set_pending(Nvic::kSysTick, false);
    clock.advance_by(1);
    EXPECT_EQ(systick.read(SysTick::CVR, 4), 999u) << "the next reload takes the new value";
    clock.advance_by(998);
    EXPECT_FALSE(nvic.pending(Nvic::kSysTick));
    clock.advance_by(1);
    EXPECT_TRUE(nvic.pending(Nvic::kSysTick)) << "then a period of 1000";

    // Written before the first tick after enabling, the first reload takes it.
    systick.write(SysTick::CSR, 4, 0);
    systick.write(SysTick::CVR, 4, 0);
    systick.write(SysTick::RVR, 4, 99);
    systick.write(SysTick::CSR, 4, SysTick::ENABLE);
    systick.write(SysTick::RVR, 4, 49);
    clock.advance_by(1);
    EXPECT_EQ(systick.read(SysTick::CVR, 4), 49u);
    clock.advance_by(49);
    EXPECT_EQ(systick.read(SysTick::CSR, 4) & SysTick::COUNTFLAG, SysTick::COUNTFLAG);
    expect_no_errors();
}

TEST_F(Models, SysTickCountflagClearsOnReadAndOnCvrWrite)
{
    systick.write(SysTick::RVR, 4, 99);
    systick.write(SysTick::CSR, 4, SysTick::ENABLE);
    clock.advance_by(150);
    EXPECT_EQ(systick.read(SysTick::CSR, 4), SysTick::ENABLE | SysTick::CLKSOURCE | SysTick::COUNTFLAG);
    EXPECT_EQ(systick.read(SysTick::CSR, 4), SysTick::ENABLE | SysTick::CLKSOURCE) << "the read cleared it";
    EXPECT_FALSE(nvic.pending(Nvic::kSysTick)) << "TICKINT is clear";
    clock.advance_by(100);
    systick.write(SysTick::CVR, 4, 0x1234);
    EXPECT_EQ(systick.read(SysTick::CSR, 4) & SysTick::COUNTFLAG, 0u);
    EXPECT_EQ(systick.read(SysTick::CVR, 4), 0u) << "any write clears the counter";
    expect_no_errors();
}

TEST_F(Models, SysTickStoppedHoldsItsValueAndCostsNothing)
{
    hold_watchdog();
    systick.write(SysTick::RVR, 4, 999);
    systick.write(SysTick::CSR, 4, SysTick::ENABLE);
    clock.advance_by(301); // 0 -> 999 on the first tick, then 300 more
    EXPECT_EQ(systick.read(SysTick::CVR, 4), 699u);
    systick.write(SysTick::CSR, 4, 0);
    EXPECT_FALSE(clock.pending()) << "no event while stopped";
    clock.advance_by(5000);
    EXPECT_EQ(systick.read(SysTick::CVR, 4), 699u);
    systick.write(SysTick::CSR, 4, SysTick::ENABLE);
    clock.advance_by(699);
    EXPECT_EQ(systick.read(SysTick::CSR, 4) & SysTick::COUNTFLAG, SysTick::COUNTFLAG);
    // RVR 0: the counter stops at 0 and never wraps again.
    systick.write(SysTick::RVR, 4, 0);
    clock.advance_by(1000);
    systick.read(SysTick::CSR, 4);
    clock.advance_by(5000);
    EXPECT_EQ(systick.read(SysTick::CSR, 4) & SysTick::COUNTFLAG, 0u);
    EXPECT_FALSE(clock.pending());
}

TEST_F(Models, SysTickRegistersRefuseWhatTheyCannotHold)
{
    systick.write(SysTick::RVR, 4, 0x0100'0000);
    expect_one_error("SYSTICK", SysTick::RVR);
    systick.write(SysTick::RVR, 4, 0x00FF'FFFF);
    EXPECT_EQ(systick.read(SysTick::RVR, 4), 0x00FF'FFFFu);
    systick.write(SysTick::CALIB, 4, 0);
    expect_one_error("SYSTICK", SysTick::CALIB);
    systick.write(SysTick::CSR, 4, 0);
    EXPECT_EQ(systick.read(SysTick::CSR, 4), SysTick::CLKSOURCE) << "the core clock is its only source";
    expect_no_errors();
}

// A deep sleep stops the core clock SysTick counts: the count holds, no
// wrap comes, and it goes on from the same value once the clock runs.
TEST_F(Models, SysTickHoldsWhileTheCoreClockIsStopped)
{
    systick.write(SysTick::RVR, 4, 2999);
    systick.write(SysTick::CVR, 4, 0);
    systick.write(SysTick::CSR, 4, SysTick::ENABLE | SysTick::TICKINT);
    clock.advance_by(1'000);
    const std::uint32_t before = systick.read(SysTick::CVR, 4);
    systick.halt(true);
    clock.advance_by(100'000);
    EXPECT_EQ(systick.read(SysTick::CVR, 4), before);
    EXPECT_FALSE(nvic.pending(Nvic::kSysTick));
    systick.halt(false);
    clock.advance_by(before - 1);
    EXPECT_FALSE(nvic.pending(Nvic::kSysTick));
    clock.advance_by(1);
    EXPECT_TRUE(nvic.pending(Nvic::kSysTick)) << "the wrap a period after the stop, not before";
}

} // namespace
} // namespace trellow::sim::test
