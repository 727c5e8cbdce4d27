// Timer_A on the board: the blink image's CCR0 interrupt toggles LED1 at
// the timer's own moments, and its PWM shows on P5.6 as pin edges at the
// exact timer clocks, period and duty as CCR0 and CCR1 set them.
#include "tests/firmware/firmware_support.h"

#include <optional>
#include <utility>
#include <vector>

#include "sim/blocks/dio.h"

namespace trellow::firmware_tests {
namespace {

constexpr std::uint32_t kTimerA0Ctl = 0x4000'0000;
constexpr std::uint32_t kTimerA2Ctl = 0x4000'0800;

struct TimerBlink {
    Board board{test_image("timer-blink")};
    std::optional<sim::Cycles> a0_started, a2_started;
    std::vector<std::pair<sim::Cycles, bool>> pwm; // P5.6

    TimerBlink()
    {
        board.reset();
        board.trace_accesses([this](const sim::PeripheralAccess& a) {
            if (!a.write) return;
            if (a.address == kTimerA0Ctl) a0_started = a.cycle;
            if (a.address == kTimerA2Ctl) a2_started = a.cycle;
        });
        board.dio().pin_changed.listen([this](unsigned port, unsigned pin, bool high) {
            if (port == 5 && pin == 6) pwm.emplace_back(board.cycles(), high);
        });
        run_for_seconds(board, 0.55);
    }
};

TEST(TimerBlinkImage, Ccr0InterruptTogglesLed1WithinATimerClockOfEachPeriod)
{
    TimerBlink t;
    ASSERT_TRUE(t.a0_started.has_value());
    // 3 MHz over 8 and 5: a timer clock is 40 cycles; CCIFG0 rises as the
    // count reaches 7499, and every 7500 clocks after.
    constexpr sim::Cycles kTick = 40, kFirst = 7499 * kTick, kPeriod = 7500 * kTick;
    std::vector<sim::Cycles> toggles;
    for (const sim::LedChange& c : t.board.led_changes())
        if (c.led == Led::Led1) toggles.push_back(c.cycle);
    ASSERT_EQ(toggles.size(), 5u);
    for (std::size_t k = 0; k < toggles.size(); ++k) {
        const sim::Cycles due = *t.a0_started + kFirst + k * kPeriod;
        EXPECT_GE(toggles[k], due) << "toggle " << k;
        EXPECT_LT(toggles[k], due + kTick) << "toggle " << k << ": the handler's latency is under a timer clock";
        if (k > 0) {
            EXPECT_EQ(toggles[k] - toggles[k - 1], kPeriod) << "toggle " << k;
        }
    }
    EXPECT_TRUE(t.board.faults().empty());
    EXPECT_TRUE(t.board.guest_errors().empty());
}

TEST(TimerBlinkImage, PwmOnP56HasTheExactPeriodAndDuty)
{
    TimerBlink t;
    ASSERT_TRUE(t.a2_started.has_value());
    // One timer clock a cycle: set as the count reaches CCR0 (999), reset
    // as it reaches CCR1 (249), so high 250 cycles of every 1000.
    ASSERT_GT(t.pwm.size(), 1000u);
    for (std::size_t i = 0; i < t.pwm.size(); ++i) {
        const sim::Cycles period = i / 2;
        const bool rise = i % 2 == 0;
        const sim::Cycles due = *t.a2_started + 999 + period * 1000 + (rise ? 0 : 250);
        ASSERT_EQ(t.pwm[i], std::make_pair(due, rise)) << "edge " << i;
    }
}

// The fade image: LED2's red through the port-mapping controller. Every
// period is 1 ms (3000 cycles); the LED is lit CCR1 + 1 cycles of each,
// and CCR1 holds for ten periods, then moves by 300 within 300..2700.
TEST(PwmFadeImage, Led2RedFadesInStepsOfTheMappedTimerOutput)
{
    Board board{test_image("pwm-fade")};
    board.reset();
    run_for_seconds(board, 0.2);
    std::vector<sim::Cycles> rises, falls;
    for (const sim::LedChange& c : board.led_changes())
        if (c.led == Led::Led2Red) (c.lit ? rises : falls).push_back(c.cycle);
    ASSERT_GT(rises.size(), 150u);
    ASSERT_GE(falls.size(), rises.size() - 1);
    std::vector<sim::Cycles> lit;
    for (std::size_t k = 0; k + 1 < rises.size(); ++k) {
        EXPECT_EQ(rises[k + 1] - rises[k], 3000u) << "period " << k;
        lit.push_back(falls[k] - rises[k]);
    }
    // Runs of equal duty: ten periods each (the first may be shorter), in
    // steps of 300 cycles.
    std::vector<std::pair<sim::Cycles, unsigned>> runs;
    for (sim::Cycles d : lit) {
        if (runs.empty() || runs.back().first != d) runs.emplace_back(d, 0);
        ++runs.back().second;
    }
    ASSERT_GT(runs.size(), 10u);
    for (std::size_t r = 0; r < runs.size(); ++r) {
        EXPECT_EQ((runs[r].first - 1) % 300, 0u) << "run " << r << " lit " << runs[r].first;
        EXPECT_GE(runs[r].first, 301u);
        EXPECT_LE(runs[r].first, 2701u);
        if (r > 0 && r + 1 < runs.size()) {
            EXPECT_EQ(runs[r].second, 10u) << "run " << r;
        }
        if (r > 0) {
            const auto step = static_cast<long long>(runs[r].first) - static_cast<long long>(runs[r - 1].first);
            EXPECT_TRUE(step == 300 || step == -300) << "run " << r << " steps by " << step;
        }
    }
    EXPECT_TRUE(board.faults().empty());
    EXPECT_TRUE(board.guest_errors().empty());
}

} // namespace
} // namespace trellow::firmware_tests
