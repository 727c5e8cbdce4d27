// A scenario: what a test of the firmware does at the board and what it
// expects to see, as steps read from a YAML file. The step names are those
// of the scenario files users know from other virtual boards (wait-serial,
// expect-pin, set-control, delay, type, wait-pin, expect-serial-not), the
// parts and pins are the LaunchPad's (P1.0, LED1, LED2.red, S1, S2), and a
// few timing checks no such file has (expect-period, expect-duty,
// expect-no-guest-error, expect-elapsed).
//
// This layer sits above the board (it watches the board's events and
// drives its inputs) and below the command line, so that any front end
// (the CLI, a scripting binding) runs the same steps the same way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/base/clock.h"
#include "sim/launchpad/wiring.h"

namespace trellow::sim::scenario {

// A malformed file: what is wrong, where (1-based line and column; 0 for
// a file that could not be read at all).
class ScenarioError : public std::runtime_error {
public:
    ScenarioError(const std::string& file, int line, int column, const std::string& what);
    int line, column;
};

// A pin by its chip name (P1.0, PJ.2) or a part on the board (LED1, S1).
// `active` is the level at which the value 1 holds: the pin's high level,
// or the part's lit or pressed level.
struct Probe {
    std::string name; // as the file gave it
    PortPin pin{};
    bool active = true;
};

enum class StepKind {
    WaitSerial,       // run until TEXT appears in the serial output after the last match
    ExpectSerialNot,  // from here to the end, TEXT in the serial output fails the scenario
    ExpectPin,        // the probe reads VALUE now
    WaitPin,          // run until the probe reads VALUE
    SetControl,       // press (1) or release (0) a button, now or at a cycle
    Type,             // send TEXT to the UART's receive pin, now or at a cycle
    Delay,            // run for a time, or up to a cycle
    ExpectPeriod,     // run for a window; the probe's period is SECONDS within TOLERANCE
    ExpectDuty,       // run for a window; the probe's duty is DUTY within TOLERANCE (points)
    ExpectNoGuestError, // no guest error since the previous step ended
    ExpectElapsed,    // the previous step (or the run so far) took SECONDS or CYCLES within TOLERANCE
};

// A tolerance: a fraction of the value expected ("1%") or an absolute
// amount in the value's unit ("5ms", "100" cycles).
struct Tolerance {
    double amount = 0;
    bool relative = false;
    // Whether `seen` is within it of `expected`.
    bool admits(double expected, double seen) const;
    std::string describe() const;
};

struct Step {
    StepKind kind{};
    int line = 0;       // where it starts in the file, 1-based
    std::string text;   // serial text (wait-serial, expect-serial-not, type)
    Probe probe;        // expect-pin, wait-pin, expect-period, expect-duty
    Button button = Button::S1; // set-control
    bool value = false;         // expect-pin, wait-pin, set-control
    std::optional<Cycles> at_cycle; // set-control, type: exactly then; delay: up to then
    double seconds = 0;         // delay, expect-period, expect-elapsed
    double duty = 0;            // expect-duty, 0..1
    std::optional<double> window; // expect-period, expect-duty: how long to watch
    std::optional<Cycles> cycles; // expect-elapsed in cycles
    bool since_start = false;     // expect-elapsed: since reset rather than over the previous step
    Tolerance tolerance;

    // "wait-serial", "expect-pin", ...
    std::string_view name() const;
    // The step as a line of the log: `wait-serial "counter = 1"`.
    std::string describe() const;
};

struct Scenario {
    // Without a timeout of its own a scenario would wait for ever for what
    // never comes; one minute of virtual time is longer than any test of
    // the exercises needs.
    static constexpr double kDefaultTimeout = 60;
    std::string file;         // where it came from, for messages
    std::string name;
    std::optional<double> timeout = kDefaultTimeout; // virtual seconds from reset
    std::vector<Step> steps;
};

// Reads a scenario (ScenarioError for a file that is not one, with its
// line and column). `file` only names the text in messages.
Scenario parse_scenario(const std::string& text, const std::string& file);
Scenario load_scenario(const std::filesystem::path& path);

// A probe by name: a part of the LaunchPad's wiring (LED1, LED2.red, S1),
// or a pin P<port>.<bit> (ports 1-10 and J, bits 0-7).
std::optional<Probe> find_probe(const std::string& name);

// `text` as a log line (or a YAML file) writes it: in double quotes, with
// \r, \n, \", \\ and \xNN escapes.
std::string quote(const std::string& text);

// "100ms", "2s", "1.5" (seconds), "20us": nullopt if not a time.
std::optional<double> parse_time(const std::string& text);

} // namespace trellow::sim::scenario
