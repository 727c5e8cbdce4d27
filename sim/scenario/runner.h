// Runs a scenario's steps on a board, one after the other, watching the
// board through its events (frames on the serial line, pin levels) and
// driving its inputs (buttons, the UART's receive pin). Each step ends
// passed or failed with what it expected and what it saw; the first
// failure ends the scenario, and the steps after it are skipped.
//
// Time is the board's virtual time: a wait runs the board until its
// condition holds, with the scenario's timeout (from reset) over all.
// A wait stops between translated blocks, so it ends a few cycles after
// the event it waited for. A button or typing step with `at-cycle` acts at
// exactly that cycle, whatever steps run the board up to it, which is how a
// recorded session replays as it was played.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/scenario/scenario.h"

namespace trellow::sim::scenario {

struct StepResult {
    enum class Outcome { Passed, Failed, Skipped };
    const Step* step = nullptr;
    std::size_t number = 0; // 1-based
    Outcome outcome = Outcome::Skipped;
    double started = 0, ended = 0; // virtual seconds since reset
    Cycles start_cycle = 0, end_cycle = 0;
    std::string expected, seen; // a failure's
    // "expected P1.0 = 1, saw 0"; empty for a pass.
    std::string failure() const;
};

enum class Verdict {
    Passed,    // every step passed
    Failed,    // a step failed
    TimedOut,  // the scenario's timeout ran out in a step
    Cancelled, // the caller's cancel flag was raised
};
std::string_view to_string(Verdict verdict);

class Runner {
public:
    using Log = std::function<void(const StepResult&)>;
    // The board must be reset; the scenario must outlive the runner.
    Runner(Board& board, const Scenario& scenario);
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Runs every step, `log` hearing each as it ends. `cancel`, raised from
    // anywhere (a signal handler), ends the run at the next slice of a
    // few milliseconds of virtual time.
    Verdict run(const Log& log, const std::atomic<bool>* cancel = nullptr);
    // One per step, in order; those not reached are Skipped.
    const std::vector<StepResult>& results() const;
    // The failed step, if one failed or timed out.
    const StepResult* failed() const;
    // How the board's last run() stopped, for a summary.
    const RunResult& last_run() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The steps as a JUnit XML report, one test case per step (time: its
// virtual seconds), as CI systems read them.
std::string junit_xml(const Scenario& scenario, const std::vector<StepResult>& results);

// The one-line expectations of a command line, without a scenario file:
// text that must come on the serial line, text that must not, and no
// guest error. Raises `stop` once the run is decided, so the caller's
// run() stops there.
class Expectations {
public:
    enum class State { Waiting, Met, Failed };
    Expectations(Board& board, std::string expect, std::vector<std::string> fail, bool fail_on_guest_error,
                 std::atomic<bool>& stop);
    ~Expectations();
    Expectations(const Expectations&) = delete;
    Expectations& operator=(const Expectations&) = delete;
    // Looks at what the board has logged since the last check (guest errors
    // have no event); call between runs.
    void check();
    State state() const { return state_; }
    bool expecting() const { return !expect_.empty(); }
    const std::string& why() const { return why_; } // what failed, once Failed
    const std::string& expected_text() const { return expect_; }

private:
    Board& board_;
    std::string expect_;
    std::vector<std::string> fail_;
    bool guest_errors_;
    std::atomic<bool>& stop_;
    std::string tail_;
    std::size_t longest_ = 0;
    State state_ = State::Waiting;
    std::string why_;
    Event<const UartFrame&>::Id listener_{};
};

} // namespace trellow::sim::scenario
