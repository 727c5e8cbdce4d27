// The far end of the serial line: a host (a terminal program, a test)
// sending frames to the UART's receive pin. The host keeps its own format
// and baud rate whatever the firmware configured, as a USB serial adapter
// does, so a firmware set up differently receives what the board would:
// garbage with framing and parity errors.
//
// The line is kept as the frames queued on it, not as samples: its level
// at any cycle is worked out from the frame covering it, so a quiet line or
// one waiting for the receiver costs nothing. Frames go back to back from
// the cycle asked for; bit edges fall on the MCLK cycle nearest the host's
// own bit clock, at the MCLK rate of the moment the frame was queued.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "sim/base/clock.h"
#include "sim/base/event.h"
#include "sim/base/events.h"
#include "sim/blocks/eusci_a.h"

namespace trellow::sim {

struct SerialFormat {
    using Parity = UartFormat::Parity;
    std::uint32_t baud = 115200;
    unsigned data_bits = 8;           // 7 or 8
    Parity parity = Parity::None;
    unsigned stop_bits = 1;           // 1 or 2
    bool msb_first = false;

    UartFormat frame() const
    {
        return {.data_bits = static_cast<std::uint8_t>(data_bits),
                .parity = parity,
                .msb_first = msb_first,
                .stop_bits = static_cast<std::uint8_t>(stop_bits)};
    }
};

class SerialHost final : public RxLine {
public:
    explicit SerialHost(const VirtualClock& clock) : clock_(clock) {}

    // The host's format for frames queued from now on.
    void set_format(const SerialFormat& format) { format_ = format; }
    const SerialFormat& format() const { return format_; }

    // Queues `bytes` from cycle `at` (or after what is queued already, if
    // later). Returns the cycle the last stop bit ends.
    Cycles send(std::string_view bytes, Cycles at);
    // Holds the line low for `length` cycles from `at` (or after what is
    // queued), as a host sending a break does.
    Cycles send_break(Cycles at, Cycles length);
    // The cycle the line is idle again after everything queued.
    Cycles idle_from() const { return frames_.empty() ? 0 : frames_.back().end; }
    // How many more frames in the host's format, sent back to back after
    // what is queued (or from now), the line carries by `horizon`: for a
    // source that queues as much as the line takes and no more.
    std::size_t room_before(Cycles horizon) const;
    // Frames kept: those the receiver may still look at.
    std::size_t queued() const { return frames_.size(); }
    // Everything queued is gone and nothing is on the line.
    void clear() { frames_.clear(); }

    // --- RxLine ---
    bool level(Cycles at) const override;
    std::optional<Cycles> next_fall(Cycles from) const override;
    void forget_before(Cycles at) override;
    void on_change(std::function<void()> listener) override { changed_.listen(std::move(listener)); }

    // Each frame (or break: one low bit) as it is queued, which may be
    // ahead of the clock; for drawing the line.
    Event<const UartWire&> frame_queued;

private:
    struct Frame {
        Cycles start = 0, end = 0;
        std::uint32_t bits = 0;  // line levels, bit 0 the start bit
        unsigned count = 0;      // bits in the frame
        std::uint32_t mclk_hz = 0;
        std::uint32_t baud = 0;
        Cycles edge(unsigned n) const; // where bit n begins (n == count: the end)
    };
    // Where a frame asked for at `at` begins: not before what is queued, nor in the past.
    Cycles start_from(Cycles at) const { return std::max({at, idle_from(), clock_.now()}); }
    Cycles queue(Frame f, Cycles at);
    Cycles push(const Frame& f);

    const VirtualClock& clock_;
    SerialFormat format_;
    std::deque<Frame> frames_;
    Event<> changed_;
};

} // namespace trellow::sim
