// The LEDs as a person sees them: slow changes told one by one, fast
// switching told as a glow once and again when it moves, steady when it
// stops; bursts of a few milliseconds are not a glow; order across LEDs,
// long silences and random switching.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "sim/launchpad/led_sight.h"
#include "tests/support/case_name.h"

namespace trellow::sim {
namespace {

using Kind = LedSighting::Kind;

// At the clock's 3 MHz: a cycle is a third of a microsecond.
class Sight {
public:
    Sight() { sight.seen.listen([this](const LedSighting& s) { seen.push_back(s); }); }

    void at(double seconds, Led led, bool lit)
    {
        clock.advance_to(static_cast<Cycles>(std::llround(seconds * clock.mclk_hz())));
        sight.change({clock.now(), led, lit});
    }
    // `periods` of a square wave from `from`, on for `duty` of each; off at
    // the end. The time after the last period.
    double square(Led led, double from, double hz, double duty, unsigned periods)
    {
        double t = from;
        for (unsigned n = 0; n < periods; ++n, t = from + n / hz) {
            at(t, led, true);
            at(t + duty / hz, led, false);
        }
        return t;
    }
    std::vector<LedSighting> of(Kind kind) const
    {
        std::vector<LedSighting> out;
        for (const LedSighting& s : seen)
            if (s.kind == kind) out.push_back(s);
        return out;
    }

    VirtualClock clock;
    LedSight sight{clock};
    std::vector<LedSighting> seen;
};

struct Pattern {
    const char* name;
    double hz, duty;
    unsigned periods;
    bool dimmed; // seen as a glow rather than as blinks
};

void PrintTo(const Pattern& p, std::ostream* os) { *os << p.name; }

class LedSightPattern : public ::testing::TestWithParam<Pattern> {};

TEST_P(LedSightPattern, IsToldAsAPersonSeesIt)
{
    const Pattern& p = GetParam();
    Sight s;
    s.square(Led::Led2Red, 0.001, p.hz, p.duty, p.periods);
    // Dark for a tenth of a second, then the end of the run.
    s.clock.advance_by(300'000);
    s.sight.catch_up();
    s.sight.finish();
    if (!p.dimmed) {
        // Every change as it came, and nothing else.
        ASSERT_EQ(s.seen.size(), 2u * p.periods);
        for (std::size_t i = 0; i < s.seen.size(); ++i) {
            EXPECT_EQ(s.seen[i].kind, Kind::Change);
            EXPECT_EQ(s.seen[i].lit, i % 2 == 0);
        }
        return;
    }
    const auto dimmed = s.of(Kind::Dimmed);
    ASSERT_EQ(dimmed.size(), 1u) << describe(dimmed.back());
    EXPECT_TRUE(s.of(Kind::Change).empty());
    EXPECT_EQ(dimmed[0].cycle, 3000u) << "from the first change";
    EXPECT_NEAR(dimmed[0].duty, p.duty, 0.01);
    EXPECT_NEAR(dimmed[0].hz, p.hz, p.hz * 0.01);
    EXPECT_EQ(s.of(Kind::Steady).size(), 1u) << "the switching stopped, the LED off";
    EXPECT_FALSE(s.seen.back().lit);
}

INSTANTIATE_TEST_SUITE_P(LedSight, LedSightPattern,
                         ::testing::Values(Pattern{"Kilohertz25Percent", 1000, 0.25, 500, true},
                                           Pattern{"SixtyHertzHalf", 60, 0.5, 30, true},
                                           Pattern{"TwentyKilohertz5Percent", 20000, 0.05, 4000, true},
                                           Pattern{"ThirtyHertzFlickers", 30, 0.5, 30, false},
                                           Pattern{"FiveHertzBlinks", 5, 0.5, 5, false},
                                           Pattern{"OneFlash", 1, 0.01, 1, false}),
                         test::CaseName{});

TEST(LedSight, ToldAgainWhenTheDutyMovesAndSteadyWhenItStops)
{
    Sight s;
    double t = s.square(Led::Led1, 0, 1000, 0.25, 300);
    // Not noticeably brighter; then the step to 75 % in the middle of a window.
    t = s.square(Led::Led1, t, 1000, 0.26, 310);
    t = s.square(Led::Led1, t, 1000, 0.75, 300);
    EXPECT_NEAR(s.sight.brightness(Led::Led1), 0.75, 0.01);
    s.at(t, Led::Led1, true);
    s.clock.advance_to(s.clock.now() + 3'000'000);
    s.sight.catch_up();
    const auto dimmed = s.of(Kind::Dimmed);
    // Not the mean of the window the duty stepped in.
    ASSERT_EQ(dimmed.size(), 2u) << describe(dimmed[1]);
    EXPECT_NEAR(dimmed.front().duty, 0.25, 0.01);
    EXPECT_NEAR(dimmed.back().duty, 0.75, 0.01);
    EXPECT_NEAR(static_cast<double>(dimmed.back().cycle) / s.clock.mclk_hz(), 0.61, 0.045) << "within a window of the step";
    const auto steady = s.of(Kind::Steady);
    ASSERT_EQ(steady.size(), 1u);
    EXPECT_TRUE(steady[0].lit);
    EXPECT_EQ(s.seen.back().kind, Kind::Steady);
    EXPECT_EQ(s.sight.brightness(Led::Led1), 1.0);
}

// Slowed from a glow to 35 Hz, a flicker (still two changes or more in
// every window): the glow ends and the blinks are told one by one, not as
// "dimmed to 50 % (PWM 35 Hz)".
TEST(LedSight, GlowSlowedBelowTheEyesRateIsToldAsBlinks)
{
    Sight s;
    const double t = s.square(Led::Led1, 0, 1000, 0.5, 200);
    s.square(Led::Led1, t, 35, 0.5, 30);
    s.sight.finish();
    ASSERT_EQ(s.of(Kind::Dimmed).size(), 1u) << describe(s.of(Kind::Dimmed).back());
    ASSERT_EQ(s.of(Kind::Steady).size(), 1u);
    EXPECT_GE(s.of(Kind::Change).size(), 50u);
    EXPECT_EQ(s.sight.brightness(Led::Led1), 0.0);
}

// A button bouncing on an LED's toggle: a few changes within 5 ms at the
// press and at the release, 30 ms apart (both windows busy): each is a
// flicker a person sees, not a glow.
TEST(LedSight, BurstsOfAFewMillisecondsAreChangesNotAGlow)
{
    Sight s;
    for (double burst : {0.100, 0.130, 0.160}) {
        bool lit = false;
        for (int i = 0; i < 6; ++i) s.at(burst + i * 0.001, Led::Led1, lit = !lit);
    }
    s.sight.finish();
    EXPECT_EQ(s.seen.size(), 18u);
    EXPECT_EQ(s.of(Kind::Change).size(), 18u);
}

// A glow told only once the windows close must not come after a slower
// LED's later change.
TEST(LedSight, SightingsOfAllLedsComeInTimeOrder)
{
    Sight s;
    s.at(0.0005, Led::Led2Blue, true);
    s.square(Led::Led2Green, 0.001, 2000, 0.5, 100); // 1 ms to 51 ms
    // Between the glow's start and its end, and after.
    s.at(0.030, Led::Led2Blue, false);
    s.at(0.090, Led::Led2Blue, true);
    s.at(0.200, Led::Led1, true);
    s.sight.finish();
    ASSERT_GE(s.seen.size(), 5u);
    for (std::size_t i = 1; i < s.seen.size(); ++i) EXPECT_LE(s.seen[i - 1].cycle, s.seen[i].cycle) << i;
    EXPECT_EQ(s.of(Kind::Dimmed).size(), 1u);
    EXPECT_EQ(s.of(Kind::Change).size(), 4u);
}

// Hours, or the clock's whole range, between two changes: no window by
// window walk through them.
TEST(LedSight, LongSilenceIsCrossedAtOnce)
{
    Sight s;
    s.square(Led::Led1, 0, 1000, 0.5, 100);
    s.clock.advance_to(Cycles{1} << 62);
    s.sight.catch_up();
    s.sight.change({s.clock.now(), Led::Led1, true});
    s.sight.finish();
    ASSERT_EQ(s.of(Kind::Steady).size(), 1u);
    EXPECT_EQ(s.seen.back().kind, Kind::Change);
    EXPECT_EQ(s.seen.back().cycle, Cycles{1} << 62);
}

// Hostile firmware switching at random, from a cycle apart to tens of
// milliseconds: everything told in order, the same each time, and no more
// than came.
TEST(LedSight, RandomSwitchingIsToldInOrderAndTheSameEachTime)
{
    const auto run = [] {
        Sight s;
        std::uint64_t x = 0x9E3779B97F4A7C15u;
        std::array<bool, 4> lit{};
        Cycles t = 0;
        std::uint64_t changes = 0;
        for (int i = 0; i < 200'000; ++i) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            const unsigned led = x & 3;
            t += (x >> 8) % ((x >> 40) % 4 == 0 ? 100'000 : 300);
            s.clock.advance_to(t);
            lit[led] = !lit[led];
            s.sight.change({t, static_cast<Led>(led), lit[led]});
            ++changes;
        }
        s.sight.finish();
        EXPECT_LE(s.seen.size(), changes);
        for (std::size_t i = 1; i < s.seen.size(); ++i) EXPECT_LE(s.seen[i - 1].cycle, s.seen[i].cycle);
        return s.seen;
    };
    const auto a = run(), b = run();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(describe(a[i]) + std::to_string(a[i].cycle), describe(b[i]) + std::to_string(b[i].cycle));
}

TEST(LedSight, DescribesEachKindAsTheTimelineSaysIt)
{
    EXPECT_EQ(describe({.led = Led::Led1, .kind = Kind::Change, .lit = true}), "LED1 on");
    EXPECT_EQ(describe({.led = Led::Led2Red, .kind = Kind::Dimmed, .duty = 0.25, .hz = 999.7}),
              "LED2 red dimmed to 25 % (PWM 1000 Hz)");
    EXPECT_EQ(describe({.led = Led::Led2Blue, .kind = Kind::Steady, .lit = false}), "LED2 blue steady off");
}

} // namespace
} // namespace trellow::sim
