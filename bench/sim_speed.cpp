// How fast the virtual board runs the shipped firmware, whose time goes
// almost all into its busy wait: guest instructions per wall-clock second,
// and simulated cycles per second as a multiple of the board's 3 MHz, with
// guest stores on the fast path and on the engine's own, untraced and
// traced (formatted as --trace writes it). Then the same busy wait on
// qemu-system-arm (mps2-an386) when it is installed, and the board's ratio
// to it. Each figure is the median of several rounds. Then (with no
// IMAGE given) the compute mix beside QEMU, and how many virtual seconds
// each shipped image runs per wall second, fast-forward on and off.
//
//   build/bin/trellow-bench [IMAGE] [CYCLES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/core/store_fast_path.h"
#include "sim/outputs/trace_json.h"

using namespace trellow::sim;

namespace {

constexpr int kRepeats = 5;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct BoardFigure {
    double mips = 0;
    double cycles_per_second = 0;
};

BoardFigure measure(const std::string& image, Cycles cycles, bool fast, bool traced, bool fast_forward)
{
    store_fast_path::set_enabled(fast);
    // The board reads the switch when it is made.
    setenv("TRELLOW_FAST_FORWARD", fast_forward ? "1" : "0", 1);
    Board board(image);
    unsetenv("TRELLOW_FAST_FORWARD");
    std::ofstream sink("/dev/null");
    if (traced) board.trace_accesses([&](const PeripheralAccess& a) { sink << trace_json(a, board.image()) << '\n'; });
    board.reset();
    StopWhen stop;
    stop.cycles = cycles;
    const auto start = std::chrono::steady_clock::now();
    board.run(stop);
    const double wall = seconds_since(start);
    return {static_cast<double>(board.instructions()) / wall / 1e6, static_cast<double>(board.cycles()) / wall};
}

#ifdef TRELLOW_QEMU_LOOP_DIR
// Both loop images call the busy wait this many times; one wait is 700009
// instructions and the call around it 3.
constexpr double kShortWaits = 100, kLongWaits = 1100, kInstructionsPerWait = 700'012;

std::optional<double> time_qemu(const std::string& elf)
{
    const std::string cmd = "qemu-system-arm -M mps2-an386 -display none -monitor none -serial null "
                            "-semihosting-config enable=on,target=native -kernel '" + elf + "' </dev/null";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    return seconds_since(start);
}

std::optional<double> qemu_mips()
{
    const std::string dir = TRELLOW_QEMU_LOOP_DIR;
    const std::optional<double> short_run = time_qemu(dir + "/qemu-loop-100.elf");
    const std::optional<double> long_run = time_qemu(dir + "/qemu-loop-1100.elf");
    if (!short_run || !long_run || *long_run <= *short_run) return std::nullopt;
    return (kLongWaits - kShortWaits) * kInstructionsPerWait / (*long_run - *short_run) / 1e6;
}

bool qemu_installed() { return std::system("command -v qemu-system-arm >/dev/null 2>&1") == 0; }
#else
std::optional<double> time_qemu(const std::string&) { return std::nullopt; }
std::optional<double> qemu_mips() { return std::nullopt; }
bool qemu_installed() { return false; }
#endif

// The compute mix (tests/test_images/compute_mix.cpp) in its two lengths:
// the board's figure from the long one, QEMU's from the difference between
// the two (the instructions counted by the board, the code being the same).
const std::string kMixDir = TRELLOW_FIRMWARE_DIR "/test_images/";
constexpr const char* kShortMix = "compute-mix-100";
constexpr const char* kLongMix = "compute-mix-10100";

struct Run {
    std::uint64_t instructions = 0;
    Cycles cycles = 0;
    double wall = 0;
};

// To the end (the image parks) or `cycles`, fast-forward of waiting loops
// on or off (the board reads the switch when it is made).
Run run_board(const std::string& image, Cycles cycles, bool fast_forward = true)
{
    setenv("TRELLOW_FAST_FORWARD", fast_forward ? "1" : "0", 1);
    Board board(image);
    unsetenv("TRELLOW_FAST_FORWARD");
    board.reset();
    StopWhen stop;
    stop.cycles = cycles;
    const auto start = std::chrono::steady_clock::now();
    board.run(stop);
    return {board.instructions(), board.cycles(), seconds_since(start)};
}

void compute_mix_figures(bool with_qemu)
{
    std::vector<double> board, qemu, ratio;
    const std::uint64_t short_count = run_board(kMixDir + kShortMix + ".elf", UINT64_MAX).instructions;
    for (int round = 0; round < 3; ++round) {
        const Run r = run_board(kMixDir + kLongMix + ".elf", UINT64_MAX);
        board.push_back(static_cast<double>(r.instructions) / r.wall / 1e6);
        if (!with_qemu) continue;
        const std::optional<double> s = time_qemu(kMixDir + "compute-mix-qemu-100.elf");
        const std::optional<double> l = time_qemu(kMixDir + "compute-mix-qemu-10100.elf");
        if (!s || !l || *l <= *s) continue;
        qemu.push_back(static_cast<double>(r.instructions - short_count) / (*l - *s) / 1e6);
        ratio.push_back(board.back() / qemu.back());
    }
    std::printf("\ncompute mix (CRC-32, insertion sort, 8x8 multiply, tokeniser; -O2), median of 3 rounds\n");
    std::printf("%-38s %8.1f ", "board", median(board));
    if (!ratio.empty()) std::printf("%9.3f\n%-38s %8.1f %9.3f\n", median(ratio), "qemu-system-arm -M mps2-an386",
                                    median(qemu), 1.0);
    else std::printf("%9s\n", "-");
}

// Virtual seconds per wall second of each shipped image, fast-forward on
// and off, over `seconds` of virtual time.
void real_time_figures(double seconds)
{
    const auto cycles = static_cast<Cycles>(seconds * VirtualClock::kResetMclkHz);
    std::printf("\nvirtual seconds per wall second over %.0f virtual s, median of 3 rounds\n", seconds);
    std::printf("%-38s %14s %14s\n", "image", "fast-forward", "without");
    for (const char* name : {"trellow", "trellow-exercise2", "trellow-exercise3", "trellow-exercise4", "trellow-exercise5"}) {
        const std::string image = TRELLOW_FIRMWARE_DIR "/" + std::string(name) + ".elf";
        std::vector<double> on, off;
        for (int round = 0; round < 3; ++round)
            for (const bool ff : {true, false}) {
                const Run r = run_board(image, cycles, ff);
                (ff ? on : off).push_back(static_cast<double>(r.cycles) / VirtualClock::kResetMclkHz / r.wall);
            }
        std::printf("%-38s %14.0f %14.0f\n", name, median(on), median(off));
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string image = argc > 1 ? argv[1] : TRELLOW_FIRMWARE_DIR "/trellow.elf";
    const Cycles cycles = argc > 2 ? std::stoull(argv[2]) : 30'000'000;
    // The engine's speed is measured without fast-forward of waiting
    // loops (QEMU has none); its own row shows what it makes of the run.
    struct Row {
        const char* name;
        bool fast, traced, fast_forward;
        std::vector<double> mips, rate, ratio;
    };
    std::vector<Row> rows;
    const bool fast_by_default = store_fast_path::enabled();
    if (fast_by_default) {
        rows.push_back({"board, fast store path", true, false, false, {}, {}, {}});
        rows.push_back({"board, fast store path, traced", true, true, false, {}, {}, {}});
    }
    rows.push_back({"board, engine's store path", false, false, false, {}, {}, {}});
    rows.push_back({"board, engine's store path, traced", false, true, false, {}, {}, {}});
    rows.push_back({"board, fast-forward of waiting loops", fast_by_default, false, true, {}, {}, {}});
    // Each round measures every configuration and QEMU back to back, and
    // the ratios are taken within a round, so that load from elsewhere on
    // the machine weighs on both sides of a ratio alike.
    const bool with_qemu = qemu_installed();
    std::vector<double> qemu;
    try {
        for (int round = 0; round < kRepeats; ++round) {
            std::vector<BoardFigure> figures;
            for (Row& r : rows) figures.push_back(measure(image, cycles, r.fast, r.traced, r.fast_forward));
            const std::optional<double> q = with_qemu ? qemu_mips() : std::nullopt;
            if (q) qemu.push_back(*q);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                rows[i].mips.push_back(figures[i].mips);
                rows[i].rate.push_back(figures[i].cycles_per_second);
                if (q) rows[i].ratio.push_back(figures[i].mips / *q);
            }
        }
    } catch (const LoadError& e) {
        std::fprintf(stderr, "trellow-bench: %s\n", e.what());
        return 2;
    }

    std::printf("%llu cycles of %s, median of %d rounds\n", static_cast<unsigned long long>(cycles), image.c_str(),
                kRepeats);
    std::printf("%-38s %8s %9s %14s\n", "configuration", "MIPS", "/ QEMU", "x 3 MHz");
    for (const Row& r : rows) {
        std::printf("%-38s %8.1f ", r.name, median(r.mips));
        if (!r.ratio.empty()) std::printf("%9.3f ", median(r.ratio));
        else std::printf("%9s ", "-");
        std::printf("%14.1f\n", median(r.rate) / VirtualClock::kResetMclkHz);
    }
    if (!qemu.empty()) std::printf("%-38s %8.1f %9.3f %14s\n", "qemu-system-arm -M mps2-an386", median(qemu), 1.0, "-");
    else std::printf("qemu-system-arm is not installed (or failed): no ratio\n");
    if (argc <= 1) {
        store_fast_path::set_enabled(fast_by_default);
        try {
            compute_mix_figures(with_qemu);
            real_time_figures(60);
        } catch (const LoadError& e) {
            std::fprintf(stderr, "trellow-bench: %s\n", e.what());
            return 2;
        }
    }
    return 0;
}
