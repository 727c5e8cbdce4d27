// A session played by hand, written as a scenario that replays it: each key
// typed and each button press and release at the exact cycle it reached
// the board (type and set-control with at-cycle), a wait-serial for each
// line the firmware printed, in the order they happened, and a closing
// delay up to the cycle the session ended. Replayed with the same image and
// options, the board sees the same inputs at the same cycles, so it prints
// the same lines and lights the same LEDs at the same times.
//
// Bounded: after kMaxSteps steps nothing more is recorded, and the file
// says how much was left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board/board.h"

namespace trellow::sim::scenario {

class SessionRecord {
public:
    static constexpr std::size_t kMaxSteps = 100'000;
    // A longer line is waited for by its last part.
    static constexpr std::size_t kMaxLine = 1024;

    explicit SessionRecord(Board& board);
    ~SessionRecord();
    SessionRecord(const SessionRecord&) = delete;
    SessionRecord& operator=(const SessionRecord&) = delete;

    void typed(const std::string& bytes, Cycles at);
    void button(Button button, bool pressed, Cycles at);
    // The scenario, ending at `end` (the board's cycle when the session
    // ended, `seconds` its virtual time).
    std::string yaml(const std::string& name, Cycles end, double seconds) const;

private:
    struct Entry {
        enum class Kind { Line, Typed, Press, Release } kind;
        Cycles at;
        std::string text;
        Button button = Button::S1;
    };
    void add(Entry e);
    Board& board_;
    std::vector<Entry> entries_;
    std::string line_;
    std::uint64_t dropped_ = 0;
    Event<const UartFrame&>::Id listener_{};
};

} // namespace trellow::sim::scenario
