/*
 * Turns the simulator's command line into a filled Options, or into the exit status to end with.
 * parse_options() registers the options with CLI11, which keeps many values as raw strings, then
 * converts those strings with the helpers in the unnamed namespace and checks some of them against
 * one another. parse_number() and parse_seconds() do the reading and print nothing; the layers
 * above them, which know the option's name, print the complaint. Conversion stops at the first bad
 * value, and Options may then be partly filled. parse_tlv() stands apart: the --tlv strings are
 * only collected here, and parse_options() does not call it.
 */
#include "sim/cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <utility>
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
    // The length test comes first, so text[1] is read only when it exists. A lone "0" is therefore
    // decimal.
    if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return 10;
    // Changes the caller's view, so the caller goes on with the digits alone. A bare "0x" leaves
    // it empty, which parse_number() and number_option() both test for.
    text.remove_prefix(2);
    return 16;
}

// Numbers on the command line: decimal, or hex with 0x. A leading zero is
// just a zero (never octal); signs, spaces and values past `max` are refused.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t max)
{
    // `max` must be at least 15, the largest digit, or max - d below would wrap round. The
    // smallest limit passed in this file is 0x7F.
    const unsigned base = take_base(text);
    // Covers both an empty argument and "0x" with no digits; without it the loop would not run and
    // the result would be 0.
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : text) {
        unsigned d = 0;
        // Letters count as digits only in base 16, so "12a" is refused while "0x12a" is 298.
        // Signs, spaces and points fall through to the refusal.
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        // Tests before multiplying, so v never passes `max` and cannot wrap. With max 127 and
        // "128", v is 12 and d is 8: (127 - 8) / 10 is 11, and 12 > 11 refuses it. For "127" the
        // bound is (127 - 7) / 10 = 12, which lets it through.
        if (v > (max - d) / base) return std::nullopt;
        v = v * base + d;
    }
    return v;
}

// A whole-number option: the value, or nullopt after one line saying what is wrong.
std::optional<std::uint64_t> number_option(const std::string& text, const char* option, std::uint64_t max)
{
    // The value goes straight back on success. What follows runs only after a refusal, to find out
    // which of the two reasons applies.
    if (const auto v = parse_number(text, max)) return v;
    std::string_view body = text;
    const unsigned base = take_base(body);
    // parse_number() gives no reason, so the text is examined again: if it is nothing but digits
    // of its base, the only thing left to refuse it for is its size. "0x" has an empty body and
    // gets the other message.
    const bool digits = !body.empty() && std::all_of(body.begin(), body.end(), [&](char c) {
        // The cast matters: the <cctype> functions are undefined for negative values other than
        // EOF, and a plain char above 0x7F may be negative.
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
    // Stays 1 when no suffix matches, which makes a bare number mean seconds.
    double per_second = 1;
    for (const Unit& u : kUnits) {
        if (text.ends_with(u.suffix)) {
            text.remove_suffix(u.suffix.size());
            per_second = u.per_second;
            break;
        }
    }
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // From here on the syntax is checked by hand, because strtod() alone would also take signs,
    // leading spaces, hex, nan and inf. `digits` counts on both sides of the point, so ".5" and
    // "5." pass and "." does not.
    std::size_t i = 0, digits = 0;
    for (; i < text.size() && digit(text[i]); ++i) ++digits;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && digit(text[i]); ++i) ++digits;
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // Steps over the e, then over one sign if there is one. The digits must start at
        // `exponent`, so "1e" and "1e+" are refused just below.
        if (++i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t exponent = i;
        while (i < text.size() && digit(text[i])) ++i;
        if (i == exponent) return std::nullopt;
    }
    // Something was left over after the number, as in "1.5x" or "1.2.3".
    if (i != text.size()) return std::nullopt;
    // Divided, not multiplied by a fraction: 500ms is exactly 0.5.
    return std::strtod(std::string(text).c_str(), nullptr) / per_second;
}

// Serves the limits on a run's length, --time and --timeout, which must be above zero and at most
// kMaxSeconds. An empty `why` stands for success, so a new check only has to set it.
std::optional<double> seconds_option(const std::string& text, const char* option = "--time")
{
    const std::optional<double> v = parse_seconds(text);
    std::string why;
    if (!v) why = "not a number of seconds (units s, ms, us; none is seconds)";
    else if (!(*v > 0)) why = "must be more than 0 seconds";
    else if (*v > kMaxSeconds) why = "more than the longest run, " + std::to_string(static_cast<long>(kMaxSeconds)) + " s";
    if (why.empty()) return v;
    complain(std::string(option) + " " + text + ": " + why);
    return std::nullopt;
}

// --bounce: a time with a unit, more than 0 and no more than kMaxBounce.
std::optional<double> bounce_option(const std::string& text)
{
    // A bare number is seconds here too, so "5" meant as 5 ms arrives as 5.0 and is refused as too
    // long; the message for that case reminds the user of the unit. The texts spell out 100ms, so
    // they have to follow kMaxBounce if it changes.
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
    // Zero passes, since a press or typing may be due at the very start; a hold needs its own test
    // for more than 0. Infinity from a huge exponent fails the comparison. Nothing is printed, as
    // the caller words the refusal with moment_refused().
    if (!v || *v > kLatestSeconds) return std::nullopt;
    return v;
}

// Why a time of --press or --type is refused, naming the limit.
std::string moment_refused(const char* what, const char* least)
{
    // `what` names the part at fault and `least` its lower bound in words, because a time may be 0
    // and a hold may not. The limit is cast to an integer so that it prints without decimals.
    return std::string("the ") + what + " must be a number of seconds, " + least + ", up to " +
           std::to_string(static_cast<std::uint64_t>(kLatestSeconds)) + " (the latest the virtual clock holds at " +
           std::to_string(VirtualClock::kResetMclkHz / 1'000'000) + " MHz); units s, ms, us";
}

// One line saying why `option`'s value `text` is refused; no value.
template <class T>
std::optional<T> refused(const char* option, const std::string& text, const std::string& why)
{
    // T appears only in the return type, so callers have to name it. Each parser wraps this in a
    // local `refuse`, which lets it complain and return nullopt in a single statement.
    complain(std::string(option) + " " + text + ": " + why);
    return std::nullopt;
}

// A finite number of degrees, all of `text`.
std::optional<double> parse_celsius(std::string_view text)
{
    // strtod() needs a terminating zero, which a string_view does not promise, hence the copy.
    const std::string value(text);
    char* end = nullptr;
    const double c = std::strtod(value.c_str(), &end);
    // `end` must reach the end of the text, or "21.5C" would pass as 21.5. The empty text needs
    // its own test: strtod() then leaves `end` at the start, which is also the end. Negative
    // temperatures are allowed, unlike in parse_seconds().
    if (value.empty() || end != value.c_str() + value.size() || !std::isfinite(c)) return std::nullopt;
    return c;
}

// "temp@0x48", "temp=21.5@0x48", "eeprom@0x50", each optionally on another
// bus: "b2:temp@0x48"; nullopt after one line saying what is wrong.
std::optional<I2cAttachment> parse_i2c(const std::string& text)
{
    auto refuse = [&](const std::string& why) { return refused<I2cAttachment>("--i2c", text, why); };
    std::string_view rest = text;
    // Starts as a 25 degree sensor on bus 0, so plain "temp" needs no branch of its own and the
    // steps below change only what the text names. "b2:temp=21.5@0x48" ends as bus 2, 21.5 degrees
    // and address 72.
    I2cAttachment a{I2cAttachment::Kind::TempSensor, 0, 0, 25.0};
    // Only a "b", one character and a colon count as a bus prefix. Anything else stays in the text
    // and is refused later as an unknown device.
    if (rest.size() > 3 && (rest[0] == 'b' || rest[0] == 'B') && rest[2] == ':') {
        // The digit is checked separately from the shape, so that "b7:temp@0x48" gets a message
        // about the bus and not about the device.
        if (rest[1] < '0' || rest[1] > '3') return refuse("no eUSCI_B" + std::string(1, rest[1]) + " (b0 to b3)");
        a.bus = static_cast<unsigned>(rest[1] - '0');
        rest = rest.substr(3);
    }
    const auto at = rest.find('@');
    if (at == std::string_view::npos) return refuse("expected [bN:]temp[=CELSIUS]@ADDRESS or [bN:]eeprom@ADDRESS");
    std::string_view kind = rest.substr(0, at);
    // Tested before the plain names because the value after "=" is part of `kind`. Only temp takes
    // one: "eeprom=1" falls through to the unknown device message.
    if (kind.starts_with("temp=")) {
        const auto c = parse_celsius(kind.substr(5));
        if (!c) return refuse("the temperature is a number of degrees Celsius");
        a.celsius = *c;
    } else if (kind == "eeprom") {
        a.kind = I2cAttachment::Kind::Eeprom;
    } else if (kind != "temp") {
        return refuse("unknown device '" + std::string(kind) + "' (temp or eeprom)");
    }
    // 0x7F is the largest 7-bit address. An empty address, as in "temp@", is refused here too.
    const auto address = parse_number(rest.substr(at + 1), 0x7F);
    if (!address) return refuse("the address is a 7-bit number");
    a.address = static_cast<std::uint16_t>(*address);
    return a;
}

// "i2c:B1:eeprom24@0x50", "i2c:B0:lm75@0x48,temp=25.5", "spi:A1:loopback",
// "spi:B0:flash25"; nullopt after one line saying what is wrong.
std::optional<I2cAttachment> parse_attach(const std::string& text)
{
    auto refuse = [&](const std::string& why) { return refused<I2cAttachment>("--attach", text, why); };
    using Kind = I2cAttachment::Kind;
    const auto first = text.find(':');
    // A missing first colon is carried over into `second`, so the single test below covers text
    // with one colon and with none.
    const auto second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos)
        return refuse("expected i2c:Bn:DEVICE@ADDRESS[,temp=CELSIUS] or spi:An|Bn:DEVICE");
    const std::string bus = text.substr(0, first);
    // For "i2c:B1:lm75@0x48" the colons are at 3 and 6, so this takes 6 - 3 - 1 = 2 characters
    // from index 4, which is "B1".
    const std::string module = text.substr(first + 1, second - first - 1);
    // The view is made from `text` itself and not from text.substr(), whose temporary string would
    // be gone while `rest`, `device` and `options` still pointed into it.
    std::string_view rest = std::string_view(text).substr(second + 1);
    const bool i2c = bus == "i2c";
    if (!i2c && bus != "spi") return refuse("unknown bus '" + bus + "' (i2c or spi)");
    const bool known = module.size() == 2 && (module[0] == 'A' || module[0] == 'B' || module[0] == 'a' || module[0] == 'b') &&
                       module[1] >= '0' && module[1] <= '3';
    if (!known) return refuse("no eUSCI '" + module + "' (A0 to A3, B0 to B3)");
    // One case for the letter, so that "a1" and "A1" build the same module name; the clash test in
    // parse_options() compares those names.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(module[0])));
    if (i2c && letter != 'B') return refuse("I2C is on eUSCI_B0 to B3 only");
    // The digit goes into `bus` for SPI as well, where it does not tell A1 from B1. For an SPI
    // device it is `module`, set further down, that identifies the bus.
    I2cAttachment a{Kind::TempSensor, static_cast<unsigned>(module[1] - '0'), 0, 25.0};
    std::string_view options;
    // Settings are cut off before the @ is looked for, so that the address ends at the comma:
    // "lm75@0x48,temp=25.5" leaves "lm75@0x48" in `rest`.
    if (const auto comma = rest.find(','); comma != std::string_view::npos) {
        options = rest.substr(comma + 1);
        rest = rest.substr(0, comma);
    }
    const auto at = rest.find('@');
    // Without an @, `at` is npos and this takes the whole of `rest`, which is the normal form for
    // an SPI device.
    const std::string_view device = rest.substr(0, at);
    if (i2c) {
        // lm75 sets no kind because `a` already starts as a TempSensor.
        if (device == "eeprom24") a.kind = Kind::Eeprom;
        else if (device == "ssd1306") a.kind = Kind::Display;
        else if (device != "lm75")
            return refuse("unknown I2C device '" + std::string(device) + "' (eeprom24, lm75 or ssd1306)");
        if (at == std::string_view::npos) return refuse("an I2C device needs @ADDRESS, a 7-bit number");
        const auto address = parse_number(rest.substr(at + 1), 0x7F);
        if (!address) return refuse("the address is a 7-bit number");
        a.address = static_cast<std::uint16_t>(*address);
    } else {
        // Set for SPI devices only, for example "EUSCI_A1" from "spi:a1:loopback".
        a.module = std::string("EUSCI_") + letter + module[1];
        if (device == "loopback") a.kind = Kind::SpiLoopback;
        else if (device == "eeprom25") a.kind = Kind::SpiEeprom;
        else if (device == "flash25") a.kind = Kind::SpiFlash;
        else return refuse("unknown SPI device '" + std::string(device) + "' (loopback, eeprom25 or flash25)");
        if (at != std::string_view::npos) return refuse("an SPI device has no address");
    }
    if (!options.empty()) {
        // This has to wait until the kind is settled. Each SPI device accepted above has replaced
        // TempSensor, so a temp= setting on the SPI side is refused here as well.
        if (a.kind != Kind::TempSensor || !options.starts_with("temp="))
            return refuse("unknown setting '" + std::string(options) + "' (lm75 takes temp=CELSIUS)");
        const auto c = parse_celsius(options.substr(5));
        if (!c) return refuse("the temperature is a number of degrees Celsius");
        a.celsius = *c;
    }
    return a;
}

// "A2=..." names eUSCI_A2 (A0 to A3): its number, or nullopt.
std::optional<unsigned> uart_prefix(std::string_view text)
{
    // The prefix is exactly three characters with a capital A, and callers rely on that length
    // when they skip it with 3. "A0=" is accepted and means the same UART as no prefix does for
    // --baud and --serial.
    if (text.size() < 3 || text[0] != 'A' || text[1] < '0' || text[1] > '3' || text[2] != '=') return std::nullopt;
    return static_cast<unsigned>(text[1] - '0');
}

// "S1@0.5" or "S2@1.2+0.5"; nullopt after one line saying what is wrong.
std::optional<Press> parse_press(const std::string& text)
{
    auto refuse = [&](const std::string& why) { return refused<Press>("--press", text, why); };
    const auto at = text.find('@');
    if (at == std::string::npos) return refuse("expected BUTTON@SECONDS or BUTTON@SECONDS+HOLD");
    std::string name = text.substr(0, at);
    // Button names are matched without regard to case; the complaint below takes the name from
    // `text`, so it shows what the user typed.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Press p{Button::S1, 0, kDefaultHold};
    if (name == "S2") p.button = Button::S2;
    else if (name != "S1") return refuse("unknown button '" + text.substr(0, at) + "' (S1 or S2)");
    std::string_view when = std::string_view(text).substr(at + 1);
    if (const auto plus = when.find('+'); plus != std::string_view::npos) {
        const auto hold = parse_moment(when.substr(plus + 1));
        // parse_moment() lets 0 through, which is fine for a time but not for a hold, hence the
        // second test.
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
    if (at == std::string::npos) return refuse("expected [An=]TEXT@SECONDS");
    const auto t = parse_moment(std::string_view(text).substr(at + 1));
    if (!t) return refuse(moment_refused("time", "0 or more"));
    Typing out{"", *t};
    std::size_t from = 0;
    // Text that itself begins like a prefix can still be sent by putting one in front:
    // "A0=A1=hi@1" sends "A1=hi" to UART 0.
    if (const auto uart = uart_prefix(text.substr(0, at))) {
        out.uart = *uart;
        from = 3;
    }
    // Runs up to the last @ and no further. Each pass takes one plain character or one whole
    // escape, and the index may move on inside the body.
    for (std::size_t i = from; i < at; ++i) {
        if (text[i] != '\\') {
            out.bytes += text[i];
            continue;
        }
        // Moves to the letter after the backslash. The bound is `at` and not the length of the
        // text, or a trailing backslash would take the separating @ as its escape letter.
        if (++i >= at) return refuse("a \\ ends the text (escapes: \\r \\n \\xNN \\\\)");
        switch (text[i]) {
        case 'r': out.bytes += '\r'; break;
        case 'n': out.bytes += '\n'; break;
        case '\\': out.bytes += '\\'; break;
        case 'x': {
            // Both digits must lie before the @, so i + 2 has to be below `at`. The added "0x"
            // makes parse_number() read them as hex: "\x41" becomes "0x41", which is 65, the
            // letter A.
            const auto v = i + 2 < at ? parse_number("0x" + text.substr(i + 1, 2), 0xFF) : std::nullopt;
            if (!v) return refuse("\\x needs two hex digits");
            out.bytes += static_cast<char>(*v);
            // Skips the two digits; the loop's own step then passes the second of them.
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
    // Prints no complaint on bad text, unlike the option helpers above, so the caller has to
    // report a false result.
    const auto eq = text.find('=');
    if (eq == std::string::npos) return false;
    const auto o = parse_number(std::string_view(text).substr(0, eq), 0xFFFF'FFFF);
    const auto v = parse_number(std::string_view(text).substr(eq + 1), 0xFFFF'FFFF);
    // Both halves are checked before either output is written, so `offset` and `value` keep their
    // old contents on failure. The 32-bit limit given to parse_number() makes the casts below
    // lossless.
    if (!o || !v) return false;
    offset = static_cast<std::uint32_t>(*o);
    value = static_cast<std::uint32_t>(*v);
    return true;
}

// The result reads the other way round from the helpers above: nullopt means that `o` is ready and
// the run may start, while a number is the exit status to end with at once, 0 after --help
// included.
std::optional<int> parse_options(int argc, char** argv, Options& o)
{
    // The options are bound to members of `o` by reference, so app.parse() writes into it
    // directly. Numbers and times are bound as text because CLI11's own conversion does not know
    // this program's units, limits and wording.
    CLI::App app{"Runs a trellow firmware image on the virtual MSP432P401R LaunchPad.\n"
                 "The UART output goes to stdout exactly as sent; LED changes and a summary go to stderr.\n"
                 "Stops when a limit is met or the core is parked in a loop with nothing left to happen.",
                 "trellow-sim"};
    app.footer("Exit status: 0 the run met its stop condition or parked in a non-fault loop;\n"
               "             2 bad input (unreadable or invalid image, bad option);\n"
               "             3 the firmware faulted (or the core locked up);\n"
               "             4 the watchdog or a software reset request reset the chip;\n"
               "             5 an expectation failed: a --scenario step, --fail-text, --fail-on-guest-error;\n"
               "             6 --timeout or the scenario's timeout ran out (or the run ended) before\n"
               "               --expect-text or the scenario's steps were met;\n"
               "             1 the simulator itself failed, or an output could not be written.\n"
               "SIGINT, SIGTERM and SIGQUIT end the run after the block running: every output complete,\n"
               "the summary, the status as the run stood (6 if an expectation was still waiting);\n"
               "a second signal ends the simulator at once, killed by that signal.\n"
               "Numbers (N, PORT, OFFSET, VALUE) are decimal, or hex with 0x; a leading 0 is not octal.\n"
               "Times (SECONDS, HOLD, TIME) are decimal with a unit, s, ms or us (none: seconds): 0.5, 500ms.\n"
               "Outputs: a regular file, a character device (/dev/null), or a FIFO that has a reader;\n"
               "never the image, stdout or another output.");
    app.add_option("image", o.image,
                   "Firmware image: an ELF, or an Intel HEX (.hex) or raw binary (.bin, flash from\n"
                   "address 0) file as objcopy makes them, which have no symbols: traces and the summary\n"
                   "then give addresses, and the stack high-water needs the ELF (not needed with --svd)");
    app.add_option("--lines", o.lines_text,
                   "Stop after N lines have been sent (LF on the wire), N up to " + std::to_string(kMaxLines))
        ->type_name("N");
    app.add_option("--cycles", o.cycles_text, "Stop after N cycles, N up to " + std::to_string(kMaxCycles))
        ->type_name("N");
    app.add_option("--time", o.time_text,
                   "Stop after SECONDS of virtual time (more than 0, up to " +
                       std::to_string(static_cast<long>(kMaxSeconds)) + ")")
        ->type_name("SECONDS");
    app.add_option("--trace", o.trace, "Write every peripheral access to FILE as JSON lines, with exceptions and power-mode changes")->type_name("FILE");
    app.add_option("--vcd", o.vcd,
                   "Write the serial line (uart_tx) and the LEDs to FILE as a waveform:\n"
                   "VCD, 1-bit wires only, timescale 100 ns (no longer than a 3 MHz cycle), for GTKWave,\n"
                   "PulseView, or sigrok-cli -i FILE -I vcd -P uart:rx=uart_tx:baudrate=115200.\n"
                   "Frames are drawn in the format and bit timing the firmware set. A run that receives\n"
                   "(--type, --serial pty, keys with --realtime) adds uart_rx, the host's line into the\n"
                   "receiver (-P uart:rx=uart_tx:tx=uart_rx:...). A regular FILE gets GTKWave's view beside\n"
                   "it, FILE with .gtkw for its extension (gtkwave FILE.gtkw): every wire, the bytes as hex\n"
                   "and ASCII with --vcd-bytes; one saved from GTKWave is kept")
        ->type_name("FILE");
    app.add_option("--svd", o.svd,
                   "Write the chip's blocks and registers as the board models them to FILE as a\n"
                   "CMSIS-SVD file, for a debugger's peripheral view, and end (no image needed)")
        ->type_name("FILE");
    app.add_option("--itm", o.itm,
                   "Write what firmware sends through the ITM's stimulus ports to FILE (- for stderr), as\n"
                   "SWO output would carry it: port 0 as text, other ports as lines \"[itm N] 0xVALUE\".\n"
                   "Only with DEMCR.TRCENA, TCR.ITMENA and the port's TER bit set")
        ->type_name("FILE|-");
    app.add_option("--flash-file", o.flash_file,
                   "Keep the flash's contents in FILE across runs: read at the start (the image's\n"
                   "flash when FILE is absent), written back at the end; exactly the flash's 256 KiB")
        ->type_name("FILE");
    // needs() looks its option up by name among those already added, so --vcd has to be registered
    // before this flag. The same order holds for the other needs() and excludes() calls below.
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
                   "escapes \\r \\n \\xNN \\\\; An= for eUSCI_A1..A3's own host; repeatable")
        ->type_name("[An=]TEXT@SECONDS");
    app.add_option("--serial", o.serial,
                   "pty: carry the serial line both ways on a new pseudo-terminal instead of stdout, for\n"
                   "tio, picocom, screen or pyserial; its path goes to stderr as \"serial on PATH\".\n"
                   "An=pty gives eUSCI_A1..A3 a pty of their own (\"serial An on PATH\"); repeatable")
        ->type_name("[An=]pty");
    app.add_option("--baud", o.baud_text,
                   "The rate the host of the LaunchPad's line (or with An= eUSCI_An's) sends at, 110 to\n"
                   "921600; default 115200; repeatable")
        ->type_name("[An=]BAUD");
    app.add_option("--i2c", o.i2c_text,
                   "Put an I2C device on eUSCI_B0's pins (bN: for another eUSCI_B) at a 7-bit ADDRESS:\n"
                   "temp, a temperature sensor (25 C, or =CELSIUS), or eeprom, a 256-byte 24-series EEPROM;\n"
                   "repeatable")
        ->type_name("[bN:]DEVICE@ADDRESS");
    app.add_option("--analog", o.analog_text,
                   "Put VOLTS on an analog PIN (P5.5 is ADC14's A0; the comparators' inputs too), or set the\n"
                   "die temperature the ADC's sensor reads with TEMP=CELSIUS (default 25). FILE.csv instead\n"
                   "holds TIME,VALUE rows: each value from its time (seconds) until the next; repeatable")
        ->type_name("PIN=VOLTS|PIN=FILE.csv|TEMP=CELSIUS|TEMP=FILE.csv");
    app.add_option("--attach", o.attach_text,
                   "Put a device on an eUSCI's bus: i2c:Bn:DEVICE@ADDRESS (eeprom24, a 256-byte\n"
                   "24-series EEPROM; lm75, a temperature sensor, ,temp=CELSIUS; ssd1306, a 128x64\n"
                   "display) or spi:An|Bn:DEVICE\n"
                   "(loopback; eeprom25, a 4 KiB 25-series EEPROM; flash25, a 1 MiB NOR flash),\n"
                   "selected by the module's STE in 4-pin mode, else always; repeatable")
        ->type_name("BUS:MODULE:DEVICE");
    app.add_option("--display-png", o.display_png,
                   "At the end of the run, save the picture of the display --attach put on a bus as a PNG")
        ->type_name("FILE");
    app.add_option("--tlv", o.tlv, "Set a calibration table word, OFFSET=VALUE (repeatable)")
        ->type_name("OFFSET=VALUE");
    app.add_flag("--no-leds", o.no_leds, "Do not show LED changes");
    app.add_flag("-q,--quiet", o.quiet, "Show neither LED changes nor the summary");
    app.add_option("--expect-text", o.expect_text,
                   "End the run with status 0 once TEXT has come on the serial line; 6 if the run ends first")
        ->type_name("TEXT");
    app.add_option("--fail-text", o.fail_text, "End the run with status 5 if TEXT comes on the serial line; repeatable")
        ->type_name("TEXT");
    app.add_option("--timeout", o.timeout_text,
                   "End the run after SECONDS of virtual time; with --expect-text not yet seen, status 6")
        ->type_name("SECONDS");
    app.add_flag("--fail-on-guest-error", o.fail_on_guest_error,
                 "End the run with status 5 at the first guest error (the firmware misusing a block)");
    // The scenario's last step, a failure or its own timeout ends the run, so the options that
    // would set another end are excluded.
    app.add_option("--scenario", o.scenario,
                   "Run the steps of a YAML scenario FILE (wait-serial, expect-pin, set-control, delay, type,\n"
                   "wait-pin, expect-serial-not, expect-period, expect-duty, expect-no-guest-error,\n"
                   "expect-elapsed; see README.md), one log line each; the run ends with the last step\n"
                   "(status 0), or at the first that fails (5) or the scenario's timeout (6)")
        ->type_name("FILE")
        ->excludes("--realtime")
        ->excludes("--lines")
        ->excludes("--cycles")
        ->excludes("--time")
        ->excludes("--expect-text")
        ->excludes("--timeout");
    app.add_option("--junit", o.junit, "Write the scenario's steps to FILE as a JUnit XML report")
        ->type_name("FILE")
        ->needs("--scenario");
    app.add_option("--record", o.record,
                   "Write what was done in this --realtime session (keys typed, buttons pressed, at their\n"
                   "cycles) and the lines the firmware printed to FILE as a scenario that replays it")
        ->type_name("FILE")
        ->needs("--realtime");
    app.add_option("--gdb", o.gdb_text,
                   "Wait for gdb on 127.0.0.1:PORT (0: any free port) and let it drive the run; "
                   "once gdb detaches the run goes on to its stop options")
        ->type_name("PORT")
        ->excludes("--realtime")
        ->excludes("--scenario");
    app.add_option("--web", o.web_text,
                   "Serve the board's page on http://127.0.0.1:PORT/ (0: any free port; default " +
                       std::to_string(kDefaultWebPort) + "): LEDs, buttons, reset, the serial\n"
                   "terminal, pins, run/pause/step and speed, downloads of the VCD and trace; starts at\n"
                   "real time")
        ->type_name("[PORT]")
        ->expected(0, 1)
        // A scenario drives the board itself, step by step; a page would
        // fight it for the run.
        ->excludes("--scenario");
    // CallForHelp derives from ParseError, so its handler has to come first; in the other order
    // --help would be reported as bad input.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // CLI11's messages may span several lines; the newlines become spaces so that the
        // complaint stays on one.
        std::string what = e.what();
        std::replace(what.begin(), what.end(), '\n', ' ');
        complain(what + " (see --help)");
        return kBadInput;
    }
    // The image is not marked as required in CLI11, because --svd works without one.
    if (o.image.empty() && o.svd.empty()) {
        complain("image is required (see --help)");
        return kBadInput;
    }
    // An empty text counts as the option not being given. Otherwise the assignment stores the
    // result and the ! tests that same optional: a bad value leaves nullopt, and the helper has
    // already printed why.
    if (!o.lines_text.empty() && !(o.lines = number_option(o.lines_text, "--lines", kMaxLines))) return kBadInput;
    if (!o.cycles_text.empty() && !(o.cycles = number_option(o.cycles_text, "--cycles", kMaxCycles))) return kBadInput;
    if (!o.time_text.empty() && !(o.time = seconds_option(o.time_text))) return kBadInput;
    if (!o.timeout_text.empty() && !(o.timeout = seconds_option(o.timeout_text, "--timeout"))) return kBadInput;
    if (!o.bounce_text.empty() && !(o.bounce = bounce_option(o.bounce_text))) return kBadInput;
    if (!o.gdb_text.empty()) {
        const auto port = number_option(o.gdb_text, "--gdb", 65535);
        if (!port) return kBadInput;
        o.gdb = static_cast<std::uint16_t>(*port);
    }
    // The port is optional, so an empty web_text does not tell a bare --web from none at all; the
    // count does. A bare --web keeps the default port.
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
    for (const std::string& t : o.analog_text) {
        auto script = parse_analog(t);
        if (!script) return kBadInput;
        // One script per input: two that match in port, pin and the die temperature mark would
        // both claim the same value. The complaint names the entry given earlier too.
        for (const AnalogScript& other : o.analog) {
            if (other.die_temperature == script->die_temperature && other.port == script->port && other.pin == script->pin) {
                complain("--analog " + t + ": " + script->name + " is already given (" + other.name + ")");
                return kBadInput;
            }
        }
        o.analog.push_back(std::move(*script));
    }
    // Has to follow the --i2c loop. Both options add to o.i2c, so a device given here is checked
    // against those from --i2c as well as against earlier --attach ones.
    for (const std::string& t : o.attach_text) {
        const auto device = parse_attach(t);
        if (!device) return kBadInput;
        for (const I2cAttachment& other : o.i2c) {
            // An SPI module takes one device, while an I2C bus takes one for each address. SPI
            // entries are left out of the I2C comparison because their bus digit and zero address
            // mean nothing there: a flash on B1 would otherwise clash with an I2C device at
            // address 0 on bus 1.
            const bool clash = device->spi() ? other.module == device->module
                                             : !other.spi() && other.bus == device->bus && other.address == device->address;
            if (!clash) continue;
            // Called only for the complaint it prints; the empty result is dropped.
            refused<I2cAttachment>("--attach", t,
                                   device->spi() ? device->module + "'s SPI bus has a device already"
                                                 : "eUSCI_B" + std::to_string(device->bus) + " has a device at that address already");
            return kBadInput;
        }
        o.i2c.push_back(*device);
    }
    // Checked once the --attach loop is done, since parse_attach() is the only parser here that
    // makes a Display.
    const bool display = std::any_of(o.i2c.begin(), o.i2c.end(),
                                     [](const I2cAttachment& a) { return a.kind == I2cAttachment::Kind::Display; });
    if (!o.display_png.empty() && !display) {
        complain("--display-png " + o.display_png + ": no display on a bus (--attach i2c:Bn:ssd1306@0x3C)");
        return kBadInput;
    }
    for (const std::string& t : o.type) {
        const auto typing = parse_type(t);
        if (!typing) return kBadInput;
        o.typed.push_back(*typing);
    }
    for (const std::string& t : o.baud_text) {
        const auto uart = uart_prefix(t);
        // parse_number() enforces only the upper limit, so the lower one is tested next. "A2=9600"
        // sets slot 2 to 9600.
        const auto rate = parse_number(uart ? std::string_view(t).substr(3) : std::string_view(t), 921600);
        if (!rate || *rate < 110) {
            complain("--baud " + t + ": expected [An=]BAUD, 110 to 921600");
            return kBadInput;
        }
        // Without a prefix the rate goes to slot 0. uart_prefix() gives 0 to 3, so the index stays
        // in that range. A repeated option for the same UART replaces the earlier rate.
        o.baud[uart.value_or(0)] = static_cast<std::uint32_t>(*rate);
    }
    for (const std::string& t : o.serial) {
        const auto uart = uart_prefix(t);
        if ((uart ? t.substr(3) : t) != "pty") {
            complain("--serial " + t + ": the only kind is pty, for the host line or An=pty for eUSCI_An");
            return kBadInput;
        }
        // Marks the slot and returns its former value in one step, so a second request for the
        // same UART is caught. "pty" and "A0=pty" share slot 0 and so cannot be combined.
        if (std::exchange(o.pty[uart.value_or(0)], true)) {
            complain("--serial " + t + ": that UART has a pty already");
            return kBadInput;
        }
    }
    return std::nullopt;
}

} // namespace trellow::sim::cli
