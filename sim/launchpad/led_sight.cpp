#include "sim/launchpad/led_sight.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "sim/launchpad/wiring.h"

namespace trellow::sim {
namespace {

// Less than this is not seen as a change of how bright an LED glows.
constexpr double kNoticeableDuty = 0.05;
constexpr double kNoticeableRate = 0.1; // of the rate told
// Below 50 Hz a glow starts to flicker; it is told as blinks again only
// below this, so a rate near the edge does not flap between the two.
constexpr double kStillGlowingHz = 40;

unsigned index(Led led) { return static_cast<unsigned>(led); }

} // namespace

std::string describe(const LedSighting& s)
{
    std::string text = wiring(s.led).label();
    const char* level = s.lit ? " on" : " off";
    switch (s.kind) {
    case LedSighting::Kind::Change: return text + level;
    case LedSighting::Kind::Steady: return text + " steady" + level;
    case LedSighting::Kind::Dimmed: break;
    }
    char glow[64];
    std::snprintf(glow, sizeof glow, " dimmed to %.0f %% (PWM %.0f Hz)", s.duty * 100, s.hz);
    return text + glow;
}

std::optional<LedSight::Glow> LedSight::measure(const Tally& t) const
{
    // Over whole periods, from the first rise to the last.
    const Cycles span = t.last_rise - t.first_rise;
    if (t.rises < 2 || span == 0) return std::nullopt;
    return Glow{static_cast<double>(t.on_at_last_rise) / static_cast<double>(span),
                static_cast<double>(t.rises - 1) * clock_.mclk_hz() / static_cast<double>(span)};
}

bool LedSight::apart(const Glow& a, const Glow& b)
{
    return std::fabs(a.duty - b.duty) >= kNoticeableDuty || std::fabs(a.hz - b.hz) >= kNoticeableRate * b.hz;
}

bool LedSight::Tally::fast(Cycles length) const
{
    // Spread over half the window at least: a burst of a few milliseconds
    // (a bounce) is seen as the flicker it is.
    return changes >= kFast && last - kept[0].cycle >= length / 2;
}

void LedSight::open(Cycles start)
{
    current_.start = start;
    current_.end = start + std::max<Cycles>(1, static_cast<Cycles>(kWindowSeconds * clock_.mclk_hz()));
    for (unsigned i = 0; i < current_.leds.size(); ++i) {
        Tally& t = current_.leds[i];
        t = Tally{};
        t.lit_at_start = t.lit = lit_[i];
        t.last = start;
    }
}

void LedSight::change(const LedChange& c)
{
    advance_to(c.cycle);
    if (!opened_) {
        open(c.cycle);
        opened_ = true;
    }
    Tally& t = current_.leds[index(c.led)];
    if (t.lit) t.on += c.cycle - t.last;
    t.last = c.cycle;
    t.lit = c.lit;
    if (t.changes < kMany) t.kept[t.changes] = c;
    if (t.changes <= kMany) ++t.changes;
    if (c.lit) {
        if (t.rises == 0) {
            t.first_rise = c.cycle;
            t.on = 0;
        }
        t.last_rise = c.cycle;
        t.on_at_last_rise = t.on;
        ++t.rises;
    }
    lit_[index(c.led)] = c.lit;
}

void LedSight::catch_up() { advance_to(clock_.now()); }

bool LedSight::quiet() const
{
    const auto still = [](const Window& w) {
        return std::all_of(w.leds.begin(), w.leds.end(), [](const Tally& t) { return t.changes == 0; });
    };
    const bool dimmed = std::any_of(told_.begin(), told_.end(), [](const Told& k) { return k.dimmed; });
    return !dimmed && still(current_) && (!have_previous_ || still(previous_));
}

void LedSight::advance_to(Cycles now)
{
    while (opened_ && now >= current_.end) {
        // Nothing held and nothing glowing: the next change opens a window
        // of its own, however long the LEDs stay as they are.
        if (quiet()) {
            opened_ = have_previous_ = false;
            return;
        }
        if (have_previous_) tell(previous_, &current_);
        previous_ = current_;
        have_previous_ = true;
        open(previous_.end);
    }
}

void LedSight::finish()
{
    if (!opened_) return;
    if (have_previous_) tell(previous_, &current_);
    tell(current_, nullptr);
    opened_ = have_previous_ = false;
}

void LedSight::clear()
{
    finish();
    told_ = {};
    lit_ = {};
}

double LedSight::brightness(Led led) const
{
    const Told& k = told_[index(led)];
    return k.dimmed ? k.duty : lit_[index(led)] ? 1.0 : 0.0;
}

void LedSight::tell(const Window& w, const Window* next)
{
    const Cycles length = w.end - w.start;
    std::vector<LedSighting> out;
    for (Led led : {Led::Led1, Led::Led2Red, Led::Led2Green, Led::Led2Blue}) {
        const Tally& t = w.leds[index(led)];
        Told& k = told_[index(led)];
        const auto changes = [&] {
            for (unsigned n = 0; n < std::min(t.changes, kMany); ++n)
                out.push_back({.cycle = t.kept[n].cycle, .led = led, .kind = LedSighting::Kind::Change, .lit = t.kept[n].lit});
        };
        const std::optional<Glow> glow = measure(t);
        const bool measured = glow.has_value();
        const double duty = measured ? glow->duty : 0, hz = measured ? glow->hz : 0;
        const auto dimmed_at = [&](Cycles at) {
            k = {.dimmed = true, .duty = duty, .hz = hz};
            out.push_back({.cycle = at, .led = led, .kind = LedSighting::Kind::Dimmed, .lit = t.lit, .duty = duty, .hz = hz});
        };
        if (!k.dimmed) {
            const bool next_fast = next && next->leds[index(led)].fast(next->end - next->start);
            if (t.many() || (t.fast(length) && next_fast)) dimmed_at(t.kept[0].cycle);
            else changes();
        } else if (t.changes >= 2 && (!measured || hz >= kStillGlowingHz)) {
            // The window a step of the duty fell in holds the mean of both
            // sides: told only if the next one glows the same, else the
            // next tells where the step went.
            const std::optional<Glow> after = next ? measure(next->leds[index(led)]) : std::nullopt;
            if (measured && apart(*glow, {k.duty, k.hz}) && !(after && apart(*after, *glow))) dimmed_at(t.first_rise);
        } else if (next || t.changes >= 2) {
            // Still since the window began (but for the one change that may
            // end it), or slowed to a blink: no glow from there.
            k.dimmed = false;
            out.push_back({.cycle = w.start, .led = led, .kind = LedSighting::Kind::Steady, .lit = t.lit_at_start});
            changes();
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const LedSighting& a, const LedSighting& b) { return a.cycle < b.cycle; });
    for (const LedSighting& s : out) seen(s);
}

} // namespace trellow::sim
