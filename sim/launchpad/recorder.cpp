#include "sim/launchpad/recorder.h"

#include <optional>

namespace trellow::sim {
namespace {

// LED1 on P1.0; LED2's red, green and blue on P2.0-P2.2; all active high.
std::optional<Led> led_at(unsigned port, unsigned pin)
{
    if (port == 1 && pin == 0) return Led::Led1;
    if (port == 2 && pin <= 2) return static_cast<Led>(static_cast<unsigned>(Led::Led2Red) + pin);
    return std::nullopt;
}

} // namespace

void Recorder::pin_changed(unsigned port, unsigned pin, bool driven_high)
{
    const std::optional<Led> led = led_at(port, pin);
    if (!led || lit_[static_cast<unsigned>(*led)] == driven_high) return;
    lit_[static_cast<unsigned>(*led)] = driven_high;
    const LedChange change{clock_.now(), *led, driven_high};
    leds_.push_back(change);
    if (led_listener) led_listener(change);
}

void Recorder::uart_frame(const UartFrame& frame)
{
    frames_.push_back(frame);
    if (frame.value == '\n') ++lines_;
    if (frame_listener) frame_listener(frame);
}

void Recorder::clear()
{
    frames_.clear();
    leds_.clear();
    lines_ = 0;
    for (bool& l : lit_) l = false;
    reset_requested_.reset();
}

} // namespace trellow::sim
