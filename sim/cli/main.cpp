// trellow-sim: runs a firmware image on the virtual LaunchPad and shows what
// a person at the board would see. The serial line goes to stdout exactly
// as sent (what a terminal program shows); LED changes, faults and the
// closing summary go to stderr.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <ostream>
#include <streambuf>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <utility>
#include <unistd.h>

#include "sim/board.h"
#include "sim/cli/gdb_server.h"
#include "sim/core/hex.h"
#include "sim/outputs/text.h"
#include "sim/outputs/trace_json.h"
#include "sim/outputs/vcd.h"
#include "sim/peripherals/eusci_a.h"
#include "sim/serial_host.h"

using namespace trellow::sim;

namespace {

enum Exit { kOk = 0, kInternal = 1, kBadInput = 2, kFault = 3, kReset = 4 };

std::atomic<bool> interrupted{false};
void on_sigint(int) { interrupted = true; }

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

struct Options {
    std::string image;
    std::string lines_text, cycles_text, time_text, gdb_text;
    std::optional<std::uint64_t> lines;
    std::optional<std::uint64_t> cycles;
    std::optional<double> time;
    std::string trace;
    std::string vcd;
    bool vcd_bytes = false;
    bool realtime = false;
    bool no_leds = false;
    bool quiet = false;
    std::vector<std::string> tlv;
    std::optional<std::uint16_t> gdb;
    std::vector<std::string> press, type;
    std::string serial;
};

// How long --press holds a button unless told.
constexpr double kDefaultHold = 0.1;
// The real-time panel's escape: Ctrl-T, then 1 or 2 presses S1 or S2 (for
// kDefaultHold), Ctrl-T again sends a Ctrl-T.
constexpr char kEscape = 0x14;

// One line on stderr with the program's prefix; `text` is made printable.
void complain(const std::string& text) { std::fprintf(stderr, "trellow-sim: %s\n", printable(text).c_str()); }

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

std::optional<double> seconds_option(const std::string& text)
{
    char* end = nullptr;
    const double v = text.empty() || std::isspace(static_cast<unsigned char>(text[0]))
                         ? std::nan("")
                         : std::strtod(text.c_str(), &end);
    std::string why;
    if (!end || *end != '\0' || std::isnan(v)) why = "not a number of seconds";
    else if (!(v > 0)) why = "must be more than 0 seconds";
    else if (v > kMaxSeconds) why = "more than the longest run, " + std::to_string(static_cast<long>(kMaxSeconds)) + " s";
    if (why.empty()) return v;
    complain("--time " + text + ": " + why);
    return std::nullopt;
}

// A time on the command line: a plain non-negative decimal number of seconds.
std::optional<double> parse_seconds(std::string_view text)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; }))
        return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    const double v = std::strtod(copy.c_str(), &end);
    if (*end != '\0' || !(v >= 0) || v > kMaxSeconds) return std::nullopt;
    return v;
}

// One line saying why `option`'s value `text` is refused; no value.
template <class T>
std::optional<T> refused(const char* option, const std::string& text, const std::string& why)
{
    complain(std::string(option) + " " + text + ": " + why);
    return std::nullopt;
}

struct Press {
    Button button;
    double at, hold;
};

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
        const auto hold = parse_seconds(when.substr(plus + 1));
        if (!hold || *hold <= 0) return refuse("the hold must be a number of seconds more than 0");
        p.hold = *hold;
        when = when.substr(0, plus);
    }
    const auto t = parse_seconds(when);
    if (!t) return refuse("the time must be a number of seconds, 0 or more");
    p.at = *t;
    return p;
}

struct Typing {
    std::string bytes;
    double at;
};

// "TEXT@SECONDS", TEXT with the escapes \r, \n, \xNN and \\; the last @
// ends the text, so the text may hold @ itself.
std::optional<Typing> parse_type(const std::string& text)
{
    auto refuse = [&](const std::string& why) { return refused<Typing>("--type", text, why); };
    const auto at = text.rfind('@');
    if (at == std::string::npos) return refuse("expected TEXT@SECONDS");
    const auto t = parse_seconds(std::string_view(text).substr(at + 1));
    if (!t) return refuse("the time must be a number of seconds, 0 or more");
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

// The far end of a pseudo-terminal, for a terminal program to open as the
// board's serial port. The simulator keeps the near end open itself, so
// that clients may come and go.
struct Pty {
    int master = -1, slave = -1;
    std::string path;
    ~Pty()
    {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    // Null after one line on stderr if it cannot be made.
    static std::unique_ptr<Pty> open()
    {
        auto pty = std::make_unique<Pty>();
        pty->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        const char* name = pty->master >= 0 && ::grantpt(pty->master) == 0 && ::unlockpt(pty->master) == 0
                               ? ::ptsname(pty->master)
                               : nullptr;
        if (name) {
            pty->path = name;
            pty->slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        }
        termios t{};
        if (pty->slave < 0 || ::tcgetattr(pty->slave, &t) != 0) {
            complain(std::string("--serial pty: cannot make a pseudo-terminal (") + std::strerror(errno) + ")");
            return nullptr;
        }
        // Bytes pass as they are, as on the board's USB serial port.
        ::cfmakeraw(&t);
        ::tcsetattr(pty->slave, TCSANOW, &t);
        ::fcntl(pty->master, F_SETFL, ::fcntl(pty->master, F_GETFL) | O_NONBLOCK);
        return pty;
    }
    // With no client reading, what does not fit the terminal's buffer is
    // dropped, as a serial port with nobody listening drops it.
    void put(std::uint8_t byte) const { [[maybe_unused]] const ssize_t n = ::write(master, &byte, 1); }
};

// The simulator's own terminal in the real-time panel: keys go to the
// board unechoed and unbuffered, Ctrl-C still interrupts; put back at the end.
class RawTerminal {
public:
    RawTerminal()
    {
        if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios t = saved_;
        t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        t.c_iflag &= static_cast<tcflag_t>(~(ICRNL | IXON));
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
    }
    ~RawTerminal()
    {
        if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

// Whatever `fd` has ready, up to `max` bytes, without waiting.
std::string take_ready(int fd, std::size_t max)
{
    std::string out;
    pollfd p{fd, POLLIN, 0};
    if (max == 0 || ::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return out;
    out.resize(max);
    const ssize_t n = ::read(fd, out.data(), max);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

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

// A stream over a file descriptor that remembers why a write failed, so
// that output which could not be written is reported, never lost quietly.
// After a failure it discards what it is given: memory stays bounded.
class FdBuf : public std::streambuf {
public:
    explicit FdBuf(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }
    ~FdBuf() override { close(); }
    FdBuf(const FdBuf&) = delete;
    FdBuf& operator=(const FdBuf&) = delete;

    int error() const { return error_; }
    // Flushes and closes; the error of either is kept.
    void close()
    {
        if (fd_ < 0) return;
        drain();
        if (::close(fd_) != 0 && !error_) error_ = errno;
        fd_ = -1;
    }

protected:
    int_type overflow(int_type c) override
    {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain()
    {
        for (char* p = pbase(); !error_ && p < pptr();) {
            const ssize_t n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error_ = errno;
            else p += n;
        }
        setp(buf_, buf_ + sizeof buf_);
        return !error_;
    }

    int fd_;
    int error_ = 0;
    char buf_[1 << 16];
};

// The files a run already uses, so that no output is opened over one of
// them: the image, stdout and stderr if they are files or pipes, and the
// outputs opened so far.
struct FileUse {
    dev_t dev;
    ino_t ino;
    std::string what;
};

bool same_file_kind(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode); }

void note_use(std::vector<FileUse>& uses, const struct stat& st, std::string what)
{
    if (same_file_kind(st)) uses.push_back({st.st_dev, st.st_ino, std::move(what)});
}

const FileUse* used_by(const std::vector<FileUse>& uses, const struct stat& st)
{
    for (const FileUse& u : uses)
        if (same_file_kind(st) && u.dev == st.st_dev && u.ino == st.st_ino) return &u;
    return nullptr;
}

struct Output {
    std::string option, path;
    FdBuf buf;
    std::ostream stream{&buf};
    Output(std::string o, std::string p, int fd) : option(std::move(o)), path(std::move(p)), buf(fd) {}
    // Flushes and closes; false after one line if anything was lost.
    bool finish()
    {
        stream.flush();
        buf.close();
        if (!buf.error()) return true;
        complain(option + " " + path + ": cannot be written (" + std::strerror(buf.error()) + "); it is incomplete");
        return false;
    }
};

// An output file named by `option`: a regular file (created or emptied) or
// a character device such as /dev/null, or a FIFO only if a reader is there
// already (opened without blocking, which fails at once otherwise). Never a
// file the run already uses. Null, after one line on stderr, if refused.
std::unique_ptr<Output> open_output(const std::string& path, const char* option, std::vector<FileUse>& uses)
{
    auto refuse = [&](const std::string& why) {
        complain(std::string(option) + " " + path + ": " + why);
        return nullptr;
    };
    struct stat st {};
    // Checked before the open too, so that the image is never opened for writing.
    if (::stat(path.c_str(), &st) == 0)
        if (const FileUse* u = used_by(uses, st)) return refuse("is " + u->what + "; refusing to write over it");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        const int err = errno;
        if (err == ENXIO) return refuse("is a FIFO with no reader");
        return refuse(std::string("cannot be written (") + std::strerror(err) + ")");
    }
    auto output = std::make_unique<Output>(option, path, fd);
    std::string why;
    if (::fstat(fd, &st) != 0) why = std::string("cannot be written (") + std::strerror(errno) + ")";
    else if (const FileUse* u = used_by(uses, st)) why = "is " + u->what + "; refusing to write over it";
    else if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) why = "is not a file";
    else if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)
        why = std::string("cannot be written (") + std::strerror(errno) + ")";
    // Writes wait for a slow reader like any program's would.
    else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        why = std::string("cannot be written (") + std::strerror(errno) + ")";
    if (!why.empty()) return refuse(why);
    note_use(uses, st, std::string("also the ") + option + " output");
    return output;
}

const char* colour(Led led)
{
    switch (led) {
    case Led::Led1:
    case Led::Led2Red: return "\x1b[31m";
    case Led::Led2Green: return "\x1b[32m";
    case Led::Led2Blue: return "\x1b[34m";
    }
    return "";
}

// The one-line LED panel of a real-time run on a terminal: LED1 red, LED2
// in whatever colour mix is lit. When the serial text goes to the terminal
// too, the panel keeps the bottom row to itself (the text scrolls in a
// region above it), so neither overwrites the other; otherwise it redraws
// in place on stderr's line.
class LedPanel {
public:
    LedPanel()
    {
        winsize ws{};
        if (isatty(STDOUT_FILENO) && ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row >= 2) rows_ = ws.ws_row;
        // Free the bottom row, then fence the text off above it.
        if (rows_) std::fprintf(stderr, "\n\x1b[1A\x1b" "7\x1b[1;%ur\x1b" "8", rows_ - 1);
    }

    void draw(const Board& board)
    {
        std::string panel = " S1 ";
        panel += board.pressed(Button::S1) ? "\u25cf" : "\u25cb";
        panel += "  S2 ";
        panel += board.pressed(Button::S2) ? "\u25cf" : "\u25cb";
        panel += "  LED1 ";
        panel += board.lit(Led::Led1) ? std::string(colour(Led::Led1)) + "\u25cf\x1b[0m" : "\u25cb";
        panel += "  LED2 ";
        std::string lit;
        for (Led l : {Led::Led2Red, Led::Led2Green, Led::Led2Blue})
            if (board.lit(l)) lit += std::string(colour(l)) + "\u25cf\x1b[0m";
        panel += lit.empty() ? "\u25cb" : lit;
        std::fflush(stdout);
        if (rows_)
            std::fprintf(stderr, "\x1b" "7\x1b[%u;1H%s\x1b[K\x1b" "8", rows_, panel.c_str());
        else
            std::fprintf(stderr, "\r%s\x1b[K", panel.c_str());
        std::fflush(stderr);
    }

    // Leaves the last panel standing and the cursor on a fresh line below it.
    void finish()
    {
        std::fflush(stdout);
        if (rows_)
            std::fprintf(stderr, "\x1b" "7\x1b[r\x1b" "8\x1b[%u;1H\n", rows_);
        else
            std::fputs("\n", stderr);
    }

private:
    unsigned rows_ = 0; // terminal height when the panel has its own row
};

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t n)
{
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// A storm of one event says no more in its millionth line than in its
// first: of the first entries, up to `in_full` are shown as they came (no
// more than three of a kind), then each kind with how often it came
// besides, then what is left untold.
template <class T, class Line, class Text>
void summarise(const EventLog<T>& log, std::size_t in_full, const char* noun, Line line, Text text)
{
    std::vector<std::uint64_t> shown(log.kinds().size());
    std::uint64_t told = 0;
    constexpr std::uint64_t kOfOneKind = 3;
    for (const T& e : log.first()) {
        if (told == in_full) break;
        const auto k = log.kind_of(e);
        if (k && shown[*k] == kOfOneKind) continue;
        line(e);
        ++told;
        if (k) ++shown[*k];
    }
    constexpr std::size_t kKindLines = 20;
    std::size_t kind_lines = 0;
    for (std::size_t k = 0; k < log.kinds().size() && kind_lines < kKindLines; ++k) {
        const auto& kind = log.kinds()[k];
        const std::uint64_t more = kind.count - shown[k];
        if (more == 0) continue;
        ++kind_lines;
        told += more;
        std::fprintf(stderr, "  the same %s %s more time%s, the last at cycle %llu: %s\n", noun, grouped(more).c_str(),
                     more == 1 ? "" : "s", static_cast<unsigned long long>(kind.last), printable(text(kind.first)).c_str());
    }
    if (told < log.count()) std::fprintf(stderr, "  ... %s more %ss\n", grouped(log.count() - told).c_str(), noun);
}

void summary(const Board& board, const RunResult& r)
{
    std::fprintf(stderr, "trellow-sim: stopped: %s\n", printable(r.describe()).c_str());
    std::fprintf(stderr, "  cycles %llu, virtual time %.6f s, instructions %llu\n",
                 static_cast<unsigned long long>(board.cycles()), board.seconds(),
                 static_cast<unsigned long long>(board.instructions()));
    std::fprintf(stderr, "  lines sent %llu, faults %llu, guest errors %llu\n",
                 static_cast<unsigned long long>(board.lines()),
                 static_cast<unsigned long long>(board.fault_log().count()),
                 static_cast<unsigned long long>(board.guest_error_log().count()));
    if (board.exception_entries() != 0)
        std::fprintf(stderr, "  exception entries %llu, returns %llu\n",
                     static_cast<unsigned long long>(board.exception_entries()),
                     static_cast<unsigned long long>(board.exception_returns()));
    const auto fault_text = [](const Fault& f) { return f.describe(); };
    summarise(
        board.fault_log(), 10, "fault",
        [&](const Fault& f) { std::fprintf(stderr, "  fault: %s\n", printable(fault_text(f)).c_str()); }, fault_text);
    const auto error_text = [](const GuestError& e) { return e.block + ' ' + hex(e.offset, 3, HexCase::Lower) + ": " + e.message; };
    summarise(
        board.guest_error_log(), 20, "guest error",
        [&](const GuestError& e) {
            std::fprintf(stderr, "  guest error at cycle %llu: %s\n", static_cast<unsigned long long>(e.cycle),
                         printable(error_text(e)).c_str());
        },
        error_text);
    const StackUsage s = board.stack_usage();
    std::fprintf(stderr, "  stack high-water %u bytes of %u (lowest written %s)%s\n", s.bytes(), s.end - s.base,
                 hex(s.lowest, 8, HexCase::Lower).c_str(), s.overflowed() ? ", OVERFLOWED" : "");
}

} // namespace

int run(int argc, char** argv)
{
    Options o;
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
               "Outputs: a regular file, a character device (/dev/null), or a FIFO that has a reader;\n"
               "never the image, stdout or another output.");
    app.add_option("image", o.image, "Firmware ELF image")->required();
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
    app.add_flag("--vcd-bytes", o.vcd_bytes,
                 "Add each frame's byte to the waveform as wires uart_byte[7]..uart_byte[0], from its\n"
                 "start bit to the end of its stop bit; x between frames (sigrok reads 0)")
        ->needs("--vcd");
    app.add_flag("--realtime", o.realtime,
                 "Pace virtual time to the wall clock. On a terminal, keys typed go to the UART's\n"
                 "receiver; Ctrl-T 1 presses S1, Ctrl-T 2 presses S2 (for 0.1 s), Ctrl-T Ctrl-T sends Ctrl-T");
    app.add_option("--press", o.press,
                   "Press BUTTON (S1 or S2) at SECONDS of virtual time and hold it HOLD seconds\n"
                   "(default 0.1); repeatable")
        ->type_name("BUTTON@SECONDS[+HOLD]");
    app.add_option("--type", o.type,
                   "Send TEXT to the UART's receive pin at SECONDS, as a host at 115200 baud 8N1;\n"
                   "escapes \\r \\n \\xNN \\\\; repeatable")
        ->type_name("TEXT@SECONDS");
    app.add_option("--serial", o.serial,
                   "pty: carry the serial line both ways on a new pseudo-terminal instead of stdout, for\n"
                   "tio, picocom, screen or pyserial; its path goes to stderr as \"serial on PATH\"")
        ->type_name("pty");
    app.add_option("--tlv", o.tlv, "Set a calibration table word, OFFSET=VALUE (repeatable)")
        ->type_name("OFFSET=VALUE");
    app.add_flag("--no-leds", o.no_leds, "Do not show LED changes");
    app.add_flag("-q,--quiet", o.quiet, "Show neither LED changes nor the summary");
    app.add_option("--gdb", o.gdb_text,
                   "Wait for gdb on 127.0.0.1:PORT (0: any free port) and let it drive the run; "
                   "once gdb detaches the run goes on to its stop options")
        ->type_name("PORT")
        ->excludes("--realtime");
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
    if (!o.gdb_text.empty()) {
        const auto port = number_option(o.gdb_text, "--gdb", 65535);
        if (!port) return kBadInput;
        o.gdb = static_cast<std::uint16_t>(*port);
    }
    std::vector<Press> presses;
    for (const std::string& p : o.press) {
        const auto press = parse_press(p);
        if (!press) return kBadInput;
        presses.push_back(*press);
    }
    std::vector<Typing> typed;
    for (const std::string& t : o.type) {
        const auto typing = parse_type(t);
        if (!typing) return kBadInput;
        typed.push_back(*typing);
    }
    if (!o.serial.empty() && o.serial != "pty") {
        complain("--serial " + o.serial + ": the only kind is pty");
        return kBadInput;
    }

    std::unique_ptr<Board> board;
    try {
        board = std::make_unique<Board>(o.image);
        for (const std::string& t : o.tlv) {
            std::uint32_t offset = 0, value = 0;
            if (!parse_tlv(t, offset, value)) {
                complain("--tlv " + t + ": expected OFFSET=VALUE, 32-bit numbers");
                return kBadInput;
            }
            board->set_tlv_word(offset, value);
        }
    } catch (const LoadError& e) {
        complain(e.what());
        return kBadInput;
    } catch (const std::out_of_range& e) {
        complain(std::string("--tlv: ") + e.what());
        return kBadInput;
    }

    std::vector<FileUse> uses;
    struct stat st {};
    if (::stat(o.image.c_str(), &st) == 0) note_use(uses, st, "the image being run");
    if (::fstat(STDOUT_FILENO, &st) == 0) note_use(uses, st, "stdout");
    if (::fstat(STDERR_FILENO, &st) == 0) note_use(uses, st, "stderr");
    std::unique_ptr<Output> trace, vcd_file;
    if (!o.trace.empty()) {
        if (!(trace = open_output(o.trace, "--trace", uses))) return kBadInput;
        board->trace_accesses(
            [&](const PeripheralAccess& a) { trace->stream << trace_json(a, board->image()) << '\n'; });
        board->on_exception([&](const ExceptionEvent& e) { trace->stream << trace_json(e, board->image()) << '\n'; });
    }
    std::optional<VcdWriter> vcd;
    if (!o.vcd.empty()) {
        if (!(vcd_file = open_output(o.vcd, "--vcd", uses))) return kBadInput;
        // The receive line only where something can arrive on it, so a run
        // without input keeps the dump it always had.
        const bool receives = !typed.empty() || o.serial == "pty" || (o.realtime && isatty(STDIN_FILENO));
        vcd.emplace(vcd_file->stream, board->clock(), VcdOptions{.bytes = o.vcd_bytes, .rx = receives});
        board->serial_host().on_frame([&](const UartWire& w) { vcd->rx_frame(w); });
    }
    // A write that failed ends the run: what follows would be lost too.
    int stdout_error = 0;
    auto outputs_failed = [&] {
        // The error flag too: a failed flush in real time (once per frame) may
        // have dropped bytes that a later flush cannot bring back.
        if (!stdout_error && (std::fflush(stdout) != 0 || std::ferror(stdout))) stdout_error = errno ? errno : EIO;
        return stdout_error || (trace && !trace->stream) || (vcd_file && !vcd_file->stream);
    };

    std::optional<LedPanel> panel;
    if (o.realtime && !o.quiet && !o.no_leds && isatty(STDERR_FILENO)) panel.emplace();
    bool leds_changed = true;
    std::unique_ptr<Pty> pty;
    if (o.serial == "pty") {
        if (!(pty = Pty::open())) return kInternal;
        std::fprintf(stderr, "serial on %s\n", pty->path.c_str());
        std::fflush(stderr);
    }
    board->on_uart_frame([&](const UartFrame& f) {
        if (pty) {
            pty->put(f.value);
        } else {
            std::fputc(f.value, stdout);
            if (o.realtime) std::fflush(stdout);
        }
        if (vcd) vcd->uart_frame(f);
    });
    const bool print_leds = !panel && !o.quiet && !o.no_leds;
    board->on_led_change([&](const LedChange& c) {
        if (vcd) {
            vcd->led_change(c);
            // With no frame on the wire the change can be written at once,
            // so the writer holds no more than the changes during one frame.
            if (!board->uart().busy()) vcd->line_idle();
        }
        // The panel is redrawn once per slice: LEDs that change together show together.
        if (panel) leds_changed = true;
        if (print_leds)
            std::fprintf(stderr, "[%12.6f s] %s %s\n", static_cast<double>(c.cycle) / board->clock().mclk_hz(),
                         std::string(to_string(c.led)).c_str(), c.lit ? "on" : "off");
    });
    if (o.gdb) {
        // Detached, the board runs on from where gdb left it, as it does once a probe lets go.
        const std::optional<gdb::SessionEnd> end = serve_gdb(*board, *o.gdb);
        if (end != gdb::SessionEnd::Detached) {
            if (vcd) vcd->finish(board->cycles());
            return end ? kOk : kBadInput;
        }
    } else {
        board->reset();
    }
    std::signal(SIGINT, on_sigint);

    for (const Press& p : presses) {
        board->at_seconds(p.at, [&board, b = p.button] { board->press(b, board->cycles()); });
        board->at_seconds(p.at + p.hold, [&board, b = p.button] { board->release(b, board->cycles()); });
    }
    for (const Typing& t : typed)
        board->at_seconds(t.at, [&board, bytes = t.bytes] { board->send(bytes, board->cycles()); });
    // A person at the keyboard: the run waits for them with the core parked.
    std::optional<RawTerminal> keys;
    if (o.realtime && isatty(STDIN_FILENO)) keys.emplace();
    const bool live = pty || keys;
    bool escaped = false;
    // What one pass takes from a terminal: about one slice of the line.
    constexpr std::size_t kTake = 256;
    auto feed = [&] {
        // Bytes wait in the terminal until the line is free, so nothing
        // piles up here and the host's pace holds.
        if (board->serial_host().idle_from() > board->cycles()) return;
        std::string bytes = pty ? take_ready(pty->master, kTake) : "";
        if (keys) {
            for (const char c : take_ready(STDIN_FILENO, kTake)) {
                if (escaped) {
                    escaped = false;
                    if (c == '1' || c == '2') {
                        const Button b = c == '1' ? Button::S1 : Button::S2;
                        board->press(b, board->cycles());
                        board->at_seconds(board->seconds() + kDefaultHold,
                                          [&board, b] { board->release(b, board->cycles()); });
                        leds_changed = true;
                        continue;
                    }
                    if (c != kEscape) continue;
                } else if (c == kEscape) {
                    escaped = true;
                    continue;
                }
                bytes += c;
            }
        }
        if (!bytes.empty()) board->send(bytes, board->cycles());
    };
    bool buttons_shown[2] = {};
    // Slices keep Ctrl-C and the real-time pacing responsive.
    const double slice = o.realtime ? 0.02 : 1.0;
    const auto wall_start = std::chrono::steady_clock::now();
    RunResult r;
    for (;;) {
        StopWhen stop;
        if (o.lines) stop.lines = *o.lines - std::min(*o.lines, board->lines());
        if (o.cycles) stop.cycles = *o.cycles - std::min<std::uint64_t>(*o.cycles, board->cycles());
        double seconds = slice;
        if (o.time) seconds = std::min(seconds, *o.time - board->seconds());
        stop.seconds = seconds;
        stop.interrupt = &interrupted;
        stop.wait_when_parked = live;
        if (live) feed();
        r = board->run(stop);
        for (Button b : {Button::S1, Button::S2})
            if (std::exchange(buttons_shown[static_cast<unsigned>(b)], board->pressed(b)) != board->pressed(b))
                leds_changed = true;
        if (panel && leds_changed) {
            panel->draw(*board);
            leds_changed = false;
        }
        // Keeps the waveform's buffer to one slice of LED changes.
        if (vcd && !board->uart().busy()) vcd->line_idle();
        if (r.reason != StopReason::Elapsed || interrupted || outputs_failed()) break;
        const bool limit_met = (o.cycles && board->cycles() >= *o.cycles) || (o.time && board->seconds() >= *o.time);
        if (limit_met) break;
        if (o.realtime) {
            const auto due = wall_start + std::chrono::duration<double>(board->seconds());
            std::this_thread::sleep_until(due);
        }
    }
    if (vcd) vcd->finish(board->cycles());
    bool written = !outputs_failed();
    if (trace) written = trace->finish() && written;
    if (vcd_file) written = vcd_file->finish() && written;
    if (stdout_error)
        complain(std::string("stdout: cannot be written (") + std::strerror(stdout_error) + "); the serial output is lost");
    if (panel) panel->finish();
    if (!o.quiet) {
        if (interrupted) std::fputs("trellow-sim: interrupted\n", stderr);
        summary(*board, r);
    }
    if (!written) return kInternal;
    // A fault explains a watchdog reset that follows it, not the other way round.
    if (r.reason == StopReason::Lockup || !board->faults().empty()) return kFault;
    if (r.reason == StopReason::WatchdogReset || r.reason == StopReason::SoftwareReset) return kReset;
    return kOk;
}

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        // Said without allocating: there may be nothing left to allocate.
        std::fflush(stdout);
        std::fputs("trellow-sim: internal error: out of memory\n", stderr);
        return kInternal;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        complain(std::string("internal error: ") + e.what());
        return kInternal;
    }
}
