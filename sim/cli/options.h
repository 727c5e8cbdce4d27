// The command line: every option parsed and checked before anything runs,
// each refusal one line on stderr.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/cli/analog_script.h"

namespace trellow::sim::cli {

enum Exit {
    kOk = 0,
    kInternal = 1,
    kBadInput = 2,
    kFault = 3,
    kReset = 4,
    kExpectationFailed = 5, // a scenario step failed, --fail-text came, --fail-on-guest-error
    kNotMet = 6,            // the timeout ran out (or the run ended) before what was expected came
};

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

// An off-chip device put on an eUSCI's pins (--attach, or --i2c, the
// older spelling for I2C ones): I2C devices at `address` on eUSCI_B`bus`,
// SPI ones on `module`'s bus, one each.
struct I2cAttachment {
    enum class Kind { TempSensor, Eeprom, Display, SpiLoopback, SpiEeprom, SpiFlash };
    Kind kind;
    unsigned bus;
    std::uint16_t address;
    double celsius; // the sensor's reading
    std::string module = {}; // SPI: "EUSCI_A1", "EUSCI_B0" ...
    bool spi() const { return !module.empty(); }
};

struct Typing {
    std::string bytes;
    double at;
    unsigned uart = 0; // eUSCI_A`uart`; 0 is the LaunchPad's host line
};

struct Options {
    std::string image;
    std::string lines_text, cycles_text, time_text, gdb_text;
    std::optional<std::uint64_t> lines;
    std::optional<std::uint64_t> cycles;
    std::optional<double> time;
    std::string trace;
    std::string vcd;
    std::string itm; // "-": stderr
    std::string svd; // write the chip's SVD file there and end, no image run
    std::string flash_file;
    std::string display_png; // the first display's picture at the end
    bool vcd_bytes = false;
    bool realtime = false;
    bool no_leds = false;
    bool quiet = false;
    std::vector<std::string> tlv;
    std::optional<std::uint16_t> gdb;
    std::string web_text;
    std::optional<std::uint16_t> web; // --web PORT
    std::vector<std::string> press, type;
    std::vector<std::string> serial;
    bool pty[4] = {}; // --serial, parsed: which of eUSCI_A0..A3 get a pty
    std::vector<std::string> baud_text;
    std::uint32_t baud[4] = {115200, 115200, 115200, 115200}; // each UART's host
    std::string bounce_text;
    std::optional<double> bounce; // seconds each press and release chatters
    // --press and --type, parsed.
    std::vector<Press> presses;
    std::vector<Typing> typed;
    std::vector<std::string> i2c_text, attach_text;
    std::vector<I2cAttachment> i2c;
    std::vector<std::string> analog_text;
    std::vector<AnalogScript> analog; // --analog, parsed
    // Expectations: on the command line, or a scenario file's steps.
    std::string expect_text;
    std::vector<std::string> fail_text;
    std::string timeout_text;
    std::optional<double> timeout;
    bool fail_on_guest_error = false;
    std::string scenario, junit, record;
};

// Fills `o` from the command line. An exit status if the program ends
// here: help was asked for, or an option was refused (after one line
// saying why).
std::optional<int> parse_options(int argc, char** argv, Options& o);

// "OFFSET=VALUE", each a number as the other options take them. Checked
// once the image is loaded, as the table it writes belongs to the board.
bool parse_tlv(const std::string& text, std::uint32_t& offset, std::uint32_t& value);

} // namespace trellow::sim::cli
