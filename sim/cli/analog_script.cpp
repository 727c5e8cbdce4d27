/*
 * Turns one --analog argument into a list of timed steps and replays them on the board.
 * parse_analog settles which input is meant before it looks at the value, because the limits and
 * the wording of errors depend on it; the value is then tried as a number and, failing that, as
 * the path of a file. Steps from either source pass the same range check, and a file's times may
 * not decrease, which playback relies on. A refusal prints one complaint and yields nullopt.
 */
#include "sim/cli/analog_script.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "sim/board/board.h"
#include "sim/chip/analog_pins.h"
#include "sim/cli/complain.h"

namespace trellow::sim::cli {
namespace {

// The longest run --time takes: a step later than that never comes.
constexpr double kLatestStep = 1'000'000;

// Also takes off the carriage return that std::getline leaves on rows with CRLF ends. The casts
// are needed because std::isspace is undefined for a negative char.
std::string trimmed(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

// A finite decimal number and nothing else (no hex, nan or inf).
std::optional<double> number(const std::string& text)
{
    // strtod would take hex, nan and inf; refusing the letters x, n and i rules them out, while
    // 1e-3 still passes.
    if (text.empty() || text.find_first_of("xXnNiI") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The number must reach the end of the text, so 1.2V is refused; 1e999 overflows to infinity
    // and fails the second test.
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// "P5.5" (or "p5.5"): a port 1-10 and a pin 0-7.
bool parse_pin(std::string_view text, unsigned& port, unsigned& pin)
{
    if (text.size() < 4 || (text[0] != 'P' && text[0] != 'p')) return false;
    const auto dot = text.find('.');
    // At least one character must stand between the P and the dot, and exactly one after it: P10.4
    // has its dot at 3 and a size of 5 and passes, P.55 and P5.55 do not.
    if (dot == std::string_view::npos || dot < 2 || dot + 2 != text.size()) return false;
    const std::string_view p = text.substr(1, dot - 1);
    // With one or two digits and nothing else, stoul can neither throw nor overflow.
    if (!std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }) || p.size() > 2) return false;
    port = static_cast<unsigned>(std::stoul(std::string(p)));
    const char b = text[dot + 1];
    // port is already written when this refuses, so the results count only after true.
    if (b < '0' || b > '7' || port < 1 || port > 10) return false;
    pin = static_cast<unsigned>(b - '0');
    return true;
}

// Why `value` is not something the script's input can take, or empty.
std::string out_of_range(const AnalogScript& s, double value)
{
    // Both limits are included, so 3.7 V passes. NaN would slip through these comparisons; callers
    // pass only what number() accepted.
    std::ostringstream why;
    if (s.die_temperature) {
        if (value < kMinDieCelsius || value > kMaxDieCelsius)
            why << value << " C is outside " << kMinDieCelsius << " to " << kMaxDieCelsius << " C";
    } else if (value < 0 || value > kMaxPinVolts) {
        why << value << " V is outside 0 to " << kMaxPinVolts << " V";
    }
    return why.str();
}

// The rows of a TIME,VALUE file; blank lines and lines starting with #
// are skipped, and a first row that is no numbers is a header.
std::optional<std::vector<AnalogStep>> read_steps(const std::string& option, const AnalogScript& s,
                                                  const std::string& path)
{
    auto refuse = [&](const std::string& why) -> std::optional<std::vector<AnalogStep>> {
        complain(option + ": " + why);
        return std::nullopt;
    };
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return refuse(path + " is neither a number nor a readable file of TIME,VALUE rows");
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxAnalogFileBytes)
        return refuse(path + ": larger than " + std::to_string(kMaxAnalogFileBytes >> 20) + " MiB");
    std::ifstream in(path);
    if (!in) return refuse(path + ": cannot be read");
    std::vector<AnalogStep> steps;
    std::string line;
    bool header_allowed = true;
    // n counts blank and comment lines too, so a message names the line an editor shows.
    for (std::size_t n = 1; std::getline(in, line); ++n) {
        const std::string row = trimmed(line);
        if (row.empty() || row[0] == '#') continue;
        const std::string where = path + " line " + std::to_string(n) + ": ";
        const auto comma = row.find(',');
        // Split at the first comma: in 1,2,3 the value is 2,3, which number() refuses.
        const std::optional<double> at = comma == std::string::npos ? std::nullopt : number(trimmed(row.substr(0, comma)));
        const std::optional<double> value =
            comma == std::string::npos ? std::nullopt : number(trimmed(row.substr(comma + 1)));
        if (!at || !value) {
            // Only the first row that is neither blank nor a comment can be a header, and only if
            // its time is no number: time,volts is skipped, 0,abc is refused.
            if (header_allowed && !at) {
                header_allowed = false;
                continue;
            }
            return refuse(where + "expected TIME,VALUE (seconds, then " +
                          (s.die_temperature ? "degrees Celsius" : "volts") + "): " + row);
        }
        header_allowed = false;
        if (*at < 0 || *at > kLatestStep)
            return refuse(where + "the time must be 0 to " + std::to_string(static_cast<long>(kLatestStep)) + " seconds");
        // Equal times pass, and their steps keep the file's order.
        if (!steps.empty() && *at < steps.back().at) return refuse(where + "times must not go backwards");
        if (const std::string why = out_of_range(s, *value); !why.empty()) return refuse(where + why);
        // Tested before adding, so exactly kMaxAnalogRows rows fit and the next one refuses the
        // file.
        if (steps.size() == kMaxAnalogRows)
            return refuse(path + ": more than " + std::to_string(kMaxAnalogRows) + " rows");
        steps.push_back({*at, *value});
    }
    if (steps.empty()) return refuse(path + ": no TIME,VALUE rows");
    return steps;
}

void apply(Board& board, const AnalogScript& s, double value)
{
    if (s.die_temperature) board.set_die_temperature(value);
    else board.set_pin_voltage(s.port, s.pin, value);
}

// Queues a single step, whose callback applies it and calls back here for the next, so a script
// has at most one step pending. Rows 0,1.0 and 0.5,2.0 set 1.0 at once and queue 2.0 for half a
// second.
void play_from(Board& board, const AnalogScript& s, std::size_t i)
{
    // Steps at time zero do not wait for the clock; of several, the last one stands. Since times
    // ascend, calls from a callback find none here.
    for (; i < s.steps.size() && s.steps[i].at == 0; ++i) apply(board, s, s.steps[i].value);
    if (i == s.steps.size()) return;
    board.at_seconds(s.steps[i].at, [&board, &s, i] {
        apply(board, s, s.steps[i].value);
        play_from(board, s, i + 1);
    });
}

} // namespace

std::optional<AnalogScript> parse_analog(const std::string& text)
{
    const std::string option = "--analog " + text;
    // The first = splits the text, so a file's path may contain others.
    const auto eq = text.find('=');
    if (eq == std::string::npos) {
        complain(option + ": expected PIN=VOLTS, PIN=FILE.csv, TEMP=CELSIUS or TEMP=FILE.csv");
        return std::nullopt;
    }
    AnalogScript s;
    s.name = text.substr(0, eq);
    const std::string value = text.substr(eq + 1);
    if (s.name == "TEMP" || s.name == "temp") {
        s.die_temperature = true;
    } else if (!parse_pin(s.name, s.port, s.pin)) {
        complain(option + ": '" + s.name + "' is neither a pin (P5.5) nor TEMP");
        return std::nullopt;
    } else if (analog_pin(s.port, s.pin) == nullptr) {
        complain(option + ": " + s.name + " carries no analog input (ADC14's A0-A23 are on P4, P5, P6.0-1, P8.2-7 " +
                 "and P9.0-1; the comparators' on P5.6-7, P6.2-7, P7.4-7, P8.0-1 and P10.4-5)");
        return std::nullopt;
    }
    // A number wins over a file of the same name, and one out of range is refused rather than
    // tried as a path.
    if (const std::optional<double> v = number(value)) {
        if (const std::string why = out_of_range(s, *v); !why.empty()) {
            complain(option + ": " + why);
            return std::nullopt;
        }
        s.steps.push_back({0, *v});
        return s;
    }
    auto steps = read_steps(option, s, value);
    if (!steps) return std::nullopt;
    s.steps = std::move(*steps);
    return s;
}

void play(Board& board, const AnalogScript& script) { play_from(board, script, 0); }

} // namespace trellow::sim::cli
