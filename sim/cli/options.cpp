#include "sim/cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "sim/base/clock.h"
#include "sim/cli/complain.h"

namespace trellow::sim::cli {
namespace {

// The largest stop conditions, each far past any run worth waiting for:
// 10^6 s is 11.6 days of board time (about 9 hours of wall time for the
// shipped image, which runs some 30 times faster than real time, and days
// for a busy one); 10^14 cycles is 24 days even at the top 48 MHz clock;
// 10^9 lines is more than a day of serial output at 115200 baud even at
// one byte a line. A larger value is a typo or a wrapped negative number,
// and refused: it would turn a bounded run into an endless one.
constexpr std::uint64_t kMaxLines = 1'000'000'000;
constexpr std::uint64_t kMaxCycles = 100'000'000'000'000;
constexpr double kMaxSeconds = 1'000'000;

// The base of `text`, with its 0x prefix (if any) taken off.
unsigned take_base(std::string_view& text)
{
    if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return 10;
    text.remove_prefix(2);
    return 16;
}

// Numbers on the command line: decimal, or hex with 0x. A leading zero is
// just a zero (never octal); signs, spaces and values past `max` are refused.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t max)
{
    const unsigned base = take_base(text);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : text) {
        unsigned d = 0;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        if (v > (max - d) / base) return std::nullopt;
        v = v * base + d;
    }
    return v;
}

// A whole-number option: the value, or nullopt after one line saying what is wrong.
std::optional<std::uint64_t> number_option(const std::string& text, const char* option, std::uint64_t max)
{
    if (const auto v = parse_number(text, max)) return v;
    std::string_view body = text;
    const unsigned base = take_base(body);
    const bool digits = !body.empty() && std::all_of(body.begin(), body.end(), [&](char c) {
        return base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c));
    });
    complain(std::string(option) + " " + text + ": " +
             (digits ? "more than the largest allowed, " + std::to_string(max)
                     : std::string("expected a whole number (decimal, or hex with 0x)")));
    return std::nullopt;
}

// The latest a press or typing may be timed: the last second the virtual
// clock's 64-bit cycle count reaches at the rate the board powers up with.
// Later than that, the clock could never get there.
constexpr double kLatestSeconds = static_cast<double>(UINT64_MAX / VirtualClock::kResetMclkHz);

// A time on the command line: a non-negative decimal number (a fraction
// and an exponent allowed) with a unit, s, ms or us, or none for seconds.
// In seconds; nullopt if it is no such thing. Signs, spaces, hex, nan and
// inf are refused: none is a time anyone means.
std::optional<double> parse_seconds(std::string_view text)
{
    struct Unit {
        std::string_view suffix;
        double per_second;
    };
    // The longest suffix first: "ms" also ends in "s".
    static constexpr Unit kUnits[] = {{"ms", 1e3}, {"us", 1e6}, {"s", 1}};
    double per_second = 1;
    for (const Unit& u : kUnits) {
        if (text.ends_with(u.suffix)) {
            text.remove_suffix(u.suffix.size());
            per_second = u.per_second;
            break;
        }
    }
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, digits = 0;
    for (; i < text.size() && digit(text[i]); ++i) ++digits;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && digit(text[i]); ++i) ++digits;
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        if (++i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t exponent = i;
        while (i < text.size() && digit(text[i])) ++i;
        if (i == exponent) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    // Divided, not multiplied by a fraction: 500ms is exactly 0.5.
    return std::strtod(std::string(text).c_str(), nullptr) / per_second;
}

std::optional<double> seconds_option(const std::string& text)
{
    const std::optional<double> v = parse_seconds(text);
    std::string why;
    if (!v) why = "not a number of seconds (units s, ms, us; none is seconds)";
    else if (!(*v > 0)) why = "must be more than 0 seconds";
    else if (*v > kMaxSeconds) why = "more than the longest run, " + std::to_string(static_cast<long>(kMaxSeconds)) + " s";
    if (why.empty()) return v;
    complain("--time " + text + ": " + why);
    return std::nullopt;
}

// --bounce: a time with a unit, more than 0 and no more than kMaxBounce.
std::optional<double> bounce_option(const std::string& text)
{
    const std::optional<double> v = parse_seconds(text);
    std::string why;
    if (!v) why = "not a time (units s, ms, us; none is seconds): 5ms";
    else if (!(*v > 0)) why = "must be more than 0";
    else if (*v > kMaxBounce) why = "longer than a switch chatters, up to 100ms (a bare number is seconds)";
    if (why.empty()) return v;
    complain("--bounce " + text + ": " + why);
    return std::nullopt;
}

// A time a press or typing is due at, or a hold: nullopt if it is not a
// time the virtual clock can reach.
std::optional<double> parse_moment(std::string_view text)
{
    const std::optional<double> v = parse_seconds(text);
    if (!v || *v > kLatestSeconds) return std::nullopt;
    return v;
}

// Why a time of --press or --type is refused, naming the limit.
std::string moment_refused(const char* what, const char* least)
{
    return std::string("the ") + what + " must be a number of seconds, " + least + ", up to " +
           std::to_string(static_cast<std::uint64_t>(kLatestSeconds)) + " (the latest the virtual clock holds at " +
           std::to_string(VirtualClock::kResetMclkHz / 1'000'000) + " MHz); units s, ms, us";
}

// One line saying why `option`'s value `text` is refused; no value.
template <class T>
std::optional<T> refused(const char* option, const std::string& text, const std::string& why)
{
    complain(std::string(option) + " " + text + ": " + why);
    return std::nullopt;
}

// "temp@0x48", "temp=21.5@0x48", "eeprom@0x50", each optionally on another
// bus: "b2:temp@0x48"; nullopt after one line saying what is wrong.
std::optional<I2cAttachment> parse_i2c(const std::string& text)
{
    auto refuse = [&](const std::string& why) { return refused<I2cAttachment>("--i2c", text, why); };
    std::string_view rest = text;
    I2cAttachment a{I2cAttachment::Kind::TempSensor, 0, 0, 25.0};
    if (rest.size() > 3 && (rest[0] == 'b' || rest[0] == 'B') && rest[2] == ':') {
        if (rest[1] < '0' || rest[1] > '3') return refuse("no eUSCI_B" + std::string(1, rest[1]) + " (b0 to b3)");
        a.bus = static_cast<unsigned>(rest[1] - '0');
        rest = rest.substr(3);
    }
    const auto at = rest.find('@');
    if (at == std::string_view::npos) return refuse("expected [bN:]temp[=CELSIUS]@ADDRESS or [bN:]eeprom@ADDRESS");
    std::string_view kind = rest.substr(0, at);
    if (kind.starts_with("temp=")) {
        const std::string value(kind.substr(5));
        char* end = nullptr;
        const double c = std::strtod(value.c_str(), &end);
        if (value.empty() || end != value.c_str() + value.size() || !std::isfinite(c))
            return refuse("the temperature is a number of degrees Celsius");
        a.celsius = c;
    } else if (kind == "eeprom") {
        a.kind = I2cAttachment::Kind::Eeprom;
    } else if (kind != "temp") {
        return refuse("unknown device '" + std::string(kind) + "' (temp or eeprom)");
    }
    const auto address = parse_number(rest.substr(at + 1), 0x7F);
    if (!address) return refuse("the address is a 7-bit number");
    a.address = static_cast<std::uint16_t>(*address);
    return a;
}

// "S1@0.5" or "S2@1.2+0.5"; nullopt after one line saying what is wrong.
std::optional<Press> parse_press(const std::string& text)
{
    auto refuse = [&](const std::string& why) { return refused<Press>("--press", text, why); };
    const auto at = text.find('@');
    if (at == std::string::npos) return refuse("expected BUTTON@SECONDS or BUTTON@SECONDS+HOLD");
    std::string name = text.substr(0, at);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Press p{Button::S1, 0, kDefaultHold};
    if (name == "S2") p.button = Button::S2;
    else if (name != "S1") return refuse("unknown button '" + text.substr(0, at) + "' (S1 or S2)");
    std::string_view when = std::string_view(text).substr(at + 1);
    if (const auto plus = when.find('+'); plus != std::string_view::npos) {
        const auto hold = parse_moment(when.substr(plus + 1));
        if (!hold || *hold <= 0) return refuse(moment_refused("hold", "more than 0"));
        p.hold = *hold;
        when = when.substr(0, plus);
    }
    const auto t = parse_moment(when);
    if (!t) return refuse(moment_refused("time", "0 or more"));
    p.at = *t;
    return p;
}

// "TEXT@SECONDS", TEXT with the escapes \r, \n, \xNN and \\; the last @
// ends the text, so the text may hold @ itself.
std::optional<Typing> parse_type(const std::string& text)
{
    auto refuse = [&](const std::string& why) { return refused<Typing>("--type", text, why); };
    const auto at = text.rfind('@');
    if (at == std::string::npos) return refuse("expected TEXT@SECONDS");
    const auto t = parse_moment(std::string_view(text).substr(at + 1));
    if (!t) return refuse(moment_refused("time", "0 or more"));
    Typing out{"", *t};
    for (std::size_t i = 0; i < at; ++i) {
        if (text[i] != '\\') {
            out.bytes += text[i];
            continue;
        }
        if (++i >= at) return refuse("a \\ ends the text (escapes: \\r \\n \\xNN \\\\)");
        switch (text[i]) {
        case 'r': out.bytes += '\r'; break;
        case 'n': out.bytes += '\n'; break;
        case '\\': out.bytes += '\\'; break;
        case 'x': {
            const auto v = i + 2 < at ? parse_number("0x" + text.substr(i + 1, 2), 0xFF) : std::nullopt;
            if (!v) return refuse("\\x needs two hex digits");
            out.bytes += static_cast<char>(*v);
            i += 2;
            break;
        }
        default: return refuse(std::string("unknown escape \\") + text[i] + " (escapes: \\r \\n \\xNN \\\\)");
        }
    }
    return out;
}

} // namespace

// "OFFSET=VALUE", each as parse_number() reads it.
bool parse_tlv(const std::string& text, std::uint32_t& offset, std::uint32_t& value)
{
    const auto eq = text.find('=');
    if (eq == std::string::npos) return false;
    const auto o = parse_number(std::string_view(text).substr(0, eq), 0xFFFF'FFFF);
    const auto v = parse_number(std::string_view(text).substr(eq + 1), 0xFFFF'FFFF);
    if (!o || !v) return false;
    offset = static_cast<std::uint32_t>(*o);
    value = static_cast<std::uint32_t>(*v);
    return true;
}

std::optional<int> parse_options(int argc, char** argv, Options& o)
{
    CLI::App app{"Runs a trellow firmware image on the virtual MSP432P401R LaunchPad.\n"
                 "The UART output goes to stdout exactly as sent; LED changes and a summary go to stderr.\n"
                 "Stops when a limit is met or the core is parked in a loop with nothing left to happen.",
                 "trellow-sim"};
    app.footer("Exit status: 0 the run met its stop condition or parked in a non-fault loop;\n"
               "             2 bad input (unreadable or invalid image, bad option);\n"
               "             3 the firmware faulted (or the core locked up);\n"
               "             4 the watchdog or a software reset request reset the chip;\n"
               "             1 the simulator itself failed, or an output could not be written.\n"
               "Numbers (N, PORT, OFFSET, VALUE) are decimal, or hex with 0x; a leading 0 is not octal.\n"
               "Times (SECONDS, HOLD, TIME) are decimal with a unit, s, ms or us (none: seconds): 0.5, 500ms.\n"
               "Outputs: a regular file, a character device (/dev/null), or a FIFO that has a reader;\n"
               "never the image, stdout or another output.");
    app.add_option("image", o.image,
                   "Firmware image: an ELF, or an Intel HEX (.hex) or raw binary (.bin, flash from\n"
                   "address 0) file as objcopy makes them, which have no symbols: traces and the summary\n"
                   "then give addresses, and the stack high-water needs the ELF")
        ->required();
    app.add_option("--lines", o.lines_text,
                   "Stop after N lines have been sent (LF on the wire), N up to " + std::to_string(kMaxLines))
        ->type_name("N");
    app.add_option("--cycles", o.cycles_text, "Stop after N cycles, N up to " + std::to_string(kMaxCycles))
        ->type_name("N");
    app.add_option("--time", o.time_text,
                   "Stop after SECONDS of virtual time (more than 0, up to " +
                       std::to_string(static_cast<long>(kMaxSeconds)) + ")")
        ->type_name("SECONDS");
    app.add_option("--trace", o.trace, "Write every peripheral access to FILE as JSON lines")->type_name("FILE");
    app.add_option("--vcd", o.vcd,
                   "Write the serial line (uart_tx) and the LEDs to FILE as a waveform:\n"
                   "VCD, 1-bit wires only, timescale 100 ns (no longer than a 3 MHz cycle), for GTKWave,\n"
                   "PulseView, or sigrok-cli -i FILE -I vcd -P uart:rx=uart_tx:baudrate=115200.\n"
                   "Frames are drawn in the format and bit timing the firmware set. A run that receives\n"
                   "(--type, --serial pty, keys with --realtime) adds uart_rx, the host's line into the\n"
                   "receiver (-P uart:rx=uart_tx:tx=uart_rx:...)")
        ->type_name("FILE");
    app.add_option("--flash-file", o.flash_file,
                   "Keep the flash's contents in FILE across runs: read at the start (the image's\n"
                   "flash when FILE is absent), written back at the end; exactly the flash's 256 KiB")
        ->type_name("FILE");
    app.add_flag("--vcd-bytes", o.vcd_bytes,
                 "Add each frame's byte to the waveform as wires uart_byte[7]..uart_byte[0], from its\n"
                 "start bit to the end of its stop bit; x between frames, for a tick at least, so each\n"
                 "frame is a span of its own (sigrok reads x as 0)")
        ->needs("--vcd");
    app.add_flag("--realtime", o.realtime,
                 "Pace virtual time to the wall clock. On a terminal, keys typed go to the UART's\n"
                 "receiver; Ctrl-T 1 presses S1, Ctrl-T 2 presses S2 (for 0.1 s), Ctrl-T Ctrl-T sends Ctrl-T");
    app.add_option("--press", o.press,
                   "Press BUTTON (S1 or S2) at SECONDS of virtual time and hold it HOLD seconds\n"
                   "(default 0.1); repeatable")
        ->type_name("BUTTON@SECONDS[+HOLD]");
    app.add_option("--bounce", o.bounce_text,
                   "Make each press and release (--press, the gdb monitor, Ctrl-T keys) chatter for\n"
                   "TIME before the pin settles (up to 100ms): a few edges at pseudo-random moments,\n"
                   "the same every run, for testing a debounce routine. Default: clean edges")
        ->type_name("TIME");
    app.add_option("--type", o.type,
                   "Send TEXT to the UART's receive pin at SECONDS, as a host at 115200 baud 8N1;\n"
                   "escapes \\r \\n \\xNN \\\\; repeatable")
        ->type_name("TEXT@SECONDS");
    app.add_option("--serial", o.serial,
                   "pty: carry the serial line both ways on a new pseudo-terminal instead of stdout, for\n"
                   "tio, picocom, screen or pyserial; its path goes to stderr as \"serial on PATH\"")
        ->type_name("pty");
    app.add_option("--i2c", o.i2c_text,
                   "Put an I2C device on eUSCI_B0's pins (bN: for another eUSCI_B) at a 7-bit ADDRESS:\n"
                   "temp, a temperature sensor (25 C, or =CELSIUS), or eeprom, a 256-byte 24-series EEPROM;\n"
                   "repeatable")
        ->type_name("[bN:]DEVICE@ADDRESS");
    app.add_option("--tlv", o.tlv, "Set a calibration table word, OFFSET=VALUE (repeatable)")
        ->type_name("OFFSET=VALUE");
    app.add_flag("--no-leds", o.no_leds, "Do not show LED changes");
    app.add_flag("-q,--quiet", o.quiet, "Show neither LED changes nor the summary");
    app.add_option("--gdb", o.gdb_text,
                   "Wait for gdb on 127.0.0.1:PORT (0: any free port) and let it drive the run; "
                   "once gdb detaches the run goes on to its stop options")
        ->type_name("PORT")
        ->excludes("--realtime");
    app.add_option("--web", o.web_text,
                   "Serve the board's page on http://127.0.0.1:PORT/ (0: any free port; default " +
                       std::to_string(kDefaultWebPort) + "): LEDs, buttons, reset, the serial\n"
                   "terminal, pins, run/pause/step and speed, downloads of the VCD and trace; starts at\n"
                   "real time")
        ->type_name("[PORT]")
        ->expected(0, 1);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        std::replace(what.begin(), what.end(), '\n', ' ');
        complain(what + " (see --help)");
        return kBadInput;
    }
    if (!o.lines_text.empty() && !(o.lines = number_option(o.lines_text, "--lines", kMaxLines))) return kBadInput;
    if (!o.cycles_text.empty() && !(o.cycles = number_option(o.cycles_text, "--cycles", kMaxCycles))) return kBadInput;
    if (!o.time_text.empty() && !(o.time = seconds_option(o.time_text))) return kBadInput;
    if (!o.bounce_text.empty() && !(o.bounce = bounce_option(o.bounce_text))) return kBadInput;
    if (!o.gdb_text.empty()) {
        const auto port = number_option(o.gdb_text, "--gdb", 65535);
        if (!port) return kBadInput;
        o.gdb = static_cast<std::uint16_t>(*port);
    }
    if (app.count("--web")) {
        o.web = kDefaultWebPort;
        if (!o.web_text.empty()) {
            const auto port = number_option(o.web_text, "--web", 65535);
            if (!port) return kBadInput;
            o.web = static_cast<std::uint16_t>(*port);
        }
    }
    for (const std::string& p : o.press) {
        const auto press = parse_press(p);
        if (!press) return kBadInput;
        o.presses.push_back(*press);
    }
    for (const std::string& t : o.i2c_text) {
        const auto device = parse_i2c(t);
        if (!device) return kBadInput;
        o.i2c.push_back(*device);
    }
    for (const std::string& t : o.type) {
        const auto typing = parse_type(t);
        if (!typing) return kBadInput;
        o.typed.push_back(*typing);
    }
    if (!o.serial.empty() && o.serial != "pty") {
        complain("--serial " + o.serial + ": the only kind is pty");
        return kBadInput;
    }
    return std::nullopt;
}

} // namespace trellow::sim::cli
