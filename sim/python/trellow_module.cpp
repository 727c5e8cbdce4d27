// The virtual LaunchPad as a Python module, `trellow`: the same Board the
// command line runs, for tests written in Python (pytest) and for scripts
// that drive firmware and look at what it did.
//
//     import trellow
//     board = trellow.Board("build/firmware/trellow.elf")
//     board.run(lines=2)
//     assert board.uart_text == "counter = 0\r\ncounter = 1\r\n"
//
// A Board is reset when made. run() takes any mix of limits (seconds,
// cycles, lines) and conditions (a line, text anywhere in the output, a pin
// or part at a level), and stops at the first met; a run with a condition
// and no limit gets one, `timeout`, of virtual time, so that a condition
// never met cannot hang a test. Conditions are looked at between translated
// blocks, as the board's own stops are. What is kept of a run is bounded as
// the board bounds it; recorded trace events (trace()) are kept up to a
// limit the caller sets and counted past it.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/base/hex.h"
#include "sim/blocks/dio.h"
#include "sim/board/board.h"
#include "sim/launchpad/wiring.h"

namespace py = pybind11;
using namespace trellow::sim;

namespace {

// "P1.0", "p2.1", "PJ.3", or a part of the LaunchPad by its silkscreen
// name ("LED1", "LED2.red", "S1").
PortPin pin_named(const std::string& name)
{
    // Part names are tried first and must match exactly, including case; only the port letters
    // below accept either case.
    for (const PartWiring& w : kLaunchPadWiring)
        if (w.name() == name) return w.pin;
    if (name.size() >= 4 && (name[0] == 'P' || name[0] == 'p')) {
        const std::size_t dot = name.find('.');
        // The dot must be the last character but one, followed by a single digit 0 to 7, and must
        // leave at least one character for the port. "P10.7" has its dot at index 3 and size 5, so
        // it passes; "P1.10" does not.
        if (dot != std::string::npos && dot > 1 && dot + 2 == name.size() && name[dot + 1] >= '0' &&
            name[dot + 1] <= '7') {
            const std::string port = name.substr(1, dot - 1);
            const unsigned pin = static_cast<unsigned>(name[dot + 1] - '0');
            if (port == "J" || port == "j") return {kPinPortJ, pin};
            // Digits only, and at most two of them, so stoul can neither fail to parse nor
            // overflow. "P01.0" is accepted as P1.0, while port 0 and ports 11 to 99 fall through
            // to the error.
            if (port.size() <= 2 && std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
                const unsigned n = static_cast<unsigned>(std::stoul(port));
                if (n >= 1 && n <= 10) return {n, pin};
            }
        }
    }
    throw py::value_error("no pin or part called '" + name + "' (P1.0 .. P10.7, PJ.0 .. PJ.7, LED1, LED2.red, S1 ...)");
}

Led led_named(const std::string& name)
{
    // Goes through the wiring table's names, so the names accepted are the same ones leds() uses
    // as keys.
    for (Led led : kLeds)
        if (wiring(led).name() == name) return led;
    throw py::value_error("no LED called '" + name + "' (LED1, LED2.red, LED2.green, LED2.blue)");
}

Button button_named(const std::string& name)
{
    if (name == "S1") return Button::S1;
    if (name == "S2") return Button::S2;
    throw py::value_error("no button called '" + name + "' (S1, S2)");
}

// What a run waits for besides its limits: each is checked as the board
// tells of a frame or a pin change, and raises the run's interrupt.
struct Condition {
    std::optional<std::string> line; // a whole line, without its CR LF
    std::optional<std::string> text; // anywhere in what is printed from now on
    std::optional<PortPin> pin;
    // The level the pin must read; it has no effect unless pin is set.
    bool level = true;
};

// Wraps one Board for Python: it turns arguments into stop conditions and results into dicts and
// lists, and keeps its own bounded records of LED changes and trace events. The listeners it
// registers capture this, so the object must stay at one address for as long as they are
// registered.
class PyBoard {
public:
    PyBoard(const std::filesystem::path& image, std::size_t trace_limit)
        : board_(image), trace_limit_(trace_limit)
    {
        // The time in seconds is taken while the change is being reported, because a cycle count
        // alone cannot be converted later if MCLK has changed in between. Once the list is full,
        // further changes are dropped and the earliest ones stay.
        board_.on_led_change().listen([this](const LedChange& c) {
            if (changes_.size() < kChangesKept) changes_.push_back({c.cycle, board_.seconds(), c.led, c.lit});
        });
        board_.reset();
    }

    void reset()
    {
        // The board goes first, so that anything it reports while resetting is cleared along with
        // the older records. Tracing stays on or off as it was.
        board_.reset();
        events_.clear();
        events_dropped_ = 0;
        changes_.clear();
    }

    py::dict run(std::optional<double> seconds, std::optional<std::uint64_t> cycles, std::optional<std::uint64_t> lines,
                 std::optional<std::string> until_line, std::optional<std::string> until_text,
                 std::optional<std::string> until_pin, int value, double timeout)
    {
        Condition cond;
        cond.line = std::move(until_line);
        cond.text = std::move(until_text);
        // A bad pin name throws here, before any listener is registered, so there is nothing to
        // undo.
        if (until_pin) cond.pin = pin_named(*until_pin);
        cond.level = value != 0;
        const bool conditional = cond.line || cond.text || cond.pin;
        if (!conditional && !seconds && !cycles && !lines)
            throw py::value_error("run() needs a limit (seconds, cycles, lines) or a condition (until_line, until_text, until_pin)");
        // Written as a negated comparison so that NaN is refused too; a test for less than 0 would
        // let it through. The timeout check below works the same way.
        if (seconds && !(*seconds >= 0)) throw py::value_error("seconds must be 0 or more");
        if (!(timeout > 0)) throw py::value_error("timeout must be more than 0");

        StopWhen stop;
        stop.seconds = seconds;
        if (cycles) stop.cycles = *cycles;
        stop.lines = lines;
        // The timeout applies only when no limit was given: run(until_line="x", seconds=2) stops
        // after 2 seconds whatever the timeout says.
        if (conditional && !seconds && !cycles && !lines) stop.seconds = timeout;
        std::atomic<bool> met{false};
        // The board gets a pointer to this local, which the listeners below set; it has to live
        // until the run has returned.
        stop.interrupt = &met;

        // A condition already true when the run starts is met at once.
        if (cond.pin && pin_level(*cond.pin) == cond.level) met = true;
        // Starts empty on each run. If "coun" was printed before the run and "ter = 1" during it,
        // only "ter = 1" is compared with until_line.
        std::string pending;  // the line being printed
        std::string printed;  // what came since the start, for until_text, kept to the text's length
        // Called while the GIL is released, so this listener and the pin listener may touch only
        // C++ state, never a Python object.
        auto frame_id = board_.on_uart_frame().listen([&](const UartFrame& f) {
            const char c = static_cast<char>(f.value);
            if (cond.text) {
                printed += c;
                // Keeps a window as long as the wanted text: for "abc", the output "xabc" leaves
                // "abc", which matches. The window ignores line ends, so the text may span several
                // lines. An empty text is met by the first frame.
                if (printed.size() > cond.text->size()) printed.erase(0, printed.size() - cond.text->size());
                if (printed == *cond.text) met = true;
            }
            if (cond.line) {
                if (c == '\n') {
                    // Drops a single CR just before the LF, so firmware that ends its lines with
                    // LF alone matches as well.
                    if (!pending.empty() && pending.back() == '\r') pending.pop_back();
                    if (pending == *cond.line) met = true;
                    pending.clear();
                } else if (pending.size() <= cond.line->size() + 1) {
                    // Storage stops at two characters more than the wanted line. That leaves room
                    // for the CR, and a line that was cut off is still one character too long
                    // after a CR is removed, so it cannot match by accident.
                    pending += c;
                }
            }
        });
        auto pin_id = board_.dio().pin_changed.listen([&](unsigned port, unsigned pin, bool) {
            // Ignores the level passed with the event and asks pin_level(), as the check before
            // the run does, so both judge the pin in the same way.
            if (cond.pin && cond.pin->port == port && cond.pin->pin == pin && pin_level(*cond.pin) == cond.level)
                met = true;
        });
        RunResult r;
        try {
            // Lets other Python threads work during the run. The lock is taken again when this
            // scope ends, which for an exception is before the catch block, so the rethrow and the
            // dict below happen with the GIL held.
            py::gil_scoped_release unlocked;
            // The condition already holds, so the board does not advance at all; the result is
            // filled from its present state.
            if (met) {
                r.reason = StopReason::Interrupted;
                r.cycles = board_.cycles();
                r.pc = board_.reg(CoreReg::PC);
            } else {
                r = board_.run(stop);
            }
        } catch (...) {
            // The listeners refer to locals of this call, so they must go on the failure path as
            // well as on the normal one; a listener left behind would use a dead stack frame at
            // the next frame or pin change.
            board_.on_uart_frame().unlisten(frame_id);
            board_.dio().pin_changed.unlisten(pin_id);
            throw;
        }
        board_.on_uart_frame().unlisten(frame_id);
        board_.dio().pin_changed.unlisten(pin_id);

        py::dict out;
        // A met condition takes precedence over the board's own stop reason, even if a limit was
        // reached at the same time.
        out["reason"] = met ? std::string("condition") : std::string(to_string(r.reason));
        // With a condition, this is False when a limit came first. With limits alone there is no
        // condition to miss, so it is True unless the run ended in a fault or lockup.
        out["met"] = conditional ? py::bool_(met.load()) : py::bool_(r.reason != StopReason::Fault &&
                                                                     r.reason != StopReason::Lockup);
        out["cycles"] = r.cycles;
        out["seconds"] = board_.seconds();
        out["pc"] = r.pc;
        out["where"] = r.where;
        out["describe"] = r.describe();
        return out;
    }

    // Picks one pin out of the levels of its port. Run conditions and the Python pin() method both
    // come through here, so they agree on what a level is.
    bool pin_level(PortPin p) { return bit(p.pin).any(board_.dio().levels(p.port)); }

    // Each input now, or at `at` virtual seconds since reset (at once if
    // that has passed), however MCLK moves on the way.
    void type(const std::string& bytes, std::optional<double> at)
    {
        // The bytes are copied into the action because it may run long after this call has
        // returned. The cycle is read when the action runs, so that a delayed input carries the
        // time it takes effect and not the time it was requested.
        when(at, [this, bytes] { board_.send(bytes, board_.cycles()); });
    }
    void press(const std::string& name, std::optional<double> at, bool down)
    {
        // Looked up now, so a wrong name raises at the call and not in the middle of some later
        // run.
        const Button b = button_named(name);
        when(at, [this, b, down] { down ? board_.press(b, board_.cycles()) : board_.release(b, board_.cycles()); });
    }
    void when(std::optional<double> at, std::function<void()> action)
    {
        // Without a time the action runs before this returns; otherwise it is handed to the board
        // and takes place only as later runs advance virtual time.
        if (!at) return action();
        if (!(*at >= 0)) throw py::value_error("a time must be 0 or more seconds");
        board_.at_seconds(*at, std::move(action));
    }

    py::dict leds() const
    {
        py::dict d;
        for (Led led : kLeds) d[py::str(wiring(led).name())] = board_.lit(led);
        return d;
    }

    // Each change with its virtual time, taken as the board tells of it
    // (as the command line prints it); kept as the board keeps its own.
    py::list led_changes() const
    {
        py::list out;
        // Reading does not empty the record, unlike take_events(); only reset() clears it.
        for (const Change& c : changes_) {
            py::dict d;
            d["cycle"] = c.cycle;
            d["seconds"] = c.seconds;
            d["led"] = wiring(c.led).name();
            d["lit"] = c.lit;
            out.append(d);
        }
        return out;
    }

    py::list uart_frames() const
    {
        py::list out;
        for (const UartFrame& f : board_.uart_frames()) {
            py::dict d;
            d["start"] = f.start;
            d["end"] = f.end;
            d["value"] = f.value;
            out.append(d);
        }
        return out;
    }

    void trace(bool on)
    {
        // Switching to the state already in force does nothing. A second registration would record
        // each event twice and lose the first id, leaving that listener impossible to remove.
        if (on && !tracing_) {
            // The fields are copied into a record of our own because Python collects it after this
            // callback has returned. Leaving exception empty is what marks the record as an
            // access.
            trace_id_ = board_.trace_accesses([this](const PeripheralAccess& a) {
                TraceEvent t;
                t.cycle = a.cycle;
                t.pc = a.pc;
                t.address = a.address;
                t.block = a.block;
                t.reg = a.reg;
                t.bit = a.bit;
                t.width = a.width;
                t.write = a.write;
                t.value = a.value;
                keep(std::move(t));
            });
            exception_id_ = board_.on_exception().listen([this](const ExceptionEvent& e) {
                TraceEvent t;
                t.cycle = e.cycle;
                t.pc = e.pc;
                // A set number marks the record as an exception, whatever its value; take_events()
                // decides by this field alone.
                t.exception = e.number;
                t.entry = e.entry;
                keep(std::move(t));
            });
            tracing_ = true;
        } else if (!on && tracing_) {
            // Only the listeners go; events already recorded stay until they are taken or the
            // board is reset.
            board_.untrace_accesses(trace_id_);
            board_.on_exception().unlisten(exception_id_);
            tracing_ = false;
        }
    }

    // The events recorded so far, oldest first, and forgets them: the
    // accesses and exception entries and returns --trace writes, with its
    // keys.
    py::list take_events()
    {
        py::list out;
        for (const TraceEvent& e : events_) {
            py::dict d;
            d["cycle"] = e.cycle;
            d["pc"] = e.pc;
            // The two kinds share only cycle, pc and kind, so a script should look at kind before
            // using any other key.
            if (e.exception) {
                d["kind"] = e.entry ? "exception_entry" : "exception_return";
                d["exception"] = *e.exception;
                d["name"] = exception_name(*e.exception);
            } else {
                d["kind"] = "access";
                d["address"] = e.address;
                d["block"] = e.block;
                d["register"] = e.reg;
                // None when the access carried no bit number. Both branches are made py::object
                // because the conditional operator needs one common type.
                d["bit"] = e.bit ? py::object(py::int_(*e.bit)) : py::object(py::none());
                d["width"] = e.width;
                d["access"] = e.write ? "write" : "read";
                d["value"] = e.value;
            }
            out.append(d);
        }
        // Cleared only once the whole list is built, so an error while building it loses nothing.
        // This frees room under trace_limit_, but events_dropped_ keeps its count until reset().
        events_.clear();
        return out;
    }

    py::list guest_errors() const
    {
        py::list out;
        for (const GuestError& e : board_.guest_errors()) out.append(e.block + " " + hex(e.offset, 3) + ": " + e.message);
        return out;
    }
    py::list faults() const
    {
        py::list out;
        for (const Fault& f : board_.faults()) out.append(f.describe());
        return out;
    }

    Board& board() { return board_; }
    std::uint64_t events_dropped() const { return events_dropped_; }

private:
    static constexpr std::size_t kChangesKept = 65536; // as many as the board keeps
    struct Change {
        Cycles cycle;
        double seconds;
        Led led;
        bool lit;
    };
    std::vector<Change> changes_;
    // One flat record for both kinds of event; for an exception, the access fields keep their
    // defaults and are not shown to Python.
    struct TraceEvent {
        Cycles cycle = 0;
        std::uint32_t pc = 0, address = 0;
        std::string block, reg;
        std::optional<unsigned> bit;
        unsigned width = 0;
        bool write = false;
        std::uint32_t value = 0;
        std::optional<unsigned> exception; // an exception entry or return, not an access
        bool entry = false;
    };
    void keep(TraceEvent e)
    {
        // The earliest events are kept and later ones only counted. With a limit of 2, five events
        // leave 2 stored and 3 dropped; after take_events() the next event is stored again and the
        // count remains 3. A limit of 0 counts everything and stores nothing.
        if (events_.size() < trace_limit_) events_.push_back(std::move(e));
        else ++events_dropped_;
    }
    Board board_;
    std::size_t trace_limit_;
    bool tracing_ = false;
    Board::TraceId trace_id_{};
    Event<const ExceptionEvent&>::Id exception_id_{};
    std::vector<TraceEvent> events_;
    std::uint64_t events_dropped_ = 0;
};

void check_size(unsigned size)
{
    // Called before the board is touched, so a bad size raises ValueError and has no effect on
    // memory.
    if (size != 1 && size != 2 && size != 4) throw py::value_error("size must be 1, 2 or 4 bytes");
}

} // namespace

PYBIND11_MODULE(trellow, m)
{
    m.doc() = "The virtual LaunchPad (MSP432P401R): run firmware images, drive inputs, read what happened.";
    // Derives from ValueError in Python, so a script that catches ValueError gets load failures as
    // well as wrong names and limits.
    py::register_exception<LoadError>(m, "LoadError", PyExc_ValueError);

    py::class_<PyBoard>(m, "Board")
        .def(py::init<const std::filesystem::path&, std::size_t>(), py::arg("image"), py::arg("trace_limit") = 1'000'000,
             "Loads an ELF, Intel HEX or binary image and resets the board.")
        .def("reset", &PyBoard::reset, "Power-on reset.")
        .def("run", &PyBoard::run, py::arg("seconds") = py::none(), py::arg("cycles") = py::none(),
             py::arg("lines") = py::none(), py::arg("until_line") = py::none(), py::arg("until_text") = py::none(),
             py::arg("until_pin") = py::none(), py::arg("value") = 1, py::arg("timeout") = 10.0,
             "Runs until a limit (seconds, cycles, lines) or a condition (until_line, until_text, until_pin at "
             "value) is met; a condition alone is given `timeout` virtual seconds. Returns a dict: reason, met, "
             "cycles, seconds, pc, where, describe.")
        .def("run_to", [](PyBoard& b, const std::string& symbol) { return b.board().run_to(symbol).describe(); },
             py::arg("symbol"), py::call_guard<py::gil_scoped_release>())
        .def("press", [](PyBoard& b, const std::string& n, std::optional<double> at) { b.press(n, at, true); },
             py::arg("button"), py::arg("at") = py::none(), "Presses S1 or S2, now or at `at` virtual seconds since reset.")
        .def("release", [](PyBoard& b, const std::string& n, std::optional<double> at) { b.press(n, at, false); },
             py::arg("button"), py::arg("at") = py::none())
        .def("type", &PyBoard::type, py::arg("text"), py::arg("at") = py::none(),
             "Sends the bytes to the UART's receive pin at 115200 baud 8N1, now or at `at` seconds.")
        .def("led", [](PyBoard& b, const std::string& name) { return b.board().lit(led_named(name)); }, py::arg("name"))
        .def("brightness", [](PyBoard& b, const std::string& name) { return b.board().brightness(led_named(name)); },
             py::arg("name"))
        .def_property_readonly("leds", &PyBoard::leds)
        .def("pin", [](PyBoard& b, const std::string& name) { return static_cast<int>(b.pin_level(pin_named(name))); },
             py::arg("name"), "What the pin's IN bit reads: P1.0 .. P10.7, PJ.0 .. PJ.7, or a part (LED1, S1).")
        .def("read",
             [](PyBoard& b, std::uint32_t address, unsigned size) {
                 check_size(size);
                 try {
                     return b.board().read(address, size);
                 } catch (const std::out_of_range& e) {
                     // An address the board refuses becomes IndexError, while a bad size is
                     // ValueError, so a script can tell the two apart.
                     throw py::index_error(e.what());
                 }
             },
             py::arg("address"), py::arg("size") = 4)
        .def("write",
             [](PyBoard& b, std::uint32_t address, std::uint32_t value, unsigned size) {
                 check_size(size);
                 try {
                     // Python passes value before size, but the board takes size before value.
                     // Both are integers, so a swap here would compile without complaint.
                     b.board().write(address, size, value);
                 } catch (const std::out_of_range& e) {
                     throw py::index_error(e.what());
                 }
             },
             py::arg("address"), py::arg("value"), py::arg("size") = 4)
        .def("read_bytes",
             [](PyBoard& b, std::uint32_t address, std::size_t count) {
                 // Checked before the read, so a mistyped count cannot ask for a huge buffer.
                 // Exactly 16777216 bytes is still accepted.
                 if (count > (1u << 24)) throw py::value_error("at most 16 MiB at a time");
                 try {
                     const std::vector<std::uint8_t> v = b.board().read_bytes(address, count);
                     // Built from pointer and length, so zero bytes inside the data survive; the
                     // vector is copied and can be freed on return.
                     return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
                 } catch (const std::out_of_range& e) {
                     throw py::index_error(e.what());
                 }
             },
             py::arg("address"), py::arg("count"))
        .def("write_bytes",
             [](PyBoard& b, std::uint32_t address, const py::bytes& data) {
                 // Copies the Python bytes with their full length, embedded zeros included, so the
                 // write does not depend on the caller's object.
                 const std::string s = data;
                 try {
                     b.board().write_bytes(address, std::vector<std::uint8_t>(s.begin(), s.end()));
                 } catch (const std::out_of_range& e) {
                     throw py::index_error(e.what());
                 }
             },
             py::arg("address"), py::arg("data"))
        .def("address_of", [](PyBoard& b, const std::string& s) { return b.board().address_of(s); }, py::arg("symbol"))
        .def("read_symbol",
             [](PyBoard& b, const std::string& s, unsigned size, std::uint32_t offset) {
                 check_size(size);
                 return b.board().read_symbol(s, size, offset);
             },
             py::arg("symbol"), py::arg("size") = 4, py::arg("offset") = 0)
        .def("write_symbol",
             [](PyBoard& b, const std::string& s, std::uint32_t value, unsigned size, std::uint32_t offset) {
                 check_size(size);
                 // As in write, size and value change places between the Python signature and the
                 // board's.
                 b.board().write_symbol(s, size, value, offset);
             },
             py::arg("symbol"), py::arg("value"), py::arg("size") = 4, py::arg("offset") = 0)
        .def("trace", &PyBoard::trace, py::arg("on") = true,
             "Records every guest access to a modelled register and every exception entry and return from now on "
             "(up to trace_limit; past it, counted in events_dropped).")
        .def("events", &PyBoard::take_events,
             "The events recorded since the last call, as dicts with --trace's keys: kind 'access' (cycle, pc, "
             "address, block, register, bit, width, access, value) or 'exception_entry' / 'exception_return' "
             "(cycle, pc, exception, name).")
        .def_property_readonly("events_dropped", &PyBoard::events_dropped)
        .def_property_readonly("uart_text", [](PyBoard& b) { return py::bytes(b.board().uart_text()); })
        .def_property_readonly("text", [](PyBoard& b) { return py::str(py::bytes(b.board().uart_text()).attr("decode")("latin-1")); })
        .def_property_readonly("lines", [](PyBoard& b) { return b.board().lines(); })
        .def_property_readonly("cycles", [](PyBoard& b) { return b.board().cycles(); })
        .def_property_readonly("seconds", [](PyBoard& b) { return b.board().seconds(); })
        .def_property_readonly("instructions", [](PyBoard& b) { return b.board().instructions(); })
        .def_property_readonly("led_changes", &PyBoard::led_changes)
        .def_property_readonly("uart_frames", &PyBoard::uart_frames)
        .def_property_readonly("guest_errors", &PyBoard::guest_errors)
        .def_property_readonly("faults", &PyBoard::faults);
}
