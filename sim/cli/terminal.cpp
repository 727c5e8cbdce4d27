#include "sim/cli/terminal.h"

#include "sim/launchpad/serial_host.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

#include "sim/cli/complain.h"
#include "sim/cli/options.h"
#include "sim/launchpad/serial_host.h"
#include "sim/launchpad/wiring.h"

namespace trellow::sim::cli {
namespace {

// The real-time panel's escape: Ctrl-T, then 1 or 2 presses S1 or S2 (for
// kDefaultHold), Ctrl-T again sends a Ctrl-T.
constexpr char kEscape = 0x14;

// How far ahead of the clock a terminal's bytes are queued on the line: no
// less than the longest pass any caller runs between two feeds (a second,
// without --realtime and under gdb), so that a client that sends without
// pause keeps the line busy; and so no more than a second of the line's
// frames, some 11,520 at 115200 baud, waits in the host.
constexpr double kLeadSeconds = 1.0;

// Whatever `fd` has ready, up to `max` bytes, without waiting: a terminal
// hands over a few KiB a read.
std::string take_ready(int fd, std::size_t max)
{
    std::string out;
    while (out.size() < max) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
        const std::size_t have = out.size();
        out.resize(max);
        const ssize_t n = ::read(fd, out.data() + have, max - have);
        out.resize(have + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n <= 0) break;
    }
    return out;
}

// What the job-control handlers restore and set again: set before they
// can run, and touched in them only by async-signal-safe calls.
struct JobControl {
    termios saved{}, raw{};
    std::atomic<bool> raw_set{false};    // a RawTerminal holds the keyboard
    std::atomic<bool> panel_fenced{false}; // a LedPanel keeps the bottom row
    std::atomic<bool> resumed{false};
};
JobControl job;

constexpr char kUnfence[] = "\x1b" "7\x1b[r\x1b" "8"; // the whole screen scrolls again

void put_terminal_back()
{
    if (job.raw_set) ::tcsetattr(STDIN_FILENO, TCSANOW, &job.saved);
    if (job.panel_fenced.exchange(false)) {
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kUnfence, sizeof kUnfence - 1);
    }
}

void make_terminal_raw()
{
    if (job.raw_set) ::tcsetattr(STDIN_FILENO, TCSANOW, &job.raw);
    job.resumed = true;
}

void on_continue(int)
{
    const int saved_errno = errno;
    make_terminal_raw();
    errno = saved_errno;
}

// Ctrl-Z: the terminal as the shell expects it, then the stop the signal
// would have made; on SIGCONT the run goes on from here.
void on_stop(int)
{
    const int saved_errno = errno;
    put_terminal_back();
    struct sigaction stop{}, handler{};
    stop.sa_handler = SIG_DFL;
    ::sigaction(SIGTSTP, &stop, &handler);
    sigset_t tstp, before;
    ::sigemptyset(&tstp);
    ::sigaddset(&tstp, SIGTSTP);
    ::raise(SIGTSTP); // held until the mask below lets it through
    ::sigprocmask(SIG_UNBLOCK, &tstp, &before);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(SIGTSTP, &handler, nullptr);
    // Also where the stop never came (the kernel ignores it for a process
    // group no shell controls): the keys must reach the board again.
    make_terminal_raw();
    errno = saved_errno;
}

// Once, by whichever of the terminal's users comes first.
void handle_job_control()
{
    static bool installed = false;
    if (std::exchange(installed, true)) return;
    struct sigaction a{};
    ::sigemptyset(&a.sa_mask);
    a.sa_flags = SA_RESTART;
    a.sa_handler = on_stop;
    ::sigaction(SIGTSTP, &a, nullptr);
    a.sa_handler = on_continue;
    ::sigaction(SIGCONT, &a, nullptr);
}

const char* colour(Led led)
{
    switch (wiring(led).colour) {
    case Colour::Red: return "\x1b[31m";
    case Colour::Green: return "\x1b[32m";
    case Colour::Blue: return "\x1b[34m";
    case Colour::None: break;
    }
    return "";
}

// A circle filled as far as the LED glows: a quarter, a half, three
// quarters or whole.
const char* shade(double brightness)
{
    if (brightness >= 1) return "\u25cf";
    if (brightness > 0.625) return "\u25d5";
    if (brightness > 0.375) return "\u25d1";
    return "\u25d4";
}

} // namespace

Pty::~Pty()
{
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
}

std::unique_ptr<Pty> Pty::open()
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

void Pty::put(std::uint8_t byte)
{
    if (::write(master, &byte, 1) == 1) return;
    ++lost_bytes;
    if (byte == '\n') ++lost_lines;
}

RawTerminal::RawTerminal()
{
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios t = saved_;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_iflag &= static_cast<tcflag_t>(~(ICRNL | IXON));
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    job.saved = saved_;
    job.raw = t;
    handle_job_control();
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
    job.raw_set = active_;
}

RawTerminal::~RawTerminal()
{
    job.raw_set = false;
    if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

bool resumed_after_stop() { return job.resumed.exchange(false); }

void put_terminal_back_now() { put_terminal_back(); }

bool ConsoleInput::feed(Board& board)
{
    bool pressed = false;
    // As much as the line carries until the lead runs out: the rest waits
    // in the terminal (which holds up its client) and the host's pace holds.
    const auto lead = static_cast<Cycles>(kLeadSeconds * board.clock().mclk_hz());
    for (const Line& l : lines_) {
        const std::string taken = take_ready(l.pty->master, l.host->room_before(board.cycles() + lead));
        if (!taken.empty()) l.host->send(taken, board.cycles());
    }
    const std::size_t room = board.serial_host().room_before(board.cycles() + lead);
    if (room == 0) return pressed;
    std::string bytes = pty_ ? take_ready(pty_->master, room) : "";
    if (keys_) {
        for (const char c : take_ready(STDIN_FILENO, room - bytes.size())) {
            if (escaped_) {
                escaped_ = false;
                if (c == '1' || c == '2') {
                    const Button b = c == '1' ? Button::S1 : Button::S2;
                    board.press(b, board.cycles());
                    if (on_button) on_button(b, true, board.cycles());
                    board.at_seconds(board.seconds() + kDefaultHold, [this, &board, b] {
                        board.release(b, board.cycles());
                        if (on_button) on_button(b, false, board.cycles());
                    });
                    pressed = true;
                    continue;
                }
                if (c != kEscape) continue;
            } else if (c == kEscape) {
                escaped_ = true;
                continue;
            }
            bytes += c;
        }
    }
    if (!bytes.empty()) {
        board.send(bytes, board.cycles());
        if (on_typed) on_typed(bytes, board.cycles());
    }
    return pressed;
}

bool ConsoleInput::wait(int timeout_ms) const
{
    pollfd fds[6];
    nfds_t n = 0;
    for (const Line& l : lines_)
        if (n < 4) fds[n++] = {l.pty->master, POLLIN, 0};
    if (pty_) fds[n++] = {pty_->master, POLLIN, 0};
    if (keys_) fds[n++] = {STDIN_FILENO, POLLIN, 0};
    return n && ::poll(fds, n, timeout_ms) > 0;
}

LedPanel::LedPanel()
{
    winsize ws{};
    if (isatty(STDOUT_FILENO) && ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row >= 2) rows_ = ws.ws_row;
    handle_job_control();
    fence();
}

LedPanel::~LedPanel() { job.panel_fenced = false; }

void LedPanel::fence()
{
    // Free the bottom row, then fence the text off above it.
    if (rows_) std::fprintf(stderr, "\n\x1b[1A\x1b" "7\x1b[1;%ur\x1b" "8", rows_ - 1);
    job.panel_fenced = rows_ != 0;
}

void LedPanel::draw(const Board& board)
{
    // Unfenced by a stop: fenced again before the panel is drawn.
    if (rows_ && !job.panel_fenced) fence();
    // The buttons, then each LED with its parts lit in their colours.
    std::string panel;
    const auto show = [&panel](std::string_view name, std::string_view state) {
        if (!panel.empty()) panel += ' ';
        ((panel += ' ') += name) += ' ';
        panel += state;
    };
    for (Button b : {Button::S1, Button::S2}) show(wiring(b).label(), board.pressed(b) ? "\u25cf" : "\u25cb");
    for (Led first : {Led::Led1, Led::Led2Red}) {
        const std::string_view device = wiring(first).device;
        std::string lit;
        for (Led l : kLeds)
            if (wiring(l).device == device && board.brightness(l) > 0) ((lit += colour(l)) += shade(board.brightness(l))) += "\x1b[0m";
        show(device, lit.empty() ? "\u25cb" : lit);
    }
    std::fflush(stdout);
    if (rows_)
        std::fprintf(stderr, "\x1b" "7\x1b[%u;1H%s\x1b[K\x1b" "8", rows_, panel.c_str());
    else
        std::fprintf(stderr, "\r%s\x1b[K", panel.c_str());
    std::fflush(stderr);
}

void LedPanel::finish()
{
    job.panel_fenced = false;
    std::fflush(stdout);
    if (rows_)
        std::fprintf(stderr, "\x1b" "7\x1b[r\x1b" "8\x1b[%u;1H\n", rows_);
    else
        std::fputs("\n", stderr);
}

} // namespace trellow::sim::cli
