// The virtual clock: deadline order, exact periods, conversions between
// clock domains, and time across MCLK changes.
#include <gtest/gtest.h>

#include <string>

#include "sim/base/clock.h"
#include "tests/support/case_name.h"

namespace trellow::sim {
namespace {

// Each test drives a clock of its own by hand: it schedules actions at absolute cycles or at a
// distance from now(), advances the clock, and checks what fired and what time it reads. Actions
// run within the advancing call and capture the test's locals by reference, so those locals must
// outlive it. Scheduling returns an identity that cancel() takes later. The conversion table turns
// ticks of another clock into MCLK cycles, and the final tests change the MCLK rate and reset the
// clock.
TEST(VirtualClock, FiresInDeadlineOrderAndTiesInSchedulingOrder)
{
    VirtualClock clock;
    std::string order;
    clock.schedule_at(20, [&] { order += 'c'; });
    clock.schedule_at(10, [&] { order += 'a'; });
    clock.schedule_at(20, [&] { order += 'd'; });
    clock.schedule_at(10, [&] { order += 'b'; });
    // One cycle short of the later pair, so just the two events at 10 fire, although 'c' was
    // scheduled before both. Advancing to exactly 20 then fires the rest, as a deadline is
    // inclusive.
    clock.advance_to(19);
    EXPECT_EQ(order, "ab");
    EXPECT_EQ(clock.now(), 19u);
    clock.advance_to(20);
    EXPECT_EQ(order, "abcd");
    EXPECT_FALSE(clock.pending());
}

TEST(VirtualClock, ActionSeesItsOwnDeadlineSoRescheduledPeriodsStayExact)
{
    VirtualClock clock;
    std::vector<Cycles> fired;
    // A named std::function, so that the lambda can capture itself by reference and schedule
    // itself again.
    std::function<void()> tick = [&] {
        fired.push_back(clock.now());
        // The distance counts from now(), which has to be the event's own deadline: 7 + 7 gives
        // 14. Were now() already 1000 here, the second tick would land at 1007 and be missed. The
        // fourth firing schedules nothing, which ends the chain.
        if (fired.size() < 4) clock.schedule_in(7, tick);
    };
    clock.schedule_in(7, tick);
    clock.advance_to(1000); // one jump over every deadline
    EXPECT_EQ(fired, (std::vector<Cycles>{7, 14, 21, 28}));
    EXPECT_EQ(clock.now(), 1000u);
}

TEST(VirtualClock, EventScheduledForNowFromAnActionFiresInTheSameAdvance)
{
    VirtualClock clock;
    int second = 0;
    // The inner event's deadline is 5 + 0, the very cycle being processed, so the advance has to
    // look for due events again after each action. second stays 0 if it does not.
    clock.schedule_at(5, [&] { clock.schedule_in(0, [&] { second = static_cast<int>(clock.now()); }); });
    clock.advance_to(5);
    EXPECT_EQ(second, 5);
}

TEST(VirtualClock, CancelRemovesOnlyThatEventAndIsHarmlessLater)
{
    VirtualClock clock;
    int fired = 0;
    // The increments 1 and 10 make the sum tell which event ran: 10 is the second alone, 11 would
    // be both.
    const auto a = clock.schedule_at(10, [&] { fired += 1; });
    clock.schedule_at(10, [&] { fired += 10; });
    clock.cancel(a);
    clock.advance_to(10);
    EXPECT_EQ(fired, 10);
    clock.cancel(a); // already gone
    clock.cancel(0); // never existed
    EXPECT_FALSE(clock.pending());
}

TEST(VirtualClock, TimeNeverRunsBackwards)
{
    VirtualClock clock;
    clock.advance_to(100);
    clock.advance_to(50);
    EXPECT_EQ(clock.now(), 100u);
    int fired = 0;
    clock.schedule_at(40, [&] { fired = static_cast<int>(clock.now()); }); // already past: fires at once
    // A zero-length advance is enough to have an overdue event run. Its action reads 100, the
    // current time, and not the deadline 40.
    clock.advance_by(0);
    EXPECT_EQ(fired, 100);
}

TEST(VirtualClock, NextDeadlineIsTheEarliest)
{
    VirtualClock clock;
    EXPECT_FALSE(clock.next_deadline().has_value());
    clock.schedule_at(30, [] {});
    const auto early = clock.schedule_at(12, [] {});
    EXPECT_EQ(clock.next_deadline(), 12u);
    // Cancelling the earliest event has to bring the next one, at 30, to the front.
    clock.cancel(early);
    EXPECT_EQ(clock.next_deadline(), 30u);
}

// One row of the table: cycles is ticks * mclk_hz / source_hz, rounded up. Three ticks at 2 Hz
// last 1.5 s, which is 4,500,000 cycles at 3 MHz.
struct Conversion {
    const char* name;
    std::uint64_t ticks;
    std::uint32_t source_hz;
    std::uint32_t mclk_hz;
    Cycles cycles;
};

class CyclesFor : public ::testing::TestWithParam<Conversion> {};

// A result rounded down would place a deadline before the tick it stands for: one tick at 6 MHz is
// half a cycle of 3 MHz and must give 1, not 0.
TEST_P(CyclesFor, RoundsUpSoNoDeadlineFiresEarly)
{
    const Conversion& c = GetParam();
    VirtualClock clock;
    clock.set_mclk_hz(c.mclk_hz);
    EXPECT_EQ(clock.cycles_for(c.ticks, c.source_hz), c.cycles);
}

// NoOverflow multiplies 2^31 by 48,000,000, about 1.03e17, which needs 64-bit arithmetic before
// the division.
INSTANTIATE_TEST_SUITE_P(
    Table, CyclesFor,
    ::testing::Values(Conversion{"UartFrameSameClock", 260, 3'000'000, 3'000'000, 260},
                      Conversion{"OneCrystalTickRoundsUp", 1, 32'768, 3'000'000, 92}, // 91.55
                      Conversion{"ExactSecond", 32'768, 32'768, 3'000'000, 3'000'000},
                      Conversion{"NoOverflow", 1u << 31, 10'000, 48'000'000, 10'307'921'510'400},
                      Conversion{"SlowSource", 3, 2, 3'000'000, 4'500'000},
                      Conversion{"HalfTheClock", 1, 1'500'000, 3'000'000, 2},
                      Conversion{"FasterThanTheClock", 1, 6'000'000, 3'000'000, 1},
                      Conversion{"NoTicks", 0, 32'768, 3'000'000, 0}),
    trellow::test::CaseName());

// A source at 0 Hz must not lead to a division by zero. The test asks just for a deadline in the
// upper half of the 64-bit range, leaving the exact value open.
TEST(VirtualClock, SilentSourceNeverComes)
{
    VirtualClock clock;
    EXPECT_GE(clock.cycles_for(1, 0), UINT64_MAX / 2);
}

// Each stretch counts at the rate in force while it passed: 3,000,000 cycles at 3 MHz give 1.0 s
// and 24,000,000 at 48 MHz add 0.5 s. Dividing the total of 27,000,000 by the current rate would
// give 0.5625 s.
TEST(VirtualClock, SecondsStayExactAcrossMclkChanges)
{
    VirtualClock clock;
    clock.advance_by(3'000'000);
    EXPECT_DOUBLE_EQ(clock.seconds(), 1.0);
    clock.set_mclk_hz(48'000'000);
    clock.advance_by(24'000'000);
    EXPECT_DOUBLE_EQ(clock.seconds(), 1.5);
    clock.set_mclk_hz(0); // not a rate: ignored
    EXPECT_EQ(clock.mclk_hz(), 48'000'000u);
    clock.advance_by(48'000'000);
    EXPECT_DOUBLE_EQ(clock.seconds(), 2.5);
}

// Identities must not start over at reset. Here the first event before and the first after it
// would otherwise share one, and the late cancel would remove the new event.
TEST(VirtualClock, ResetForgetsTimeAndEventsButNotIdentities)
{
    VirtualClock clock;
    clock.set_mclk_hz(48'000'000);
    const auto before = clock.schedule_at(10, [] {});
    // Moves time off zero yet leaves the event at 10 pending, so reset() has both to clear.
    clock.advance_to(5);
    clock.reset();
    EXPECT_EQ(clock.now(), 0u);
    EXPECT_EQ(clock.mclk_hz(), VirtualClock::kResetMclkHz);
    EXPECT_DOUBLE_EQ(clock.seconds(), 0.0);
    EXPECT_FALSE(clock.pending());
    // A model that cancels its pre-reset event must not hit a new one.
    int fired = 0;
    clock.schedule_at(10, [&] { ++fired; });
    clock.cancel(before);
    clock.advance_to(10);
    EXPECT_EQ(fired, 1);
}

} // namespace
} // namespace trellow::sim
