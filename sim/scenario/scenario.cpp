/*
 * Turns a YAML scenario into the list of steps the runner performs, and supplies the words,
 * tolerances and names used to report on them. Control goes from load_scenario(), which bounds the
 * file, through parse_scenario() and parse_tree() to step_of(), which reads one list entry. The
 * helpers take a Where and the node they read, and the first mistake throws a ScenarioError with
 * its line and column, so no partly read scenario is returned. parse_time() and find_probe()
 * report failure as an empty optional and leave the message to their callers, who know the place.
 */
#include "sim/scenario/scenario.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace trellow::sim::scenario {
namespace {

// A file holding more than this is no hand-written scenario, and is refused
// before the parser builds a tree of it.
constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxSteps = 100'000;
// The longest time a scenario may name: as --time allows.
constexpr double kMaxSeconds = 1'000'000;

// Holds a reference to the file name, so it must not outlive the string it was made from;
// parse_tree() makes one on its stack and passes it down.
struct Where {
    const std::string& file;
    [[noreturn]] void fail(const YAML::Node& node, const std::string& what) const
    {
        // yaml-cpp counts lines and columns from 0, people from 1. Its null mark has line -1,
        // which becomes 0 here, and placed() then leaves the position out.
        const YAML::Mark m = node.Mark();
        throw ScenarioError(file, m.line + 1, m.column + 1, what);
    }
};

// Refuses lists, maps and null, but lets an empty quoted string through; callers that need text
// check for that themselves.
std::string scalar(const Where& at, const YAML::Node& node, const std::string& what)
{
    if (!node.IsScalar()) at.fail(node, what + " must be a single value");
    return node.Scalar();
}

double time_of(const Where& at, const YAML::Node& node, const std::string& what)
{
    const std::string text = scalar(at, node, what);
    const std::optional<double> t = parse_time(text);
    // Zero passes here, since a delay or a tolerance may be 0; the period, window and timeout are
    // tested for it where they are read.
    if (!t || *t > kMaxSeconds)
        at.fail(node, what + " '" + text + "' is not a time (a number with s, ms or us; none is seconds)");
    return *t;
}

std::uint64_t whole_of(const Where& at, const YAML::Node& node, const std::string& what)
{
    const std::string text = scalar(at, node, what);
    // Eighteen digits stay below the 64-bit limit of about 1.8e19, so stoull cannot overflow.
    // Testing for digits first also keeps out "-1", which stoull would accept and wrap to a huge
    // number.
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        at.fail(node, what + " '" + text + "' is not a whole number");
    return std::stoull(text);
}

// Compares the text exactly as written, so "True" or "HIGH" is refused. No return is needed at the
// end because fail() does not come back.
bool level_of(const Where& at, const YAML::Node& node, const std::string& what)
{
    const std::string text = scalar(at, node, what);
    if (text == "1" || text == "true" || text == "high") return true;
    if (text == "0" || text == "false" || text == "low") return false;
    at.fail(node, what + " '" + text + "' is not 0 or 1");
}

// "1%" relative, or an amount in the unit `absolute` reads.
Tolerance tolerance_of(const Where& at, const YAML::Node& node, bool time)
{
    const std::string text = scalar(at, node, "tolerance");
    Tolerance t;
    if (!text.empty() && text.back() == '%') {
        // parse_time() serves as the number reader here: "0.5%" leaves "0.5" and gives an amount
        // of 0.005.
        const std::optional<double> v = parse_time(text.substr(0, text.size() - 1));
        if (!v || *v > 100) at.fail(node, "tolerance '" + text + "' is not a percentage from 0% to 100%");
        t.amount = *v / 100;
        t.relative = true;
        return t;
    }
    if (time) {
        t.amount = time_of(at, node, "tolerance");
    } else {
        // Tolerances that are not times are in cycles, which come whole.
        t.amount = static_cast<double>(whole_of(at, node, "tolerance"));
    }
    return t;
}

// "ff01 0d0a": bytes as hex digit pairs, spaces between allowed; for
// serial text that is not UTF-8, which YAML strings cannot hold.
std::string bytes_of(const Where& at, const YAML::Node& node)
{
    // Spaces are dropped before the digits are paired, so "ff01 0d0a" and "ff 01 0d 0a" give the
    // same four bytes. Tabs and line breaks are refused.
    const std::string text = scalar(at, node, "hex");
    std::string bytes, digits;
    for (const char c : text) {
        if (c == ' ') continue;
        // The cast matters: isxdigit is undefined for a negative char, which a byte from 0x80 up
        // can be.
        if (!std::isxdigit(static_cast<unsigned char>(c))) at.fail(node, "hex holds hex digit pairs only: \"ff 0d 0a\"");
        digits += c;
    }
    if (digits.size() % 2 != 0) at.fail(node, "hex holds whole bytes, two digits each");
    for (std::size_t i = 0; i < digits.size(); i += 2) bytes += static_cast<char>(std::stoul(digits.substr(i, 2), nullptr, 16));
    return bytes;
}

// Only the keys a step knows: a misspelt one would otherwise be a check
// that silently never runs.
void only_keys(const Where& at, const YAML::Node& map, std::initializer_list<std::string_view> keys,
               const std::string& step)
{
    for (const auto& kv : map) {
        // A key that is itself a map or list makes as() throw a YAML exception, which
        // parse_scenario() turns into a ScenarioError.
        const std::string k = kv.first.as<std::string>();
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) {
            std::string known;
            for (std::string_view key : keys) (known += known.empty() ? "" : ", ") += key;
            at.fail(kv.first, step + " has no key '" + k + "' (it takes " + known + ")");
        }
    }
}

const YAML::Node required(const Where& at, const YAML::Node& map, const char* key, const std::string& step)
{
    const YAML::Node n = map[key];
    // The error points at the map, as a missing key has no place of its own. A key that is there
    // with a null value passes this test and is refused by whatever reads it.
    if (!n) at.fail(map, step + " needs '" + key + "'");
    return n;
}

Probe probe_of(const Where& at, const YAML::Node& map, const std::string& step)
{
    const YAML::Node part = map["part-id"], pin = map["pin"];
    // True when both keys are given and when neither is, so exactly one gets past.
    if (!part == !pin) at.fail(map, step + " needs one of 'part-id' (LED1, LED2.red, S1, ...) or 'pin' (P1.0, ...)");
    const YAML::Node& node = part ? part : pin;
    const std::string name = scalar(at, node, part ? "part-id" : "pin");
    // Both keys go through the same lookup; which one was used decides the word and the place an
    // error names.
    const std::optional<Probe> p = find_probe(name);
    if (!p) at.fail(node, "no part or pin '" + name + "' on the LaunchPad (parts: LED1, LED2.red, LED2.green, LED2.blue, S1, S2; pins: P1.0 to P10.7, PJ.0 to PJ.5)");
    return *p;
}

Step step_of(const Where& at, const YAML::Node& entry)
{
    // Exactly one key per entry, so that an entry cannot hold two steps whose order would be
    // unclear.
    if (!entry.IsMap() || entry.size() != 1)
        at.fail(entry, "a step is one name with its value, as in '- wait-serial: \"text\"'");
    const auto kv = *entry.begin();
    const std::string name = kv.first.as<std::string>();
    const YAML::Node v = kv.second;
    Step s;
    // The key's own line, counted from 1, which reports show beside the step.
    s.line = kv.first.Mark().line + 1;
    // Refuses a value that is not a map and then any key not listed. The first key listed is the
    // example in the message, as in "delay takes a map of until-cycle, ...".
    const auto map = [&](std::initializer_list<std::string_view> keys) {
        if (!v.IsMap()) at.fail(v, name + " takes a map of " + std::string(*keys.begin()) + ", ...");
        only_keys(at, v, keys, name);
    };
    if (name == "wait-serial" || name == "expect-serial-not") {
        s.kind = name == "wait-serial" ? StepKind::WaitSerial : StepKind::ExpectSerialNot;
        // A plain value is taken as the text itself; a map is accepted only to give bytes in hex.
        if (v.IsMap()) {
            map({"hex"});
            s.text = bytes_of(at, required(at, v, "hex", name));
        } else {
            s.text = scalar(at, v, name);
        }
        // An empty text matches anywhere: a wait would pass at once and a forbidden text would
        // fail on the next byte.
        if (s.text.empty()) at.fail(v, name + " needs some text");
    } else if (name == "type") {
        s.kind = StepKind::Type;
        if (v.IsMap()) {
            map({"text", "hex", "at-cycle"});
            if (!v["text"] == !v["hex"]) at.fail(v, "type needs one of 'text' or 'hex'");
            s.text = v["text"] ? scalar(at, v["text"], "text") : bytes_of(at, v["hex"]);
            // Left unset without the key, and the runner then acts at whatever cycle the step is
            // reached.
            if (v["at-cycle"]) s.at_cycle = whole_of(at, v["at-cycle"], "at-cycle");
        } else {
            s.text = scalar(at, v, name);
        }
        if (s.text.empty()) at.fail(v, "type needs some text");
    } else if (name == "expect-pin" || name == "wait-pin") {
        s.kind = name == "expect-pin" ? StepKind::ExpectPin : StepKind::WaitPin;
        map({"part-id", "pin", "value"});
        s.probe = probe_of(at, v, name);
        s.value = level_of(at, required(at, v, "value", name), "value");
    } else if (name == "set-control") {
        s.kind = StepKind::SetControl;
        map({"part-id", "control", "value", "at-cycle"});
        const YAML::Node part = required(at, v, "part-id", name);
        const std::string id = scalar(at, part, "part-id");
        if (id == "S1") s.button = Button::S1;
        else if (id == "S2") s.button = Button::S2;
        else at.fail(part, "set-control works the buttons S1 and S2, not '" + id + "'");
        // The key may be left out; if given, it must be "pressed". It is checked and not stored,
        // since a step holds just the button and its value.
        if (const YAML::Node c = v["control"]; c && scalar(at, c, "control") != "pressed")
            at.fail(c, "a button's only control is 'pressed'");
        s.value = level_of(at, required(at, v, "value", name), "value");
        if (v["at-cycle"]) s.at_cycle = whole_of(at, v["at-cycle"], "at-cycle");
    } else if (name == "delay") {
        s.kind = StepKind::Delay;
        // The two forms are told apart later by at_cycle: set, the runner goes to that cycle;
        // unset, it runs for `seconds` from where it is.
        if (v.IsMap()) {
            map({"until-cycle"});
            s.at_cycle = whole_of(at, required(at, v, "until-cycle", name), "until-cycle");
        } else {
            s.seconds = time_of(at, v, name);
        }
    } else if (name == "expect-period" || name == "expect-duty") {
        const bool period = name == "expect-period";
        s.kind = period ? StepKind::ExpectPeriod : StepKind::ExpectDuty;
        if (period) map({"part-id", "pin", "seconds", "tolerance", "window"});
        else map({"part-id", "pin", "duty", "tolerance", "window"});
        s.probe = probe_of(at, v, name);
        if (period) {
            s.seconds = time_of(at, required(at, v, "seconds", name), "seconds");
            // A period of 0 would also make the default window, five periods, empty.
            if (!(s.seconds > 0)) at.fail(v["seconds"], "the period must be more than 0");
            s.tolerance = tolerance_of(at, required(at, v, "tolerance", name), true);
        } else {
            const YAML::Node d = required(at, v, "duty", name);
            const std::string text = scalar(at, d, "duty");
            // The percent sign is required, so "0.25" is refused and never has to be taken for
            // either 25% or a quarter of a percent.
            const std::optional<double> pc = text.ends_with('%') ? parse_time(text.substr(0, text.size() - 1)) : std::nullopt;
            if (!pc || *pc > 100) at.fail(d, "duty '" + text + "' is not a percentage from 0% to 100%");
            s.duty = *pc / 100;
            const YAML::Node tol = required(at, v, "tolerance", name);
            const std::string t = scalar(at, tol, "tolerance");
            const std::optional<double> points = t.ends_with('%') ? parse_time(t.substr(0, t.size() - 1)) : std::nullopt;
            if (!points || *points > 100) at.fail(tol, "a duty's tolerance is in percentage points: '2%'");
            // Not relative: the tolerance is in percentage points. A duty of 25% with "2%" admits
            // 23% to 27%, where a relative 2% would admit 24.5% to 25.5%.
            s.tolerance = {*points / 100, false};
        }
        // Without this key measure() chooses the window itself, from the period or as one second
        // for a duty.
        if (v["window"]) {
            s.window = time_of(at, v["window"], "window");
            if (!(*s.window > 0)) at.fail(v["window"], "the window must be more than 0");
        }
    } else if (name == "expect-no-guest-error") {
        s.kind = StepKind::ExpectNoGuestError;
        // Takes nothing, an empty map or "true", the ways YAML lets a key stand without a real
        // value.
        if (!v.IsNull() && !(v.IsMap() && v.size() == 0) && !(v.IsScalar() && v.Scalar() == "true"))
            at.fail(v, "expect-no-guest-error takes no value (write '- expect-no-guest-error: {}')");
    } else if (name == "expect-elapsed") {
        s.kind = StepKind::ExpectElapsed;
        map({"seconds", "cycles", "tolerance", "since"});
        if (!v["seconds"] == !v["cycles"]) at.fail(v, "expect-elapsed needs one of 'seconds' or 'cycles'");
        // Must come before the tolerance is read, because whether `cycles` is set decides if a
        // plain tolerance is a time or a cycle count. It is an optional, so "cycles: 0" still
        // counts as set.
        if (v["seconds"]) s.seconds = time_of(at, v["seconds"], "seconds");
        else s.cycles = whole_of(at, v["cycles"], "cycles");
        s.tolerance = v["tolerance"] ? tolerance_of(at, v["tolerance"], !s.cycles) : Tolerance{};
        if (const YAML::Node since = v["since"]) {
            const std::string from = scalar(at, since, "since");
            if (from == "start") s.since_start = true;
            else if (from != "previous-step") at.fail(since, "since is 'previous-step' (the default) or 'start'");
        }
    } else {
        at.fail(kv.first, "no step '" + name +
                              "' (steps: wait-serial, expect-serial-not, type, expect-pin, wait-pin, set-control, "
                              "delay, expect-period, expect-duty, expect-no-guest-error, expect-elapsed)");
    }
    return s;
}

} // namespace

// Makes received bytes printable on one line. Quotes and backslashes are escaped too, so an escape
// shown can be told from the same characters received: an ESC byte appears as \x1B, a received
// backslash as two.
std::string quote(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '"' || c == '\\') (out += '\\') += static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

namespace {
// Declared ahead because parse_scenario() calls it above its definition.
Scenario parse_tree(const YAML::Node& root, const std::string& file);
} // namespace

namespace {
std::string placed(const std::string& file, int line, int column, const std::string& what)
{
    std::string s = file;
    if (line > 0) s.append(":").append(std::to_string(line)).append(":").append(std::to_string(column));
    return s.append(": ").append(what);
}
} // namespace

ScenarioError::ScenarioError(const std::string& file, int l, int c, const std::string& what)
    : std::runtime_error(placed(file, l, c, what)), line(l), column(c)
{
}

bool Tolerance::admits(double expected, double seen) const
{
    // A relative allowance scales with the expected figure: 1% of 0.01 s admits 0.0099 to 0.0101
    // s, both ends included. With 0 expected it allows practically nothing.
    const double allowed = relative ? amount * std::fabs(expected) : amount;
    // A hair over the allowance for the rounding of the figures themselves.
    return std::fabs(seen - expected) <= allowed * (1 + 1e-12) + 1e-15;
}

// Gives a relative amount back as a percentage, 0.01 as "1%", and an absolute one as a bare
// number; the caller adds the unit, as it alone knows it.
std::string Tolerance::describe() const
{
    char text[32];
    std::snprintf(text, sizeof text, relative ? "%g%%" : "%g", relative ? amount * 100 : amount);
    return text;
}

// These must stay the same words step_of() accepts, so that a report names a step as its file
// does.
std::string_view Step::name() const
{
    switch (kind) {
    case StepKind::WaitSerial: return "wait-serial";
    case StepKind::ExpectSerialNot: return "expect-serial-not";
    case StepKind::ExpectPin: return "expect-pin";
    case StepKind::WaitPin: return "wait-pin";
    case StepKind::SetControl: return "set-control";
    case StepKind::Type: return "type";
    case StepKind::Delay: return "delay";
    case StepKind::ExpectPeriod: return "expect-period";
    case StepKind::ExpectDuty: return "expect-duty";
    case StepKind::ExpectNoGuestError: return "expect-no-guest-error";
    case StepKind::ExpectElapsed: return "expect-elapsed";
    }
    return "?";
}

std::string Step::describe() const
{
    std::string d(name());
    char num[64];
    // Cases that break get the "at cycle" ending below, which suits inputs given at a set cycle.
    // Delay returns by itself because there at_cycle is where it ends.
    switch (kind) {
    case StepKind::WaitSerial:
    case StepKind::ExpectSerialNot: return d + " " + quote(text);
    case StepKind::Type: d += " " + quote(text); break;
    case StepKind::ExpectPin:
    case StepKind::WaitPin: return d + " " + probe.name + " = " + (value ? "1" : "0");
    case StepKind::SetControl: d += std::string(" ") + (button == Button::S1 ? "S1" : "S2") + " pressed = " + (value ? "1" : "0"); break;
    case StepKind::Delay:
        if (at_cycle) return d + " until cycle " + std::to_string(*at_cycle);
        std::snprintf(num, sizeof num, " %gs", seconds);
        return d + num;
    case StepKind::ExpectPeriod:
        std::snprintf(num, sizeof num, " %gs", seconds);
        return d + " " + probe.name + num + " +/- " + tolerance.describe() + (tolerance.relative ? "" : "s");
    case StepKind::ExpectDuty:
        std::snprintf(num, sizeof num, " %g%% +/- %g points", duty * 100, tolerance.amount * 100);
        return d + " " + probe.name + num;
    case StepKind::ExpectNoGuestError: return d;
    case StepKind::ExpectElapsed:
        if (cycles) d += " " + std::to_string(*cycles) + " cycles";
        else {
            std::snprintf(num, sizeof num, " %gs", seconds);
            d += num;
        }
        d += " +/- " + tolerance.describe();
        return d + (since_start ? " since start" : " over the previous step");
    }
    if (at_cycle) d += " at cycle " + std::to_string(*at_cycle);
    return d;
}

std::optional<double> parse_time(const std::string& full)
{
    std::string_view text = full;
    double per_second = 1;
    // "ms" and "us" are tested before "s", which ends both: the other way round "5ms" would leave
    // "5m" and be refused.
    if (text.ends_with("ms")) per_second = 1e3, text.remove_suffix(2);
    else if (text.ends_with("us")) per_second = 1e6, text.remove_suffix(2);
    else if (text.ends_with("s")) text.remove_suffix(1);
    if (text.empty() || text.size() > 40) return std::nullopt;
    // Digits, one point, an exponent: no signs, no hex, nan or inf.
    bool digit = false;
    // This filter is what keeps out forms strtod would take: leading spaces, "0x10", "inf" and
    // "nan".
    for (const char c : text) {
        if (c >= '0' && c <= '9') digit = true;
        else if (c != '.' && c != 'e' && c != 'E' && c != '-' && c != '+') return std::nullopt;
    }
    // A digit is required so that "." or "e" alone fails. Signs are refused in front only, as an
    // exponent may have one.
    if (!digit || text.front() == '-' || text.front() == '+') return std::nullopt;
    // strtod needs a terminated string, which the shortened view is not.
    const std::string s(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // strtod stops at the first character it cannot use, so "1.2.3" and "1e" leave a rest and are
    // refused; "1e999" overflows to infinity and is refused as well.
    if (end != s.c_str() + s.size() || !std::isfinite(v) || v < 0) return std::nullopt;
    // "250us" becomes 250 / 1e6 = 0.00025 s.
    return v / per_second;
}

std::optional<Probe> find_probe(const std::string& name)
{
    // Named parts come first and bring their active level from the wiring, so a value of 1 means
    // active whichever way the part is wired.
    for (const PartWiring& w : kLaunchPadWiring)
        if (w.name() == name && (w.colour != Colour::None || w.part == Part::S1 || w.part == Part::S2))
            return Probe{name, w.pin, w.active_level};
    // "P1.0" and "PJ.0" have four characters, "P10.7" five; no valid pin name has another length.
    if (name.size() != 4 && name.size() != 5) return std::nullopt;
    if (name[0] != 'P' || name[name.size() - 2] != '.') return std::nullopt;
    // Takes what lies between the "P" and the point: for "P10.7" two characters from index 1,
    // "10".
    const std::string port = name.substr(1, name.size() - 3);
    const char bit = name.back();
    if (bit < '0' || bit > '7') return std::nullopt;
    unsigned p = 0;
    if (port == "J") p = kPinPortJ;
    else if (port == "10") p = 10;
    else if (port.size() == 1 && port[0] >= '1' && port[0] <= '9') p = static_cast<unsigned>(port[0] - '0');
    else return std::nullopt;
    if (p == kPinPortJ && bit > '5') return std::nullopt;
    // A bare pin counts as active when high, so its value is simply its level.
    return Probe{name, {p, static_cast<unsigned>(bit - '0')}, true};
}

Scenario parse_scenario(const std::string& text, const std::string& file)
{
    // The library's own errors (bad syntax, nesting too deep, a key that is
    // no string) carry their place in the file as ours do.
    try {
        return parse_tree(YAML::Load(text), file);
    } catch (const YAML::Exception& e) {
        // Uses msg and not what(), which in yaml-cpp already has the position written into it. A
        // ScenarioError is no YAML exception and passes through with the place it was given.
        throw ScenarioError(file, e.mark.line + 1, e.mark.column + 1, e.msg);
    }
}

namespace {
Scenario parse_tree(const YAML::Node& root, const std::string& file)
{
    const Where at{file};
    // An empty file ends up here as well, since it loads as a null node and not as a map.
    if (!root.IsMap()) throw ScenarioError(file, 1, 1, "a scenario is a map with 'name', 'timeout' and 'steps'");
    Scenario s;
    s.file = file;
    // "version", "author" and "description" are accepted so that a file may carry them, but
    // nothing here reads them.
    only_keys(at, root, {"name", "version", "author", "description", "timeout", "steps"}, "a scenario");
    if (const YAML::Node n = root["name"]) s.name = scalar(at, n, "name");
    if (const YAML::Node t = root["timeout"]) {
        // Optional: without it a wait has no limit in virtual time.
        s.timeout = time_of(at, t, "timeout");
        if (!(*s.timeout > 0)) at.fail(t, "the timeout must be more than 0");
    }
    const YAML::Node steps = root["steps"];
    if (!steps) at.fail(root, "a scenario needs 'steps'");
    if (!steps.IsSequence()) at.fail(steps, "'steps' is a list, each entry '- STEP: VALUE'");
    // Tested before the first step is built, so an oversized list costs no more than its YAML
    // tree.
    if (steps.size() > kMaxSteps) at.fail(steps, "more than " + std::to_string(kMaxSteps) + " steps");
    // File order is kept; the runner numbers the steps by it, and expect-elapsed refers to the one
    // before.
    for (const YAML::Node& entry : steps) s.steps.push_back(step_of(at, entry));
    return s;
}
} // namespace

Scenario load_scenario(const std::filesystem::path& path)
{
    // Not a FIFO or a device, which could block the run before it starts
    // or never end.
    std::error_code ec;
    // With an error code given, the test returns false and does not throw, so a missing path is
    // reported here too.
    if (!std::filesystem::is_regular_file(path, ec)) throw ScenarioError(path.string(), 0, 0, "not a readable regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ScenarioError(path.string(), 0, 0, "cannot be read");
    std::string text;
    char buffer[65536];
    // The last read usually comes up short and fails, yet still delivers bytes; testing gcount()
    // keeps that final piece.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        // Tested after each 64 KiB piece, so at most one piece beyond the limit is held in memory.
        // A file of exactly the limit is accepted.
        if (text.size() > kMaxFileBytes)
            throw ScenarioError(path.string(), 0, 0, "larger than " + std::to_string(kMaxFileBytes) + " bytes");
    }
    return parse_scenario(text, path.string());
}

} // namespace trellow::sim::scenario
