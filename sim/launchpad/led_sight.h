// The LEDs as a person sees them. An element switched faster than the eye
// follows (above some 50 Hz) is not seen going on and off but glowing
// dimmer: this turns its changes into "dimmed to 25 % (PWM 1000 Hz)",
// told once and again only when the duty or the rate moves noticeably,
// and "steady on/off" when the switching stops. Slower changes pass as
// the single changes they are.
//
// The changes are judged in windows of 40 ms of virtual time, one window
// behind: a window is only told once the next one has closed too, so a
// short burst (a bouncing button toggling an LED) is not taken for a
// dimmed LED, and so what is told comes in the order it happened across
// all the LEDs. Windows close when a change or catch_up() comes after
// them: no work per cycle, and nothing on the clock's queue.
//
// What it holds is bounded whatever the firmware does: per LED and window
// the first few changes and a handful of sums.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/base/clock.h"
#include "sim/base/event.h"
#include "sim/base/events.h"

namespace trellow::sim {

struct LedSighting {
    enum class Kind {
        Change, // switched on or off (`lit`), slowly enough to be seen
        Dimmed, // switched fast: glows at `duty` (0..1), switched at `hz`
        Steady, // fast switching stopped: steadily `lit` from here
    };
    Cycles cycle = 0;
    Led led = Led::Led1;
    Kind kind = Kind::Change;
    bool lit = false;
    double duty = 0;
    double hz = 0;
};

// "LED1 on", "LED2 red dimmed to 25 % (PWM 1000 Hz)", "LED2 red steady off".
std::string describe(const LedSighting& s);

class LedSight {
public:
    explicit LedSight(const VirtualClock& clock) : clock_(clock) {}

    // Every change of an LED, in time order.
    void change(const LedChange& change);
    // Closes the windows that have ended by now and tells what they held.
    void catch_up();
    // Tells everything still held, as far as it can be judged: the end of
    // a run.
    void finish();
    // Forgets everything (after finish(), for a power cycle).
    void clear();

    // How bright the LED looks, 0 (off) to 1 (on), as last told.
    double brightness(Led led) const;

    Event<const LedSighting&> seen;

    // A window's length, and the changes in one that make it fast: two
    // whole periods in 40 ms are 50 Hz. More than kMany is fast enough to
    // be dimmed without waiting for the next window.
    static constexpr double kWindowSeconds = 0.04;
    static constexpr unsigned kFast = 4;
    static constexpr unsigned kMany = 16;

private:
    // One LED's changes in one window.
    struct Tally {
        unsigned changes = 0; // all of them, counted up to kMany + 1
        std::array<LedChange, kMany> kept{};
        bool lit_at_start = false;
        bool lit = false;
        Cycles last = 0;      // the last change, or the window's start
        unsigned rises = 0;
        Cycles first_rise = 0, last_rise = 0;
        Cycles on = 0;        // lit time since the first rise
        Cycles on_at_last_rise = 0;
        // Fast: switched at 50 Hz or more through a window `length` long.
        bool fast(Cycles length) const;
        bool many() const { return changes > kMany; }
    };
    struct Window {
        Cycles start = 0, end = 0;
        std::array<Tally, 4> leds{};
    };
    struct Glow {
        double duty, hz;
    };
    // A window's duty and rate, if it holds two rises to measure between.
    std::optional<Glow> measure(const Tally& t) const;
    // Far enough apart for a person to see the difference.
    static bool apart(const Glow& a, const Glow& b);

    // What has been told of each LED.
    struct Told {
        bool dimmed = false;
        double duty = 0, hz = 0;
    };

    // The current window, from `start`, with the LEDs as they are.
    void open(Cycles start);
    // Nothing held, nothing dimmed: no window needs to close.
    bool quiet() const;
    // Tells window `w` given what the window after it held (null: nothing
    // known after it, at the end of a run).
    void tell(const Window& w, const Window* next);
    void advance_to(Cycles now);

    const VirtualClock& clock_;
    bool opened_ = false;
    bool have_previous_ = false;
    Window previous_, current_;
    std::array<Told, 4> told_{};
    std::array<bool, 4> lit_{};
};

} // namespace trellow::sim
