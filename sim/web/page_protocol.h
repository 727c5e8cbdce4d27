// What the board's page and the simulator say to each other over the
// WebSocket. The page's messages are short text commands, parsed strictly:
// anything else is refused, as everything a page sends is untrusted. The
// simulator's messages are JSON objects (see board_page.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "sim/base/events.h"

namespace trellow::sim::web {

// The board's pace as the page sets it.
enum class Speed { RealTime, Times10, Fastest };
std::string_view to_string(Speed speed);

struct Command {
    enum class Kind { Press, Release, Reset, Type, Run, Pause, Step, SetSpeed };
    Kind kind = Kind::Run;
    Button button = Button::S1; // Press, Release
    std::string bytes;          // Type
    Speed speed = Speed::RealTime;
};

// The most bytes one "type" message may carry: a paste is split by the page.
constexpr std::size_t kMaxTyped = 1024;

// "press S1", "release S2", "reset", "run", "pause", "step",
// "speed realtime|x10|fastest", "type " followed by the bytes as they are.
// nullopt for anything else.
std::optional<Command> parse_command(std::string_view message);

} // namespace trellow::sim::web
