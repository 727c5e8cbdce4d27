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
    ++moves[static_cast<unsigned>(b)];
    drive_button(b, down);
    if (bounce_seconds > 0) chatter(b, down);
}

void Board::Impl::drive_button(Button b, bool down)
{
    const PartWiring& w = wiring(b);
    chip.get<Dio>().drive(w.pin.port, w.pin.pin, down ? std::optional<bool>(w.active_level) : std::nullopt);
}

std::uint64_t Board::Impl::next_bounce()
{
    // xorshift64: the same chatter for the same presses, run after run.
    bounce_state ^= bounce_state << 13;
    bounce_state ^= bounce_state >> 7;
    bounce_state ^= bounce_state << 17;
    return bounce_state;
}

void Board::Impl::chatter(Button b, bool down)
{
    // Two to five times away and back, each edge in a slot of its own: in
    // order, and the last one back where the press or release put it.
    const unsigned edges = 2 * (2 + static_cast<unsigned>(next_bounce() % 4));
    const Cycles slot = static_cast<Cycles>(bounce_seconds * clock.mclk_hz()) / edges;
    if (slot == 0) return;
    const unsigned move = moves[static_cast<unsigned>(b)];
    for (unsigned i = 0; i < edges; ++i) {
        const Cycles at = clock.now() + i * slot + 1 + next_bounce() % slot;
        const bool level = i % 2 == 0 ? !down : down;
        clock.schedule_at(at, [this, b, move, level] {
            if (moves[static_cast<unsigned>(b)] == move) drive_button(b, level);
        });
    }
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

void Board::set_bounce(double seconds) { impl_->bounce_seconds = seconds > 0 ? seconds : 0; }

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

I2cBus& Board::i2c_bus(unsigned n)
{
    static constexpr const char* kBlocks[] = {"EUSCI_B0", "EUSCI_B1", "EUSCI_B2", "EUSCI_B3"};
    std::unique_ptr<I2cBus>& bus = impl_->i2c.at(n);
    if (!bus) bus = std::make_unique<I2cBus>(dynamic_cast<EusciB&>(impl_->chip.block(kBlocks[n])));
    return *bus;
}

void Board::at_seconds(double seconds, std::function<void()> action)
{
    impl_->require_powered();
    impl_->schedule_seconds(seconds, std::move(action));
}

} // namespace trellow::sim
