// How fast the virtual board runs the shipped firmware: simulated cycles per
// wall-clock second, as a multiple of the real board's 3 MHz, without and
// with the peripheral-access trace (formatted as --trace writes it).
//
//   build/bin/trellow-bench [IMAGE] [CYCLES]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "sim/board.h"
#include "sim/outputs/trace_json.h"

using namespace trellow::sim;

namespace {

void measure(const std::string& image, Cycles cycles, bool traced)
{
    Board board(image);
    std::ofstream sink("/dev/null");
    if (traced) board.trace_accesses([&](const PeripheralAccess& a) { sink << trace_json(a, board.image()) << '\n'; });
    board.reset();
    StopWhen stop;
    stop.cycles = cycles;
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = board.run(stop);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double rate = static_cast<double>(board.cycles()) / wall;
    std::printf("%-10s %llu cycles (%s) in %.3f s: %.1f M cycles/s = %.1fx real time, %.1f M instructions/s\n",
                traced ? "traced" : "untraced", static_cast<unsigned long long>(board.cycles()),
                std::string(to_string(r.reason)).c_str(), wall, rate / 1e6,
                rate / VirtualClock::kResetMclkHz, static_cast<double>(board.instructions()) / wall / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string image = argc > 1 ? argv[1] : TRELLOW_FIRMWARE_DIR "/trellow.elf";
    const Cycles cycles = argc > 2 ? std::stoull(argv[2]) : 30'000'000;
    try {
        measure(image, cycles, false);
        measure(image, cycles, true);
    } catch (const LoadError& e) {
        std::fprintf(stderr, "trellow-bench: %s\n", e.what());
        return 2;
    }
    return 0;
}
