// The command line: every option parsed and checked before anything runs,
// each refusal one line on stderr.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/board.h"

namespace trellow::sim::cli {

enum Exit { kOk = 0, kInternal = 1, kBadInput = 2, kFault = 3, kReset = 4 };

// How long --press holds a button unless told.
constexpr double kDefaultHold = 0.1;
// The longest --bounce: a switch worn enough to chatter for longer would
// make every press a burst of presses.
constexpr double kMaxBounce = 0.1;
// --web without a port.
constexpr std::uint16_t kDefaultWebPort = 8432;

struct Press {
    Button button;
    double at, hold;
};

// An off-chip I2C device put on eUSCI_B`bus`'s pins at `address`.
struct I2cAttachment {
    enum class Kind { TempSensor, Eeprom };
    Kind kind;
    unsigned bus;
    std::uint16_t address;
    double celsius; // the sensor's reading
};

struct Typing {
    std::string bytes;
    double at;
};

struct Options {
    std::string image;
    std::string lines_text, cycles_text, time_text, gdb_text;
    std::optional<std::uint64_t> lines;
    std::optional<std::uint64_t> cycles;
    std::optional<double> time;
    std::string trace;
    std::string vcd;
    std::string flash_file;
    bool vcd_bytes = false;
    bool realtime = false;
    bool no_leds = false;
    bool quiet = false;
    std::vector<std::string> tlv;
    std::optional<std::uint16_t> gdb;
    std::string web_text;
    std::optional<std::uint16_t> web; // --web PORT
    std::vector<std::string> press, type;
    std::string serial;
    std::string bounce_text;
    std::optional<double> bounce; // seconds each press and release chatters
    // --press and --type, parsed.
    std::vector<Press> presses;
    std::vector<Typing> typed;
    std::vector<std::string> i2c_text;
    std::vector<I2cAttachment> i2c;
};

// Fills `o` from the command line. An exit status if the program ends
// here: help was asked for, or an option was refused (after one line
// saying why).
std::optional<int> parse_options(int argc, char** argv, Options& o);

// "OFFSET=VALUE", each a number as the other options take them. Checked
// once the image is loaded, as the table it writes belongs to the board.
bool parse_tlv(const std::string& text, std::uint32_t& offset, std::uint32_t& value);

} // namespace trellow::sim::cli
