/*
 * Prints the closing report on stderr: the stop reason and counters, then the warnings, the three
 * event logs and the stack's use. The logs share one template, summarise, which takes a function
 * to print a single entry and another giving the text that stands for a whole kind. It joins a
 * log's first entries with its counts per kind, so the report stays short however many events
 * came. The stack comes last because images other than ELF end the report early.
 */
#include "sim/cli/summary.h"

#include <cstdio>
#include <string>
#include <vector>

#include "sim/base/hex.h"
#include "sim/blocks/pcm.h"
#include "sim/outputs/text.h"

namespace trellow::sim::cli {

std::string grouped(std::uint64_t n)
{
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: 1234567 gets one before
        // the 2 (six left) and one before the 5 (three left). Testing i keeps 123456 from starting
        // with a comma.
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

namespace {

// A storm of one event says no more in its millionth line than in its
// first: of the first entries, up to `in_full` are shown as they came (no
// more than three of a kind), then each kind with how often it came
// besides, then what is left untold.
template <class T, class Line, class Text>
void summarise(const EventLog<T>& log, std::size_t in_full, const char* noun, Line line, Text text)
{
    // Runs parallel to log.kinds(): shown[k] counts the entries of kind k printed in full, and is
    // subtracted from that kind's total below.
    std::vector<std::uint64_t> shown(log.kinds().size());
    std::uint64_t told = 0;
    constexpr std::uint64_t kOfOneKind = 3;
    for (const T& e : log.first()) {
        if (told == in_full) break;
        const auto k = log.kind_of(e);
        // An entry without a kind is not held to three, and no kind line can count it; if it is
        // not shown here, it falls to the closing remainder.
        if (k && shown[*k] == kOfOneKind) continue;
        line(e);
        ++told;
        if (k) ++shown[*k];
    }
    constexpr std::size_t kKindLines = 20;
    std::size_t kind_lines = 0;
    for (std::size_t k = 0; k < log.kinds().size() && kind_lines < kKindLines; ++k) {
        const auto& kind = log.kinds()[k];
        // The kind's count includes the entries already printed: of 1,000 alike, three are shown
        // and the line says 997 more times.
        const std::uint64_t more = kind.count - shown[k];
        // A kind shown completely uses up none of the twenty lines.
        if (more == 0) continue;
        ++kind_lines;
        // From here told counts events accounted for, not lines printed; the remainder below
        // depends on that.
        told += more;
        std::fprintf(stderr, "  the same %s %s more time%s, the last at cycle %llu: %s\n", noun, grouped(more).c_str(),
                     more == 1 ? "" : "s", static_cast<unsigned long long>(kind.last), printable(text(kind.first)).c_str());
    }
    // What remains is events of kinds past the twentieth line and unshown ones without a kind.
    // With 1,000 events of one kind, 3 + 997 leaves nothing and the line is omitted.
    if (told < log.count()) std::fprintf(stderr, "  ... %s more %ss\n", grouped(log.count() - told).c_str(), noun);
}

} // namespace

void summary(const Board& board, const RunResult& r, const std::vector<std::string>& warnings, std::string_view stopped_by)
{
    std::string how = r.describe();
    // Relies on describe() beginning with the reason's own name: that many characters are cut off
    // and stopped_by takes their place, while any detail after them is kept.
    if (!stopped_by.empty() && r.reason == StopReason::Interrupted)
        how = std::string(stopped_by) + how.substr(to_string(r.reason).size());
    std::fprintf(stderr, "trellow-sim: stopped: %s\n", printable(how).c_str());
    std::fprintf(stderr, "  cycles %llu, virtual time %.6f s, instructions %llu\n",
                 static_cast<unsigned long long>(board.cycles()), board.seconds(),
                 static_cast<unsigned long long>(board.instructions()));
    std::fprintf(stderr, "  lines sent %llu, faults %llu, guest errors %llu\n",
                 static_cast<unsigned long long>(board.lines()),
                 static_cast<unsigned long long>(board.fault_log().count()),
                 static_cast<unsigned long long>(board.guest_error_log().count()));
    for (const std::string& w : warnings) std::fprintf(stderr, "  warning: %s\n", printable(w).c_str());
    if (board.exception_entries() != 0)
        std::fprintf(stderr, "  exception entries %llu, returns %llu\n",
                     static_cast<unsigned long long>(board.exception_entries()),
                     static_cast<unsigned long long>(board.exception_returns()));
    const auto fault_text = [](const Fault& f) { return f.describe(); };
    // At most 10 entries, 20 kind lines and one remainder are printed for faults, however many
    // there were.
    summarise(
        board.fault_log(), 10, "fault",
        [&](const Fault& f) { std::fprintf(stderr, "  fault: %s\n", printable(fault_text(f)).c_str()); }, fault_text);
    // The cycle is left out of this text because both users print one themselves: the entry's own,
    // or the last of its kind.
    const auto error_text = [](const GuestError& e) { return e.block + ' ' + hex(e.offset, 3, HexCase::Lower) + ": " + e.message; };
    summarise(
        board.guest_error_log(), 20, "guest error",
        [&](const GuestError& e) {
            std::fprintf(stderr, "  guest error at cycle %llu: %s\n", static_cast<unsigned long long>(e.cycle),
                         printable(error_text(e)).c_str());
        },
        error_text);
    // Only a run that slept says anything of power modes.
    const auto power_text = [](const Pcm::PowerChange& c) { return Pcm::describe(c); };
    summarise(
        board.pcm().power_changes(), 6, "power-mode change",
        [&](const Pcm::PowerChange& c) {
            std::fprintf(stderr, "  power mode at cycle %llu: %s\n", static_cast<unsigned long long>(c.cycle),
                         Pcm::describe(c).c_str());
        },
        power_text);
    // The stack is found by the image's sections, which only an ELF has.
    if (board.image_format() != ImageFormat::Elf) {
        const std::string_view format = to_string(board.image_format());
        // The article goes by the first letter of the name, which must not be empty for front() to
        // be valid.
        const bool vowel = std::string_view("AEIOUaeiou").find(format.front()) != std::string_view::npos;
        // A string_view need not end in a null byte, so its length is passed as the precision,
        // which printf takes as an int.
        std::fprintf(stderr, "  stack high-water: needs an ELF image (%s %.*s file has no sections to find the stack by)\n",
                     vowel ? "an" : "a", static_cast<int>(format.size()), format.data());
        // Anything added after this return is printed for ELF images only.
        return;
    }
    const StackUsage s = board.stack_usage();
    std::fprintf(stderr, "  stack high-water %u bytes of %u (lowest written %s)%s\n", s.bytes(), s.end - s.base,
                 hex(s.lowest, 8, HexCase::Lower).c_str(), s.overflowed() ? ", OVERFLOWED" : "");
}

} // namespace trellow::sim::cli
