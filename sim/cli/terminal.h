// The run's terminals: a pseudo-terminal carrying the serial line both ways
// (--serial pty), and in a real-time run the simulator's own terminal,
// whose keys go to the board and whose bottom row shows the LED panel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <termios.h>

#include "sim/board/board.h"

namespace trellow::sim::cli {

// The far end of a pseudo-terminal, for a terminal program to open as the
// board's serial port. The simulator keeps the near end open itself, so
// that clients may come and go.
struct Pty {
    int master = -1, slave = -1;
    std::string path;
    ~Pty();
    // Null after one line on stderr if it cannot be made.
    static std::unique_ptr<Pty> open();
    // With no client reading, what does not fit the terminal's buffer is
    // dropped, as a serial port with nobody listening drops it, and counted.
    void put(std::uint8_t byte);
    std::uint64_t lost_bytes = 0, lost_lines = 0; // lines: LF bytes dropped
};

// The simulator's own terminal in the real-time panel: keys go to the
// board unechoed and unbuffered, Ctrl-C still interrupts; put back at the
// end. Ctrl-Z puts it back before the simulator stops, and `fg` (SIGCONT)
// makes it raw again, so that the shell has its line mode meanwhile and the
// keys reach the board again after.
class RawTerminal {
public:
    RawTerminal();
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

// What one pass of the run takes from the terminals for the board: the
// pseudo-terminal client's bytes and the keys typed, sent on the serial
// line, and Ctrl-T 1 or 2 pressing S1 or S2 (for kDefaultHold); Ctrl-T
// again sends a Ctrl-T. Other UARTs' ptys feed their own hosts.
class ConsoleInput {
public:
    ConsoleInput(const Pty* pty, bool keys) : pty_(pty), keys_(keys) {}
    // `pty`'s client's bytes go to `host`, another UART's far end.
    void add_line(const Pty& pty, SerialHost& host) { lines_.push_back({&pty, &host}); }
    // True if a key pressed a button (the panel shows it).
    bool feed(Board& board);
    // Blocks until something can be read, a signal arrives, or
    // `timeout_ms` has passed; true if something can be read.
    bool wait(int timeout_ms) const;
    // Told what reached the board and at which cycle, for a recording.
    std::function<void(const std::string& bytes, Cycles at)> on_typed;
    std::function<void(Button button, bool pressed, Cycles at)> on_button;

private:
    struct Line {
        const Pty* pty;
        SerialHost* host;
    };
    const Pty* pty_;
    bool keys_;
    bool escaped_ = false;
    std::vector<Line> lines_;
};

// The one-line LED panel of a real-time run on a terminal: LED1 red, LED2
// in whatever colour mix is lit, an element dimmed by fast switching as a
// circle filled as far as it glows. When the serial text goes to the terminal
// too, the panel keeps the bottom row to itself (the text scrolls in a
// region above it), so neither overwrites the other; otherwise it redraws
// in place on stderr's line.
// A stop (Ctrl-Z) gives the shell the whole screen; after `fg` the panel
// takes its row again at the next draw.
class LedPanel {
public:
    LedPanel();
    ~LedPanel();
    LedPanel(const LedPanel&) = delete;
    LedPanel& operator=(const LedPanel&) = delete;
    void draw(const Board& board);
    // Leaves the last panel standing and the cursor on a fresh line below it.
    void finish();

private:
    void fence();
    unsigned rows_ = 0; // terminal height when the panel has its own row
};

// The terminal as the shell had it, the panel's scrolling region undone:
// async-signal-safe, for a signal that ends the simulator at once.
void put_terminal_back_now();

// True once after the simulator was stopped (Ctrl-Z) and went on again:
// the wall clock ran on meanwhile, the board did not.
bool resumed_after_stop();

} // namespace trellow::sim::cli
