// What the tests of the firmware on the virtual board share: where the images are, register accesses as a
// test expects them (with messages that name the access that differed), a
// recorder for the access trace, the probe image brought up, and a
// block-by-block run that measures busy waits by their counter's stores.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/board.h"
#include "sim/base/hex.h"
#include "tests/support/addresses.h"
#include "tests/support/case_name.h"

namespace trellow::firmware_tests {

using namespace trellow::test::addresses;
using sim::Board;
using sim::hex;
using test::CaseName;
using sim::Led;
using sim::PeripheralAccess;
using sim::CoreReg;
using sim::RunResult;
using sim::StopReason;
using sim::StopWhen;

inline std::filesystem::path firmware_image(std::string_view name)
{
    return std::filesystem::path(TRELLOW_FIRMWARE_DIR) / (std::string(name) + ".elf");
}

inline std::filesystem::path test_image(std::string_view name)
{
    return firmware_image("test_images/" + std::string(name));
}

// One register access as a test expects it. `name` is only for messages.
struct Expected {
    std::string_view name; // "CS KEY"
    std::uint32_t address;
    unsigned width; // bits
    bool write;
    std::uint32_t value; // written, or read
};

inline Expected rd(std::string_view name, std::uint32_t address, unsigned width, std::uint32_t value)
{
    return {name, address, width, false, value};
}

inline Expected wr(std::string_view name, std::uint32_t address, unsigned width, std::uint32_t value)
{
    return {name, address, width, true, value};
}

// "write CS KEY 0x40010400 32-bit 0x00000000"
inline std::string describe(const Expected& e)
{
    return std::string(e.write ? "write " : "read ") + std::string(e.name) + " " + hex(e.address) + " " +
           std::to_string(e.width) + "-bit " + hex(e.value);
}

// The same for what the board saw, with where the firmware made it.
inline std::string describe(const PeripheralAccess& a)
{
    std::string name = std::string(a.block) + " " + (a.reg.empty() ? "(no register)" : std::string(a.reg));
    if (a.bit) name += " bit " + std::to_string(*a.bit);
    return std::string(a.write ? "write " : "read ") + name + " " + hex(a.address) + " " + std::to_string(a.width) +
           "-bit " + hex(a.value) + " at cycle " + std::to_string(a.cycle) + " (pc " + hex(a.pc) + ")";
}

inline bool matches(const PeripheralAccess& a, const Expected& e)
{
    return a.address == e.address && a.width == e.width && a.write == e.write && a.value == e.value;
}

// Exactly the expected accesses, in order; the message names the first one
// that differs.
inline testing::AssertionResult same_accesses(const std::vector<PeripheralAccess>& got,
                                              const std::vector<Expected>& expected)
{
    const std::size_t common = std::min(got.size(), expected.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (!matches(got[i], expected[i]))
            return testing::AssertionFailure() << "access " << i + 1 << " of " << expected.size() << ": expected "
                                               << describe(expected[i]) << ", got " << describe(got[i]);
    }
    if (got.size() > expected.size())
        return testing::AssertionFailure() << "expected " << expected.size() << " accesses, got " << got.size()
                                           << "; the first extra one: " << describe(got[common]);
    if (got.size() < expected.size())
        return testing::AssertionFailure() << "expected " << expected.size() << " accesses, got " << got.size()
                                           << "; the first missing one: " << describe(expected[common]);
    return testing::AssertionSuccess();
}

inline std::vector<PeripheralAccess> writes_in(const std::vector<PeripheralAccess>& accesses)
{
    std::vector<PeripheralAccess> out;
    std::copy_if(accesses.begin(), accesses.end(), std::back_inserter(out),
                 [](const PeripheralAccess& a) { return a.write; });
    return out;
}

// Records every register access the firmware makes while it exists.
class AccessLog {
public:
    explicit AccessLog(Board& board) : board_(board)
    {
        id_ = board_.trace_accesses([this](const PeripheralAccess& a) { accesses_.push_back(a); });
    }
    ~AccessLog() { board_.untrace_accesses(id_); }
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;

    const std::vector<PeripheralAccess>& accesses() const { return accesses_; }
    void clear() { accesses_.clear(); }

private:
    Board& board_;
    std::vector<PeripheralAccess> accesses_;
    Board::TraceId id_ = 0;
};

// The probe image, brought up and stopped at the entry of main, where a
// test can call what it wants.
inline std::unique_ptr<Board> probe_board()
{
    auto board = std::make_unique<Board>(test_image("board-probe"));
    board->reset();
    const RunResult r = board->run_to("main");
    if (r.reason != StopReason::PcReached) throw std::runtime_error("board-probe did not reach main: " + r.describe());
    return board;
}

inline RunResult run_for_cycles(Board& board, sim::Cycles cycles)
{
    StopWhen stop;
    stop.cycles = cycles;
    return board.run(stop);
}

inline RunResult run_for_lines(Board& board, std::uint64_t lines)
{
    StopWhen stop;
    stop.lines = lines;
    return board.run(stop);
}

inline RunResult run_for_seconds(Board& board, double seconds)
{
    StopWhen stop;
    stop.seconds = seconds;
    return board.run(stop);
}

// Parameterised tests that share one probe board, brought up once for
// the suite.
template <typename Case>
class ProbeSuite : public testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { board_ = probe_board(); }
    static void TearDownTestSuite() { board_.reset(); }
    static inline std::unique_ptr<Board> board_;
};

// Whether `led` was lit at `cycle`, from the recorded changes.
inline bool lit_at(const Board& board, Led led, sim::Cycles cycle)
{
    bool lit = false;
    for (const sim::LedChange& c : board.led_changes())
        if (c.led == led && c.cycle <= cycle) lit = c.lit;
    return lit;
}

// The changes of one LED, in order.
inline std::vector<sim::LedChange> changes_of(const Board& board, Led led)
{
    std::vector<sim::LedChange> out;
    for (const sim::LedChange& c : board.led_changes())
        if (c.led == led) out.push_back(c);
    return out;
}

// A busy wait as the board shows it: a stretch of execution with no register
// access in it, during which one counter in memory near the stack pointer
// started from 0 and was stored again and again, each time one higher.
struct Wait {
    std::size_t after;        // index of the register access the stretch follows
    std::uint64_t increments; // stores that raised the counter by one, from 0
};

struct SteppedRun {
    std::vector<PeripheralAccess> accesses;
    std::vector<Wait> waits; // every stretch where some counter rose from 0
    RunResult end;           // how the run stopped

    // The increments of the wait right after accesses[access], 0 if none.
    std::uint64_t increments_after(std::size_t access) const
    {
        for (const Wait& w : waits)
            if (w.after == access) return w.increments;
        return 0;
    }
};

// Runs the board one translated block at a time until `done` says so (asked
// whenever a register access has been made) or the board stops by itself.
// After every block it reads the `width`-byte slots of the 32 bytes around
// the stack pointer that the first LED latch read found (the exercise's
// frame and the frames just below it). Per stretch between two register
// accesses, it follows each slot that holds 0 or is set to 0, and counts how
// often it then goes up by exactly one; the slot that does so most often is
// the stretch's wait counter. Counting stores rather than timing them means
// a wait one increment short or long shows. (Other slots that happen to go
// from 0 to 1, a counter saved on the stack, say, show up as waits of one.)
inline SteppedRun step_through(Board& board, unsigned width, const std::function<bool(const SteppedRun&)>& done)
{
    constexpr std::uint32_t window_bytes = 32;
    SteppedRun run;
    const Board::TraceId traced = board.trace_accesses([&run](const PeripheralAccess& a) { run.accesses.push_back(a); });

    struct Slot {
        std::uint32_t last = 0;
        bool counting = false; // from 0, by ones, in this stretch
        std::uint64_t ups = 0;
    };
    std::optional<std::uint32_t> window;
    std::vector<Slot> slots(window_bytes / width);
    auto read_slots = [&](auto&& each) {
        for (std::size_t s = 0; s < slots.size(); ++s)
            each(slots[s], board.read(*window + static_cast<std::uint32_t>(s * width), width));
    };
    auto new_stretch = [&] {
        for (Slot& slot : slots) slot = {slot.last, slot.last == 0, 0};
    };
    std::size_t seen = 0;
    StopWhen one_block;
    one_block.cycles = 1;
    for (;;) {
        run.end = board.run(one_block);
        if (window) {
            read_slots([](Slot& slot, std::uint32_t v) {
                if (v == slot.last) return;
                if (v == 0) slot.counting = true, slot.ups = 0;
                else if (slot.counting && v == slot.last + 1) ++slot.ups;
                else slot.counting = false, slot.ups = 0;
                slot.last = v;
            });
        } else if (std::any_of(run.accesses.begin(), run.accesses.end(),
                               [](const PeripheralAccess& a) { return a.address == kP1Out && !a.write; })) {
            window = board.reg(CoreReg::SP) - window_bytes / 2;
            read_slots([](Slot& slot, std::uint32_t v) { slot.last = v; });
        }
        if (run.accesses.size() != seen) {
            const auto most = std::max_element(slots.begin(), slots.end(),
                                               [](const Slot& a, const Slot& b) { return a.ups < b.ups; });
            if (most->ups > 0 && seen > 0) run.waits.push_back({seen - 1, most->ups});
            new_stretch();
            seen = run.accesses.size();
            if (done(run)) break;
        }
        if (run.end.reason != StopReason::Elapsed) break;
    }
    board.untrace_accesses(traced);
    return run;
}

} // namespace trellow::firmware_tests
