// --analog: what an analog pin carries, or the die temperature, over a run.
// A value (`P5.5=1.2`, `TEMP=31.5`) holds from power-up; a CSV file
// (`P5.5=ramp.csv`) of TIME,VALUE rows gives steps, each value holding from
// its time (seconds of virtual time) until the next row's.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace trellow::sim {
class Board;
}

namespace trellow::sim::cli {

// Bounds on a script file: far past any waveform worth typing or drawing,
// short of one that would take the run's memory.
constexpr std::size_t kMaxAnalogRows = 100'000;
constexpr std::size_t kMaxAnalogFileBytes = 4u << 20;
// What a pin may carry: the chip's inputs take 0 V to AVCC plus a little.
constexpr double kMaxPinVolts = 3.7;
// The die temperatures a script may set: past the chip's operating range
// on both sides, within what its sensor's line means anything for.
constexpr double kMinDieCelsius = -55, kMaxDieCelsius = 150;

struct AnalogStep {
    double at;    // seconds of virtual time
    double value; // volts, or degrees Celsius for the die temperature
};

struct AnalogScript {
    std::string name;             // as given: "P5.5" or "TEMP"
    bool die_temperature = false; // TEMP
    unsigned port = 0, pin = 0;
    std::vector<AnalogStep> steps; // times ascending, at least one
};

// "PIN=VOLTS", "PIN=FILE.csv", "TEMP=CELSIUS" or "TEMP=FILE.csv"; nullopt
// after one line on stderr saying what is wrong (with the file's line).
std::optional<AnalogScript> parse_analog(const std::string& text);

// Sets what is due at power-up and queues the rest on the board's clock,
// one step at a time. `script` must outlive the power cycle.
void play(Board& board, const AnalogScript& script);

} // namespace trellow::sim::cli
