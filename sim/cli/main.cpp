// trellow-sim: runs a firmware image on the virtual LaunchPad and shows what
// a person at the board would see. The serial line goes to stdout exactly
// as sent (what a terminal program shows); LED changes, faults and the
// closing summary go to stderr.
//
// This file wires the pieces together: options.h reads the command line,
// output_files.h opens --trace and --vcd, terminal.h carries the serial
// line to a pseudo-terminal or the real-time console, summary.h tells how
// the run went, gdb_server.h hands the board to gdb.
#include <algorithm>
#include <array>
#include <span>
#include <atomic>
#include <cerrno>
#include <iostream>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "sim/board/board.h"
#include "sim/cli/complain.h"
#include "sim/cli/gdb_server.h"
#include "sim/cli/options.h"
#include "sim/cli/output_files.h"
#include "sim/cli/summary.h"
#include "sim/cli/terminal.h"
#include "sim/cli/web_link.h"
#include "sim/outputs/trace_json.h"
#include "sim/outputs/png.h"
#include "sim/outputs/itm_text.h"
#include "sim/outputs/svd.h"
#include "sim/outputs/vcd.h"
#include "sim/blocks/eusci_a.h"
#include "sim/blocks/pcm.h"
#include "sim/devices/i2c_bus.h"
#include "sim/devices/i2c_eeprom.h"
#include "sim/devices/i2c_display.h"
#include "sim/devices/i2c_temp_sensor.h"
#include "sim/devices/spi_device.h"
#include "sim/devices/spi_flash.h"
#include "sim/launchpad/serial_host.h"
#include "sim/launchpad/wiring.h"
#include "sim/scenario/runner.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/session_record.h"
#include "sim/web/board_page.h"

using namespace trellow::sim;
using namespace trellow::sim::cli;

namespace {

// A signal ends the run between blocks, so every output is finished as at
// any other end; a second one (the run did not end soon enough for someone)
// ends the simulator at once, by the signal's own default action.
std::atomic<bool> interrupted{false};
// Raised by a signal and by an expectation once the run is decided.
std::atomic<bool> stop_run{false};
void on_signal(int signal)
{
    if (interrupted.exchange(true)) {
        put_terminal_back_now();
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    stop_run = true;
}

// The board's inputs from outside, for the run and for a gdb session alike:
// the presses and typing timed from power-up, the terminals and the page.
class RunInputs final : public gdb::Inputs {
public:
    RunInputs(const Options& o, ConsoleInput& console, bool live, std::span<const std::unique_ptr<SerialHost>> hosts,
              WebLink* web)
        : o_(o), console_(console), live_(live), hosts_(hosts), web_(web)
    {
    }

    void powered_up(Board& board) override
    {
        for (const Press& p : o_.presses) {
            board.at_seconds(p.at, [&board, b = p.button] { board.press(b, board.cycles()); });
            board.at_seconds(p.at + p.hold, [&board, b = p.button] { board.release(b, board.cycles()); });
        }
        for (const Typing& t : o_.typed) {
            SerialHost* other = t.uart == 0 ? nullptr : hosts_[t.uart].get();
            board.at_seconds(t.at, [&board, other, bytes = t.bytes] {
                if (other) other->send(bytes, board.cycles());
                else board.send(bytes, board.cycles());
            });
        }
        for (const AnalogScript& a : o_.analog) play(board, a);
        // Under gdb the core stays halted at the reset vector until gdb resumes it.
        if (web_ && under_gdb) web_->publish("debugger", true);
    }
    bool live() const override { return live_ || web_; }
    // Between gdb's slices of a continue.
    void feed(Board& board) override
    {
        console_.feed(board);
        if (web_) {
            web_->apply(true);
            web_->publish("running");
        }
    }
    bool wait(int timeout_ms) override
    {
        if (!web_) return console_.wait(timeout_ms);
        return console_.wait(0) || web_->page().wait(timeout_ms);
    }
    void halted(Board&) override
    {
        if (web_) web_->publish("debugger", true);
    }
    bool under_gdb = false; // while gdb drives the run

private:
    const Options& o_;
    ConsoleInput& console_;
    bool live_;
    std::span<const std::unique_ptr<SerialHost>> hosts_; // eUSCI_A1..A3's, where they have one
    WebLink* web_;
};

// Without --vcd and --trace a page's downloads come from files of the
// run's own, kept to a bound and removed at the end.
struct PageFiles {
    std::string dir;
    bool vcd = false, trace = false; // made here, not asked for
    static constexpr std::uintmax_t kMaxBytes = 64 << 20;
    ~PageFiles()
    {
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
    bool full(const std::string& path) const
    {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        return !ec && size > kMaxBytes;
    }
};

} // namespace

// --flash-file: the flash as a file of exactly its size. An absent file
// keeps the image's flash; anything else but a readable file of that size
// is refused before the run.
constexpr std::uint32_t kFlashSize = 0x4'0000;

bool load_flash_file(Board& board, const std::string& path)
{
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (st.type() == std::filesystem::file_type::not_found) return true;
    if (ec || st.type() != std::filesystem::file_type::regular) {
        complain("--flash-file " + path + ": not a regular file");
        return false;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size != kFlashSize) {
        complain("--flash-file " + path + ": " + (ec ? ec.message() : std::to_string(size) + " bytes") +
                 ", not the flash's " + std::to_string(kFlashSize));
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes(kFlashSize);
    if (!in.read(bytes.data(), kFlashSize)) {
        complain("--flash-file " + path + ": cannot be read");
        return false;
    }
    for (std::uint32_t a = 0; a < kFlashSize; a += 4) {
        std::uint32_t word;
        std::memcpy(&word, bytes.data() + a, 4);
        board.write(a, 4, word);
    }
    return true;
}

// Written beside it and renamed over it, so a failed write leaves the old.
bool save_flash_file(Board& board, const std::string& path)
{
    std::vector<char> bytes(kFlashSize);
    for (std::uint32_t a = 0; a < kFlashSize; a += 4) {
        const std::uint32_t word = board.read(a, 4);
        std::memcpy(bytes.data() + a, &word, 4);
    }
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (out.write(bytes.data(), kFlashSize) && out.flush()) {
            out.close();
            std::error_code ec;
            std::filesystem::rename(temp, path, ec);
            if (!ec) return true;
        }
    }
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    complain("--flash-file " + path + ": cannot be written; the flash's contents are lost");
    return false;
}

// What GTKWave is to show of the VCD written.
GtkwView gtkw_view(const VcdWriter& vcd, VcdOptions options)
{
    return {.dumpfile = {}, .scope = VcdWriter::kScope, .wires = VcdWriter::wire_names(options), .span = vcd.span_in_units()};
}

// --svd: the chip's description, written from the models' tables; an
// image, if named too, is not run.
int write_svd_file(const Options& o)
{
    std::vector<FileUse> uses = files_in_use(o.image);
    const std::unique_ptr<Output> out = open_output(o.svd, "--svd", uses);
    if (!out) return kBadInput;
    write_svd(out->stream);
    return out->finish() ? kOk : kInternal;
}

int run(int argc, char** argv)
{
    Options o;
    if (const std::optional<int> end = parse_options(argc, argv, o)) return *end;
    if (!o.svd.empty()) return write_svd_file(o);
    std::optional<scenario::Scenario> plan;
    if (!o.scenario.empty()) {
        try {
            plan = scenario::load_scenario(o.scenario);
        } catch (const scenario::ScenarioError& e) {
            complain(std::string("--scenario ") + e.what());
            return kBadInput;
        }
    }
    // What may arrive on the receive pin: typing scripted, a pty's client,
    // keys on this terminal.
    const bool keyboard = o.realtime && isatty(STDIN_FILENO);
    const bool receives = std::any_of(o.typed.begin(), o.typed.end(), [](const Typing& t) { return t.uart == 0; }) ||
                          o.pty[0] || keyboard || o.web;
    PageFiles page_files;
    if (o.web && (o.vcd.empty() || o.trace.empty())) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/trellow-web-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            complain("--web: cannot make a folder for the page's downloads: " + std::string(std::strerror(errno)));
            return kInternal;
        }
        page_files.dir = pattern;
        if (o.vcd.empty()) o.vcd = pattern + "/run.vcd", page_files.vcd = true;
        if (o.trace.empty()) o.trace = pattern + "/trace.jsonl", page_files.trace = true;
    }

    // Before the board, so they outlive its buses and lines.
    std::vector<std::unique_ptr<I2cDevice>> devices;
    // eUSCI_A1..A3's far ends, for those given a pty or typing (0 is the board's).
    std::array<std::unique_ptr<SerialHost>, 4> hosts;
    std::vector<std::unique_ptr<SpiDevice>> spi_devices;
    std::vector<std::unique_ptr<SpiBus>> spi_buses;
    const I2cDisplay* display = nullptr; // the first, for --display-png
    std::unique_ptr<Board> board;
    try {
        board = std::make_unique<Board>(o.image);
        if (o.bounce) board->set_bounce(*o.bounce);
        if (o.baud[0] != SerialFormat{}.baud) board->serial_host().set_format(SerialFormat{.baud = o.baud[0]});
        for (unsigned n = 1; n < hosts.size(); ++n) {
            const bool typed = std::any_of(o.typed.begin(), o.typed.end(), [n](const Typing& t) { return t.uart == n; });
            if (!typed && !o.pty[n]) continue;
            hosts[n] = std::make_unique<SerialHost>(board->clock());
            hosts[n]->set_format(SerialFormat{.baud = o.baud[n]});
            board->eusci_a("EUSCI_A" + std::to_string(n)).attach(hosts[n].get());
        }
        for (const I2cAttachment& a : o.i2c) {
            if (a.spi()) {
                using Kind = I2cAttachment::Kind;
                if (a.kind == Kind::SpiFlash) spi_devices.push_back(std::make_unique<SpiFlash>(board->clock()));
                else if (a.kind == Kind::SpiEeprom) spi_devices.push_back(std::make_unique<SpiEeprom>());
                else spi_devices.push_back(std::make_unique<SpiLoopback>());
                spi_buses.push_back(std::make_unique<SpiBus>(*spi_devices.back()));
                // Chip select tied active until the module's STE drives it.
                spi_buses.back()->select(true);
                board->spi_module(a.module).attach_spi(spi_buses.back().get());
                continue;
            }
            if (a.kind == I2cAttachment::Kind::Eeprom) {
                devices.push_back(std::make_unique<I2cEeprom>(256, 8, 1));
            } else if (a.kind == I2cAttachment::Kind::Display) {
                auto panel = std::make_unique<I2cDisplay>();
                if (!display) display = panel.get();
                devices.push_back(std::move(panel));
            } else {
                auto sensor = std::make_unique<I2cTempSensor>();
                sensor->set_celsius(a.celsius);
                devices.push_back(std::move(sensor));
            }
            board->i2c_bus(a.bus).attach(a.address, *devices.back());
        }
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

    if (!o.flash_file.empty() && !load_flash_file(*board, o.flash_file)) return kBadInput;

    // Every output is checked before the run writes to any: a refused run
    // leaves the files it named as they were.
    std::vector<FileUse> uses = files_in_use(o.image);
    if (struct stat st{}; plan && ::stat(o.scenario.c_str(), &st) == 0) uses.push_back({st.st_dev, st.st_ino, "the scenario"});
    std::unique_ptr<Output> trace, vcd_file, png_file, junit, record, itm_file;
    const auto refuse_run = [&](int status) {
        for (std::unique_ptr<Output>* f : {&trace, &vcd_file, &png_file, &junit, &record, &itm_file})
            if (*f) (*f)->abandon();
        return status;
    };
    if (!o.trace.empty() && !(trace = open_output(o.trace, "--trace", uses))) return refuse_run(kBadInput);
    if (!o.vcd.empty() && !(vcd_file = open_output(o.vcd, "--vcd", uses))) return refuse_run(kBadInput);
    if (!o.display_png.empty() && !(png_file = open_output(o.display_png, "--display-png", uses)))
        return refuse_run(kBadInput);
    if (!o.junit.empty() && !(junit = open_output(o.junit, "--junit", uses))) return refuse_run(kBadInput);
    if (!o.record.empty() && !(record = open_output(o.record, "--record", uses))) return refuse_run(kBadInput);
    std::optional<scenario::SessionRecord> recording;
    if (record) recording.emplace(*board);
    std::optional<scenario::Expectations> expectations;
    if (!o.expect_text.empty() || !o.fail_text.empty() || o.fail_on_guest_error)
        expectations.emplace(*board, o.expect_text, o.fail_text, o.fail_on_guest_error, stop_run);
    if (!o.itm.empty() && o.itm != "-" && !(itm_file = open_output(o.itm, "--itm", uses))) return refuse_run(kBadInput);
    std::optional<ItmText> itm;
    if (!o.itm.empty()) {
        itm.emplace(itm_file ? itm_file->stream : std::cerr);
        board->on_itm_write().listen([&](unsigned port, std::uint32_t v, unsigned bytes) { itm->write(port, v, bytes); });
    }
    std::optional<Board::TraceId> tracing;
    if (trace) {
        tracing = board->trace_accesses(
            [&](const PeripheralAccess& a) { trace->stream << trace_json(a, board->image()) << '\n'; });
        board->on_exception().listen([&](const ExceptionEvent& e) { trace->stream << trace_json(e, board->image()) << '\n'; });
        board->pcm().power_moved.listen([&](const Pcm::PowerChange& c) {
            trace->stream << trace_power_json(c.cycle, Pcm::power_name(c.from), Pcm::power_name(c.to)) << '\n';
        });
    }
    std::optional<VcdWriter> vcd;
    const VcdOptions vcd_options{.bytes = o.vcd_bytes, .rx = receives};
    if (vcd_file) {
        // The receive line only where something can arrive on it, so a run
        // without input keeps the dump it always had.
        vcd.emplace(vcd_file->stream, board->clock(), vcd_options);
        board->serial_host().frame_queued.listen([&](const UartWire& w) { vcd->rx_frame(w); });
    }
    // A write that failed ends the run: what follows would be lost too.
    int stdout_error = 0;
    auto outputs_failed = [&] {
        // The error flag too: a failed flush in real time (once per frame) may
        // have dropped bytes that a later flush cannot bring back.
        if (!stdout_error && (std::fflush(stdout) != 0 || std::ferror(stdout))) stdout_error = errno ? errno : EIO;
        return stdout_error || (trace && !trace->stream) || (vcd_file && !vcd_file->stream) ||
               (itm_file && !itm_file->stream);
    };

    std::optional<LedPanel> panel;
    if (o.realtime && !o.quiet && !o.no_leds && isatty(STDERR_FILENO)) panel.emplace();
    bool leds_changed = true;
    std::unique_ptr<Pty> pty;
    if (o.pty[0]) {
        if (!(pty = Pty::open())) return refuse_run(kInternal);
        std::fprintf(stderr, "serial on %s\n", pty->path.c_str());
        std::fflush(stderr);
    }
    // The other UARTs' ptys: their frames out, their clients' bytes to their hosts.
    std::array<std::unique_ptr<Pty>, 4> ptys;
    for (unsigned n = 1; n < ptys.size(); ++n) {
        if (!o.pty[n]) continue;
        if (!(ptys[n] = Pty::open())) return refuse_run(kInternal);
        std::fprintf(stderr, "serial A%u on %s\n", n, ptys[n]->path.c_str());
        std::fflush(stderr);
        board->eusci_a("EUSCI_A" + std::to_string(n)).frame_sent.listen([p = ptys[n].get()](const UartFrame& f) { p->put(f.value); });
    }
    board->on_uart_frame().listen([&](const UartFrame& f) {
        if (pty) {
            pty->put(f.value);
        } else {
            std::fputc(f.value, stdout);
            if (o.realtime) std::fflush(stdout);
        }
        if (vcd) vcd->uart_frame(f);
    });
    const bool print_leds = !panel && !o.quiet && !o.no_leds;
    board->on_led_change().listen([&](const LedChange& c) {
        if (vcd) {
            vcd->led_change(c);
            // With no frame on the wire the change can be written at once,
            // so the writer holds no more than the changes during one frame.
            if (!board->uart().busy()) vcd->line_idle();
        }
        // The panel is redrawn once per slice: LEDs that change together show together.
        if (panel) leds_changed = true;
    });
    // A glow told, or its end, changes the panel with no edge at that moment.
    if (panel) board->on_led_sighting().listen([&](const LedSighting&) { leds_changed = true; });
    // The timeline tells the LEDs as they look: an LED switched too fast to
    // see blink is told as dimmed, once, rather than edge by edge.
    if (print_leds) board->on_led_sighting().listen([&](const LedSighting& s) {
        std::fprintf(stderr, "[%12.6f s] %s\n", static_cast<double>(s.cycle) / board->clock().mclk_hz(),
                     describe(s).c_str());
    });
    // A person at the keyboard or a pty's client: the run waits for them
    // with the core parked.
    const bool console_live =
        pty || keyboard || std::any_of(ptys.begin(), ptys.end(), [](const auto& p) { return p != nullptr; });
    const bool live = console_live || o.web;
    ConsoleInput console(pty.get(), keyboard);
    for (unsigned n = 1; n < ptys.size(); ++n)
        if (ptys[n]) console.add_line(*ptys[n], *hosts[n]);
    if (recording) {
        console.on_typed = [&](const std::string& bytes, Cycles at) { recording->typed(bytes, at); };
        console.on_button = [&](Button b, bool pressed, Cycles at) { recording->button(b, pressed, at); };
    }
    std::unique_ptr<web::BoardPage> page;
    std::optional<WebLink> web;
    if (o.web) {
        page = web::BoardPage::start(*o.web, {.vcd = o.vcd, .trace = o.trace});
        if (!page) return refuse_run(kBadInput);
        std::fprintf(stderr, "web on http://127.0.0.1:%u/\n", page->port());
        std::fflush(stderr);
        web.emplace(*board, *page);
    }
    RunInputs inputs(o, console, console_live, hosts, web ? &*web : nullptr);
    // The page's own downloads stop growing at their bound; what the page
    // offers is then the run's start.
    const auto bound_page_files = [&] {
        if (page_files.trace && tracing && page_files.full(o.trace)) {
            board->untrace_accesses(*tracing);
            tracing.reset();
        }
        if (page_files.vcd && vcd && page_files.full(o.vcd)) vcd.reset();
        if (trace) trace->stream.flush();
        if (vcd_file) vcd_file->stream.flush();
    };
    if (o.gdb) {
        // Detached, the board runs on from where gdb left it, as it does once a probe lets go.
        inputs.under_gdb = true;
        const std::optional<gdb::SessionEnd> end = serve_gdb(*board, *o.gdb, inputs);
        inputs.under_gdb = false;
        if (!end) return refuse_run(kBadInput);
        if (end != gdb::SessionEnd::Detached) {
            if (web) web->publish("ended", true, end == gdb::SessionEnd::Killed ? "killed by gdb" : "gdb hung up");
            board->finish_sightings();
            if (vcd) vcd->finish(board->cycles());
            if (vcd && !write_gtkw_beside(o.vcd, gtkw_view(*vcd, vcd_options))) return kInternal;
            return kOk;
        }
    } else {
        board->reset();
        inputs.powered_up(*board);
    }
    // Ctrl-\ too ends the run as Ctrl-C does: summary, terminal and files as they should be.
    for (const int signal : {SIGINT, SIGQUIT, SIGTERM}) std::signal(signal, on_signal);

    std::optional<RawTerminal> keys;
    if (keyboard) keys.emplace();
    bool buttons_shown[2] = {};
    // Slices keep Ctrl-C and the real-time pacing responsive.
    const double slice = o.realtime ? 0.02 : 1.0;
    auto wall_start = std::chrono::steady_clock::now();
    RunResult r;
    std::optional<scenario::Runner> runner;
    scenario::Verdict verdict = scenario::Verdict::Passed;
    bool timed_out = false;
    if (plan) {
        runner.emplace(*board, *plan);
        verdict = runner->run(
            [&](const scenario::StepResult& step) {
                if (o.quiet) return;
                const std::string how = step.outcome == scenario::StepResult::Outcome::Passed
                                            ? "ok"
                                            : "FAILED: " + step.failure();
                std::fprintf(stderr, "[%12.6f s] step %zu (line %d) %s: %s\n", step.ended, step.number, step.step->line,
                             printable(step.step->describe()).c_str(), printable(how).c_str());
            },
            &interrupted);
        r = runner->last_run();
        if (r.cycles == 0 && board->cycles() != 0) r.cycles = board->cycles();
    }
    for (; !plan;) {
        if (web) {
            web->apply();
            if (web->paused()) {
                web->publish("paused");
                web->page().wait(20);
                if (interrupted) break;
                continue;
            }
            wall_start = web->wall_start();
        }
        StopWhen stop;
        if (o.lines) stop.lines = *o.lines - std::min(*o.lines, board->lines());
        if (o.cycles) stop.cycles = *o.cycles - std::min<std::uint64_t>(*o.cycles, board->cycles());
        double seconds = web ? web->slice() : slice;
        if (o.time) seconds = std::min(seconds, *o.time - board->seconds());
        if (o.timeout) seconds = std::min(seconds, *o.timeout - board->seconds());
        stop.seconds = seconds;
        stop.interrupt = &stop_run;
        if (web && web->step_flag()) stop.interrupt = web->step_flag();
        stop.wait_when_parked = live;
        if (live && console.feed(*board)) leds_changed = true;
        r = board->run(stop);
        if (web) {
            web->slice_done();
            bound_page_files();
            web->publish("running");
            // The page's reset button restarts the board; the run goes on.
            if (r.reason == StopReason::PinReset && web->take_reset()) {
                board->reset();
                inputs.powered_up(*board);
                web->restarted();
                continue;
            }
            if (r.reason == StopReason::Interrupted && !interrupted) r.reason = StopReason::Elapsed;
        }
        for (Button b : {Button::S1, Button::S2})
            if (std::exchange(buttons_shown[static_cast<unsigned>(b)], board->pressed(b)) != board->pressed(b))
                leds_changed = true;
        if (panel && leds_changed) {
            panel->draw(*board);
            leds_changed = false;
        }
        // Keeps the waveform's buffer to one slice of LED changes.
        if (vcd && !board->uart().busy()) vcd->line_idle();
        if (expectations) expectations->check();
        if (r.reason != StopReason::Elapsed || stop_run || outputs_failed()) break;
        timed_out = o.timeout && board->seconds() >= *o.timeout;
        const bool limit_met = (o.cycles && board->cycles() >= *o.cycles) || (o.time && board->seconds() >= *o.time);
        if (limit_met || timed_out) break;
        if (web) {
            if (web->pace() > 0) {
                const auto due = wall_start + std::chrono::duration<double>(board->seconds() / web->pace());
                std::this_thread::sleep_until(due);
            } else if (r.waiting) {
                web->page().wait(static_cast<int>(web->slice() * 1000));
            }
        } else if (o.realtime) {
            // After Ctrl-Z and fg the board goes on at its pace from where it stopped,
            // rather than racing through the time it was stopped.
            if (resumed_after_stop()) {
                wall_start = std::chrono::steady_clock::now() -
                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(board->seconds()));
                leds_changed = true;
            }
            const auto due = wall_start + std::chrono::duration<double>(board->seconds());
            std::this_thread::sleep_until(due);
        } else if (r.waiting) {
            // Nothing will happen before a byte or a key comes: wait for one
            // for about the slice just skipped, rather than spin through
            // virtual time on a whole core.
            console.wait(static_cast<int>(slice * 1000));
        }
    }
    board->finish_sightings();
    if (vcd) vcd->finish(board->cycles());
    if (itm) itm->finish();
    if (web) web->publish("ended", true, interrupted ? "interrupted" : r.describe());
    bool written = !outputs_failed();
    if (trace) written = trace->finish() && written;
    if (vcd_file) written = vcd_file->finish() && written;
    if (png_file && display) {
        const std::vector<std::uint8_t> png = encode_png(I2cDisplay::kWidth, I2cDisplay::kHeight, display->picture());
        if (png.empty()) complain("--display-png " + o.display_png + ": libpng could not encode the picture");
        png_file->stream.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        written = png_file->finish() && !png.empty() && written;
    }
    if (junit) {
        junit->stream << scenario::junit_xml(*plan, runner->results());
        written = junit->finish() && written;
    }
    if (record) {
        record->stream << recording->yaml(std::filesystem::path(o.image).filename().string() + ", recorded",
                                          board->cycles(), board->seconds());
        written = record->finish() && written;
    }
    if (itm_file) written = itm_file->finish() && written;
    if (vcd) written = write_gtkw_beside(o.vcd, gtkw_view(*vcd, vcd_options)) && written;
    if (stdout_error)
        complain(std::string("stdout: cannot be written (") + std::strerror(stdout_error) + "); the serial output is lost");
    if (panel) panel->finish();
    // Told as stdout's loss is, also without the summary.
    std::vector<std::string> warnings;
    if (pty && pty->lost_bytes)
        warnings.push_back("the pty dropped " + grouped(pty->lost_bytes) + " bytes of the serial output (" +
                           grouped(pty->lost_lines) + " lines): its client did not read them in time");
    for (unsigned n = 1; n < ptys.size(); ++n)
        if (ptys[n] && ptys[n]->lost_bytes)
            warnings.push_back("A" + std::to_string(n) + "'s pty dropped " + grouped(ptys[n]->lost_bytes) +
                               " bytes of its serial output (" + grouped(ptys[n]->lost_lines) +
                               " lines): its client did not read them in time");
    // The verdict of the expectations, told before the figures.
    int verdict_status = kOk;
    std::string verdict_line;
    if (plan) {
        const std::string name = plan->name.empty() ? o.scenario : "\"" + plan->name + "\"";
        if (const scenario::StepResult* f = runner->failed()) {
            verdict_status = verdict == scenario::Verdict::Failed ? kExpectationFailed : kNotMet;
            verdict_line = "scenario " + name + " " + std::string(to_string(verdict)) + " at step " +
                           std::to_string(f->number) + ", " + o.scenario + ":" + std::to_string(f->step->line) + ": " +
                           std::string(f->step->name()) + ": " + f->failure();
        } else {
            verdict_line = "scenario " + name + " passed: " + std::to_string(plan->steps.size()) + " steps";
        }
    } else if (expectations) {
        using State = scenario::Expectations::State;
        if (expectations->state() == State::Failed) {
            verdict_status = kExpectationFailed;
            verdict_line = "failed: " + expectations->why();
        } else if (expectations->state() == State::Met) {
            verdict_line = "expected text " + scenario::quote(expectations->expected_text()) + " came";
        } else if (expectations->expecting()) {
            verdict_status = kNotMet;
            verdict_line = std::string(timed_out ? "timed out" : "the run ended") + " before " +
                           scenario::quote(expectations->expected_text()) + " came";
        }
    }
    if (page && page->refused())
        warnings.push_back("the page's server refused " + grouped(page->refused()) +
                           " requests or messages (a foreign Host or Origin, junk, or past a bound)");
    if (!o.quiet) {
        if (interrupted) std::fputs("trellow-sim: interrupted\n", stderr);
        if (!verdict_line.empty()) complain(verdict_line);
        // A stop the board saw as an interrupt that no signal made.
        const char* stopped_by = interrupted ? "" : plan ? "scenario ended" : expectations ? "expectation decided" : "";
        summary(*board, r, warnings, stopped_by);
    } else {
        if (!verdict_line.empty() && verdict_status != kOk) complain(verdict_line);
        for (const std::string& w : warnings) complain(w);
    }
    if (!o.flash_file.empty()) written = save_flash_file(*board, o.flash_file) && written;
    if (!written) return kInternal;
    if (verdict_status != kOk) return verdict_status;
    // A fault explains a watchdog reset that follows it, not the other way round.
    if (r.reason == StopReason::Lockup || !board->faults().empty()) return kFault;
    if (r.reason == StopReason::WatchdogReset || r.reason == StopReason::SoftwareReset ||
        r.reason == StopReason::PinReset || r.reason == StopReason::WakeReset)
        return kReset;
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
