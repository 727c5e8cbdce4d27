/*
 * Runs a scenario's steps on a board and turns what happened into results, a verdict and a JUnit
 * report. Listeners gather serial bytes and pin edges while the board runs; advance() runs it
 * slice by slice and between slices tests what they gathered against what the step wants.
 * perform() does one step, ended_badly() words a failed stretch, and Runner::run() stamps times
 * and stops at the first failure. Listeners and steps share the state in Impl, so a pin or text
 * must be registered before the board runs on. Expectations makes similar checks for a caller that
 * drives the board itself.
 */
#include "sim/scenario/runner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "sim/blocks/dio.h"

namespace trellow::sim::scenario {
namespace {

// How much virtual time one run() covers at most: short enough that a
// cancel is seen within a few milliseconds of wall time.
constexpr double kSlice = 0.05;
// The serial text kept for wait-serial: everything since its last match,
// up to this much (the oldest dropped first), so a firmware that prints
// without end costs bounded memory.
constexpr std::size_t kMaxSerial = 1 << 20;
// Edges kept for a period or duty measurement; a pin toggling faster than
// this in the window is measured over the first ones.
constexpr std::size_t kMaxEdges = 1 << 20;

// Six decimals resolve one microsecond: 0.00025 prints as "0.000250 s", and anything under half a
// microsecond as zero.
std::string seconds_text(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s", s);
    return text;
}

// The last part of `text` a failure shows.
std::string tail_of(const std::string& text)
{
    // Counted before quote() escapes the text, so the shown string can be longer than 80
    // characters.
    constexpr std::size_t kShown = 80;
    if (text.empty()) return "nothing";
    if (text.size() <= kShown) return quote(text);
    return "..." + quote(text.substr(text.size() - kShown));
}

} // namespace

std::string StepResult::failure() const
{
    // Skipped steps give an empty string too, not just passed ones.
    if (outcome != Outcome::Failed) return "";
    return "expected " + expected + ", saw " + seen;
}

std::string_view to_string(Verdict v)
{
    switch (v) {
    case Verdict::Passed: return "passed";
    case Verdict::Failed: return "failed";
    case Verdict::TimedOut: return "timed out";
    case Verdict::Cancelled: return "interrupted";
    }
    return "?";
}

// The listeners registered in the constructor hold `this`, so an Impl must stay at one address for
// its whole life; Runner keeps it behind a unique_ptr and cannot be copied.
struct Runner::Impl {
    Board& board;
    const Scenario& scenario;
    std::vector<StepResult> results;
    RunResult last;
    // Raised by the listeners and handed to board.run() as its interrupt, so a slice ends soon
    // after something a step may be waiting for.
    std::atomic<bool> hit{false};
    const std::atomic<bool>* cancel = nullptr;

    std::string serial;                    // since the last wait-serial match
    std::vector<std::string> forbidden;    // expect-serial-not, from their step on
    std::string recent;                    // the latest bytes, for forbidden text
    // The length `recent` is trimmed to; it grows with each expect-serial-not and never shrinks.
    std::size_t longest_forbidden = 0;
    // The first forbidden text that came. It is never cleared, so from then on advance() ends as
    // Forbidden before running the board again.
    std::optional<std::string> seen_forbidden;

    // Set just for the length of one step; while it is empty the pin listener returns at once and
    // pin changes do not interrupt the run.
    std::optional<PortPin> watched;        // wait-pin, expect-period, expect-duty
    std::vector<std::pair<double, bool>> edges;
    std::uint64_t guest_errors_before = 0; // at the previous expect-no-guest-error, or the start

    Event<const UartFrame&>::Id uart_id{};
    Event<unsigned, unsigned, bool>::Id pin_id{};

    Impl(Board& b, const Scenario& s) : board(b), scenario(s)
    {
        // Listening starts here and not in run(), so serial text that comes during any earlier
        // step is still in `serial` when a wait-serial looks for it.
        uart_id = board.on_uart_frame().listen([this](const UartFrame& f) { heard(static_cast<char>(f.value)); });
        pin_id = board.dio().level_changed.listen([this](unsigned port, unsigned pin, bool level) {
            if (!watched || watched->port != port || watched->pin != pin) return;
            if (edges.size() < kMaxEdges) edges.emplace_back(board.seconds(), level);
            hit = true;
        });
    }
    // Both listeners must go before the members they write to.
    ~Impl()
    {
        board.on_uart_frame().unlisten(uart_id);
        board.dio().level_changed.unlisten(pin_id);
    }

    void heard(char c)
    {
        serial += c;
        // Cuts back to half the limit at once, so the bytes are moved once per half megabyte of
        // output and not for each byte past the limit.
        if (serial.size() > kMaxSerial) serial.erase(0, serial.size() - kMaxSerial / 2);
        // Bytes gather here once a text is forbidden, so what was printed before that step cannot
        // count against it.
        if (!forbidden.empty()) {
            recent += c;
            // A match is looked for at each byte, so the longest text's length is enough history:
            // with "ERR" and "panic" forbidden, five bytes are kept, and "panic" is found as its
            // last "c" arrives.
            if (recent.size() > longest_forbidden) recent.erase(0, recent.size() - longest_forbidden);
            for (const std::string& f : forbidden)
                if (!seen_forbidden && recent.ends_with(f)) seen_forbidden = f;
        }
        hit = true;
    }

    // True when the pin is at the probe's active level, not when it is electrically high: for an
    // active-low part a 0 bit gives true.
    bool level(const Probe& p) { return ((board.dio().levels(p.pin.port) >> p.pin.pin) & 1u) == (p.active ? 1u : 0u); }

    // What ended a stretch of running.
    enum class Ran { Done, Reached, TimedOut, Stopped, Cancelled, Forbidden };

    // Runs the board until `done` holds (checked whenever a watched event
    // comes), the virtual time `until` or the cycle `until_cycle` is
    // reached, or something ends the scenario.
    Ran advance(const std::function<bool()>& done, std::optional<double> until, std::optional<Cycles> until_cycle)
    {
        // The order of these tests decides ties. Forbidden text beats a condition met in the same
        // slice, a met condition beats cancel and timeout, and a delay that ends exactly at the
        // timeout counts as reached.
        for (;;) {
            if (seen_forbidden) return Ran::Forbidden;
            if (done && done()) return Ran::Done;
            if (cancel && cancel->load()) return Ran::Cancelled;
            const double now = board.seconds();
            if (until_cycle && board.cycles() >= *until_cycle) return Ran::Reached;
            if (until && now >= *until) return Ran::Reached;
            if (scenario.timeout && now >= *scenario.timeout) return Ran::TimedOut;
            double slice = kSlice;
            // Trimming the slice keeps the run from going a whole slice past the target: with 0.02
            // s left, the slice is 0.02 and not 0.05.
            if (until) slice = std::min(slice, *until - now);
            if (scenario.timeout) slice = std::min(slice, *scenario.timeout - now);
            StopWhen w;
            w.seconds = slice;
            // Cannot be zero or wrap, since a cycle already reached has returned above.
            if (until_cycle) w.cycles = *until_cycle - board.cycles();
            w.interrupt = &hit;
            w.wait_when_parked = true;
            // Cleared after done() has looked at what raised it and before the next run; left set,
            // it would interrupt that run too.
            hit = false;
            last = board.run(w);
            // Elapsed and Interrupted are the ordinary ends of a slice and lead to another round;
            // any other reason means the board will not simply carry on.
            if (last.reason != StopReason::Elapsed && last.reason != StopReason::Interrupted) return Ran::Stopped;
            // Parked with nothing left to happen: what a wait waits for never comes.
            if (last.waiting && done && !done()) return Ran::Stopped;
        }
    }

    // Fills in a failure for a stretch that did not end as the step wanted.
    bool ended_badly(Ran ran, StepResult& r, const std::string& expected, const std::string& seen)
    {
        // Done and Reached both count as good, because a step passes advance() either a condition
        // or a target, and each can end in its own way alone.
        if (ran == Ran::Done || ran == Ran::Reached) return false;
        r.expected = expected;
        switch (ran) {
        // TimedOut is returned only when the scenario has a timeout, so the dereference holds.
        case Ran::TimedOut: r.seen = seen + " when the scenario's timeout of " + seconds_text(*scenario.timeout) + " ran out"; break;
        case Ran::Cancelled: r.seen = seen + " when the run was interrupted"; break;
        // Replaces the step's own expectation, since the forbidden text was named by an earlier
        // step: the failure reads: expected no "panic" on the serial line, saw it.
        case Ran::Forbidden: r.expected = "no " + quote(*seen_forbidden) + " on the serial line"; r.seen = "it"; break;
        case Ran::Stopped:
            r.seen = seen + (last.waiting ? " with the core parked and nothing left to happen"
                                          : "; the run stopped: " + last.describe());
            break;
        default: break;
        }
        return true;
    }

    // Runs one step; false if it failed.
    bool perform(const Step& s, StepResult& r)
    {
        switch (s.kind) {
        case StepKind::WaitSerial: {
            // Erases through the end of the match, so the next wait-serial starts after it: with
            // "ok ok" received, two waits for "ok" each take one.
            const auto found = [&] {
                const std::size_t at = serial.find(s.text);
                if (at == std::string::npos) return false;
                serial.erase(0, at + s.text.size());
                return true;
            };
            const Ran ran = advance(found, std::nullopt, std::nullopt);
            // The tail is taken after the run, so it shows the text received since the last match.
            return !ended_badly(ran, r, quote(s.text) + " on the serial line", tail_of(serial));
        }
        // Passes at once and just registers the text. If it comes, the failure falls on whichever
        // later step was running the board at the time.
        case StepKind::ExpectSerialNot:
            forbidden.push_back(s.text);
            longest_forbidden = std::max(longest_forbidden, s.text.size());
            return true;
        case StepKind::ExpectPin:
            // Judges the pin as it stands, without running the board; wait-pin is the step that
            // gives it time.
            if (level(s.probe) == s.value) return true;
            r.expected = s.probe.name + " = " + (s.value ? "1" : "0");
            r.seen = s.value ? "0" : "1";
            return false;
        case StepKind::WaitPin: {
            // Set before running so that a change of this pin interrupts the slice; otherwise the
            // level would be tested at slice ends, up to 0.05 s late. A pin already at the wanted
            // level passes without running.
            watched = s.probe.pin;
            const Ran ran = advance([&] { return level(s.probe) == s.value; }, std::nullopt, std::nullopt);
            watched.reset();
            return !ended_badly(ran, r, s.probe.name + " = " + (s.value ? "1" : "0"), s.probe.name + " = " + (s.value ? "0" : "1"));
        }
        case StepKind::SetControl:
        case StepKind::Type: {
            const Cycles at = s.at_cycle.value_or(board.cycles());
            // A cycle already passed cannot be acted on exactly, so the step fails and does not
            // act late. The current cycle itself is still accepted.
            if (at < board.cycles()) {
                r.expected = "to act at cycle " + std::to_string(at);
                r.seen = "the board already at cycle " + std::to_string(board.cycles());
                return false;
            }
            // These calls take the cycle to act at and the step passes without running the board,
            // so the input takes effect while later steps run.
            if (s.kind == StepKind::Type) board.send(s.text, at);
            else if (s.value) board.press(s.button, at);
            else board.release(s.button, at);
            return true;
        }
        case StepKind::Delay: {
            const Ran ran = s.at_cycle ? advance(nullptr, std::nullopt, s.at_cycle)
                                       : advance(nullptr, board.seconds() + s.seconds, std::nullopt);
            // The substr drops "delay " from the description, giving "to run 0.5s" or "to run
            // until cycle 500"; it relies on the wording of Step::describe().
            return !ended_badly(ran, r, "to run " + s.describe().substr(6), "the board at " + seconds_text(board.seconds()));
        }
        case StepKind::ExpectPeriod:
        case StepKind::ExpectDuty: return measure(s, r);
        case StepKind::ExpectNoGuestError: {
            const EventLog<GuestError>& log = board.guest_error_log();
            // Moves the mark to the present count whether or not the check passes, so each error
            // is charged to one check.
            const std::uint64_t before = std::exchange(guest_errors_before, log.count());
            if (log.count() == before) return true;
            // The old count is also the index of the first new error: with 2 logged before,
            // first()[2] is the third.
            const GuestError& e = before < log.first().size() ? log.first()[before] : log.back();
            r.expected = "no guest error since the previous check";
            r.seen = std::to_string(log.count() - before) + ", the first at " +
                     seconds_text(static_cast<double>(e.cycle) / board.clock().mclk_hz()) + ": " + e.block + ": " + e.message;
            return false;
        }
        case StepKind::ExpectElapsed: {
            // Numbers are 1-based, so step 3 finds step 2 at index 1. The first step has none
            // before it and is measured from reset, like one with since_start.
            const StepResult* prev = r.number >= 2 ? &results[r.number - 2] : nullptr;
            const double from_s = s.since_start || !prev ? 0 : prev->started;
            const double to_s = s.since_start || !prev ? board.seconds() : prev->ended;
            const Cycles from_c = s.since_start || !prev ? 0 : prev->start_cycle;
            const Cycles to_c = s.since_start || !prev ? board.cycles() : prev->end_cycle;
            const char* over = s.since_start || !prev ? " since reset" : " over the previous step";
            if (s.cycles) {
                const Cycles seen = to_c - from_c;
                if (s.tolerance.admits(static_cast<double>(*s.cycles), static_cast<double>(seen))) return true;
                r.expected = std::to_string(*s.cycles) + " cycles +/- " + s.tolerance.describe() + over;
                r.seen = std::to_string(seen);
                return false;
            }
            const double seen = to_s - from_s;
            if (s.tolerance.admits(s.seconds, seen)) return true;
            r.expected = seconds_text(s.seconds) + " +/- " + s.tolerance.describe() + (s.tolerance.relative ? "" : " s") + over;
            r.seen = seconds_text(seen);
            return false;
        }
        }
        return false;
    }

    // Watches the probe for the window, then compares its period or duty
    // over the whole cycles seen: from the first edge to its active level
    // to the last.
    bool measure(const Step& s, StepResult& r)
    {
        const bool period = s.kind == StepKind::ExpectPeriod;
        // Five expected periods give several whole cycles to average: 10 ms is watched for 50 ms.
        // A duty step names no period, so it gets a full second.
        const double window = s.window.value_or(period ? 5 * s.seconds : 1.0);
        watched = s.probe.pin;
        // A wait-pin step records edges as well, and those must not enter this measurement.
        edges.clear();
        const Ran ran = advance(nullptr, board.seconds() + window, std::nullopt);
        watched.reset();
        char what[96];
        if (period) std::snprintf(what, sizeof what, "a period of %s +/- %s%s", seconds_text(s.seconds).c_str(),
                                  s.tolerance.describe().c_str(), s.tolerance.relative ? "" : " s");
        else std::snprintf(what, sizeof what, "a duty of %g%% +/- %g points", s.duty * 100, s.tolerance.amount * 100);
        if (ended_badly(ran, r, what, "the window unfinished")) return false;
        // Active time is summed from the first rise; what follows the last
        // rise belongs to a cycle the window did not close.
        std::vector<double> rises;
        double active = 0, active_at_last_rise = 0;
        // Empty while the pin is inactive or its first rise is still to come. A pin already active
        // when the window opens starts with a fall, which is ignored because its rise was not
        // seen.
        std::optional<double> on_since;
        for (const auto& [t, lvl] : edges) {
            const bool now_on = lvl == s.probe.active;
            if (now_on && !on_since) {
                rises.push_back(t);
                // Taken before this rise's own active time is added, so it covers exactly the
                // cycles closed so far. With rises at 0, 0.10 and 0.20 s and falls at 0.03 and
                // 0.13, it ends at 0.06 over a span of 0.20: a duty of 30% and a period of 0.10 s.
                active_at_last_rise = active;
                on_since = t;
            } else if (!now_on && on_since) {
                active += t - *on_since;
                on_since.reset();
            }
        }
        r.expected = what;
        // One cycle needs two rises; a pin that never changes gives none.
        if (rises.size() < 2) {
            r.seen = std::to_string(rises.size()) + " rising edge" + (rises.size() == 1 ? "" : "s") + " of " + s.probe.name +
                     " in " + seconds_text(window) + ", too few to measure";
            return false;
        }
        const double span = rises.back() - rises.front();
        const double cycles = static_cast<double>(rises.size() - 1);
        if (period) {
            const double seen = span / cycles;
            if (s.tolerance.admits(s.seconds, seen)) return true;
            r.seen = seconds_text(seen) + " (mean over " + std::to_string(rises.size() - 1) + " periods)";
            return false;
        }
        const double duty = active_at_last_rise / span;
        if (s.tolerance.admits(s.duty, duty)) return true;
        char seen[64];
        std::snprintf(seen, sizeof seen, "%.3f%% (over %zu periods)", duty * 100, rises.size() - 1);
        r.seen = seen;
        return false;
    }
};

// Makes a result for each step up front, Skipped by default, so results() is complete wherever the
// run ends. The vector does not grow afterwards, which keeps references into it valid during the
// run.
Runner::Runner(Board& board, const Scenario& scenario) : impl_(std::make_unique<Impl>(board, scenario))
{
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        StepResult r;
        r.step = &scenario.steps[i];
        r.number = i + 1;
        impl_->results.push_back(r);
    }
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header just
// declares that type.
Runner::~Runner() = default;

Verdict Runner::run(const Log& log, const std::atomic<bool>* cancel)
{
    Impl& s = *impl_;
    s.cancel = cancel;
    // Errors logged before the run are not charged to the first expect-no-guest-error.
    s.guest_errors_before = s.board.guest_error_log().count();
    for (StepResult& r : s.results) {
        r.started = s.board.seconds();
        r.start_cycle = s.board.cycles();
        const bool passed = s.perform(*r.step, r);
        r.ended = s.board.seconds();
        r.end_cycle = s.board.cycles();
        r.outcome = passed ? StepResult::Outcome::Passed : StepResult::Outcome::Failed;
        // Called after the times and outcome are filled in and before any return, so the log hears
        // the failing step too.
        if (log) log(r);
        if (!passed) {
            // perform() says no more than pass or fail, so the cause is read again from the flag
            // and the clock; cancel comes before timeout, and timeout before a plain failure.
            if (cancel && cancel->load()) return Verdict::Cancelled;
            if (s.scenario.timeout && s.board.seconds() >= *s.scenario.timeout) return Verdict::TimedOut;
            return Verdict::Failed;
        }
    }
    return Verdict::Passed;
}

const std::vector<StepResult>& Runner::results() const { return impl_->results; }

// A run stops at its first failure, so at most one step is Failed; null means none was, which is
// also the case before run().
const StepResult* Runner::failed() const
{
    for (const StepResult& r : impl_->results)
        if (r.outcome == StepResult::Outcome::Failed) return &r;
    return nullptr;
}

// Set by advance() alone, so steps that do not run the board leave it as it was.
const RunResult& Runner::last_run() const { return impl_->last; }

namespace {

std::string xml_escaped(const std::string& text)
{
    std::string out;
    // Read as unsigned so that UTF-8 bytes from 0x80 up pass through unchanged; as negative values
    // they would fall under the control character test and become '?'.
    for (const unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // XML 1.0 has no way to write most control characters at all.
            if (c < 0x20 && c != '\t' && c != '\n') out += '?';
            else out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

// Skipped steps are listed but add no time, so the suite's total is the virtual time of the steps
// that ran.
std::string junit_xml(const Scenario& scenario, const std::vector<StepResult>& results)
{
    std::size_t failures = 0, skipped = 0;
    double total = 0;
    for (const StepResult& r : results) {
        failures += r.outcome == StepResult::Outcome::Failed;
        skipped += r.outcome == StepResult::Outcome::Skipped;
        if (r.outcome != StepResult::Outcome::Skipped) total += r.ended - r.started;
    }
    const std::string suite = xml_escaped(scenario.name.empty() ? scenario.file : scenario.name);
    char num[64];
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    std::snprintf(num, sizeof num, "%.6f", total);
    // A timeout or a cancel appears as a failed step, so the error count is fixed at 0. `num` must
    // be used here, before the loop writes over it.
    x += "<testsuites>\n<testsuite name=\"" + suite + "\" tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
         std::to_string(failures) + "\" errors=\"0\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + num + "\">\n";
    for (const StepResult& r : results) {
        std::snprintf(num, sizeof num, "%.6f", r.outcome == StepResult::Outcome::Skipped ? 0.0 : r.ended - r.started);
        // The step's number keeps the names apart when a scenario repeats a step.
        x += "  <testcase classname=\"" + suite + "\" name=\"" +
             xml_escaped(std::to_string(r.number) + " " + r.step->describe() + " (line " + std::to_string(r.step->line) + ")") +
             "\" time=\"" + num + "\"";
        if (r.outcome == StepResult::Outcome::Passed) {
            x += "/>\n";
        } else if (r.outcome == StepResult::Outcome::Skipped) {
            x += "><skipped/></testcase>\n";
        } else {
            const std::string where = scenario.file + ":" + std::to_string(r.step->line);
            x += "><failure message=\"" + xml_escaped(r.failure()) + "\">" +
                 xml_escaped(where + ": " + std::string(r.step->name()) + ": " + r.failure()) + "</failure></testcase>\n";
        }
    }
    x += "</testsuite>\n</testsuites>\n";
    return x;
}

Expectations::Expectations(Board& board, std::string expect, std::vector<std::string> fail, bool fail_on_guest_error,
                           std::atomic<bool>& stop)
    : board_(board), expect_(std::move(expect)), fail_(std::move(fail)), guest_errors_(fail_on_guest_error), stop_(stop)
{
    longest_ = expect_.size();
    for (const std::string& f : fail_) longest_ = std::max(longest_, f.size());
    // With no text to look for there is no listener; the destructor makes the same test, so
    // longest_ must not change after this.
    if (longest_ == 0) return;
    listener_ = board_.on_uart_frame().listen([this](const UartFrame& f) {
        // The first decision is final: later bytes change neither state nor reason.
        if (state_ != State::Waiting) return;
        tail_ += static_cast<char>(f.value);
        if (tail_.size() > longest_) tail_.erase(0, tail_.size() - longest_);
        // Forbidden texts are tested first, so a byte that completes both a forbidden and the
        // expected text fails the run.
        for (const std::string& t : fail_)
            if (!t.empty() && tail_.ends_with(t)) {
                state_ = State::Failed;
                why_ = quote(t) + " came on the serial line at " + seconds_text(board_.seconds());
                stop_ = true;
                return;
            }
        if (!expect_.empty() && tail_.ends_with(expect_)) {
            state_ = State::Met;
            stop_ = true;
        }
    });
}

Expectations::~Expectations()
{
    if (longest_ != 0) board_.on_uart_frame().unlisten(listener_);
}

void Expectations::check()
{
    // Acts only while undecided, so an error found after the expected text came does not undo Met.
    // The whole log counts, including errors from before this object was made.
    if (state_ != State::Waiting || !guest_errors_ || board_.guest_error_log().empty()) return;
    const GuestError& e = board_.guest_error_log().first().front();
    state_ = State::Failed;
    why_ = "a guest error at " + seconds_text(static_cast<double>(e.cycle) / board_.clock().mclk_hz()) + ": " + e.block +
           ": " + e.message;
    stop_ = true;
}

} // namespace trellow::sim::scenario
