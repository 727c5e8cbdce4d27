/*
 * Keeps what the host sends as a queue of frames in time order and works out the line's level and
 * falling edges from it on demand. Sends append through push(), which tells the listeners, while
 * the receiver's queries walk from the front, where forget_before() drops what has ended. Each
 * frame begins no earlier than the one before it ends, so level() can stop at the first frame
 * still ahead.
 */
#include "sim/launchpad/serial_host.h"

#include <algorithm>

namespace trellow::sim {

Cycles SerialHost::Frame::edge(unsigned n) const
{
    // Rounded to the nearest cycle, so bit lengths differ by one cycle at
    // most and the frame does not drift against the host's clock.
    const unsigned __int128 num = static_cast<unsigned __int128>(n) * mclk_hz;
    // At 48 MHz and 115,200 baud, bits 1, 2 and 3 begin 417, 833 and 1250 cycles after the start.
    return start + static_cast<Cycles>((num + baud / 2) / baud);
}

Cycles SerialHost::queue(Frame f, Cycles at)
{
    f.start = start_from(at);
    f.mclk_hz = clock_.mclk_hz();
    f.baud = format_.baud;
    f.end = f.edge(f.count);
    return push(f);
}

Cycles SerialHost::push(const Frame& f)
{
    frames_.push_back(f);
    if (frame_queued.heard()) {
        UartWire w;
        w.count = std::min(f.count, UartWire::kMaxBits);
        w.levels = f.bits;
        for (unsigned n = 0; n < w.count; ++n) w.edges[n] = f.edge(n);
        w.edges[w.count] = f.end;
        frame_queued(w);
    }
    changed_();
    return f.end;
}

std::size_t SerialHost::room_before(Cycles horizon) const
{
    const Cycles from = start_from(clock_.now());
    if (from >= horizon) return 0;
    Frame f;
    f.count = format_.frame().bits();
    f.mclk_hz = clock_.mclk_hz();
    f.baud = format_.baud;
    const Cycles length = std::max<Cycles>(1, f.edge(f.count));
    // Rounded up, so a frame that merely begins before the horizon counts: 10,000 cycles take 3
    // frames of 4167.
    return static_cast<std::size_t>((horizon - from + length - 1) / length);
}

Cycles SerialHost::send(std::string_view bytes, Cycles at)
{
    Cycles end = std::max(at, idle_from());
    const UartFormat format = format_.frame();
    for (const char c : bytes) {
        Frame f;
        f.bits = format.levels(static_cast<std::uint8_t>(c));
        f.count = format.bits();
        end = queue(f, at);
    }
    return end;
}

Cycles SerialHost::send_break(Cycles at, Cycles length)
{
    // One "bit" as long as the break: the line low throughout.
    Frame f;
    f.count = 1;
    // Rates of 1 keep edge(0) at the start; the end is set by hand, bypassing queue(), which would
    // overwrite it.
    f.baud = 1;
    f.start = start_from(at);
    f.mclk_hz = 1;
    f.end = f.start + length;
    return push(f);
}

bool SerialHost::level(Cycles at) const
{
    for (const Frame& f : frames_) {
        if (at < f.start) return true;
        if (at >= f.end) continue;
        if (f.count == 1) return false; // a break
        // The division ignores the rounding of the edges, so the loops below correct it: at 48 MHz
        // and 115,200 baud, offset 833 divides to bit 1, yet edge(2) falls there, making it bit 2.
        unsigned n = static_cast<unsigned>(static_cast<unsigned __int128>(at - f.start) * f.baud / f.mclk_hz);
        while (n + 1 < f.count && f.edge(n + 1) <= at) ++n;
        while (n > 0 && f.edge(n) > at) --n;
        return (f.bits >> n) & 1u;
    }
    return true;
}

std::optional<Cycles> SerialHost::next_fall(Cycles from) const
{
    const Frame* before = nullptr;
    for (const Frame& f : frames_) {
        const Frame* previous = before;
        before = &f;
        if (f.end <= from) continue;
        // The start bit falls unless a break ends just where it begins.
        const bool after_break = previous && previous->count == 1 && previous->end == f.start;
        if (f.start >= from && !after_break) return f.start;
        // Every low bit that follows a high one falls.
        for (unsigned n = 1; n < f.count; ++n) {
            const bool high_before = (f.bits >> (n - 1)) & 1u;
            const bool low = !((f.bits >> n) & 1u);
            if (high_before && low && f.edge(n) >= from) return f.edge(n);
        }
    }
    return std::nullopt;
}

// A frame still under way at `at` stays, since level() needs it.
void SerialHost::forget_before(Cycles at)
{
    while (!frames_.empty() && frames_.front().end <= at) frames_.pop_front();
}

} // namespace trellow::sim
