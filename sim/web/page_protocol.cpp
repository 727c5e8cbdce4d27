/*
 * Turns each text message a page sends into a Command, or into nullopt, and gives each pace its
 * word. Whole strings are compared, case and spaces included, so "Reset" or "run " yields nothing.
 * The speed words are matched through to_string, so the word sent and the word accepted stay one
 * spelling.
 */
#include "sim/web/page_protocol.h"

namespace trellow::sim::web {

std::string_view to_string(Speed speed)
{
    switch (speed) {
    case Speed::RealTime: return "realtime";
    case Speed::Times10: return "x10";
    case Speed::Fastest: return "fastest";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

std::optional<Command> parse_command(std::string_view m)
{
    using K = Command::Kind;
    const auto command = [](K kind, Button button = Button::S1, Speed speed = Speed::RealTime) {
        Command c;
        c.kind = kind, c.button = button, c.speed = speed;
        return c;
    };
    constexpr std::string_view kType = "type ";
    if (m.substr(0, kType.size()) == kType) {
        const std::string_view bytes = m.substr(kType.size());
        // 1 to 1024 bytes pass, taken raw, spaces and line ends included.
        if (bytes.empty() || bytes.size() > kMaxTyped) return std::nullopt;
        Command c = command(K::Type);
        c.bytes = bytes;
        return c;
    }
    if (m == "reset") return command(K::Reset);
    if (m == "run") return command(K::Run);
    if (m == "pause") return command(K::Pause);
    if (m == "step") return command(K::Step);
    for (Button b : {Button::S1, Button::S2}) {
        const std::string name = b == Button::S1 ? "S1" : "S2";
        if (m == "press " + name) return command(K::Press, b);
        if (m == "release " + name) return command(K::Release, b);
    }
    for (Speed s : {Speed::RealTime, Speed::Times10, Speed::Fastest})
        if (m.substr(0, 6) == "speed " && m.substr(6) == to_string(s)) return command(K::SetSpeed, Button::S1, s);
    return std::nullopt;
}

} // namespace trellow::sim::web
