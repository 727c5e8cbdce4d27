// What a person at the board would notice, recorded with cycle stamps: the
// bytes on the serial line and the LEDs going on and off. The board feeds
// it the port's pin changes, the UART's frames and the chip's reset
// requests; this turns pins into LEDs and frames into text, and passes each
// event on to whoever listens live.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/base/event.h"
#include "sim/base/event_log.h"
#include "sim/base/events.h"
#include "sim/chip/memory_map.h"
#include "sim/launchpad/led_sight.h"

namespace trellow::sim {

class Recorder {
public:
    explicit Recorder(const VirtualClock& clock) : clock_(clock), sight_(clock) {}

    void pin_changed(unsigned port, unsigned pin, bool driven_high);
    void uart_frame(const UartFrame& frame);
    // The first request since the last clear() is the one the run stops for.
    void reset_request(ResetCause cause) { reset_requested_ = reset_requested_.value_or(cause); }

    void clear();

    // The first frames and LED changes (see the limits), oldest first.
    const std::vector<UartFrame>& frames() const { return frames_.first(); }
    const std::vector<LedChange>& leds() const { return leds_.first(); }
    std::uint64_t frame_count() const { return frames_.count(); }
    std::uint64_t led_count() const { return leds_.count(); }
    std::uint64_t lines() const { return lines_; }
    bool lit(Led led) const { return lit_[static_cast<unsigned>(led)]; }
    // The first reset asked for since the last clear(), if any.
    std::optional<ResetCause> reset_requested() const { return reset_requested_; }

    // The LEDs as a person sees them: fast switching as a glow.
    LedSight& sight() { return sight_; }
    const LedSight& sight() const { return sight_; }

    // Each frame and LED change as it is recorded, kept or not.
    Event<const UartFrame&> frame_finished;
    Event<const LedChange&> led_changed;

private:
    const VirtualClock& clock_;
    // 1 Mi frames (40 MiB) hold 90 s of a line sending without a pause at
    // 115,200 baud: every whole text a test or a person reads back. A
    // firmware toggling an LED in a loop is told by its first 64 Ki
    // changes (1 MiB).
    EventLog<UartFrame> frames_{{.first = 1u << 20}};
    EventLog<LedChange> leds_{{.first = 1u << 16}};
    std::uint64_t lines_ = 0;
    bool lit_[4] = {};
    std::optional<ResetCause> reset_requested_;
    LedSight sight_;
};

} // namespace trellow::sim
