// RTC_C: the calendar stepping on the second in binary and BCD through
// month ends and leap years, the alarms, the time events, the prescalers'
// intervals, RTCIV's order, the key lock, the converters, hold.
#include "sim/blocks/rtc_c.h"
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

constexpr unsigned kRtcLine = 29; // from the chip's vector table
// A tick is 3'000'000 / 32768 = 91.55 cycles, not a whole number, so deadlines given in ticks are
// rounded up to the next cycle.
constexpr Cycles kSecond = 3'000'000; // MCLK at reset, 32768 BCLK ticks
// kHold and kBcd are bits of RTCCTL13. kAe is the enable bit at the top of each alarm byte; it
// shares the value 0x80 with kBcd but never the register.
constexpr std::uint32_t kHold = 0x40, kBcd = 0x80, kAe = 0x80;
// Interrupt enables in the low byte of RTCCTL0. Each is its flag below shifted left by four: 0x10
// for 0x01, 0x20 for 0x02, 0x40 for 0x04.
constexpr std::uint32_t kRdyIe = 0x10, kAIe = 0x20, kTevIe = 0x40;
constexpr std::uint32_t kRdyIfg = 0x01, kAIfg = 0x02, kTevIfg = 0x04;

// Plain numbers whatever form the registers hold. The order runs from the year down, the reverse
// of RtcC::Calendar's, which starts at the seconds; take care when copying rows between the
// tables.
struct Time {
    unsigned year, mon, day, dow, hour, min, sec;
    bool operator==(const Time&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Time& t)
{
    return os << t.year << "-" << t.mon << "-" << t.day << " (" << t.dow << ") " << t.hour << ":" << t.min << ":"
              << t.sec;
}

// One decimal digit per nibble, four digits at most: 2024 gives 0x2024, and digits above the
// thousands are dropped. bin() is the inverse for valid BCD.
std::uint32_t bcd(unsigned n) { return (n / 1000 % 10) << 12 | (n / 100 % 10) << 8 | (n / 10 % 10) << 4 | n % 10; }
unsigned bin(std::uint32_t v) { return (v >> 12 & 0xF) * 1000 + (v >> 8 & 0xF) * 100 + (v >> 4 & 0xF) * 10 + (v & 0xF); }

class RtcModel : public Models {
protected:
    RtcC& rtc = chip.get<RtcC>();

    void write(std::uint32_t offset, std::uint32_t value) { rtc.write(offset, 2, value); }
    std::uint32_t read(std::uint32_t offset) { return rtc.read(offset, 2); }
    // The key is the high byte of RTCCTL0. Writing it as a single byte leaves the enables and
    // flags in the low byte alone.
    void unlock() { rtc.write(RtcC::RTCCTL0 + 1, 1, RtcC::kKey); }
    void lock() { rtc.write(RtcC::RTCCTL0 + 1, 1, 0); }
    // Key and low byte go in one halfword, so no unlock() is needed before. The low byte holds
    // flags as well as enables, so pass every bit that should be set afterwards.
    void ctl0(std::uint32_t low) { write(RtcC::RTCCTL0, RtcC::kKey << 8 | low); }
    // Replaces the whole register: passing 0 releases the hold, selects binary and sets RTCTEV to
    // 0. The block is locked again on return.
    void ctl13(std::uint32_t v)
    {
        unlock();
        write(RtcC::RTCCTL13, v);
        lock();
    }

    // Held, in the form `in_bcd` asks for, the time set; then running.
    void set_time(const Time& t, bool in_bcd = false, std::uint32_t tev = 0)
    {
        const auto f = [in_bcd](unsigned n) { return in_bcd ? bcd(n) : n; };
        // The form is chosen before the fields are written, so that they are taken as BCD or
        // binary as meant. The hold keeps the calendar from stepping between the four writes; the
        // last ctl13() starts it. RTCPS is not written, so the first second is a full one only if
        // the prescalers stood at 0, as they do after reset.
        ctl13(kHold | (in_bcd ? kBcd : 0) | tev);
        write(RtcC::RTCTIM0, f(t.min) << 8 | f(t.sec));
        // The day of the week is 0 to 6, the same in BCD and binary, so it needs no conversion.
        write(RtcC::RTCTIM1, t.dow << 8 | f(t.hour));
        write(RtcC::RTCDATE, f(t.mon) << 8 | f(t.day));
        write(RtcC::RTCYEAR, f(t.year));
        ctl13((in_bcd ? kBcd : 0) | tev);
    }

    // `in_bcd` must match the form the block is in, since the registers are decoded by it and
    // RTCCTL13 is not consulted.
    Time time(bool in_bcd = false)
    {
        const auto f = [in_bcd](std::uint32_t v) { return in_bcd ? bin(v) : v; };
        const std::uint32_t tim0 = read(RtcC::RTCTIM0), tim1 = read(RtcC::RTCTIM1), date = read(RtcC::RTCDATE);
        return {f(read(RtcC::RTCYEAR)), f(date >> 8), f(date & 0xFF), tim1 >> 8, f(tim1 & 0xFF), f(tim0 >> 8),
                f(tim0 & 0xFF)};
    }

    // The RTC line rises at `deadline`, not a cycle before.
    void expect_rise_at(Cycles deadline)
    {
        // `deadline` is an absolute cycle and must still lie ahead. The line must be low by then,
        // so a test that waits twice has to take the flag through RTCIV in between.
        clock.advance_to(deadline - 1);
        EXPECT_FALSE(nvic.line(kRtcLine)) << "early, before " << deadline;
        clock.advance_to(deadline);
        EXPECT_TRUE(nvic.line(kRtcLine)) << "not at " << deadline;
    }
};

// kSecond and the tick arithmetic rest on these two rates. If the reset clocks change, this test
// tells why the timing tests fail.
TEST_F(RtcModel, TheClocksAreWhatTheTestsTakeThemFor)
{
    EXPECT_EQ(clock.mclk_hz(), 3'000'000u);
    // Stays 0 if no output is named BCLK, so a missing line fails the check too.
    std::uint32_t bclk = 0;
    for (const ClockLine* c : cs.clock_outputs())
        if (c->name() == "BCLK") bclk = c->hz();
    EXPECT_EQ(bclk, 32'768u);
}

// Both times are plain numbers; `in_bcd` only selects the form the registers use.
struct RolloverCase {
    const char* name;
    Time from, to; // one second apart
    bool in_bcd = false;
};

// Makes GoogleTest print a row by its name instead of its raw bytes.
void PrintTo(const RolloverCase& c, std::ostream* os) { *os << c.name; }

class RtcRollover : public RtcModel, public ::testing::WithParamInterface<RolloverCase> {};

TEST_P(RtcRollover, OneSecondOn)
{
    const RolloverCase& c = GetParam();
    set_time(c.from, c.in_bcd);
    // The writes in set_time() take no cycles of their own, so the release and this reading fall
    // on the same cycle, and the step is due exactly kSecond later.
    const Cycles started = clock.now();
    EXPECT_EQ(time(c.in_bcd), c.from);
    clock.advance_to(started + kSecond - 1);
    EXPECT_EQ(time(c.in_bcd), c.from) << "early";
    clock.advance_to(started + kSecond);
    EXPECT_EQ(time(c.in_bcd), c.to);
    expect_no_errors();
}

// The day of the week is a counter of its own, stepped with the day and wrapping from 6 to 0; it
// is not worked out from the date, so a row may start from any value. 2100 divides by 100 but not
// by 400 and has no leap day, while 2000 has one. In BcdTens minute 0x09 must become 0x10, not
// 0x0A. The year field has 12 bits, so 4095 is followed by 0.
INSTANTIATE_TEST_SUITE_P(
    Table, RtcRollover,
    ::testing::Values(
        RolloverCase{"NextSecond", {2024, 5, 17, 5, 10, 20, 30}, {2024, 5, 17, 5, 10, 20, 31}},
        RolloverCase{"NextMinute", {2024, 5, 17, 5, 10, 20, 59}, {2024, 5, 17, 5, 10, 21, 0}},
        RolloverCase{"NextHour", {2024, 5, 17, 5, 10, 59, 59}, {2024, 5, 17, 5, 11, 0, 0}},
        RolloverCase{"Feb28IntoTheLeapDay", {2024, 2, 28, 3, 23, 59, 59}, {2024, 2, 29, 4, 0, 0, 0}},
        RolloverCase{"LeapDayIntoMarch", {2024, 2, 29, 4, 23, 59, 59}, {2024, 3, 1, 5, 0, 0, 0}},
        RolloverCase{"Feb28IntoMarchInACommonYear", {2023, 2, 28, 2, 23, 59, 59}, {2023, 3, 1, 3, 0, 0, 0}},
        RolloverCase{"CenturyNotLeap", {2100, 2, 28, 0, 23, 59, 59}, {2100, 3, 1, 1, 0, 0, 0}},
        RolloverCase{"FourHundredYearsLeap", {2000, 2, 28, 1, 23, 59, 59}, {2000, 2, 29, 2, 0, 0, 0}},
        RolloverCase{"ThirtyDayMonth", {2023, 4, 30, 0, 23, 59, 59}, {2023, 5, 1, 1, 0, 0, 0}},
        RolloverCase{"NewYearAndTheWeekWraps", {2023, 12, 31, 6, 23, 59, 59}, {2024, 1, 1, 0, 0, 0, 0}},
        RolloverCase{"BcdLeapDay", {2024, 2, 28, 3, 23, 59, 59}, {2024, 2, 29, 4, 0, 0, 0}, true},
        RolloverCase{"BcdNewYear", {1999, 12, 31, 5, 23, 59, 59}, {2000, 1, 1, 6, 0, 0, 0}, true},
        RolloverCase{"BcdTens", {2024, 9, 9, 1, 9, 9, 59}, {2024, 9, 9, 1, 9, 10, 0}, true},
        RolloverCase{"YearFieldWraps", {4095, 12, 31, 6, 23, 59, 59}, {0, 1, 1, 0, 0, 0, 0}},
        // Values the calendar never counts to carry at once.
        RolloverCase{"April31Carries", {2023, 4, 31, 0, 23, 59, 59}, {2023, 5, 1, 1, 0, 0, 0}},
        RolloverCase{"Second63Carries", {2023, 4, 3, 0, 10, 0, 63}, {2023, 4, 3, 0, 10, 1, 0}}),
    CaseName());

// Nobody waits on it: nothing is queued, and a read long after gives the
// time and the flags as the updates left them.
TEST_F(RtcModel, ARunningClockNoOneWaitsOnQueuesNothingAndReadsTrue)
{
    // Over 400 days an unserviced watchdog would expire long before the end.
    hold_watchdog();
    set_time({2023, 12, 31, 0, 23, 59, 30}, false, 2); // RTCTEV midnight
    EXPECT_FALSE(rtc.armed());
    clock.advance_by((400 * 86400 + 45) * kSecond);
    EXPECT_FALSE(rtc.armed());
    // The first 30 seconds reach 2024-01-01 00:00:00, leaving 400 days and 15 seconds. 2024 has
    // 366 days, so 34 days remain from 2025-01-01, which gives 4 February. The day of the week
    // goes from 0 to 1 at the first midnight, then on by 400 % 7 = 1, to 2.
    EXPECT_EQ(time(), (Time{2025, 2, 4, 2, 0, 0, 15}));
    // The time event's flag comes from the midnights passed. The alarm's stays clear because no
    // alarm field was enabled.
    EXPECT_EQ(read(RtcC::RTCCTL0) & (kRdyIfg | kTevIfg | kAIfg), kRdyIfg | kTevIfg);
    expect_no_errors();
}

struct SpanCase {
    const char* name;
    // In the order second, minute, hour, day of week, day, month, year.
    RtcC::Calendar from;
    std::uint64_t seconds;
};

void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

// Needs no chip: next_second() and advance() are called on the class with a calendar passed in.
class RtcSpans : public ::testing::TestWithParam<SpanCase> {};

// The calendar worked out over a span lands where a step per second does.
TEST_P(RtcSpans, AdvanceLandsWhereEverySecondsStepDoes)
{
    const SpanCase& c = GetParam();
    RtcC::Calendar stepped = c.from;
    // The step per second is the reference. The longest rows take about 3.5 million steps, so much
    // longer spans would slow the suite.
    for (std::uint64_t s = 0; s < c.seconds; ++s) stepped = RtcC::next_second(stepped);
    const RtcC::Calendar jumped = RtcC::advance(c.from, c.seconds);
    EXPECT_EQ(jumped, stepped) << jumped.year << "-" << jumped.mon << "-" << jumped.day << " " << jumped.hour << ":"
                               << jumped.min << ":" << jumped.sec << " dow " << jumped.dow;
}

// The rows aim at places where arithmetic on whole days could part from stepping: a leap day, a
// century without one, the year wrapping after 4095, and starting values out of range (second 63,
// April 31, hour 27), which must carry just as next_second() carries them. IntoTheLeapDay goes
// from 23:59:30 by 31 seconds to 00:00:01 on 29 February.
INSTANTIATE_TEST_SUITE_P(
    Table, RtcSpans,
    ::testing::Values(SpanCase{"Nothing", {30, 59, 23, 3, 28, 2, 2024}, 0},
                      SpanCase{"IntoTheLeapDay", {30, 59, 23, 3, 28, 2, 2024}, 31},
                      SpanCase{"FortyDaysOverTheLeapDay", {17, 3, 5, 1, 20, 2, 2024}, 40 * 86400 + 3671},
                      SpanCase{"FortyDaysInACentury", {59, 59, 23, 0, 27, 2, 2100}, 40 * 86400 + 1},
                      SpanCase{"OverTheYearFieldsWrap", {0, 0, 12, 6, 30, 12, 4095}, 3 * 86400 + 7},
                      SpanCase{"FromASecond63", {63, 10, 4, 2, 3, 4, 2023}, 100'000},
                      SpanCase{"FromApril31", {5, 59, 23, 2, 31, 4, 2023}, 86400 * 3 + 11},
                      SpanCase{"FromHour27", {0, 0, 27, 2, 3, 4, 2023}, 7200}),
    CaseName());

TEST_F(RtcModel, SecondsStepOnTheSecondAndReadyRisesWithThem)
{
    ctl0(kRdyIe);
    // Starting off cycle 0 shows that seconds are counted from the release of the hold: the first
    // update is due at 3'012'345.
    clock.advance_to(12'345);
    set_time({2024, 1, 1, 1, 0, 0, 0});
    for (unsigned s = 1; s <= 3; ++s) {
        expect_rise_at(12'345 + s * kSecond);
        EXPECT_EQ(read(RtcC::RTCTIM0), s);
        // Reading RTCIV gives the cause and takes its flag, which drops the line. The next round
        // needs that, as it first checks that the line is low.
        EXPECT_EQ(read(RtcC::RTCIV), RtcC::kReady);
        EXPECT_FALSE(nvic.line(kRtcLine));
        EXPECT_EQ(read(RtcC::RTCIV), RtcC::kNone);
    }
    expect_no_errors();
}

// BCLK's ticks are what count: a faster MCLK mid-second brings the update
// at the same moment, in more cycles.
TEST_F(RtcModel, AnMclkChangeMidSecondKeepsTheUpdateOnTheSecond)
{
    ctl0(kRdyIe);
    set_time({2024, 1, 1, 1, 0, 0, 0});
    clock.advance_to(kSecond / 2);
    cs_write(Cs::CTL0, 0x0003'0000); // DCO 12 MHz
    ASSERT_EQ(clock.mclk_hz(), 12'000'000u);
    // Half a second is 16'384 ticks, and the change of MCLK must not lose or add any. The other
    // 16'384 last half a second too, now 6'000'000 cycles at 12 MHz.
    EXPECT_EQ(read(RtcC::RTCPS), 16'384u);
    expect_rise_at(kSecond / 2 + 6'000'000);
    EXPECT_NEAR(clock.seconds(), 1.0, 1e-9);
    EXPECT_EQ(read(RtcC::RTCTIM0), 1u);
    expect_no_errors();
}

// Nothing touched the block for half a minute when MCLK moves: the time
// event is still at the minute.
TEST_F(RtcModel, AnMclkChangeAfterQuietSecondsKeepsTheTimeEventAtTheMinute)
{
    ctl0(kTevIe);
    set_time({2024, 1, 1, 1, 10, 41, 0}); // RTCTEV: each minute
    // Nothing reads or writes the block during these 30 seconds, so they must be accounted for at
    // the old rate when MCLK changes. The minute then falls at 90'000'000 + 360'000'000 cycles.
    clock.advance_to(30 * kSecond);
    cs_write(Cs::CTL0, 0x0003'0000); // DCO 12 MHz
    ASSERT_EQ(clock.mclk_hz(), 12'000'000u);
    expect_rise_at(30 * kSecond + 30 * 12'000'000);
    EXPECT_EQ(time(), (Time{2024, 1, 1, 1, 10, 42, 0}));
    expect_no_errors();
}

// RTCPS is the prescalers' count: writing it moves the next update.
TEST_F(RtcModel, WritingThePrescalersMovesTheNextUpdate)
{
    ctl0(kRdyIe);
    set_time({2024, 1, 1, 1, 0, 0, 0});
    // Cycle 1000 is 10.92 ticks in. Edge 26 falls at 26 * 91.55 = 2380.4 cycles, so the line rises
    // at 2381.
    clock.advance_to(1000);
    write(RtcC::RTCPS, 0x7FF0); // 16 ticks before the second
    EXPECT_EQ(read(RtcC::RTCTIM0), 0u);
    // BCLK keeps its edges: set between edges 10 and 11, the count reaches
    // the second 16 edges on, at edge 26.
    expect_rise_at((26 * kSecond + 32767) / 32768);
    EXPECT_EQ(read(RtcC::RTCTIM0), 1u);
    expect_no_errors();
}

TEST_F(RtcModel, ReadyIsLowForTheLast128TicksOfEachSecond)
{
    set_time({2024, 1, 1, 1, 0, 0, 0});
    // A level in RTCCTL13, not the flag in RTCCTL0: it follows the position within the second and
    // is not taken by a read.
    constexpr std::uint32_t kRdy = 0x10;
    // Tick 32640 of the second falls at 32640 * 3e6 / 32768 = 2'988'281.25 cycles.
    clock.advance_to(2'988'281);
    EXPECT_TRUE(read(RtcC::RTCCTL13) & kRdy);
    clock.advance_to(2'988'282);
    EXPECT_FALSE(read(RtcC::RTCCTL13) & kRdy);
    clock.advance_to(kSecond);
    EXPECT_TRUE(read(RtcC::RTCCTL13) & kRdy);
}

struct AlarmCase {
    const char* name;
    // Two alarm bytes per register, each with kAe on top: minute low and hour high in `aminhr`,
    // day of week low and day of month high in `adowday`. A byte without kAe is left out of the
    // match, whatever value it holds.
    std::uint32_t aminhr, adowday;
    Time from;
    unsigned seconds; // to the alarm
    bool in_bcd = false;
};

void PrintTo(const AlarmCase& c, std::ostream* os) { *os << c.name; }

class RtcAlarms : public RtcModel, public ::testing::WithParamInterface<AlarmCase> {};

TEST_P(RtcAlarms, FireAtTheMinuteTheEnabledFieldsMatch)
{
    const AlarmCase& c = GetParam();
    hold_watchdog();
    ctl0(kAIe);
    // The form is set before the alarm registers are written, so the BCD row's alarm bytes are
    // compared with a BCD calendar.
    set_time(c.from, c.in_bcd);
    write(RtcC::RTCAMINHR, c.aminhr);
    write(RtcC::RTCADOWDAY, c.adowday);
    const Cycles started = clock.now();
    expect_rise_at(started + c.seconds * kSecond);
    EXPECT_EQ(read(RtcC::RTCTIM0) & 0xFF, 0u); // on the minute
    EXPECT_EQ(read(RtcC::RTCIV), RtcC::kAlarm);
    EXPECT_FALSE(nvic.line(kRtcLine));
    // Not again in the minute after.
    clock.advance_by(60 * kSecond);
    // HourOnly and DayOfWeek still match a minute later. The flag must therefore rise where a
    // match begins, not at each minute that matches.
    EXPECT_FALSE(nvic.line(kRtcLine));
    expect_no_errors();
}

// HourOnly keeps 42 in the minute byte without kAe, so it fires at 11:00:00, which is 18 * 60 + 30
// seconds after 10:41:30, and not at 11:42. The BCD row gives its fields as 0x23 and 0x59, with
// kAe added on top of the digits.
INSTANTIATE_TEST_SUITE_P(
    Table, RtcAlarms,
    ::testing::Values(
        AlarmCase{"Minute", kAe | 42, 0, {2024, 5, 17, 5, 10, 41, 30}, 30},
        AlarmCase{"MinuteAndHour", (kAe | 11) << 8 | kAe | 42, 0, {2024, 5, 17, 5, 10, 41, 30}, 3600 + 30},
        // The hour alone: the first minute change in that hour.
        AlarmCase{"HourOnly", (kAe | 11) << 8 | 42, 0, {2024, 5, 17, 5, 10, 41, 30}, 18 * 60 + 30},
        AlarmCase{"DayOfWeek", 0, kAe | 6, {2024, 5, 17, 5, 23, 59, 30}, 30},
        AlarmCase{"DayOfMonthAcrossTheMonth", (kAe | 0) << 8 | kAe | 0, (kAe | 1) << 8,
                  {2024, 2, 29, 4, 23, 59, 50}, 10},
        AlarmCase{"BcdMinuteAndHour", (kAe | 0x23) << 8 | kAe | 0x59, 0, {2024, 5, 17, 5, 23, 58, 1}, 59, true}),
    CaseName());

// With AIE clear the flag is polled: it rises at the same minute.
TEST_P(RtcAlarms, PolledFlagRisesAtTheSameMinute)
{
    const AlarmCase& c = GetParam();
    hold_watchdog();
    set_time(c.from, c.in_bcd);
    write(RtcC::RTCAMINHR, c.aminhr);
    write(RtcC::RTCADOWDAY, c.adowday);
    const Cycles at = clock.now() + c.seconds * kSecond;
    // The flag is read one cycle early as well as on time, since a read is what shows it here; the
    // line stays low throughout.
    clock.advance_to(at - 1);
    EXPECT_EQ(read(RtcC::RTCCTL0) & kAIfg, 0u);
    clock.advance_to(at);
    EXPECT_EQ(read(RtcC::RTCCTL0) & kAIfg, kAIfg);
    EXPECT_FALSE(nvic.line(kRtcLine));
    expect_no_errors();
}

TEST_F(RtcModel, NoAlarmFieldEnabledIsNoAlarm)
{
    hold_watchdog();
    ctl0(kAIe);
    set_time({2024, 5, 17, 5, 10, 41, 30});
    // A minute of 42 without kAe. The two hours pass 10:42 and 11:42, so a match that ignored the
    // enable bit would show.
    write(RtcC::RTCAMINHR, 42);
    clock.advance_by(2 * 3600 * kSecond);
    EXPECT_FALSE(nvic.line(kRtcLine));
    EXPECT_EQ(read(RtcC::RTCCTL0) & kAIfg, 0u);
}

struct EventCase {
    const char* name;
    // The RTCTEV value, ORed into the low bits of RTCCTL13: 0 each minute, 1 each hour, 2
    // midnight, 3 noon.
    std::uint32_t tev;
    Time from;
    unsigned seconds;
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class RtcTimeEvents : public RtcModel, public ::testing::WithParamInterface<EventCase> {};

TEST_P(RtcTimeEvents, RaiseTheFlagAtTheirEdge)
{
    const EventCase& c = GetParam();
    hold_watchdog();
    ctl0(kTevIe);
    // The event is selected while the clock is held and kept at the release, so no edge is judged
    // by another setting.
    set_time(c.from, false, c.tev);
    expect_rise_at(clock.now() + c.seconds * kSecond);
    EXPECT_EQ(read(RtcC::RTCIV), RtcC::kTimeEvent);
    expect_no_errors();
}

// With RTCTEVIE clear nothing is queued, and the flag reads as it fell.
TEST_P(RtcTimeEvents, WithoutTheInterruptTheFlagReadsRisenAtItsEdge)
{
    const EventCase& c = GetParam();
    hold_watchdog();
    set_time(c.from, false, c.tev);
    EXPECT_FALSE(rtc.armed());
    const Cycles at = clock.now() + c.seconds * kSecond;
    // Reading just before the edge must not disturb the flag that is due a cycle later.
    clock.advance_to(at - 1);
    EXPECT_EQ(read(RtcC::RTCCTL0) & kTevIfg, 0u);
    clock.advance_to(at);
    EXPECT_EQ(read(RtcC::RTCCTL0) & kTevIfg, kTevIfg);
    expect_no_errors();
}

// The two Not rows start a second before the wrong edge and pass it. MidnightNotNoon goes through
// 12:00:00 after 1 second and must stay quiet for 12 hours more, so the wait is 12 * 3600 + 1.
INSTANTIATE_TEST_SUITE_P(Table, RtcTimeEvents,
                         ::testing::Values(EventCase{"Minute", 0, {2024, 5, 17, 5, 10, 41, 30}, 30},
                                           EventCase{"Hour", 1, {2024, 5, 17, 5, 10, 41, 30}, 18 * 60 + 30},
                                           EventCase{"Midnight", 2, {2024, 5, 17, 5, 23, 0, 0}, 3600},
                                           EventCase{"MidnightNotNoon", 2, {2024, 5, 17, 5, 11, 59, 59}, 12 * 3600 + 1},
                                           EventCase{"Noon", 3, {2024, 5, 17, 5, 11, 59, 59}, 1},
                                           EventCase{"NoonNotMidnight", 3, {2024, 5, 17, 5, 23, 59, 59}, 12 * 3600 + 1}),
                         CaseName());

struct PrescalerCase {
    const char* name;
    std::uint32_t ctl; // RTCPS0CTL or RTCPS1CTL
    std::uint32_t ip;
    // 2^(ip + 1) for RTCPS0CTL and 2^(ip + 9) for RTCPS1CTL: ip 3 gives 16 on the first, ip 6
    // gives 32768 on the second.
    std::uint64_t ticks; // BCLK ticks per interval
};

void PrintTo(const PrescalerCase& c, std::ostream* os) { *os << c.name; }

class RtcPrescalers : public RtcModel, public ::testing::WithParamInterface<PrescalerCase> {
protected:
    // The first whole cycle at or after the tick: tick 2 falls at 183.1 cycles, so this gives 184.
    static Cycles cycle_of(std::uint64_t ticks) { return (ticks * kSecond + 32767) / 32768; }
};

TEST_P(RtcPrescalers, InterruptEveryInterval)
{
    const PrescalerCase& c = GetParam();
    // 0 or 1, the prescaler the row is about.
    const unsigned n = c.ctl == RtcC::RTCPS1CTL;
    ctl13(0); // running from tick 0 at cycle 0
    // `ip` sits from bit 2 up, bit 1 is the interrupt enable and bit 0 the flag, written as 0
    // here.
    write(c.ctl, c.ip << 2 | 0x02);
    EXPECT_TRUE(rtc.armed());
    for (std::uint64_t k = 1; k <= 3; ++k) {
        // Worked out from tick 0 each time, so that rounding does not pile up. For two ticks the
        // deadlines are 184, 367 and 550, where adding 184 each time would drift to 368 and 552.
        expect_rise_at(cycle_of(k * c.ticks));
        EXPECT_EQ(read(RtcC::RTCIV), n == 0 ? RtcC::kPs0 : RtcC::kPs1);
        EXPECT_FALSE(nvic.line(kRtcLine));
    }
    expect_no_errors();
}

TEST_P(RtcPrescalers, WithoutItsInterruptTheFlagRisesWithNoEventQueued)
{
    const PrescalerCase& c = GetParam();
    ctl13(0);
    write(c.ctl, c.ip << 2);
    EXPECT_FALSE(rtc.armed());
    clock.advance_to(cycle_of(c.ticks) - 1);
    EXPECT_EQ(read(c.ctl) & 1u, 0u);
    clock.advance_to(cycle_of(c.ticks));
    EXPECT_EQ(read(c.ctl) & 1u, 1u);
    EXPECT_FALSE(nvic.line(kRtcLine));
    // Writing 0 to bit 0 clears the flag; `ip` is written again to keep the interval.
    write(c.ctl, c.ip << 2); // cleared
    EXPECT_EQ(read(c.ctl) & 1u, 0u);
    // Clearing the flag must leave the count alone. The mask matters for the 65536 tick row, where
    // the 16-bit count has wrapped to 0.
    EXPECT_EQ(read(RtcC::RTCPS), cycle_of(c.ticks) * 32768 / kSecond & 0xFFFF);
}

INSTANTIATE_TEST_SUITE_P(Table, RtcPrescalers,
                         ::testing::Values(PrescalerCase{"Rt0Div2", RtcC::RTCPS0CTL, 0, 2},
                                           PrescalerCase{"Rt0Div16", RtcC::RTCPS0CTL, 3, 16},
                                           PrescalerCase{"Rt0Div256", RtcC::RTCPS0CTL, 7, 256},
                                           PrescalerCase{"Rt1Div2", RtcC::RTCPS1CTL, 0, 512},
                                           PrescalerCase{"Rt1OneHertz", RtcC::RTCPS1CTL, 6, 32768},
                                           PrescalerCase{"Rt1Div256", RtcC::RTCPS1CTL, 7, 65536}),
                         CaseName());

TEST_F(RtcModel, IvGivesTheEnabledFlagsInPriorityOrderAndTakesEach)
{
    // Flags can be raised by writing them, so this test needs no running clock.
    write(RtcC::RTCPS0CTL, 0x02 | 0x01);
    write(RtcC::RTCPS1CTL, 0x01); // not enabled: not given
    ctl0(kRdyIe | kAIe | kTevIe | 0x08 | kRdyIfg | kAIfg | kTevIfg);
    EXPECT_TRUE(nvic.line(kRtcLine));
    // Priority is not bit order: the time event (0x04) comes before the alarm (0x02). Each read
    // takes only the flag it gives, and the list ends in kNone although prescaler 1's flag and the
    // fault flag are still set.
    const std::uint32_t order[] = {RtcC::kReady, RtcC::kTimeEvent, RtcC::kAlarm, RtcC::kPs0, RtcC::kNone};
    for (std::uint32_t v : order) EXPECT_EQ(read(RtcC::RTCIV), v);
    EXPECT_FALSE(nvic.line(kRtcLine));
    EXPECT_EQ(read(RtcC::RTCCTL0), 0x9600u | kRdyIe | kAIe | kTevIe | 0x08); // the fault flag, not enabled, stays
    EXPECT_EQ(read(RtcC::RTCPS1CTL) & 1u, 1u);
    // 0x80 enables the fault interrupt and 0x08 is its flag, so the flag that was passed over
    // above is now given.
    ctl0(0x80 | 0x08);
    EXPECT_EQ(read(RtcC::RTCIV), RtcC::kOscFault);
    expect_no_errors();
}

struct LockedCase {
    const char* name;
    std::uint32_t offset;
    unsigned size;
    // Has to differ from what the register reads after reset, or the last comparison could not
    // tell that the write landed. That is why Ctl13Release can write 0: the hold bit is set at
    // reset.
    std::uint32_t value;
};

void PrintTo(const LockedCase& c, std::ostream* os) { *os << c.name; }

class RtcLock : public RtcModel, public ::testing::WithParamInterface<LockedCase> {};

TEST_P(RtcLock, LockedWritesAreReportedAndKeyedOnesLand)
{
    const LockedCase& c = GetParam();
    const std::uint32_t before = rtc.read(c.offset, c.size);
    rtc.write(c.offset, c.size, c.value);
    expect_one_error("RTC_C", c.offset);
    EXPECT_EQ(rtc.read(c.offset, c.size), before);
    unlock();
    EXPECT_FALSE(rtc.locked());
    rtc.write(c.offset, c.size, c.value);
    expect_no_errors();
    // Checks for a change and not for the value written, since RTCTCMP reads back with status bits
    // added.
    EXPECT_NE(rtc.read(c.offset, c.size), before);
    rtc.write(RtcC::RTCCTL0 + 1, 1, 0x5A); // any other key locks
    EXPECT_TRUE(rtc.locked());
    // The high byte reads as a fixed value, 0x96 in the reset value 0x9600, and never gives the
    // key back.
    EXPECT_EQ(read(RtcC::RTCCTL0) >> 8, RtcC::kKeyRead);
}

INSTANTIATE_TEST_SUITE_P(Table, RtcLock,
                         ::testing::Values(LockedCase{"Ctl0LowByte", RtcC::RTCCTL0, 1, kRdyIe},
                                           LockedCase{"Ctl13Release", RtcC::RTCCTL13, 2, 0},
                                           LockedCase{"Ctl13BcdByte", RtcC::RTCCTL13, 1, kHold | kBcd},
                                           LockedCase{"OffsetCalibration", RtcC::RTCOCAL, 2, 0x8012},
                                           LockedCase{"TemperatureCompensation", RtcC::RTCTCMP, 2, 0x8034}),
                         CaseName());

TEST_F(RtcModel, CalibrationsAreStoredAsWritten)
{
    unlock();
    write(RtcC::RTCOCAL, 0x80FF);
    // Bit 14 is ready, set since reset, and bit 13 says that the write was taken: 0x0012 reads as
    // 0x6012.
    write(RtcC::RTCTCMP, 0x0012);
    EXPECT_EQ(read(RtcC::RTCOCAL), 0x80FFu);
    EXPECT_EQ(read(RtcC::RTCTCMP), 0x6012u); // ready, and the write taken
    expect_no_errors();
}

struct ConversionCase {
    const char* name;
    std::uint32_t offset, in, out;
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class RtcConverters : public RtcModel, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(RtcConverters, ReadWhatWasWrittenConverted)
{
    const ConversionCase& c = GetParam();
    // Neither unlocked nor running: the converters work under the lock and while the clock is
    // held.
    write(c.offset, c.in);
    // Compared as hex text, so that a failure shows the BCD digits as they stand.
    EXPECT_EQ(hex(read(c.offset)), hex(c.out));
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(Table, RtcConverters,
                         ::testing::Values(ConversionCase{"BinToBcdZero", RtcC::RTCBIN2BCD, 0, 0},
                                           ConversionCase{"BinToBcd2024", RtcC::RTCBIN2BCD, 2024, 0x2024},
                                           ConversionCase{"BinToBcdLargest", RtcC::RTCBIN2BCD, 4095, 0x4095},
                                           ConversionCase{"BcdToBin59", RtcC::RTCBCD2BIN, 0x59, 59},
                                           ConversionCase{"BcdToBin9999", RtcC::RTCBCD2BIN, 0x9999, 9999}),
                         CaseName());

TEST_F(RtcModel, HoldStopsTheCalendarAndThePrescalersAndQueuesNothing)
{
    ctl0(kRdyIe);
    EXPECT_FALSE(rtc.armed()); // held from reset
    set_time({2024, 1, 1, 1, 0, 0, 0});
    // The ready interrupt is enabled, so the running clock has to queue its next update.
    EXPECT_TRUE(rtc.armed());
    clock.advance_to(kSecond + kSecond / 2);
    ctl13(kHold);
    EXPECT_FALSE(rtc.armed());
    const std::uint32_t ps = read(RtcC::RTCPS);
    EXPECT_EQ(ps, 49152u); // a second and a half of ticks, low 16 bits
    clock.advance_by(100 * kSecond);
    EXPECT_EQ(read(RtcC::RTCPS), ps);
    EXPECT_EQ(read(RtcC::RTCTIM0), 1u);
    ctl13(0);
    // Half a second of the second was left.
    clock.advance_by(kSecond / 2 - 1);
    EXPECT_EQ(read(RtcC::RTCTIM0), 1u);
    clock.advance_by(1);
    EXPECT_EQ(read(RtcC::RTCTIM0), 2u);
}

TEST_F(RtcModel, ResetValues)
{
    EXPECT_EQ(hex(read(RtcC::RTCCTL0)), hex(0x9600));
    // 0x40 is the hold, 0x20 calendar mode and 0x10 ready.
    EXPECT_EQ(hex(read(RtcC::RTCCTL13)), hex(0x0070)); // held, calendar mode, ready
    EXPECT_EQ(hex(read(RtcC::RTCTCMP)), hex(0x4000));
    for (std::uint32_t offset : {RtcC::RTCOCAL, RtcC::RTCPS0CTL, RtcC::RTCPS1CTL, RtcC::RTCPS, RtcC::RTCIV,
                                 RtcC::RTCAMINHR, RtcC::RTCADOWDAY})
        EXPECT_EQ(read(offset), 0u) << hex(offset);
    EXPECT_TRUE(rtc.locked());
    expect_no_errors();
}

struct MisuseCase {
    const char* name;
    std::uint32_t offset;
    unsigned size;
};

void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }

class RtcMisuse : public RtcModel, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(RtcMisuse, IsReportedAndChangesNothing)
{
    const MisuseCase& c = GetParam();
    // Second 30 makes a stray write visible: the misuse writes 0, which would show in RTCTIM0 if
    // the word or the odd halfword got through.
    set_time({2024, 1, 1, 1, 0, 0, 30});
    rtc.write(c.offset, c.size, 0);
    expect_one_error("RTC_C", c.offset);
    EXPECT_EQ(read(RtcC::RTCTIM0), 30u);
    EXPECT_EQ(read(RtcC::RTCIV), RtcC::kNone);
}

// A write to the read-only RTCIV, an offset past the registers, a word, a halfword at an odd
// offset, and a byte to a converter. Each is reported at the offset given, even the odd one.
INSTANTIATE_TEST_SUITE_P(Table, RtcMisuse,
                         ::testing::Values(MisuseCase{"IvWrite", RtcC::RTCIV, 2}, MisuseCase{"PastTheLast", 0x20, 2},
                                           MisuseCase{"WordWrite", RtcC::RTCTIM0, 4},
                                           MisuseCase{"OddHalfword", RtcC::RTCTIM0 + 1, 2},
                                           MisuseCase{"ConverterByte", RtcC::RTCBIN2BCD, 1}),
                         CaseName());

} // namespace
} // namespace trellow::sim::test
