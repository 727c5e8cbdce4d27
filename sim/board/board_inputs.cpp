// What a person at the board does: buttons pressed and released, bytes
// sent to the UART's receive pin, and actions timed in virtual seconds.
#include <algorithm>
#include <cmath>
#include <utility>

#include "sim/board/board_impl.h"
#include "sim/launchpad/wiring.h"

namespace trellow::sim {

static_assert(kPinPortJ == Dio::kPortJ, "the wiring numbers ports as the DIO does");

void Board::Impl::set_button(Button b, bool down)
{
    pressed[static_cast<unsigned>(b)] = down;
    const PartWiring& w = wiring(b);
    chip.get<Dio>().drive(w.pin.port, w.pin.pin, down ? std::optional<bool>(w.active_level) : std::nullopt);
}

void Board::Impl::schedule_seconds(double seconds, std::function<void()> action)
{
    const double left = seconds - clock.seconds();
    if (left <= 0) return action();
    // Rechecked when due: MCLK may have changed on the way.
    const double cycles = std::ceil(left * clock.mclk_hz());
    // Past the last cycle the counter holds, the time never comes.
    if (!(cycles < 0x1p64) || static_cast<Cycles>(cycles) > UINT64_MAX - clock.now()) return;
    const Cycles in = std::max<Cycles>(1, static_cast<Cycles>(cycles));
    clock.schedule_in(in, [this, seconds, action = std::move(action)]() mutable {
        schedule_seconds(seconds, std::move(action));
    });
}

void Board::press(Button button, Cycles at)
{
    Impl& s = *impl_;
    s.require_powered();
    s.clock.schedule_at(std::max(at, s.clock.now()), [&s, button] { s.set_button(button, true); });
}

void Board::release(Button button, Cycles at)
{
    Impl& s = *impl_;
    s.require_powered();
    s.clock.schedule_at(std::max(at, s.clock.now()), [&s, button] { s.set_button(button, false); });
}

void Board::press_reset(Cycles at)
{
    Impl& s = *impl_;
    s.require_powered();
    s.clock.schedule_at(std::max(at, s.clock.now()), [&s] { s.chip.reset_requested(ResetCause::Pin); });
}

bool Board::pressed(Button button) const { return impl_->pressed[static_cast<unsigned>(button)]; }

Cycles Board::send(std::string_view bytes, Cycles at)
{
    impl_->require_powered();
    return impl_->host.send(bytes, at);
}

SerialHost& Board::serial_host() { return impl_->host; }

void Board::at_seconds(double seconds, std::function<void()> action)
{
    impl_->require_powered();
    impl_->schedule_seconds(seconds, std::move(action));
}

} // namespace trellow::sim
