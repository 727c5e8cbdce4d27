// trellow-sim: runs a firmware image on the virtual LaunchPad and shows what
// a person at the board would see. The serial line goes to stdout exactly
// as sent (what a terminal program shows); LED changes, faults and the
// closing summary go to stderr.
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include "sim/board.h"
#include "sim/cli/gdb_server.h"
#include "sim/outputs/trace_json.h"
#include "sim/outputs/vcd.h"
#include "sim/peripherals/eusci_a.h"

using namespace trellow::sim;

namespace {

enum Exit { kOk = 0, kInternal = 1, kBadInput = 2, kFault = 3, kWatchdog = 4 };

std::atomic<bool> interrupted{false};
void on_sigint(int) { interrupted = true; }

struct Options {
    std::string image;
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
};

// "OFFSET=VALUE", either in decimal or 0x-hex.
bool parse_tlv(const std::string& text, std::uint32_t& offset, std::uint32_t& value)
{
    const auto eq = text.find('=');
    if (eq == std::string::npos) return false;
    try {
        std::size_t used = 0;
        const unsigned long o = std::stoul(text.substr(0, eq), &used, 0);
        if (used != eq) return false;
        const std::string v = text.substr(eq + 1);
        const unsigned long long val = std::stoull(v, &used, 0);
        if (used != v.size() || val > 0xFFFF'FFFFull || o > 0xFFFF'FFFFul) return false;
        offset = static_cast<std::uint32_t>(o);
        value = static_cast<std::uint32_t>(val);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// An output file named by `option`; false, after one line on stderr, if it
// cannot be written.
bool open_output(std::ofstream& file, const std::string& path, const char* option)
{
    file.open(path);
    if (file) return true;
    std::fprintf(stderr, "trellow-sim: %s %s: cannot be written\n", option, path.c_str());
    return false;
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
        std::string panel = " LED1 ";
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

void summary(const Board& board, const RunResult& r)
{
    std::fprintf(stderr, "trellow-sim: stopped: %s\n", r.describe().c_str());
    std::fprintf(stderr, "  cycles %llu, virtual time %.6f s, instructions %llu\n",
                 static_cast<unsigned long long>(board.cycles()), board.seconds(),
                 static_cast<unsigned long long>(board.instructions()));
    std::fprintf(stderr, "  lines sent %llu, faults %zu, guest errors %zu\n",
                 static_cast<unsigned long long>(board.lines()), board.faults().size(), board.guest_errors().size());
    for (const Fault& f : board.faults()) std::fprintf(stderr, "  fault: %s\n", f.describe().c_str());
    std::size_t shown = 0;
    for (const GuestError& e : board.guest_errors()) {
        if (++shown > 20) {
            std::fprintf(stderr, "  ... %zu more guest errors\n", board.guest_errors().size() - 20);
            break;
        }
        std::fprintf(stderr, "  guest error at cycle %llu: %s %s: %s\n", static_cast<unsigned long long>(e.cycle),
                     e.block.c_str(), hex(e.offset, 3).c_str(), e.message.c_str());
    }
    const StackUsage s = board.stack_usage();
    std::fprintf(stderr, "  stack high-water %u bytes of %u (lowest written 0x%08x)%s\n", s.bytes(), s.end - s.base,
                 static_cast<unsigned>(s.lowest), s.overflowed() ? ", OVERFLOWED" : "");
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
               "             4 the watchdog (or a software reset request) reset the chip;\n"
               "             1 the simulator itself failed.");
    app.add_option("image", o.image, "Firmware ELF image")->required();
    app.add_option("--lines", o.lines, "Stop after N lines have been sent (LF on the wire)");
    app.add_option("--cycles", o.cycles, "Stop after N cycles");
    app.add_option("--time", o.time, "Stop after SECONDS of virtual time")->check(CLI::PositiveNumber);
    app.add_option("--trace", o.trace, "Write every peripheral access to FILE as JSON lines");
    app.add_option("--vcd", o.vcd,
                   "Write the serial line (uart_tx) and the LEDs to FILE as a waveform:\n"
                   "VCD, 1-bit wires only, timescale 100 ns (no longer than a 3 MHz cycle), for GTKWave,\n"
                   "PulseView, or sigrok-cli -i FILE -I vcd -P uart:rx=uart_tx:baudrate=115200");
    app.add_flag("--vcd-bytes", o.vcd_bytes,
                 "Add each frame's byte to the waveform as wires uart_byte[7]..uart_byte[0], from its\n"
                 "start bit to the end of its stop bit; x between frames (sigrok reads 0)")
        ->needs("--vcd");
    app.add_flag("--realtime", o.realtime, "Pace virtual time to the wall clock");
    app.add_option("--tlv", o.tlv, "Set a calibration table word, OFFSET=VALUE (repeatable)");
    app.add_flag("--no-leds", o.no_leds, "Do not show LED changes");
    app.add_flag("-q,--quiet", o.quiet, "Show neither LED changes nor the summary");
    app.add_option("--gdb", o.gdb, "Wait for gdb on 127.0.0.1:PORT (0: any free port) and let it drive the run")
        ->excludes("--lines", "--cycles", "--time", "--realtime");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kBadInput;
    }
    // NaN passes the positive-number check and would never be reached.
    if (o.time && !std::isfinite(*o.time)) {
        std::fprintf(stderr, "trellow-sim: --time: expected a finite number of seconds\n");
        return kBadInput;
    }

    std::unique_ptr<Board> board;
    try {
        board = std::make_unique<Board>(o.image);
        for (const std::string& t : o.tlv) {
            std::uint32_t offset = 0, value = 0;
            if (!parse_tlv(t, offset, value)) {
                std::fprintf(stderr, "trellow-sim: --tlv %s: expected OFFSET=VALUE\n", t.c_str());
                return kBadInput;
            }
            board->set_tlv_word(offset, value);
        }
    } catch (const LoadError& e) {
        std::fprintf(stderr, "trellow-sim: %s\n", e.what());
        return kBadInput;
    } catch (const std::out_of_range& e) {
        std::fprintf(stderr, "trellow-sim: --tlv: %s\n", e.what());
        return kBadInput;
    }

    std::ofstream trace, vcd_file;
    if (!o.trace.empty()) {
        if (!open_output(trace, o.trace, "--trace")) return kBadInput;
        board->trace_accesses(
            [&](const PeripheralAccess& a) { trace << trace_json(a, board->image()) << '\n'; });
    }
    std::optional<VcdWriter> vcd;
    if (!o.vcd.empty()) {
        if (!open_output(vcd_file, o.vcd, "--vcd")) return kBadInput;
        vcd.emplace(vcd_file, board->clock(), VcdOptions{.bytes = o.vcd_bytes});
    }

    std::optional<LedPanel> panel;
    if (o.realtime && !o.quiet && !o.no_leds && isatty(STDERR_FILENO)) panel.emplace();
    bool leds_changed = true;
    board->on_uart_frame([&](const UartFrame& f) {
        std::fputc(f.value, stdout);
        if (o.realtime) std::fflush(stdout);
        if (vcd) vcd->uart_frame(f);
    });
    const bool print_leds = !panel && !o.quiet && !o.no_leds;
    board->on_led_change([&](const LedChange& c) {
        if (vcd) vcd->led_change(c);
        // The panel is redrawn once per slice: LEDs that change together show together.
        if (panel) leds_changed = true;
        if (print_leds)
            std::fprintf(stderr, "[%12.6f s] %s %s\n", static_cast<double>(c.cycle) / board->clock().mclk_hz(),
                         std::string(to_string(c.led)).c_str(), c.lit ? "on" : "off");
    });
    if (o.gdb) {
        const int status = serve_gdb(*board, *o.gdb);
        if (vcd) vcd->finish(board->cycles());
        return status;
    }
    std::signal(SIGINT, on_sigint);

    board->reset();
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
        r = board->run(stop);
        if (panel && leds_changed) {
            panel->draw(*board);
            leds_changed = false;
        }
        // Keeps the waveform's buffer to one slice of LED changes.
        if (vcd && !board->uart().busy()) vcd->line_idle();
        if (r.reason != StopReason::Elapsed || interrupted) break;
        const bool limit_met = (o.cycles && board->cycles() >= *o.cycles) || (o.time && board->seconds() >= *o.time);
        if (limit_met) break;
        if (o.realtime) {
            const auto due = wall_start + std::chrono::duration<double>(board->seconds());
            std::this_thread::sleep_until(due);
        }
    }
    std::fflush(stdout);
    if (vcd) vcd->finish(board->cycles());
    if (panel) panel->finish();
    if (!o.quiet) {
        if (interrupted) std::fputs("trellow-sim: interrupted\n", stderr);
        summary(*board, r);
    }
    // A fault explains a watchdog reset that follows it, not the other way round.
    if (r.reason == StopReason::Lockup || !board->faults().empty()) return kFault;
    if (r.reason == StopReason::WatchdogReset) return kWatchdog;
    return kOk;
}

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "trellow-sim: internal error: %s\n", e.what());
        return kInternal;
    }
}
