/*
 * Turns pin levels into LED changes and stores each change or frame before announcing it, so a
 * listener reads state that already includes the event.
 */
#include "sim/launchpad/recorder.h"

#include <optional>

#include "sim/launchpad/wiring.h"

namespace trellow::sim {

void Recorder::pin_changed(unsigned port, unsigned pin, bool driven_high)
{
    const std::optional<Led> led = led_at({port, pin});
    if (!led) return;
    const bool lit = driven_high == wiring(*led).active_level;
    // LEDs start as unlit, so a first report of the off level records nothing.
    if (lit_[static_cast<unsigned>(*led)] == lit) return;
    lit_[static_cast<unsigned>(*led)] = lit;
    const LedChange change{clock_.now(), *led, lit};
    leds_.push_back(change);
    led_changed(change);
    sight_.change(change);
}

void Recorder::uart_frame(const UartFrame& frame)
{
    frames_.push_back(frame);
    if (frame.value == '\n') ++lines_;
    frame_finished(frame);
}

void Recorder::clear()
{
    frames_.clear();
    leds_.clear();
    // Sightings still held are told from here, with the logs already emptied.
    sight_.clear();
    lines_ = 0;
    for (bool& l : lit_) l = false;
    reset_requested_.reset();
}

} // namespace trellow::sim
