// The peer probe (tests/test_images/peer_probe.cpp) on two targets, each log
// compared case by case with the ARMv7-M Architecture Reference Manual's
// answers in expected_log.txt: QEMU's mps2-an386 (a Cortex-M4 in
// qemu-system-arm) and the virtual board. Where a target is known to
// depart from the manual, kDeviations names the case, the target and why,
// and that case must still differ there, so a fixed target shows.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/board.h"
#include "tests/support/case_name.h"
#include "tests/support/shell.h"

namespace trellow::peer_tests {
namespace {

// Captures the text each target prints, splits it with parse() into lines per case, and compares
// those with the same split of the expected log. check_case() judges one named case and turns the
// comparison round where kDeviations has an entry for that target; check_whole_log() judges the
// order of cases, stray lines and how the run ended. The case names come from the expected log
// when the parameterised tests are registered. The expected log and both captures are
// function-local statics, so each is made on first use and then shared by the tests of that
// process.
struct Deviation {
    std::string_view case_name;
    std::string_view target; // "qemu" or "board"
    std::string_view why;
    // Lets check_whole_log() accept a log without the end line and a run that did not finish,
    // provided this is the last case logged.
    bool ends_the_run = false; // the target stops in this case (it must be the probe's last)
};

// Found with Debian 12's qemu-system-arm 7.2.
constexpr Deviation kDeviations[] = {
    {"fault_bx_even_halfword_aligned", "qemu",
     "QEMU checks the alignment of the branch target before the Thumb bit: a BX to an even address that is not "
     "word-aligned takes a UsageFault with UNALIGNED (CFSR 0x01000000), where the core takes INVSTATE "
     "(CFSR 0x00020000) at the target, as it does for a word-aligned one"},
    {"fault_store_buffered", "qemu",
     "QEMU has no write buffer: every bus fault on a store is precise (PRECISERR and BFAR, CFSR 0x00008200, the "
     "stacked pc the store's), where the core's store to the SRAM or a Device region goes through its write buffer "
     "and faults imprecisely (IMPRECISERR, CFSR 0x00000400, no BFAR) after it, unless ACTLR.DISDEFWBUF is set"},
    {"basepri_three_bits", "qemu",
     "QEMU's mps2-an386 NVIC implements all eight priority bits, so BASEPRI keeps every bit written (0xff reads "
     "0xff, 0x1f reads 0x1f), where the chip implements bits 7-5 only in BASEPRI as in the priority registers"},
    {"debug_demcr", "qemu",
     "QEMU has no debug: DEMCR reads as zero and ignores writes, so TRCENA does not read back as written"},
    {"debug_dwt_cycle_counter", "qemu",
     "QEMU has no DWT: DWT_CTRL reads as zero (the core's reads 0x40000000, NUMCOMP 4) and CYCCNT never counts"},
    {"debug_scs_ids", "qemu",
     "QEMU leaves the SCS's peripheral ID registers at zero (PID0 reads 0, the core's 0x0c); its component IDs "
     "CID0-CID3 are the core's"},
    {"debug_rom_table", "qemu",
     "QEMU has no ROM table at 0xE00FF000: it reads as zero, where the core's first entry points at the SCS "
     "(0xfff0f003)"},
    {"bus_fault_ignored_under_faultmask", "qemu",
     "QEMU does not implement CCR.BFHFNMIGN: a precise bus fault on a load with FAULTMASK set locks the core up "
     "(qemu-system-arm aborts with \"Lockup: can't escalate 3 to HardFault (current priority -1)\"), where the core "
     "ignores the fault and the load completes",
     true},
};

// A null result means the target must match the manual in that case. The pointer leads into the
// static table, so it stays valid after the call.
const Deviation* deviation(std::string_view target, std::string_view case_name)
{
    for (const Deviation& d : kDeviations)
        if (d.target == target && d.case_name == case_name) return &d;
    return nullptr;
}

// A log split into its cases. "chip " lines are kept apart: they differ
// between chips by design.
struct Log {
    // A name logged twice stands here twice, though `cases` holds it once, so comparing this list
    // also catches repeats.
    std::vector<std::string> order;
    // A case that printed nothing still has an entry with an empty list, which tells it from a
    // case that was not run.
    std::map<std::string, std::vector<std::string>> cases;
    std::vector<std::string> chip;
    std::vector<std::string> outside; // lines before the first case, besides the banner
    bool ended = false;               // the "end" line came, and nothing after it
};

// "case a", "x", "end" gives order {a}, a's lines {x} and ended true. A further line "y" would
// join a's lines and set ended back to false, because "end" does not close the current case.
Log parse(const std::string& text)
{
    Log log;
    std::istringstream in(text);
    std::string line;
    // Points at a value inside log.cases. Inserting into a std::map does not move its elements, so
    // the pointer outlives later insertions.
    std::vector<std::string>* current = nullptr;
    while (std::getline(in, line)) {
        // getline removes the LF only; a CR left from a serial line's CR LF would make equal lines
        // compare unequal.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // These lines are skipped before `ended` is touched, so blank lines or '#' lines after
        // "end" do no harm.
        if (line.empty() || line.front() == '#' || line == "peer probe") continue;
        log.ended = false;
        if (line.rfind("case ", 0) == 0) {
            const std::string name = line.substr(5);
            log.order.push_back(name);
            // Creates the entry even if no line follows; a repeated name goes on filling the same
            // list.
            current = &log.cases[name];
        } else if (line.rfind("chip ", 0) == 0) {
            // The name of the case it came from is put in front, since the line is taken out of
            // that case's list.
            log.chip.push_back((log.order.empty() ? "" : log.order.back() + ": ") + line);
        } else if (line == "end") {
            log.ended = true;
        } else if (current != nullptr) {
            current->push_back(line);
        } else {
            log.outside.push_back(line);
        }
    }
    return log;
}

const std::filesystem::path kExpectedLog = std::filesystem::path(TRELLOW_SOURCE_DIR) / "tests/peer/expected_log.txt";

// A missing file reads as empty text and so gives an empty Log, not an error here;
// expected_case_names() and check_case() turn that into a failing test.
const Log& expected()
{
    static const Log log = parse(test::read_text(kExpectedLog));
    return log;
}

std::vector<std::string> expected_case_names()
{
    std::vector<std::string> names = expected().order;
    // An empty list would instantiate no case and the lack of a log could go unnoticed. The
    // placeholder name gives one case, which then fails in check_case() because the log has no
    // such entry.
    if (names.empty()) names.push_back("expected_log_missing_or_empty");
    return names;
}

struct Capture {
    std::string text;
    std::string how;       // how the run ended, for messages
    bool finished = false; // QEMU exited, the board parked
};

// QEMU runs the probe once per test process; it exits through semihosting,
// or aborts on a lockup (no core file wanted then).
const Capture& qemu_capture()
{
    // The lambda runs once, when the static is initialised; later calls get the stored result, so
    // many cases cost one QEMU run.
    static const Capture capture = [] {
        const std::filesystem::path image =
            std::filesystem::path(TRELLOW_FIRMWARE_DIR) / "test_images/peer-probe-qemu.elf";
        // timeout bounds a probe that hangs, and stdin from /dev/null keeps -nographic from
        // reading the terminal. The path is quoted by shell_word(), so spaces in it do not split
        // the argument.
        const std::string command = "ulimit -c 0; timeout 60 qemu-system-arm -M mps2-an386 -nographic -semihosting -kernel " +
                                    test::shell_word(image.string()) + " </dev/null";
        const test::CommandResult r = test::run_command(command);
        // This is a shell that could not be run. A missing QEMU is a different case: the shell
        // starts and the status is 127.
        if (r.status == -1) return Capture{"", "could not start: " + command, false};
        Capture c;
        c.text = r.output;
        const int code = r.status;
        // 124 is the status timeout gives when the time is up and 127 means a command was not
        // found; a run ended by SIGABRT shows as 134, 128 + 6.
        c.how = code == 0     ? "exited"
                : code == 124 ? "timed out after 60 s"
                : code == 127 ? "qemu-system-arm not found (scripts/setup-deps.sh installs it)"
                              : "exit status " + std::to_string(code);
        c.finished = code == 0;
        return c;
    }();
    return capture;
}

// The probe on the virtual board, run until it parks after its last line.
const Capture& board_capture()
{
    static const Capture capture = [] {
        sim::Board board(std::filesystem::path(TRELLOW_FIRMWARE_DIR) / "test_images/peer-probe.elf");
        board.reset();
        sim::StopWhen stop;
        // The limit ends a probe that does not park; the stop reason then differs from Parked and
        // `finished` stays false.
        stop.seconds = 30;
        const sim::RunResult r = board.run(stop);
        return Capture{board.uart_text(), r.describe(), r.reason == sim::StopReason::Parked};
    }();
    return capture;
}

std::string listing(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines) out += "    " + l + "\n";
    return out.empty() ? "    (nothing)\n" : out;
}

// The ASSERT lines come before each iterator is dereferenced: a failing one returns from this
// function, so the code below may rely on both entries being there.
void check_case(std::string_view target, const Capture& capture, const std::string& name)
{
    const Log got = parse(capture.text);
    const auto want = expected().cases.find(name);
    ASSERT_TRUE(want != expected().cases.end()) << "no expected log at " << kExpectedLog;
    const auto have = got.cases.find(name);
    // This applies to known deviations too: the target must log the case, even if with different
    // lines or none.
    ASSERT_TRUE(have != got.cases.end()) << target << " logged no case " << name << " (run " << capture.how
                                     << "); its log:\n"
                                     << capture.text;
    const Deviation* known = deviation(target, name);
    if (known == nullptr) {
        EXPECT_EQ(have->second, want->second) << target << " departs from the manual in case " << name
                                              << "\n  manual:\n"
                                              << listing(want->second) << "  " << target << ":\n"
                                              << listing(have->second);
    } else {
        // An entry that no longer holds fails the test. For instance, once QEMU's BASEPRI lines
        // equal the manual's, basepri_three_bits fails here until its entry goes.
        EXPECT_NE(have->second, want->second)
            << target << " now follows the manual in case " << name << "; drop its entry from kDeviations";
        // A string_view need not end in a NUL, hence %.*s with the length, which printf takes as
        // an int.
        std::printf("known deviation of %.*s in case %s: %.*s\n  manual:\n%s  %.*s:\n%s",
                    static_cast<int>(target.size()), target.data(), name.c_str(), static_cast<int>(known->why.size()),
                    known->why.data(), listing(want->second).c_str(), static_cast<int>(target.size()), target.data(),
                    listing(have->second).c_str());
    }
}

// The same cases in the same order, nothing outside them, and the end line.
void check_whole_log(std::string_view target, const Capture& capture)
{
    const Log got = parse(capture.text);
    // Comparing whole vectors finds a missing, added, repeated or reordered case, which the tests
    // for single cases cannot all see.
    EXPECT_EQ(got.order, expected().order) << target << " ran a different list of cases; its log:\n" << capture.text;
    EXPECT_TRUE(got.outside.empty()) << target << " logged outside any case:\n" << listing(got.outside);
    std::printf("%.*s chip-specific values (not compared):\n%s", static_cast<int>(target.size()), target.data(),
                listing(got.chip).c_str());
    // Null for an empty log, so that the checks at the end of the function still apply to it.
    const Deviation* last = got.order.empty() ? nullptr : deviation(target, got.order.back());
    if (last != nullptr && last->ends_the_run) {
        // If a later case existed, the stop would hide it, so an early end is accepted only in the
        // final case of the expected list.
        EXPECT_EQ(got.order.back(), expected().order.back()) << "a case that ends the run must be the last";
        std::printf("%.*s stopped in case %s, a known deviation: %.*s\n", static_cast<int>(target.size()),
                    target.data(), got.order.back().c_str(), static_cast<int>(last->why.size()), last->why.data());
        return;
    }
    // Both checks are needed: a target may print "end" and then hang, or exit with status 0 before
    // it gets there.
    EXPECT_TRUE(capture.finished) << target << " did not finish: " << capture.how;
    EXPECT_TRUE(got.ended) << target << " did not reach the end line (run " << capture.how << "); its log:\n"
                           << capture.text;
}

// The parameter is a case name. PeerBoard is a separate suite over the same names, so each target
// passes or fails case by case on its own.
class PeerQemu : public testing::TestWithParam<std::string> {};

TEST_P(PeerQemu, CaseFollowsTheManual)
{
    check_case("qemu", qemu_capture(), GetParam());
}

TEST(PeerQemuLog, RunsEveryCaseToTheEnd)
{
    const Capture& capture = qemu_capture();
    check_whole_log("qemu", capture);
}

INSTANTIATE_TEST_SUITE_P(Probe, PeerQemu, testing::ValuesIn(expected_case_names()),
                         test::CaseName{});

class PeerBoard : public testing::TestWithParam<std::string> {};

TEST_P(PeerBoard, CaseFollowsTheManual)
{
    check_case("board", board_capture(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Probe, PeerBoard, testing::ValuesIn(expected_case_names()),
                         test::CaseName{});

TEST(PeerBoardLog, RunsEveryCaseToTheEnd)
{
    check_whole_log("board", board_capture());
}

} // namespace
} // namespace trellow::peer_tests
