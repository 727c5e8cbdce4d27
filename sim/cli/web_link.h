// The board's page in a run (--web): what happens on the board goes to the
// page, what the page asks for reaches the board between slices, and the
// page's pace (run, pause, step to the next change, speed) shapes the run
// loop's slices. The board's own thread does all of this; the page's
// server only carries messages (sim/web/board_page.h).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "sim/board/board.h"
#include "sim/web/board_page.h"

namespace trellow::sim::cli {

class WebLink {
public:
    // The board starts at real time, as a person watching would have it.
    WebLink(Board& board, web::BoardPage& page);
    ~WebLink();
    WebLink(const WebLink&) = delete;
    WebLink& operator=(const WebLink&) = delete;

    // Takes what the pages asked for and does it: buttons, the reset
    // button, typing, and the pace. `debugger`: gdb holds the run, so the
    // pace is its, not the page's.
    void apply(bool debugger = false);
    // Tells the pages how the board stands ("running", "paused", ...).
    void publish(const std::string& state, bool now = false, const std::string& ended = {});

    bool paused() const { return paused_ && !stepping_; }
    // Raised (when stepping) by the next change a page would show.
    const std::atomic<bool>* step_flag() { return stepping_ ? &changed_ : nullptr; }
    // After a slice: a step that saw its change pauses the board again.
    void slice_done();
    // The reset button stops the run as the pin does; the run goes on
    // from power-up, as a debugger's reset does (restarted()).
    bool take_reset() { return std::exchange(reset_asked_, false); }
    void restarted();
    // Virtual seconds per slice, and how many of them per wall second
    // (0: as fast as it goes).
    double slice() const;
    double pace() const;
    // Since the pace last changed: where the wall clock's run started, for
    // pacing the next slice.
    std::chrono::steady_clock::time_point wall_start() const { return wall_start_; }
    web::BoardPage& page() { return page_; }

private:
    void restart_pace();
    void note_buttons();

    Board& board_;
    web::BoardPage& page_;
    bool paused_ = false, stepping_ = false, reset_asked_ = false;
    web::Speed speed_;
    std::atomic<bool> changed_{false};
    std::array<bool, 2> pressed_{}; // as the page was last told
    std::array<Cycles, 2> pressed_at_{}, settles_at_{};
    std::chrono::steady_clock::time_point wall_start_;
    Event<const UartFrame&>::Id frames_{};
    Event<const LedChange&>::Id leds_{};
};

} // namespace trellow::sim::cli
