#include "sim/cli/web_link.h"

#include <algorithm>

#include "sim/launchpad/serial_host.h"

namespace trellow::sim::cli {

namespace {
// Typing queued beyond this much of the line's time is dropped: a page
// cannot make the board hold more than a second of bytes it has not sent.
constexpr double kMaxTypedAheadSeconds = 1.0;
constexpr double kShortestPress = 0.02;
} // namespace

WebLink::WebLink(Board& board, web::BoardPage& page) : board_(board), page_(page), speed_(web::Speed::RealTime)
{
    const auto seconds = [&board](Cycles c) { return static_cast<double>(c) / board.clock().mclk_hz(); };
    frames_ = board.on_uart_frame().listen([this, seconds](const UartFrame& f) {
        page_.serial(f.value, seconds(f.end), false);
        changed_ = true;
    });
    leds_ = board.on_led_change().listen([this, seconds](const LedChange& c) {
        page_.led(c.led, c.lit, seconds(c.cycle));
        changed_ = true;
    });
    restart_pace();
}

WebLink::~WebLink()
{
    board_.on_uart_frame().unlisten(frames_);
    board_.on_led_change().unlisten(leds_);
}

void WebLink::restarted()
{
    pressed_ = {};
    pressed_at_ = {};
    settles_at_ = {};
    page_.restart();
    restart_pace();
}

void WebLink::restart_pace()
{
    const double p = pace();
    wall_start_ = std::chrono::steady_clock::now() -
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(p > 0 ? board_.seconds() / p : 0));
}

double WebLink::pace() const
{
    switch (speed_) {
    case web::Speed::RealTime: return 1;
    case web::Speed::Times10: return 10;
    case web::Speed::Fastest: return 0;
    }
    return 0;
}

// Short enough wall time per slice that the page follows the board.
double WebLink::slice() const { return speed_ == web::Speed::Fastest ? 0.1 : 0.02 * pace(); }

void WebLink::apply(bool debugger)
{
    using K = web::Command::Kind;
    for (web::Command& c : page_.take()) {
        switch (c.kind) {
        case K::Press:
        case K::Release: {
            // A click's press and release may come in one slice: the
            // release waits for the shortest press a finger makes, so that
            // firmware polling the button sees it too.
            const unsigned i = static_cast<unsigned>(c.button);
            const bool down = c.kind == K::Press;
            if (pressed_[i] == down) break;
            const Cycles now = board_.cycles();
            const Cycles at = down ? now : std::max(now, pressed_at_[i] + static_cast<Cycles>(kShortestPress * board_.clock().mclk_hz()));
            if (down) board_.press(c.button, at), pressed_at_[i] = at;
            else board_.release(c.button, at);
            pressed_[i] = down;
            settles_at_[i] = at;
            page_.button(c.button, down, static_cast<double>(at) / board_.clock().mclk_hz());
            changed_ = true;
            break;
        }
        case K::Reset:
            // One at a time: each stops the run, and the loop goes on for
            // the reset it asked for, not for one the firmware made.
            if (reset_asked_) break;
            board_.press_reset(board_.cycles());
            reset_asked_ = true;
            break;
        case K::Type: {
            const Cycles now = board_.cycles();
            const double hz = board_.clock().mclk_hz();
            const Cycles queued = std::max(now, board_.serial_host().idle_from());
            if (static_cast<double>(queued - now) / hz > kMaxTypedAheadSeconds) break;
            const Cycles end = board_.send(c.bytes, now);
            const double span = static_cast<double>(end - std::max(now, queued)) / hz;
            const double from = static_cast<double>(std::max(now, queued)) / hz;
            for (std::size_t i = 0; i < c.bytes.size(); ++i)
                page_.serial(static_cast<std::uint8_t>(c.bytes[i]),
                             from + span * static_cast<double>(i + 1) / static_cast<double>(c.bytes.size()), true);
            break;
        }
        case K::Run:
            if (debugger) break;
            paused_ = stepping_ = false;
            restart_pace();
            break;
        case K::Pause:
            if (!debugger) paused_ = true, stepping_ = false;
            break;
        case K::Step:
            if (debugger) break;
            paused_ = stepping_ = true;
            changed_ = false;
            break;
        case K::SetSpeed:
            speed_ = c.speed;
            restart_pace();
            break;
        }
    }
}

// Presses made elsewhere (--press, gdb's monitor) as the page's
// strip shows them.
void WebLink::note_buttons()
{
    const double now = board_.seconds();
    for (Button b : {Button::S1, Button::S2}) {
        // Until the page's own press or release has happened on the board.
        if (board_.cycles() <= settles_at_[static_cast<unsigned>(b)]) continue;
        const bool p = board_.pressed(b);
        if (std::exchange(pressed_[static_cast<unsigned>(b)], p) != p) {
            page_.button(b, p, now);
            changed_ = true;
        }
    }
}

void WebLink::slice_done()
{
    note_buttons();
    if (stepping_ && changed_) {
        stepping_ = false;
        paused_ = true;
    }
}

void WebLink::publish(const std::string& state, bool now, const std::string& ended)
{
    web::BoardView v;
    v.cycles = board_.cycles();
    v.seconds = board_.seconds();
    v.instructions = board_.instructions();
    v.mclk_hz = board_.clock().mclk_hz();
    for (Led led : {Led::Led1, Led::Led2Red, Led::Led2Green, Led::Led2Blue}) {
        v.brightness[static_cast<unsigned>(led)] = board_.brightness(led);
        v.lit[static_cast<unsigned>(led)] = board_.lit(led);
    }
    for (Button b : {Button::S1, Button::S2}) v.pressed[static_cast<unsigned>(b)] = board_.pressed(b);
    v.state = state;
    if (state == "running" && paused()) v.state = "paused";
    // A step on a board where nothing changes runs on until something does.
    if (state == "running" && stepping_) v.state = "stepping";
    v.speed = speed_;
    v.ended = ended;
    page_.publish(v, now);
}

} // namespace trellow::sim::cli
