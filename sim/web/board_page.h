// `trellow-sim IMAGE --web PORT`: the board's page, served on 127.0.0.1
// over HTTP and WebSocket (Boost.Beast) from a thread of its own.
//
// The board's thread tells the server what happens (serial bytes, LED and
// button changes) and, once per slice, how the board stands; the server
// hands that to every open page. Each page has a short queue of its own: a
// page that does not keep up has its queue dropped and is sent the whole
// state afresh once it reads again, so no page can slow or stop the board,
// and what is held for it stays bounded. What the pages ask for waits in a
// bounded inbox until the board's thread takes it between slices.
//
// Requests are refused unless their Host is the loopback address and port
// served (or localhost), and an Origin, which a WebSocket must carry, is
// the same: a page of another site, or one reached by a name rebound to
// 127.0.0.1, gets nothing. Headers, messages, their rate and the number
// of connections are bounded; a page that goes past a bound is cut off.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/base/events.h"
#include "sim/web/page_protocol.h"

namespace trellow::sim::web {

// How the board stands, as the page shows it.
struct BoardView {
    std::uint64_t cycles = 0;
    double seconds = 0;
    std::uint64_t instructions = 0;
    double mclk_hz = 0;
    std::array<double, 4> brightness{}; // by Led, as a person sees it
    std::array<bool, 4> lit{};
    std::array<bool, 2> pressed{};      // by Button
    // "running", "paused", "stepping" (to the next change), "debugger"
    // (gdb holds the core), "ended".
    std::string state = "running";
    Speed speed = Speed::RealTime;
    std::string ended; // how the run ended, once it has
};

// Files the page offers for download as they are so far.
struct Downloads {
    std::string vcd, trace;
};

// Bounds on what a page may send and hold.
struct Limits {
    std::size_t message_bytes = 4096;   // one message from a page
    double messages_per_second = 200;   // sustained, per connection
    double message_burst = 400;
    std::size_t connections = 16;       // HTTP and WebSocket together
    std::size_t queue_messages = 32;    // queued for one page before it is dropped
    std::size_t inbox = 512;            // commands waiting for the board
};

class BoardPage {
public:
    // Listens on 127.0.0.1:port (0: any free port). Null after one line
    // on stderr if it cannot.
    static std::unique_ptr<BoardPage> start(std::uint16_t port, Downloads downloads, Limits limits = {});
    ~BoardPage();
    BoardPage(const BoardPage&) = delete;
    BoardPage& operator=(const BoardPage&) = delete;

    std::uint16_t port() const;

    // --- From the board's thread ---
    // A byte on the serial line, from the board (`to_board` false) or to it.
    void serial(std::uint8_t byte, double seconds, bool to_board);
    void led(Led led, bool lit, double seconds);
    void button(Button button, bool pressed, double seconds);
    // Sends every page the view and what happened since the last publish.
    // At most every 30 ms of the wall clock unless `now`; what is held
    // meanwhile goes with the next.
    void publish(const BoardView& view, bool now = false);
    // The board was powered up afresh (its clock back at 0): what the pages
    // were sent before is forgotten, and each is sent the state anew.
    void restart();
    // What the pages asked for since the last take, oldest first.
    std::vector<Command> take();
    // Waits up to `timeout_ms` for a command; true if one is waiting.
    bool wait(int timeout_ms);
    // Pages connected now; refusals so far (for tests and the summary).
    std::size_t pages() const;
    std::uint64_t refused() const;

    // The server's insides, for board_page.cpp's own classes.
    struct Impl;

private:
    explicit BoardPage(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace trellow::sim::web
