// A GDB remote stub for the virtual board: gdb drives the core (registers,
// memory through the models, breakpoints, steps, interrupts, resets) over
// any byte stream. The CLI puts it on a socket; tests on a fake stream.
#pragma once

#include <atomic>
#include <optional>
#include <set>
#include <vector>
#include <string>
#include <string_view>

#include "sim/board/board.h"
#include "sim/debug/gdb_packet.h"

namespace trellow::sim::gdb {

// The connection to gdb.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // The next byte, waiting for it; nullopt once the peer has gone.
    virtual std::optional<char> read() = 0;
    virtual void write(std::string_view bytes) = 0;
    // While the core runs, between watch() and unwatch(): raise `stop` when
    // the interrupt byte comes or the peer goes, and keep any other byte
    // for read().
    virtual void watch(std::atomic<bool>& stop) = 0;
    virtual void unwatch() = 0;
};

// How a session ended.
enum class SessionEnd {
    Detached,     // gdb detached: the board runs on, free, as after a probe lets go
    Killed,       // gdb killed the program: the run is over
    Disconnected, // the connection went without either
};

// What reaches the board from outside while gdb drives it: inputs timed
// from power-up (a script of presses and typing), and a source that may
// send at any moment (a pseudo-terminal's client).
class Inputs {
public:
    virtual ~Inputs() = default;
    // After each power-on reset the stub makes (gdb's run, R, monitor reset,
    // or a reset the chip made itself): reset forgets what was scheduled,
    // so the timed inputs are set again, from the new power-up.
    virtual void powered_up(Board&) {}
    // Something may arrive at any moment: a continue then runs in slices,
    // taking it between them, and a core with nothing left to happen waits
    // for it rather than stopping.
    virtual bool live() const { return false; }
    virtual void feed(Board&) {}
    // Waits up to `timeout_ms` for something to arrive; true if it has.
    virtual bool wait(int) { return false; }
    // The core has stopped for gdb (a step, a breakpoint, an interrupt)
    // and waits for its next command; whoever shows the board shows it
    // halted.
    virtual void halted(Board&) {}
};

class Stub {
public:
    // The board must be powered (reset) already; the stub leaves it halted
    // where it is until gdb resumes it. `inputs`, if given, outlives the stub.
    Stub(Board& board, ByteStream& stream, Inputs* inputs = nullptr);
    ~Stub();
    Stub(const Stub&) = delete;
    Stub& operator=(const Stub&) = delete;

    // Serves gdb until the session ends. The board counts as having a
    // debugger attached meanwhile (a BKPT halts it); afterwards it does not,
    // and the breakpoints and watchpoints the session set are gone, as when
    // a probe lets go, however the session ended.
    SessionEnd serve();

    // Breakpoints one session may hold: gdb sets one per location, and a
    // client that sets ever more cannot grow the board without bound.
    static constexpr std::size_t kMaxBreakpoints = 1024;

    // The target description gdb reads (qXfer:features).
    static const std::string& target_xml();

private:
    bool read_packet(std::string& payload);
    void reply(std::string_view payload);
    void console(std::string_view text);
    std::string stop_reply(unsigned signal) const;
    void report(const RunResult& r);
    RunResult run_watched();
    void resume(char how, std::string_view args);
    std::string monitor(std::string_view hex_command);
    void restart();
    void let_go();
    std::string read_memory(std::uint32_t address, std::size_t length);
    std::string write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    std::string registers() const;
    std::string set_registers(std::string_view s);
    std::string breakpoint(std::string_view s, bool insert);
    std::string query(std::string_view p);
    std::optional<SessionEnd> handle(std::string_view p);

    void powered_up();

    Board& board_;
    ByteStream& stream_;
    Inputs* inputs_;
    PacketReader reader_;
    bool no_ack_ = false;
    bool extended_ = false; // `target extended-remote`: the session outlives the program
    bool alive_ = true;     // the program runs (false after a kill in extended mode)
    bool started_ = false;  // the program was started by gdb (vRun), not found running
    std::set<std::uint32_t> breakpoints_;
    std::vector<Watchpoint> watchpoints_;
};

} // namespace trellow::sim::gdb
